#pragma once
// Installing one language server into its preset folder under the data folder
// (<base>/toolchains/lsp/<preset>/) with npm or bun, rustup or go: the installer's output goes
// to the folder's install.log and, as progress events, to the caller; a marker INSTALL_OK
// makes a later install of the same preset return at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "core/threads.hpp"
#include "host/invocation.hpp"

namespace torvanel::lsp {

struct InstallSpec {
  enum class Kind { Npm, Rustup, Go };
  Kind kind = Kind::Npm;
  std::vector<std::string> packages;  // npm
  std::string component;              // rustup
  std::string module;                 // go
  std::string bin;
};

// "npm", "rustup" or "go".
std::string_view method_name(InstallSpec::Kind kind);

struct InstallTimings {
  std::chrono::milliseconds deadline{600'000};  // the installer's whole run
  std::chrono::milliseconds poll{100};
};

inline constexpr std::size_t kMaxOutputEvents = 2000;
inline constexpr std::size_t kMaxOutputLineChars = 2048;

// The checks made before anything is written: the preset id, then the method's fields, then
// `bin`. Each field must also begin with a letter, a digit or "@", so that none reaches the
// installer as an option ("--prefix", "-g").
Status validate_install(std::string_view preset_id, const InstallSpec& spec);
// "torvanel-lsp-<preset id in ASCII lower case>"
std::string manifest_name(std::string_view preset_id);

struct InstallRequest {
  std::string preset_id;
  InstallSpec spec;
  host::Channel on_event;
  std::filesystem::path base;  // <base>/toolchains/lsp/<preset>
  InstallTimings timings;
};

// Runs the install to its end; failures are also sent as a "failed" event. The output
// threads are started in `threads` and end when the installer's pipes close.
Result<ordered_json> run_install(const InstallRequest& request, threads::ThreadGroup& threads);

// The command body (on a thread of its own: an install may take minutes).
void lsp_install(host::Invocation&& inv);

}  // namespace torvanel::lsp

namespace torvanel::jsonread {
template <>
struct Reader<lsp::InstallSpec> {
  static Result<lsp::InstallSpec> read(const json& value);
};
}  // namespace torvanel::jsonread
