#pragma once
// The notification helper mode (`torvanel __torvanel_notify TITLE BODY`), which the hooks of
// coding-agent tools run inside a program terminal: it writes one OSC 777 notify sequence to
// the controlling terminal, then "{}" to standard output.
#include <string>
#include <string_view>

namespace torvanel::app {

// Title and body with every C0 and C1 control character (and DEL) removed, so hook input
// cannot end the sequence early or inject other terminal sequences. Invalid UTF-8 bytes are
// dropped too.
std::string strip_control_characters(std::string_view text);

// ESC "]777;notify;Torvanel;" title ";" body BEL, from sanitised title and body.
std::string osc777_notify_sequence(std::string_view title, std::string_view body);

// Writes the sequence to /dev/tty when TORVANEL_TERMINAL or KAVRI_TERMINAL is set; every
// failure is silent.
void write_terminal_notification(std::string_view title, std::string_view body);

}  // namespace torvanel::app
