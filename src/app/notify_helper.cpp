#include "app/notify_helper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "modules/pty/terminal_env.hpp"

namespace torvanel::app {

std::string strip_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!valid) {  // a lone byte such as 0x9C could act as a C1 control on an 8-bit terminal
      ++i;
      continue;
    }
    if (len == 1) {
      if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    } else if (len == 2) {
      // U+0080..U+009F are encoded C2 80..C2 9F.
      bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (!c1) out.append(text.substr(i, len));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string osc777_notify_sequence(std::string_view title, std::string_view body) {
  std::string seq = "\x1b]777;notify;Torvanel;";
  seq += strip_control_characters(title);
  seq += ';';
  seq += strip_control_characters(body);
  seq += '\x07';
  return seq;
}

void write_terminal_notification(std::string_view title, std::string_view body) {
  if (std::none_of(pty::kTerminalMarkers.begin(), pty::kTerminalMarkers.end(),
                   [](std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }))
    return;
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  std::string seq = osc777_notify_sequence(title, body);
  // One write call keeps the sequence in one piece; a failure is ignored.
  [[maybe_unused]] ssize_t n = ::write(fd, seq.data(), seq.size());
  ::close(fd);
}

}  // namespace torvanel::app
