#pragma once
// Stand-ins for the agent-browser tool: shell scripts on a private PATH folder that record
// each run's arguments exactly (bytes between unit separators, one record per run) and then do
// what the test wrote for them.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace torvanel::browser::testing_fixture {

class FakeTools {
 public:
  FakeTools() { std::filesystem::create_directories(bin()); }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path log() const { return dir_.path() / "runs.log"; }

  // An executable `name` in bin() running `body` after it has logged its arguments.
  std::filesystem::path write(const std::string& name, const std::string& body) const {
    const auto path = bin() / name;
    std::ofstream out(path);
    out << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
        << "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> '" << log().string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The tool answering `envelope` on standard output.
  std::filesystem::path answering(const std::string& envelope, const std::string& name = "agent-browser") const {
    return write(name, "cat <<'ENVELOPE'\n" + envelope + "\nENVELOPE");
  }

  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    const std::string text = testing::read_text(log());
    std::vector<std::string> current;
    std::string arg;
    for (char c : text) {
      if (c == '\037') {
        current.push_back(arg);
        arg.clear();
      } else if (c == '\036') {
        out.push_back(current);
        current.clear();
      } else {
        arg += c;
      }
    }
    return out;
  }
  std::size_t run_count() const { return runs().size(); }

 private:
  testing::TempDir dir_;
};

}  // namespace torvanel::browser::testing_fixture
