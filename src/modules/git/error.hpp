#pragma once
// The error of every git operation. Its message is the error string a git command answers;
// the kind lets callers branch without matching texts.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace torvanel::git {

// The oldest git the program works with.
inline constexpr std::string_view kMinimumGitVersion = "2.23";

class GitError {
 public:
  enum class Kind {
    NotAvailable,
    TooOld,
    NotADirectory,
    OutsideWorkspace,
    InvalidPath,
    FileTooLarge,
    SymlinkRefused,
    NoUpstream,
    AuthRequired,
    HostKeyFailed,
    TimedOut,
    EmptyCommitMessage,
    CommandFailed,
    SpawnFailed,
    Io,
  };

  static GitError not_available();
  static GitError too_old(std::string_view version_found);
  static GitError not_a_directory(std::string_view path_as_given);
  static GitError outside_workspace(std::string_view path);
  static GitError invalid_path(std::string_view path_as_given);
  static GitError file_too_large(std::string_view path, std::uint64_t size, std::uint64_t limit);
  static GitError symlink_refused(std::string_view path);
  static GitError no_upstream();
  static GitError auth_required(std::string_view git_message);
  static GitError host_key_failed();
  static GitError timed_out(std::string_view label);
  static GitError empty_commit_message();
  // "label: detail", or the label alone when the detail is empty.
  static GitError command_failed(std::string_view label, std::string_view detail = {});
  static GitError spawn_failed(std::string_view reason);
  // `description` is the system's text of the error ("No such file ... (os error 2)").
  static GitError io(std::string_view description);
  // An error whose message was made elsewhere (the workspace services answer texts).
  static GitError with_message(Kind kind, std::string message) { return {kind, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  GitError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using GitResult = std::expected<T, GitError>;
using GitStatus = GitResult<void>;

inline std::unexpected<GitError> git_fail(GitError error) { return std::unexpected<GitError>(std::move(error)); }

}  // namespace torvanel::git
