// The shell-history readers: zsh (raw metafied bytes), bash and fish (both read as lossily
// decoded text, as the history module does); the first byte picks the shell. Every command
// kept is trimmed, not empty and valid UTF-8.
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "modules/history/parse.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto shell = in.byte() % 3;
  const auto bytes = in.rest();
  std::vector<history::ParsedCommand> commands;
  if (shell == 0) commands = history::parse_zsh_history(bytes);
  else if (shell == 1) commands = history::parse_bash_history(utf8_lossy(bytes));
  else commands = history::parse_fish_history(utf8_lossy(bytes));
  for (const auto& command : commands) {
    FUZZ_CHECK(!command.command.empty());
    FUZZ_CHECK(is_valid_utf8(command.command));
    const auto first = static_cast<unsigned char>(command.command.front());
    const auto last = static_cast<unsigned char>(command.command.back());
    FUZZ_CHECK(first != ' ' && first != '\n' && first != '\t' && last != ' ' && last != '\n' && last != '\t');
  }
  (void)history::parse_signed_decimal(bytes);
  return 0;
}
