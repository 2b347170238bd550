#pragma once
// File names made from ids that may hold any character: a readable stem, kept apart from
// every other id's by a hash of the id's bytes whenever the stem is not the id itself.
#include <string>
#include <string_view>

namespace torvanel::harness {

// `stem` when it equals `id`; else `stem` + "-" + the first 8 hex digits of SHA-256 of the
// id's bytes, so two ids that clean to one stem never share a file or a folder.
std::string distinct_stem(std::string stem, std::string_view id);

// The file stem of a session (its journal "<stem>.jsonl", stop marker "<stem>.stop", spill
// and child-session files): ASCII letters, digits and "-" stay, every other character becomes
// "_", at most 96 characters, "session" for an empty id; then distinct_stem().
std::string sanitize_session_file_stem(std::string_view session_id);

}  // namespace torvanel::harness
