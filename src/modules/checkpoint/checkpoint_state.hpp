#pragma once
// The checkpoint store's shared state: the millisecond count of the last id this process
// issued, and the lock that serialises every checkpoint operation (the commands' and the
// agent tools' alike) for the whole of its file work. Nothing of it is persisted.
#include <cstdint>
#include <mutex>
#include <string_view>

namespace torvanel::checkpoint {

struct CheckpointState {
  static constexpr std::string_view kStateName = "CheckpointState";

  std::mutex operation_mutex;
  // Taken only inside operation_mutex, while the next id is computed.
  std::mutex id_mutex;
  std::uint64_t last_ms = 0;
};

}  // namespace torvanel::checkpoint
