#include "modules/web/markdown.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>

#include "core/text.hpp"

namespace torvanel::web {

namespace {

// Past this depth a subtree is written as its plain text, so a pathological page cannot
// exhaust the stack.
constexpr int kMaxDepth = 200;
// The HTML parser spends time in proportion to the depth of open elements for every element
// it adds, so tags nested deeper than this are dropped (their text stays) before parsing.
constexpr int kMaxNesting = 512;

using Blocks = std::vector<std::string>;

bool is_element(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

bool is_skipped(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TEMPLATE: return true;
    default: return false;
  }
}

bool is_block(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_LEGEND: return true;
    default: return false;
  }
}

std::string attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? std::string(a->value) : std::string();
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (is_html_space(c)) {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Collapses the spaces an inline run picked up at node boundaries and trims every line.
std::string finish_inline(std::string_view run) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto nl = run.find('\n', start);
    std::string line = trim(collapse_spaces(run.substr(start, nl == std::string_view::npos ? nl : nl - start)));
    if (!out.empty() || !line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\\')) {
    if (out.back() == '\\' && out.size() >= 2 && out[out.size() - 2] == '\\') break;
    out.pop_back();
  }
  return out;
}

std::string join(const Blocks& blocks, std::string_view sep) {
  std::string out;
  for (const auto& b : blocks) {
    if (b.empty()) continue;
    if (!out.empty()) out += sep;
    out += b;
  }
  return out;
}

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  std::size_t start = 0;
  bool is_first = true;
  for (;;) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!is_first) out += '\n';
    if (is_first) out += first;
    else if (!line.empty()) out += rest;
    out += line;
    is_first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The text of a subtree, without recursion.
void append_plain_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT && !is_skipped(n)) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = kids.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(kids.data[i - 1]));
    }
  }
}

std::string fence_for(std::string_view code) {
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

class Converter {
 public:
  Blocks blocks(const GumboNode* node, int depth) {
    Blocks out;
    std::string run;
    auto flush = [&] {
      std::string text = finish_inline(run);
      if (!text.empty()) out.push_back(std::move(text));
      run.clear();
    };
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && !is_skipped(child) && is_block(child) && depth < kMaxDepth) {
        flush();
        for (auto& b : block(child, depth + 1))
          if (!b.empty()) out.push_back(std::move(b));
      } else {
        run += inline_node(child, depth + 1);
      }
    }
    flush();
    return out;
  }

 private:
  Blocks block(const GumboNode* node, int depth) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        int level = 1 + (node->v.element.tag - GUMBO_TAG_H1);
        std::string text = join(blocks(node, depth), " ");
        std::replace(text.begin(), text.end(), '\n', ' ');
        if (text.empty()) return {};
        return {std::string(level, '#') + " " + text};
      }
      case GUMBO_TAG_BLOCKQUOTE: {
        std::string body = join(blocks(node, depth), "\n\n");
        if (body.empty()) return {};
        std::string quoted = prefix_lines(body, "> ", "> ");
        // An empty line inside the quote still belongs to it.
        for (std::size_t at = quoted.find("\n\n"); at != std::string::npos; at = quoted.find("\n\n", at))
          quoted.insert(at + 1, ">");
        return {quoted};
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_MENU:
      case GUMBO_TAG_DIR: return {list(node, depth)};
      case GUMBO_TAG_PRE: return {preformatted(node)};
      case GUMBO_TAG_HR: return {"---"};
      case GUMBO_TAG_TABLE: return {table(node, depth)};
      default: return blocks(node, depth);
    }
  }

  std::string list(const GumboNode* node, int depth) {
    bool ordered = node->v.element.tag == GUMBO_TAG_OL;
    long index = 1;
    if (ordered) {
      std::string start = attribute(node, "start");
      char* end = nullptr;
      long n = std::strtol(start.c_str(), &end, 10);
      if (!start.empty() && end && *end == '\0') index = n;
    }
    Blocks items;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT || is_skipped(child)) continue;
      std::string body =
          is_element(child, GUMBO_TAG_LI) ? join(blocks(child, depth + 1), "\n") : join(block(child, depth + 1), "\n");
      if (body.empty()) continue;
      if (!is_element(child, GUMBO_TAG_LI)) {
        items.push_back(body);
        continue;
      }
      std::string marker = ordered ? fmt::format("{}. ", index++) : "- ";
      items.push_back(prefix_lines(body, marker, std::string(marker.size(), ' ')));
    }
    return join(items, "\n");
  }

  std::string preformatted(const GumboNode* node) {
    std::string code;
    append_plain_text(node, code);
    while (!code.empty() && code.back() == '\n') code.pop_back();
    std::string language;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids.data[i]);
      if (!is_element(child, GUMBO_TAG_CODE)) continue;
      std::string cls = attribute(child, "class");
      for (std::string_view prefix : {"language-", "lang-"})
        if (auto at = cls.find(prefix); at != std::string::npos) {
          language = cls.substr(at + prefix.size());
          language = language.substr(0, language.find(' '));
          break;
        }
    }
    std::string fence = fence_for(code);
    return fence + language + "\n" + code + "\n" + fence;
  }

  std::string table(const GumboNode* node, int depth) {
    std::vector<std::vector<std::string>> rows;
    std::vector<const GumboNode*> trs;
    // Rows in document order, nested tables excluded.
    collect_rows(node, trs);
    for (const GumboNode* tr : trs) {
      std::vector<std::string> cells;
      const GumboVector& kids = tr->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* cell = static_cast<const GumboNode*>(kids.data[i]);
        if (!is_element(cell, GUMBO_TAG_TD) && !is_element(cell, GUMBO_TAG_TH)) continue;
        std::string text = join(blocks(cell, depth + 1), " ");
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::string escaped;
        for (char c : text) {
          if (c == '|') escaped += '\\';
          escaped += c;
        }
        cells.push_back(std::move(escaped));
      }
      if (!cells.empty()) rows.push_back(std::move(cells));
    }
    if (rows.empty()) return {};
    std::size_t columns = 0;
    for (const auto& r : rows) columns = std::max(columns, r.size());
    auto line = [&](const std::vector<std::string>& cells) {
      std::string out = "|";
      for (std::size_t i = 0; i < columns; ++i) out += " " + (i < cells.size() ? cells[i] : std::string()) + " |";
      return out;
    };
    std::string out = line(rows[0]) + "\n|";
    for (std::size_t i = 0; i < columns; ++i) out += " --- |";
    for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + line(rows[r]);
    return out;
  }

  static void collect_rows(const GumboNode* node, std::vector<const GumboNode*>& out) {
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      if (is_element(child, GUMBO_TAG_TR)) out.push_back(child);
      else if (is_element(child, GUMBO_TAG_THEAD) || is_element(child, GUMBO_TAG_TBODY) ||
               is_element(child, GUMBO_TAG_TFOOT))
        collect_rows(child, out);
    }
  }

  std::string inline_children(const GumboNode* node, int depth) {
    std::string out;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
      out += inline_node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
    return out;
  }

  static std::string wrap(std::string_view inner, std::string_view mark) {
    std::string core = trim(collapse_spaces(inner));
    if (core.empty()) return std::string(inner.empty() ? "" : " ");
    std::string lead = !inner.empty() && is_html_space(inner.front()) ? " " : "";
    std::string tail = !inner.empty() && is_html_space(inner.back()) ? " " : "";
    return lead + std::string(mark) + core + std::string(mark) + tail;
  }

  std::string inline_node(const GumboNode* node, int depth) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA: return escape_text(collapse_spaces(node->v.text.text));
      case GUMBO_NODE_WHITESPACE: return " ";
      case GUMBO_NODE_ELEMENT: break;
      default: return {};
    }
    if (is_skipped(node)) return {};
    if (depth >= kMaxDepth) {
      std::string text;
      append_plain_text(node, text);
      return escape_text(collapse_spaces(text));
    }
    switch (node->v.element.tag) {
      case GUMBO_TAG_BR: return "\\\n";
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B: return wrap(inline_children(node, depth), "**");
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I: return wrap(inline_children(node, depth), "*");
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE: return wrap(inline_children(node, depth), "~~");
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT: {
        std::string code;
        append_plain_text(node, code);
        code = collapse_spaces(code);
        if (code.empty()) return {};
        std::string ticks = code.find('`') == std::string::npos ? "`" : "``";
        std::string pad = code.front() == '`' || code.back() == '`' ? " " : "";
        return ticks + pad + code + pad + ticks;
      }
      case GUMBO_TAG_A: {
        std::string inner = inline_children(node, depth);
        std::string text = trim(collapse_spaces(inner));
        if (text.empty()) return {};
        std::string href = attribute(node, "href");
        if (href.empty() || href.starts_with("javascript:")) return inner;
        std::string title = attribute(node, "title");
        std::string out = "[" + text + "](" + link_target(href);
        if (!title.empty()) out += " \"" + escape_quotes(title) + "\"";
        return out + ")";
      }
      case GUMBO_TAG_IMG: {
        std::string src = attribute(node, "src");
        if (src.empty()) return {};
        return "![" + escape_text(collapse_spaces(attribute(node, "alt"))) + "](" + link_target(src) + ")";
      }
      default:
        if (is_block(node)) return " " + join(blocks(node, depth), " ") + " ";
        return inline_children(node, depth);
    }
  }

  static std::string link_target(std::string_view href) {
    std::string out;
    for (char c : trim(href)) {
      if (c == ' ') out += "%20";
      else if (c == '(' || c == ')') out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      else out += c;
    }
    return out;
  }

  static std::string escape_quotes(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '"') out += '\\';
      out += c;
    }
    return out;
  }
};

bool is_tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never stay open (void elements) or that the next sibling closes anyway:
// neither deepens the tree.
bool keeps_depth(std::string_view name) {
  return one_of(name,
                {"area",     "base",  "br",    "col",   "embed",    "hr", "img", "input", "link",    "meta", "param",
                 "source",   "track", "wbr",   "p",     "li",       "dt", "dd",  "tr",    "td",      "th",   "option",
                 "optgroup", "thead", "tbody", "tfoot", "colgroup", "rb", "rt",  "rp",    "!doctype"});
}

bool is_raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// The end of the tag that starts at `from` ("<"), quotes in attributes respected.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// Drops start and end tags nested deeper than `limit`, keeping everything else byte for byte.
std::string limit_nesting(std::string_view html, int limit) {
  std::string out;
  out.reserve(html.size());
  int depth = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    if (html.substr(lt, 4) == "<!--") {
      std::size_t end = html.find("-->", lt + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(lt, end - lt));
      i = end;
      continue;
    }
    bool closing = html[lt + 1] == '/';
    std::size_t name_start = lt + (closing ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
    if (name_end == name_start) {  // not a tag: "<" as text, "<!doctype", "<?", "</" at the end
      const char next = name_start < html.size() ? html[name_start] : '\0';
      std::size_t end = next == '!' || next == '?' ? tag_end(html, lt) : lt + 1;
      out.append(html.substr(lt, end - lt));
      i = end;
      continue;
    }
    std::string name;
    for (char c : html.substr(name_start, name_end - name_start)) name += static_cast<char>(std::tolower(c));
    std::size_t end = tag_end(html, lt);
    std::string_view tag = html.substr(lt, end - lt);
    bool self_closing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    if (keeps_depth(name) || (self_closing && !closing) || is_raw_text(name)) {
      out.append(tag);
    } else if (closing) {
      if (depth <= limit) out.append(tag);
      if (depth > 0) --depth;
    } else {
      ++depth;
      if (depth <= limit) out.append(tag);
    }
    i = end;
    if (!closing && is_raw_text(name)) {
      // Raw text runs to the element's own end tag; markup inside it is not markup.
      std::size_t close = i;
      for (;;) {
        close = html.find("</", close);
        if (close == std::string_view::npos) break;
        std::string_view candidate = html.substr(close + 2, name.size());
        if (candidate.size() == name.size() && std::equal(candidate.begin(), candidate.end(), name.begin(),
                                                          [](char a, char b) { return std::tolower(a) == b; }))
          break;
        close += 2;
      }
      if (close == std::string_view::npos) close = html.size();
      std::size_t after = close < html.size() ? tag_end(html, close) : close;
      out.append(html.substr(i, after - i));  // the content and the element's end tag
      i = after;
    }
  }
  return out;
}

}  // namespace

std::string html_to_markdown(std::string_view html) {
  std::string bounded = limit_nesting(html, kMaxNesting);
  // Errors are not collected: each one would copy the stack of open elements.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  if (!output) return {};
  std::string markdown;
  try {
    Converter converter;
    markdown = join(converter.blocks(output->root, 0), "\n\n");
  } catch (...) {
    markdown.clear();
  }
  gumbo_destroy_output(&options, output);
  // The parser can leave a byte that is no UTF-8 in its text (a numeric character reference
  // past U+10FFFF cut off by the end of the page reads as 0xFF): the text is made whole here.
  if (!is_valid_utf8(markdown)) markdown = utf8_lossy(markdown);
  return markdown;
}

}  // namespace torvanel::web
