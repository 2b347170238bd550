// HTML to Markdown of a generated 2 MB page (headings, paragraphs with links and emphasis,
// nested lists, tables, code blocks, and the skipped script/style/nav/footer blocks) through
// html_to_markdown, against `pandoc -f html -t gfm` on the same file in the same run.
//
//   build/bench/html_markdown_bench [--bytes N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/web/markdown.hpp"

namespace {

using namespace torvanel;
using namespace torvanel::bench;

// Builds a synthetic page in memory, converts it in-process and through a pandoc child process
// once per run, and prints the best time of each side. The same bytes serve both: the converter
// gets the string, while pandoc reads a temporary copy that must be complete on disk before the
// first run. The temporary file goes away once the runs end, even after a pandoc failure.
std::string make_page(std::size_t bytes) {
  std::string page =
      "<!doctype html><html><head><title>Bench page</title><style>body{margin:0}</style></head><body>"
      "<nav><a href=\"/\">Home</a> <a href=\"/docs\">Docs</a></nav>";
  // The size is checked before a section is added, so the page overshoots by up to one section
  // plus the footer; 0 bytes gives just the head, nav and footer.
  for (int section = 0; page.size() < bytes; ++section) {
    page += fmt::format("<h2 id=\"s{0}\">Section {0}</h2>", section);
    for (int p = 0; p < 4; ++p)
      page += fmt::format(
          "<p>Paragraph {} of section {} with <a href=\"https://example.com/{}/{}\">a link</a>, some "
          "<em>emphasis</em>, "
          "<strong>strong text</strong> and <code>inline_code()</code>. Lorem ipsum dolor sit amet, consectetur "
          "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>",
          p, section, section, p);
    page += "<ul><li>First item</li><li>Second item<ul><li>Nested one</li><li>Nested two</li></ul></li></ul>";
    page +=
        "<table><tr><th>Key</th><th>Value</th></tr><tr><td>alpha</td><td>1</td></tr>"
        "<tr><td>beta</td><td>2</td></tr></table>";
    page += "<pre><code class=\"language-cpp\">int main() {\n  return 0;\n}\n</code></pre>";
    page += "<script>window.track && window.track('section');</script>";
  }
  page += "<footer>Footer text</footer></body></html>";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 2 * 1024 * 1024;
  int runs = 5;
  // Stopping one short of argc keeps argv[i + 1] a real argument, so a flag given last without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--bytes") bytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }
  std::string page = make_page(bytes);
  auto file = std::filesystem::temp_directory_path() / "torvanel-html-markdown-bench.html";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before pandoc opens it.
  std::ofstream(file, std::ios::binary) << page;

  // Start values above any real time, so the first sample replaces them in std::min.
  double ours = 1e300, theirs = 1e300;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    std::string md = web::html_to_markdown(page);
    ours = std::min(ours, ms_since(start));
    our_bytes = md.size();

    ProcessSpec spec;
    spec.argv = {"pandoc", "-f", "html", "-t", "gfm", file.string()};
    spec.stdout_cap = 64 * 1024 * 1024;
    // The clock covers pandoc's start, its file read and the collection of its output, whereas
    // ours covers the conversion alone.
    start = Clock::now();
    auto out = run_process(spec);
    double t = ms_since(start);
    if (!out || out->exit_code != 0) {
      std::fprintf(stderr, "pandoc failed (is it installed?)\n");
      // Zero marks a missing yardstick: the pandoc line and its division are skipped below, while
      // our own best time is still printed.
      theirs = 0;
      break;
    }
    theirs = std::min(theirs, t);
    their_bytes = out->out.size();
  }
  std::filesystem::remove(file);
  fmt::print("HTML to Markdown of a {:.2f} MB page (best of {})\n", page.size() / 1048576.0, runs);
  fmt::print("  html_to_markdown        {:8.1f} ms  ({} bytes out)\n", ours, our_bytes);
  if (theirs > 0)
    fmt::print("  pandoc -f html -t gfm   {:8.1f} ms  ({} bytes out)  pandoc/ours {:.1f}\n", theirs, their_bytes,
               theirs / ours);
  return 0;
}
