// X11 side of the desktop: one connection per operation, every request checked. Xlib reports
// errors through one process-wide handler; ours records the first error of each connection
// this file opened and hands every other connection's errors to the handler it replaced (the
// window host's), so nothing here changes how GTK's own errors are treated.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/x11_internal.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib's Status macro would shadow the Result type of the same name below.
#undef Status

namespace torvanel::desktop {

namespace {

using torvanel::Status;

std::mutex g_errors_mutex;
// A key is present from open() until the connection's destructor, and its presence is what marks a
// display as ours. The inner value stays empty until an error arrives and is emptied again by
// take_error().
std::map<Display*, std::optional<std::string>> g_errors;
XErrorHandler g_previous_handler = nullptr;
std::atomic<bool> g_inject_error{false};

// Xlib ignores the return value, so 0 just means handled. Only the first error is kept, because
// later ones are often consequences of it. The lock is released before the previous handler is
// called, so that handler never runs under it.
int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_errors_mutex);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      if (!it->second) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        it->second = fmt::format("{} (request {}.{})", text, static_cast<int>(event->request_code),
                                 static_cast<int>(event->minor_code));
      }
      return 0;
    }
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

Status refused(std::string_view detail) {
  return fail("computer_use: the X server refused input: " + std::string(detail));
}

// Keyboard bindings made for typing stay for this long after the last key that uses them, so
// a client that reads the new map late still finds it; made bindings are given the same time
// before the first key, so clients have seen the change.
constexpr auto kBindingSettle = std::chrono::milliseconds(60);

}  // namespace

// The entry is erased before the close because XCloseDisplay frees the pointer that keys it, and a
// later connection may be given the same address.
XConnection::~XConnection() {
  if (!display_) return;
  {
    std::lock_guard lock(g_errors_mutex);
    g_errors.erase(display_);
  }
  XCloseDisplay(display_);
}

Result<std::unique_ptr<XConnection>> XConnection::open() {
  const char* name = ::getenv("DISPLAY");
  // Checked here so that an unset or empty DISPLAY gets its own message; XOpenDisplay(nullptr)
  // reads the same variable.
  if (name == nullptr || *name == '\0')
    return fail(std::string("computer_use: cannot open the X display: DISPLAY is not set"));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("computer_use: cannot open the X display: " + std::string(name));
  {
    std::lock_guard lock(g_errors_mutex);
    // The display is registered before the handler goes in, so its errors are recognised from the
    // start. The handler is set again on each open, as other code may have replaced it meanwhile.
    // It is saved as the previous one only when it is not ours; otherwise on_x_error would forward
    // foreign errors to itself without end.
    g_errors.emplace(display, std::nullopt);
    XErrorHandler current = XSetErrorHandler(on_x_error);
    if (current != on_x_error) g_previous_handler = current;
  }
  return std::unique_ptr<XConnection>(new XConnection(display));
}

// Reading the error also clears it, so the next failure on this connection is recorded afresh and
// not hidden behind an old one.
std::optional<std::string> XConnection::take_error() {
  std::lock_guard lock(g_errors_mutex);
  auto it = g_errors.find(display_);
  if (it == g_errors.end()) return std::nullopt;
  return std::exchange(it->second, std::nullopt);
}

// X requests are buffered and their errors arrive later. XSync waits until the server has
// processed everything sent so far, so by the time it returns on_x_error has run for any failure
// and take_error() can see it. False keeps queued events.
Status XConnection::sync() {
  XSync(display_, False);
  if (auto error = take_error()) return refused(*error);
  return ok();
}

// `accepted` is the call's own return value, where zero means nothing went out. The injected
// request frees pixmap 0, which the server rejects, and the sync that follows picks it up just
// like a genuine refusal.
Status XConnection::sent(int accepted, std::string_view what) {
  if (!accepted) return refused(std::string(what) + ": the request was not sent");
  if (g_inject_error.exchange(false)) XFreePixmap(display_, 0);
  return sync();
}

bool XConnection::has_xtest() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
}

std::pair<int, int> XConnection::size() const {
  const int screen = DefaultScreen(display_);
  return {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

unsigned long XConnection::root() const { return DefaultRootWindow(display_); }

namespace {

// The common entry for the public operations: the unique_ptr it returns closes the connection when
// the caller returns, on error paths too.
Result<std::unique_ptr<XConnection>> open_checked() {
  auto connection = TRY(XConnection::open());
  if (!connection->has_xtest()) return fail(std::string("computer_use: the X server has no XTEST extension"));
  auto [w, h] = connection->size();
  if (w <= 0 || h <= 0) return fail(std::string("computer_use: the desktop reported no size"));
  return connection;
}

// Screen -1 means the screen the pointer is on now. The coordinates are named px and py because x
// is the connection here.
Status move_pointer(XConnection& x, std::int32_t px, std::int32_t py) {
  return x.sent(XTestFakeMotionEvent(x.display(), -1, px, py, CurrentTime),
                fmt::format("pointer motion to ({}, {})", px, py));
}

Status button(XConnection& x, unsigned int number, bool down) {
  return x.sent(XTestFakeButtonEvent(x.display(), number, down ? True : False, CurrentTime),
                fmt::format("button {} {}", number, down ? "press" : "release"));
}

Status key(XConnection& x, KeyCode code, bool down) {
  return x.sent(XTestFakeKeyEvent(x.display(), code, down ? True : False, CurrentTime),
                fmt::format("key {} {}", static_cast<int>(code), down ? "press" : "release"));
}

std::string keysym_name(KeySym sym) {
  const char* name = XKeysymToString(sym);
  return name ? std::string(name) : fmt::format("0x{:x}", static_cast<unsigned long>(sym));
}

// Keycode 0 is never a real key, so Xlib uses it to say that no key produces the keysym.
Result<KeyCode> keycode_of(XConnection& x, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(x.display(), sym);
  if (code == 0) return fail("computer_use: the X server refused input: no keycode for keysym " + keysym_name(sym));
  return code;
}

// The core keyboard map, as the server has it now.
class Keymap {
 public:
  // Takes a snapshot: the keysyms are copied and Xlib's array is freed, so later changes to the
  // server's map do not show here. desktop_type_text relies on that to put the old rows back.
  static Result<Keymap> read(XConnection& x) {
    Keymap map;
    XDisplayKeycodes(x.display(), &map.min_, &map.max_);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(x.display(), static_cast<KeyCode>(map.min_), map.max_ - map.min_ + 1, &per);
    if (syms == nullptr || per <= 0) {
      if (syms) XFree(syms);
      return fail(std::string("computer_use: the X server refused input: cannot read the keyboard map"));
    }
    map.per_ = per;
    map.syms_.assign(syms, syms + static_cast<std::size_t>(per) * (map.max_ - map.min_ + 1));
    XFree(syms);
    return map;
  }

  // A keycode whose first (0) or second (1, with Shift) column holds `sym`.
  std::optional<std::pair<KeyCode, int>> find(KeySym sym) const {
    // Columns are the outer loop, so an unshifted key anywhere in the map wins over a shifted one
    // with a lower keycode, which avoids pressing Shift needlessly. min() covers a map with a
    // single column.
    for (int column = 0; column < std::min(per_, 2); ++column)
      for (int code = min_; code <= max_; ++code)
        if (at(code, column) == sym) return std::pair{static_cast<KeyCode>(code), column};
    return std::nullopt;
  }

  // Keycodes with no keysym at all, highest first (the top of the range is least used).
  std::vector<KeyCode> spares() const {
    std::vector<KeyCode> out;
    for (int code = max_; code >= min_; --code) {
      bool empty = true;
      for (int column = 0; column < per_ && empty; ++column) empty = at(code, column) == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    return out;
  }

  // The keycode's complete row as it was when the map was read, in the form XChangeKeyboardMapping
  // takes back.
  std::vector<KeySym> row(KeyCode code) const {
    const auto* start = syms_.data() + static_cast<std::size_t>(code - min_) * per_;
    return {start, start + per_};
  }
  int per() const { return per_; }

 private:
  // The table is flat, with per_ keysyms for each keycode starting at min_. With min_ 8 and per_
  // 7, column 1 of keycode 10 is index (10 - 8) * 7 + 1 = 15. The code must lie in min_..max_.
  KeySym at(int code, int column) const { return syms_[static_cast<std::size_t>(code - min_) * per_ + column]; }
  int min_ = 0, max_ = 0, per_ = 0;
  std::vector<KeySym> syms_;
};

// Keysyms bound to spare keycodes for the time of one run of typing; the keycodes get their
// previous rows back when it ends, whatever happened.
class TemporaryBindings {
 public:
  // Both arguments are held by reference and used again in the destructor, so the connection and
  // the map must outlive this object.
  TemporaryBindings(XConnection& x, const Keymap& map) : x_(x), map_(map) {}
  // Covers the early returns taken when a bind or key press fails; the status is dropped because a
  // destructor cannot report it. After an explicit restore() nothing is left to do.
  ~TemporaryBindings() { (void)restore(); }

  Status bind(KeyCode code, KeySym sym) {
    std::vector<KeySym> row(static_cast<std::size_t>(map_.per()), NoSymbol);
    // The keysym fills the plain and the Shift column alike. With the second one empty, X would
    // derive upper and lower case forms from the first, and a held Shift could then change the
    // character typed.
    row[0] = sym;
    if (row.size() > 1) row[1] = sym;
    // Noted before the request goes out, so the keycode is put back even if the sync reports an
    // error.
    bound_.push_back(code);
    XChangeKeyboardMapping(x_.display(), code, map_.per(), row.data(), 1);
    return x_.sync();
  }

  Status restore() {
    if (bound_.empty()) return ok();
    // Clients look up a key event in the map they hold when they handle it, so taking the binding
    // away at once could turn the last characters into something else.
    std::this_thread::sleep_for(kBindingSettle);
    for (KeyCode code : bound_) {
      auto row = map_.row(code);
      XChangeKeyboardMapping(x_.display(), code, map_.per(), row.data(), 1);
    }
    // Cleared before the sync, so a refusal is reported once and the destructor does not wait and
    // try a second time.
    bound_.clear();
    return x_.sync();
  }

 private:
  XConnection& x_;
  const Keymap& map_;
  std::vector<KeyCode> bound_;
};

// Shift goes down before the key and up after it, so the whole press falls within the shifted
// state. Without a shift keycode the key is tapped alone.
Status tap(XConnection& x, KeyCode code, std::optional<KeyCode> shift) {
  if (shift) TRY_STATUS(key(x, *shift, true));
  TRY_STATUS(key(x, code, true));
  TRY_STATUS(key(x, code, false));
  if (shift) TRY_STATUS(key(x, *shift, false));
  return ok();
}

std::string code_point_name(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

}  // namespace

Status ensure_desktop() {
  auto connection = TRY(open_checked());
  (void)connection;
  return ok();
}

std::uint32_t scroll_clicks(std::int32_t delta) {
  if (delta == 0) return 0;
  // Widened to 64 bits first, because negating the lowest 32-bit value would overflow. A delta of
  // 300 gives 2 clicks, and 50 divides to 0 and is raised to 1.
  const std::int64_t magnitude = delta < 0 ? -static_cast<std::int64_t>(delta) : delta;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, magnitude / 120));
}

// Letters, digits and function keys work by offset because both numberings are contiguous: 67 is
// XK_a + 2, that is XK_c. Letters map to the lower-case keysym; a capital comes from the chord's
// Shift modifier. Callers must treat 0 as unmapped.
std::uint32_t keysym_for_virtual_key(std::uint32_t vk) {
  if (vk >= 65 && vk <= 90) return XK_a + (vk - 65);
  if (vk >= 48 && vk <= 57) return XK_0 + (vk - 48);
  if (vk >= 112 && vk <= 123) return XK_F1 + (vk - 112);
  switch (vk) {
    case 0x12: return XK_Alt_L;
    case 0x11: return XK_Control_L;
    case 0x5B: return XK_Super_L;
    case 0x10: return XK_Shift_L;
    case 13: return XK_Return;
    case 9: return XK_Tab;
    case 27: return XK_Escape;
    case 8: return XK_BackSpace;
    case 46: return XK_Delete;
    case 32: return XK_space;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 36: return XK_Home;
    case 35: return XK_End;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    default: return 0;
  }
}

// For example U+00E9 stays 0xE9, while U+20AC becomes 0x010020AC. Tab and line feed are handled by
// desktop_type_text before it asks for a keysym.
std::uint32_t keysym_for_char(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint32_t>(c);
  return 0x01000000u + static_cast<std::uint32_t>(c);
}

Status desktop_click(std::int32_t x, std::int32_t y, std::string_view button_text, std::uint32_t count) {
  auto connection = TRY(open_checked());
  const unsigned int number = button_text == "right" ? 3 : button_text == "middle" ? 2 : 1;
  TRY_STATUS(move_pointer(*connection, x, y));
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(count, 1); ++i) {
    TRY_STATUS(button(*connection, number, true));
    TRY_STATUS(button(*connection, number, false));
  }
  return ok();
}

Status desktop_scroll(std::int32_t x, std::int32_t y, std::int32_t delta) {
  auto connection = TRY(open_checked());
  TRY_STATUS(move_pointer(*connection, x, y));
  // A delta of 0 also selects button 5, but scroll_clicks then gives 0 and the loop sends nothing,
  // so only the pointer moves.
  const unsigned int number = delta > 0 ? 4 : 5;
  for (std::uint32_t i = 0; i < scroll_clicks(delta); ++i) {
    TRY_STATUS(button(*connection, number, true));
    TRY_STATUS(button(*connection, number, false));
  }
  return ok();
}

// Each pass of the outer loop handles one run in two steps. The first scans ahead from i and binds
// the keysyms that have no key, setting end where the spare keycodes run out; the second types
// i..end. Text the keyboard already covers is a single run without bindings or waits.
Status desktop_type_text(std::string_view text) {
  auto connection = TRY(open_checked());
  XConnection& x = *connection;
  // Read once, before anything is bound: the lookups, the list of spares and the rows put back all
  // come from this untouched state.
  const Keymap map = TRY(Keymap::read(x));
  const std::u32string chars = utf8_scalars(text);
  const auto shift = XKeysymToKeycode(x.display(), XK_Shift_L);

  // Runs of the text whose characters that lack a key fit the spare keycodes: bound, typed,
  // then unbound, before the next run.
  const std::vector<KeyCode> spares = map.spares();
  std::size_t i = 0;
  while (i < chars.size()) {
    TemporaryBindings bindings(x, map);
    std::map<KeySym, KeyCode> bound;
    std::size_t end = i;
    // With two spare keycodes and three different unmapped characters, the first two are bound and
    // the scan stops at the third, which starts the next run. Repeats of a bound character cost
    // nothing, as bound already holds its keysym.
    for (; end < chars.size(); ++end) {
      const char32_t c = chars[end];
      if (c == U'\t' || c == U'\n') continue;
      const KeySym sym = keysym_for_char(c);
      if (map.find(sym) || bound.contains(sym)) continue;
      if (bound.size() == spares.size()) break;
      const KeyCode code = spares[bound.size()];
      TRY_STATUS(bindings.bind(code, sym));
      bound.emplace(sym, code);
    }
    // Reached when there are no spare keycodes and the next character needs one. Without this
    // return i would not advance and the outer loop would never end.
    if (end == i) return refused("no spare keycode to type " + code_point_name(chars[i]));
    if (!bound.empty()) std::this_thread::sleep_for(kBindingSettle);

    for (; i < end; ++i) {
      const char32_t c = chars[i];
      if (c == U'\t' || c == U'\n') {
        // Control characters have no character keysym of their own, so they are sent as the Tab
        // and Return keys, looked up on the server and never bound.
        const KeyCode code = TRY(keycode_of(x, c == U'\t' ? XK_Tab : XK_Return));
        TRY_STATUS(tap(x, code, std::nullopt));
        continue;
      }
      const KeySym sym = keysym_for_char(c);
      // Bound keycodes carry the keysym in the Shift column too, so they are tapped without Shift.
      if (auto it = bound.find(sym); it != bound.end()) {
        TRY_STATUS(tap(x, it->second, std::nullopt));
      } else if (auto found = map.find(sym)) {
        // A missing Shift key matters only here, for a character in the second column; text that
        // needs no Shift still types on such a keyboard.
        if (found->second == 1 && shift == 0)
          return refused("no keycode for keysym Shift_L to type " + code_point_name(c));
        TRY_STATUS(tap(x, found->first, found->second == 1 ? std::optional<KeyCode>(shift) : std::nullopt));
      } else {
        return refused("no keycode for keysym " + keysym_name(sym));
      }
    }
    // Called explicitly so that a failed restore is returned as an error, and so that the spare
    // keycodes are free again before the next run binds them.
    TRY_STATUS(bindings.restore());
  }
  return ok();
}

Status desktop_press_keys(std::span<const ChordKeys> chords) {
  auto connection = TRY(open_checked());
  XConnection& x = *connection;
  static constexpr std::pair<std::uint32_t, KeySym> kModifierKeys[] = {
      {1, XK_Alt_L}, {2, XK_Control_L}, {4, XK_Super_L}, {8, XK_Shift_L}};

  struct Planned {
    std::vector<KeyCode> modifiers;
    KeyCode main = 0;
  };
  // Lookups fill this plan first, so an unknown key in the last chord fails the call before the
  // first chord is pressed. Virtual key 67 with modifiers 10 (2 + 8) becomes Control and Shift as
  // modifiers and the C key as main.
  std::vector<Planned> plan;
  for (const ChordKeys& chord : chords) {
    Planned p;
    for (const auto& [bit, sym] : kModifierKeys)
      if (chord.modifiers & bit) p.modifiers.push_back(TRY(keycode_of(x, sym)));
    const std::uint32_t sym = keysym_for_virtual_key(chord.virtual_key);
    if (sym == 0) return refused(fmt::format("no keysym for virtual key {}", chord.virtual_key));
    p.main = TRY(keycode_of(x, sym));
    plan.push_back(std::move(p));
  }
  for (const Planned& p : plan) {
    for (KeyCode code : p.modifiers) TRY_STATUS(key(x, code, true));
    TRY_STATUS(key(x, p.main, true));
    TRY_STATUS(key(x, p.main, false));
    // Released in reverse, so modifiers nest: for that chord Shift comes up first, then Control.
    for (auto it = p.modifiers.rbegin(); it != p.modifiers.rend(); ++it) TRY_STATUS(key(x, *it, false));
  }
  return ok();
}

// ---- Windows ---------------------------------------------------------------------------------

namespace {

// Latin-1 bytes equal their code points, so two UTF-8 bytes suffice for the upper half: 0xE9
// becomes 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The length is counted in 32-bit units, so at most 262144 bytes are read and a longer value is
// cut. A missing property or one of another type is still Success, which is why the type and
// format are compared afterwards; any data returned is freed either way.
std::optional<std::string> utf8_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<std::string> out;
  if (data && actual == type && format == 8) out = utf8_lossy(std::string_view(reinterpret_cast<char*>(data), count));
  if (data) XFree(data);
  return out;
}

// Prefers the UTF-8 title that modern toolkits set and falls back to the older WM_NAME, decoded by
// its declared encoding. An empty result means no usable title, and list_desktop_windows skips
// that window.
std::string window_title(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto title = utf8_property(display, window, net_wm_name, utf8); title && !title->empty()) return *title;
  XTextProperty property{};
  if (!XGetWMName(display, window, &property) || property.value == nullptr) return {};
  std::string out;
  const std::string_view raw(reinterpret_cast<char*>(property.value), property.nitems);
  if (property.encoding == XA_STRING) {
    out = latin1_to_utf8(raw);
  } else if (property.encoding == utf8) {
    out = utf8_lossy(raw);
  } else {
    char** list = nullptr;
    int n = 0;
    // A positive result counts characters that could not be converted, with the list still filled,
    // so only negative values are failures. In that case the raw bytes are decoded as lossy UTF-8
    // instead.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &n) >= Success && list) {
      for (int i = 0; i < n; ++i) out += list[i];
      XFreeStringList(list);
      out = utf8_lossy(out);
    } else {
      out = utf8_lossy(raw);
    }
  }
  XFree(property.value);
  return out;
}

std::vector<Window> top_level_windows(Display* display, Window root) {
  std::vector<Window> out;
  // True asks only for an atom that already exists, so 0 means nothing on this display has used
  // the name, as on a server without a window manager that keeps the list.
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (client_list != 0) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, client_list, 0, 1 << 16, False, XA_WINDOW, &actual, &format, &count, &after,
                           &data) == Success &&
        data && actual == XA_WINDOW && format == 32) {
      // Xlib returns format 32 data as an array of C longs, 8 bytes each on 64-bit Linux, so
      // reading it as 32-bit integers would split every window id.
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      out.assign(windows, windows + count);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
  }
  // Without a usable client list the root's direct children are taken. Under a window manager that
  // reparents, these can be frames and not the clients themselves.
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &n) && children) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

}  // namespace

std::vector<DesktopItem> list_desktop_windows(XConnection& x) {
  Display* display = x.display();
  const Window root = x.root();
  std::vector<DesktopItem> out;
  for (Window window : top_level_windows(display, root)) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
    std::string title = window_title(display, window);
    if (title.empty()) continue;
    int wx = 0, wy = 0;
    Window child = 0;
    // The window's own position is relative to its parent, which may be a frame, so its corner (0,
    // 0) is translated to root coordinates.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &wx, &wy, &child)) continue;
    if (attributes.width <= 0 || attributes.height <= 0) continue;
    out.push_back(DesktopItem{std::move(title), "window", wx, wy, attributes.width, attributes.height});
  }
  // A window that vanished while it was read is simply not listed.
  XSync(display, False);
  (void)x.take_error();
  return out;
}

// ---- Capture ---------------------------------------------------------------------------------

namespace {

// The number of zero bits below the mask: 0xF800 gives 11. The loop condition makes an empty mask
// give 0 and not spin forever.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Scales a channel of any width to 0..255. With mask 0xF800 and pixel 0x8000 the value is 16 of at
// most 31, so 16 * 255 / 31 = 131. The early return for an empty mask also prevents a division by
// zero.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> mask_shift(mask);
  const unsigned long max = mask >> mask_shift(mask);
  return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

// The root's pixels through a shared memory segment (no copy through the socket), when the
// server offers MIT-SHM and can attach the segment; nullptr otherwise, and the caller reads
// them with XGetImage.
class SharedImage {
 public:
  // Every failure just returns with attached_ still false; read() then gives nullptr, and the
  // destructor releases whatever had been made by that point.
  SharedImage(XConnection& x, int w, int h) : x_(x) {
    Display* display = x.display();
    if (!XShmQueryExtension(display)) return;
    const int screen = DefaultScreen(display);
    image_ =
        XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                        ZPixmap, nullptr, &info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (image_ == nullptr) return;
    // Sized from bytes_per_line, which includes any padding at the end of a row.
    info_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Removed now, it lives until the last detach: nothing is left behind however this ends.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    // shmat reports failure as -1 and not as null. Both pointers are reset so that the destructor
    // does not try to detach that address.
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = image_->data = nullptr;
      return;
    }
    info_.readOnly = False;
    // XShmAttach only queues the request; a server that cannot reach the segment, such as one on
    // another machine, refuses it later, and the sync makes that visible. Linux still lets the
    // server attach although the segment is already marked for removal.
    attached_ = XShmAttach(display, &info_) && x.sync().has_value();
  }
  // The server lets go first, and the sync makes sure it has, before the memory is unmapped here.
  // The image's data pointer is cleared because XDestroyImage would otherwise pass shared memory
  // to free().
  ~SharedImage() {
    if (attached_) {
      XShmDetach(x_.display(), &info_);
      XSync(x_.display(), False);
      (void)x_.take_error();
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  // The pixels, or nullptr when shared memory is not to be had.
  XImage* read() {
    if (!attached_) return nullptr;
    // The image remains owned by this object, so the caller must not destroy it and may use it
    // only while this object lives.
    if (!XShmGetImage(x_.display(), x_.root(), image_, 0, 0, AllPlanes) || !x_.sync()) return nullptr;
    return image_;
  }

 private:
  XConnection& x_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

Result<DesktopCapture> desktop_capture() {
  auto connection = TRY(open_checked());
  XConnection& x = *connection;
  const auto [w, h] = x.size();
  SharedImage shared(x, w, h);
  // Owns the image only when XGetImage made it. An image from shared memory stays with `shared`,
  // so `image` itself is a plain view in both cases.
  std::unique_ptr<XImage, ImageDeleter> owned;
  XImage* image = shared.read();
  if (image == nullptr) {
    owned.reset(
        XGetImage(x.display(), x.root(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
    (void)x.take_error();
    image = owned.get();
  }
  if (image == nullptr) return fail(std::string("computer_use: screen capture returned no pixels"));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  // With these masks and the low byte first, a pixel lies in memory as blue, green, red, unused:
  // 0x00112233 is stored 33 22 11 00 and written out as 11 22 33 FF. This common layout is copied
  // byte by byte, avoiding an XGetPixel call per pixel.
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int row = 0; row < h; ++row) {
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(row) * w * 4;
    if (bgrx) {
      // Source rows step by bytes_per_line, which may be more than w * 4, while the output rows
      // are packed.
      const auto* in =
          reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(row) * image->bytes_per_line;
      for (int col = 0; col < w; ++col, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    } else {
      for (int col = 0; col < w; ++col, out += 4) {
        // XGetPixel takes care of byte order and pixel size, and the masks then pick the channels,
        // so 16-bit screens, for example, work too.
        const unsigned long pixel = XGetPixel(image, col, row);
        out[0] = channel(pixel, image->red_mask);
        out[1] = channel(pixel, image->green_mask);
        out[2] = channel(pixel, image->blue_mask);
        out[3] = 255;
      }
    }
  }
  auto png = encode_rgba_png(rgba.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!png) return fail("computer_use: cannot encode the screenshot: " + png.error());
  return DesktopCapture{std::move(*png), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<std::vector<DesktopItem>> desktop_find_elements(std::string_view query, std::size_t limit) {
  // Opened before the accessibility walk, so an unusable display fails the call at once; the
  // window list below uses the same connection.
  auto connection = TRY(open_checked());
  const std::string needle = unicode_lower(trim_whitespace(query));
  auto accessible = find_accessible_elements(needle, limit);
  // Many X sessions have no accessibility bus (a container, ssh with X forwarding, a bare
  // window manager); the window list still finds their top-level windows.
  if (!accessible && accessible.error().kind != AtspiFault::Unavailable)
    return fail(std::move(accessible.error().message));
  std::vector<DesktopItem> found = accessible ? std::move(*accessible) : std::vector<DesktopItem>{};
  // Windows only fill the room that is left: with a limit of 10 and 7 elements found, at most 3
  // are added. The two sources are not compared, so one window can appear twice, once from each.
  if (found.size() < limit) {
    for (auto& window : list_desktop_windows(*connection)) {
      if (found.size() >= limit) break;
      if (!needle.empty() && unicode_lower(window.name).find(needle) == std::string::npos) continue;
      found.push_back(std::move(window));
    }
  }
  return found;
}

namespace testing {
// The flag waits for the next accepted request that goes through XConnection::sent, on whichever
// connection; keyboard bindings call sync directly and do not use it up.
void inject_x_error_once() { g_inject_error.store(true); }
}  // namespace testing

}  // namespace torvanel::desktop
