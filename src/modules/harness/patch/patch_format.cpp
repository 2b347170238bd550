/*
 * Turns patch text into a list of file operations. parse_patch splits the text into lines, finds
 * the two framing markers and hands the lines between them to a Parser. The Parser's methods share
 * one cursor: run picks a handler by header, and each handler leaves the cursor on the first line
 * it does not own, so the next one starts there. The first error ends the parse and no partial
 * list comes out.
 */
#include "modules/harness/patch/patch_format.hpp"

#include <cstddef>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kAddHeader = "*** Add File: ";
constexpr std::string_view kDeleteHeader = "*** Delete File: ";
constexpr std::string_view kUpdateHeader = "*** Update File: ";
constexpr std::string_view kMoveLine = "*** Move to: ";
constexpr std::string_view kEndOfFile = "*** End of File";
constexpr std::string_view kDirective = "*** ";

bool is_blank(std::string_view line) { return trim_whitespace(line).empty(); }

// The move line is left out, so one that follows a hunk is an unexpected line in update and does
// not open an operation.
bool is_operation_header(std::string_view line) {
  return line.starts_with(kAddHeader) || line.starts_with(kDeleteHeader) || line.starts_with(kUpdateHeader);
}

std::string header_path(std::string_view line, std::string_view header) {
  return std::string(trim_whitespace(line.substr(header.size())));
}

class Parser {
 public:
  explicit Parser(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  Result<std::vector<PatchOperation>> run(std::size_t begin, std::size_t end) {
    at_ = begin;
    end_ = end;
    std::vector<PatchOperation> ops;
    // Every branch moves the cursor or returns, so the loop ends.
    while (at_ < end_) {
      std::string_view line = lines_[at_];
      if (is_blank(line)) {
        ++at_;
      } else if (line.starts_with(kAddHeader)) {
        ops.push_back(TRY(add(header_path(line, kAddHeader))));
      } else if (line.starts_with(kDeleteHeader)) {
        ++at_;
        ops.push_back(PatchOperation{PatchOperation::Kind::Remove, header_path(line, kDeleteHeader), {}, {}, {}});
      } else if (line.starts_with(kUpdateHeader)) {
        ops.push_back(TRY(update(header_path(line, kUpdateHeader))));
      } else {
        return fail("unexpected patch directive: " + quote_debug(line));
      }
    }
    if (ops.empty()) return fail(std::string("patch contains no file operations"));
    return ops;
  }

 private:
  Result<PatchOperation> add(std::string path) {
    ++at_;
    std::string content;
    // Tracks whether a line was taken, since the content can still be empty after one: "+" then
    // "+x" must give "\nx\n", and a test on the content would lose the leading line break.
    bool any = false;
    for (; at_ < end_ && !lines_[at_].starts_with(kDirective); ++at_) {
      std::string_view line = lines_[at_];
      if (!line.empty() && !line.starts_with('+'))
        return fail("invalid line in `*** Add File: " + path + "`: " + quote_debug(line));
      if (any) content += '\n';
      any = true;
      if (!line.empty()) content += line.substr(1);
    }
    if (!content.empty()) content += '\n';
    return PatchOperation{PatchOperation::Kind::Add, std::move(path), std::move(content), {}, {}};
  }

  Result<PatchOperation> update(std::string path) {
    ++at_;
    PatchOperation op{PatchOperation::Kind::Update, std::move(path), {}, {}, {}};
    if (at_ < end_ && lines_[at_].starts_with(kMoveLine)) {
      op.move_to = header_path(lines_[at_], kMoveLine);
      ++at_;
    }
    while (at_ < end_) {
      std::string_view line = lines_[at_];
      if (is_operation_header(line)) break;
      if (is_blank(line)) {
        ++at_;
      } else if (line.starts_with("@@")) {
        ++at_;
        op.hunks.push_back(hunk());
      } else {
        return fail("unexpected line in `*** Update File: " + op.path + "`: " + quote_debug(line));
      }
    }
    // A rename needs no hunks; an update with neither would change nothing.
    if (op.hunks.empty() && !op.move_to) return fail("`*** Update File: " + op.path + "` has no `@@` hunks");
    return op;
  }

  // The lines after an "@@" up to the next "@@" or "*** " line; "*** End of File" closes the
  // hunk and is dropped.
  PatchHunk hunk() {
    PatchHunk h;
    for (; at_ < end_; ++at_) {
      std::string_view line = lines_[at_];
      // Tested before the general "*** " check, which it would also match; left unconsumed there,
      // the marker would make update fail.
      if (line == kEndOfFile) {
        ++at_;
        break;
      }
      if (line.starts_with("@@") || line.starts_with(kDirective)) break;
      const char mark = line.empty() ? ' ' : line.front();
      std::string_view rest = line.empty() ? line : line.substr(1);
      if (mark == '+') {
        h.new_lines.emplace_back(rest);
      } else if (mark == '-') {
        h.old_lines.emplace_back(rest);
      } else {
        // A line with no mark is taken whole as context. So "-a", "+b", " c", "d" gives the old
        // lines a, c, d and the new lines b, c, d.
        std::string_view context = mark == ' ' ? rest : line;
        h.old_lines.emplace_back(context);
        h.new_lines.emplace_back(context);
      }
    }
    return h;
  }

  // Views into the caller's patch text, which must outlive the parse; the operations copy what
  // they keep into strings.
  std::vector<std::string_view> lines_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

Result<std::vector<PatchOperation>> parse_patch(std::string_view patch) {
  std::vector<std::string_view> lines = split_lines(patch);
  std::size_t begin = 0;
  while (begin < lines.size() && trim_whitespace(lines[begin]) != "*** Begin Patch") ++begin;
  if (begin == lines.size()) return fail(std::string("missing `*** Begin Patch` header"));
  std::size_t end = begin + 1;
  while (end < lines.size() && trim_whitespace(lines[end]) != "*** End Patch") ++end;
  if (end == lines.size()) return fail(std::string("missing `*** End Patch` footer"));
  // The range is half open and leaves out both markers: with the begin marker at index 1 and the
  // end marker at 3, run reads index 2 alone. Text outside the markers is ignored.
  return Parser(std::move(lines)).run(begin + 1, end);
}

}  // namespace torvanel::harness
