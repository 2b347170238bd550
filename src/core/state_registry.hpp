#pragma once
// The shared-state registry: one value per type, registered once, looked up by type. Every
// state type names itself with `static constexpr std::string_view kStateName`.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"

namespace torvanel {

template <class T>
concept NamedState = requires {
  { T::kStateName } -> std::convertible_to<std::string_view>;
};

class StateRegistry {
 public:
  // Registers `value` as the one T. A second registration of the same type is refused.
  template <NamedState T>
  Status manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    for (const auto& e : entries_)
      if (e.key == key<T>()) return fail(fmt::format("state {} is already managed", T::kStateName));
    entries_.push_back(Entry{key<T>(), T::kStateName, std::shared_ptr<void>(std::move(value))});
    return ok();
  }

  template <NamedState T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    for (const auto& e : entries_)
      if (e.key == key<T>()) return std::static_pointer_cast<T>(e.value);
    return nullptr;
  }

  // The state as a command handler asks for it, with the invocation layer's error text.
  template <NamedState T>
  Result<std::shared_ptr<T>> require(std::string_view field, std::string_view command) const {
    if (auto v = find<T>()) return v;
    return fail(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
        command));
  }

  // Names in registration order.
  std::vector<std::string> names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.emplace_back(e.name);
    return out;
  }

 private:
  using Key = const void*;
  template <class T>
  static Key key() {
    static const char tag = 0;
    return &tag;
  }
  struct Entry {
    Key key;
    std::string_view name;
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace torvanel
