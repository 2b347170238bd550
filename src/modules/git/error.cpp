/*
 * Turns git failures into GitError values made of a kind and a finished message. The constructor
 * is private, so outside code makes errors through these factories or with_message. The error owns
 * its text, so the views passed in need not outlive the call.
 */
#include "modules/git/error.hpp"

#include <fmt/format.h>

namespace torvanel::git {

GitError GitError::not_available() {
  return {Kind::NotAvailable, "git is not available on PATH. Install Git and retry."};
}

// The minimum comes from kMinimumGitVersion, so the text follows that constant: for "2.20" it says
// that git 2.20 is too old and that 2.23 or newer is needed.
GitError GitError::too_old(std::string_view version_found) {
  return {Kind::TooOld,
          fmt::format("git {} is too old; Torvanel needs git {} or newer.", version_found, kMinimumGitVersion)};
}

GitError GitError::not_a_directory(std::string_view path_as_given) {
  return {Kind::NotADirectory, fmt::format("not a directory: {}", path_as_given)};
}

GitError GitError::outside_workspace(std::string_view path) {
  return {Kind::OutsideWorkspace, fmt::format("path is outside the authorized workspace: {}", path)};
}

GitError GitError::invalid_path(std::string_view path_as_given) {
  return {Kind::InvalidPath, fmt::format("invalid path: {}", path_as_given)};
}

// size and limit have the same type, so swapping them still compiles and only the message shows
// it. The path comes first here but last in the text.
GitError GitError::file_too_large(std::string_view path, std::uint64_t size, std::uint64_t limit) {
  return {Kind::FileTooLarge, fmt::format("file too large to diff ({} bytes, max {}): {}", size, limit, path)};
}

GitError GitError::symlink_refused(std::string_view path) {
  return {Kind::SymlinkRefused, fmt::format("refusing to follow symlink: {}", path)};
}

GitError GitError::no_upstream() {
  return {Kind::NoUpstream, "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first."};
}

// git_message lands in the middle of the text, with a period and the advice after it.
GitError GitError::auth_required(std::string_view git_message) {
  return {Kind::AuthRequired,
          fmt::format("authentication required: {}. Configure a credential helper or SSH key.", git_message)};
}

GitError GitError::host_key_failed() {
  return {Kind::HostKeyFailed, "host key verification failed. Run the command once in the terminal to trust the host."};
}

GitError GitError::timed_out(std::string_view label) { return {Kind::TimedOut, fmt::format("{} timed out", label)}; }

GitError GitError::empty_commit_message() { return {Kind::EmptyCommitMessage, "commit message cannot be empty"}; }

GitError GitError::command_failed(std::string_view label, std::string_view detail) {
  // Leaves out the separator, so command_failed("failed to resolve commit sha") does not end in a
  // stray colon.
  if (detail.empty()) return {Kind::CommandFailed, std::string(label)};
  return {Kind::CommandFailed, fmt::format("{}: {}", label, detail)};
}

GitError GitError::spawn_failed(std::string_view reason) {
  return {Kind::SpawnFailed, fmt::format("failed to spawn git: {}", reason)};
}

GitError GitError::io(std::string_view description) { return {Kind::Io, fmt::format("io error: {}", description)}; }

}  // namespace torvanel::git
