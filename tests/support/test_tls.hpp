#pragma once
// A certificate authority made for one test and a server certificate it signed for
// 127.0.0.1, for loopback HTTPS fakes whose clients trust that CA through their CA-file
// option, and the start of such a fake.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

// Writes ca.pem, srv.key and srv.pem into the folder (openssl, EC P-256, two days).
bool make_loopback_certificates(const std::filesystem::path& folder);

// A loopback HTTPS fake: `program` run with the key, the certificate and a fresh folder as
// its last three arguments, which writes its port to <folder>/port.txt once it listens. It
// dies with the test. `port` stays 0 (after a test failure) when it could not start.
struct LoopbackTlsPeer {
  TempDir dir;
  std::optional<ChildProcess> process;
  std::uint16_t port = 0;

  explicit LoopbackTlsPeer(std::vector<std::string> program,
                           ChildStdio stdio = ChildStdio{Stdio::Null, Stdio::Null, Stdio::Inherit});
  std::string url(std::string_view path) const;  // "https://127.0.0.1:<port><path>"
  std::string ca_file() const;                   // the CA the client must trust
};

}  // namespace torvanel::testing
