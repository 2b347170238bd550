/*
 * Serves the dialog, PRIMARY selection, menu and inspector calls of a page with real GTK widgets.
 * Handlers read and check their arguments first, then hand the GTK work to the main thread.
 * Dialogs and the selection read are posted, and the invocation travels in a heap record until a
 * GTK callback answers and frees it; the other handlers wait for the main thread and return their
 * result. Menu widgets are built from a shared item tree, whose checked state is read and written
 * under the mutex in the plugin context. Registration swaps the joined table in only when context
 * and host match.
 */
#include "host/gtk/gtk_plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/log.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/main_thread.hpp"
#include "host/plugins/menu_model.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace {

namespace glib = platform::glib;
using plugins::MenuItem;
using plugins::MenuKind;

// ---- dialogs

void add_filters(GtkFileChooser* chooser, const json& filters) {
  // Callers pass on whatever the page sent, so null or another non-array value simply means no
  // filters, and entries that are not objects are skipped.
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter,
                             f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>().c_str() : "");
    // Extensions come without the dot: "png" becomes the pattern "*.png". Entries that are not
    // strings are skipped.
    for (const auto& ext : f.value("extensions", json::array()))
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    // The new filter has a floating reference that the chooser takes over, so nothing is released
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Starts the chooser at `path`, which may be a folder, a file to open or a file yet to be saved.
// An empty path leaves GTK's own starting place.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    // A save target need not exist yet, so it is split: "/data/notes/a.txt" opens folder
    // "/data/notes" with "a.txt" typed in. When the folder does not exist, only the name is filled
    // in.
    glib::CharPtr dir(g_path_get_dirname(path.c_str()));
    glib::CharPtr base(g_path_get_basename(path.c_str()));
    if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.get());
    gtk_file_chooser_set_current_name(chooser, base.get());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// What a dialog needs from the time it is requested until the user responds. It is passed through
// GTK as a raw pointer, and the response handler takes ownership and deletes it.
struct DialogCall {
  Invocation inv;
  bool multiple = false;
  bool saving = false;
};

// Ends a file dialog: accepting gives one path, or an array when several may be chosen; every
// other response gives null, which is how the page learns of a cancel.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  // Adopts the reference that gtk_file_chooser_native_new returned. A native dialog is not a
  // widget owned by GTK's window list, so without this it would stay allocated.
  glib::ObjectPtr<GtkNativeDialog> owned(dialog);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = json::array();
      glib::StringSListPtr files(gtk_file_chooser_get_filenames(chooser));
      for (GSList* f = files.get(); f; f = f->next) answer.push_back(static_cast<char*>(f->data));
    } else if (glib::CharPtr name{gtk_file_chooser_get_filename(chooser)}) {
      answer = name.get();
    }
  }
  // The answer already holds copies of the paths, so the dialog can go before the page is
  // answered.
  owned.reset();
  call->inv.respond(answer);
}

// Option `key` of a dialog: a member of the "options" argument when there is one, else an
// argument itself; read with the invocation's error texts.
template <class T>
Result<T> dialog_option(const Invocation& inv, const json& options, bool nested, std::string_view key, T fallback) {
  // The nested form names "options" as the parent, so an error text points at the member; the flat
  // form reads an optional argument, where an absent one yields the fallback.
  if (nested) return inv.member<T>(options, "options", key, std::move(fallback));
  auto value = TRY(inv.arg<std::optional<T>>(key));
  return value ? std::move(*value) : std::move(fallback);
}

struct ChooserOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

// Reads the options in a fixed order and stops at the first one that fails, so the page gets that
// one's error. Only the title's default depends on `saving`.
Result<ChooserOptions> chooser_options(const Invocation& inv, const json& options, bool nested, bool saving) {
  ChooserOptions o;
  o.directory = TRY(dialog_option<bool>(inv, options, nested, "directory", false));
  o.multiple = TRY(dialog_option<bool>(inv, options, nested, "multiple", false));
  o.title = TRY(dialog_option<std::string>(inv, options, nested, "title", saving ? "Save" : "Open"));
  o.default_path = TRY(dialog_option<std::string>(inv, options, nested, "defaultPath", ""));
  return o;
}

// Validates on the calling thread, then builds the dialog on the main thread. The caller is not
// blocked while the user chooses; the answer comes from on_chooser_response. `host` is captured by
// reference and must still exist when the posted task runs.
void show_chooser(GtkHost& host, Invocation&& inv, bool saving) {
  auto call = std::make_unique<DialogCall>();
  const json& args = inv.args();
  // Two argument shapes are accepted: {"options": {"multiple": true}} and plain {"multiple": true}
  // lead to the same dialog.
  const bool nested = args.contains("options") && args["options"].is_object();
  // A copy, because `args` refers into the invocation, which is moved away before the posted task
  // reads the filters.
  json options = nested ? args["options"] : args;
  auto read = chooser_options(inv, options, nested, saving);
  if (!read) {
    inv.respond(fail(read.error()));
    return;
  }
  // A save dialog yields a single path, so "multiple" is dropped there and the response handler
  // answers with a string rather than an array.
  call->multiple = !saving && read->multiple;
  call->saving = saving;
  // Taken before the move below; afterwards `inv` no longer holds the label.
  std::string label = inv.window_label;
  call->inv = std::move(inv);
  post_to_main([&host, call = call.release(), options, directory = read->directory, saving, label, title = read->title,
                default_path = read->default_path]() mutable {
    GtkWidget* parent = host.gtk_window(label);
    // Saving wins over "directory": a save call that also sets directory still gets a save dialog.
    auto action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, call->multiple);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.value("filters", json::array()));
    apply_default_path(chooser, default_path, saving);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// Shows a modal message with one button and answers null once it is dismissed. Argument errors are
// answered at once, before a dialog exists.
void show_message(GtkHost& host, Invocation&& inv) {
  auto message = inv.arg<std::string>("message");
  if (!message) {
    inv.respond(fail(message.error()));
    return;
  }
  // The lambda gives TRY a function to return from: this handler itself returns void and must
  // report a failure through the invocation. "okLabel" wins over "okButtonLabel", and "OK" stands
  // in when both are absent.
  auto texts = [&]() -> Result<std::array<std::string, 3>> {
    auto title = TRY(inv.arg<std::optional<std::string>>("title"));
    auto kind = TRY(inv.arg<std::optional<std::string>>("kind"));
    auto ok_label = TRY(inv.arg<std::optional<std::string>>("okLabel"));
    auto ok_button_label = TRY(inv.arg<std::optional<std::string>>("okButtonLabel"));
    return std::array<std::string, 3>{title.value_or(""), kind.value_or("info"),
                                      ok_label.value_or(ok_button_label.value_or("OK"))};
  }();
  if (!texts) {
    inv.respond(fail(texts.error()));
    return;
  }
  std::string label = inv.window_label;
  auto* call = new DialogCall{std::move(inv)};
  post_to_main([&host, call, text = *message, title = (*texts)[0], kind = (*texts)[1], ok_label = (*texts)[2], label] {
    GtkWidget* parent = host.gtk_window(label);
    auto type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The text goes through "%s" because this parameter is a printf format: a message such as
    // "100% done" would otherwise be parsed for conversions.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    // Closing the window also arrives as a response, so the page is answered whether or not the
    // button was pressed. Destroying the dialog ends its signals, so the record is freed once.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<DialogCall> c(static_cast<DialogCall*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       c->inv.respond(json(nullptr));
                     }),
                     call);
    gtk_widget_show_all(dialog);
  });
}

// ---- the X selection (PRIMARY): what was last selected anywhere on the display, pasted by a
// middle click. The web view pastes the clipboard there instead, so the page asks for it.

struct SelectionCall {
  Invocation inv;
};

// Asks for the selection without waiting: its owner may be another program that is slow to reply,
// and the main loop keeps running until GTK calls back.
void request_primary(Invocation&& inv) {
  auto* call = new SelectionCall{std::move(inv)};
  post_to_main([call] {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_PRIMARY),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          // GTK calls back once, with null text when there is no selection or it cannot be given
          // as text. The string belongs to GTK, hence the copy into the answer.
          std::unique_ptr<SelectionCall> c(static_cast<SelectionCall*>(data));
          c->inv.respond(text ? json(std::string(text)) : json(nullptr));
        },
        call);
  });
}

// Waits for the main thread, which is why `text` can be captured by reference. The length -1 makes
// GTK read up to the terminating NUL.
Status offer_primary(const std::string& text) {
  auto done = run_on_main([&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.c_str(), -1); });
  if (!done) return fail(done.error());
  return ok();
}

// ---- menus

struct Activation {
  // Shared ownership keeps the item alive as long as its widget can be activated, even if the page
  // has released its menu resource meanwhile.
  std::shared_ptr<MenuItem> item;
  WebKitWebView* view;
  std::mutex* mutex;
};

// Runs when the user picks a leaf item. Predefined items act on the web view and return without
// messaging the page; others send their id to the item's handler, if there is one.
void activate_item(GtkMenuItem* widget, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (!a->item->predefined.empty()) {
    static constexpr std::pair<std::string_view, const char*> kEditing[] = {
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO}};
    // A predefined name outside this table matches nothing and has no effect, as does an editing
    // command without a view.
    for (auto [name, command] : kEditing)
      if (a->item->predefined == name && a->view) webkit_web_view_execute_editing_command(a->view, command);
    return;
  }
  if (a->item->kind == MenuKind::Check) {
    // GTK has already flipped the widget when this handler runs, so its state is the new one. The
    // lock pairs with the menu builders, which read `checked` under the same mutex.
    std::lock_guard lock(*a->mutex);
    a->item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  }
  if (a->item->handler) a->item->handler.send(json(a->item->id));
}

GtkWidget* build_menu(const MenuItem& menu, WebKitWebView* view, std::mutex* mutex);

// Turns one item into a widget, with its submenu built recursively. The caller must hold `mutex`,
// since the item's text, enabled and checked fields are read here; the pointer is only passed on
// for later activations.
GtkWidget* build_item(const std::shared_ptr<MenuItem>& item, WebKitWebView* view, std::mutex* mutex) {
  GtkWidget* widget = nullptr;
  if (item->kind == MenuKind::Predefined && item->predefined == "Separator") return gtk_separator_menu_item_new();
  if (item->kind == MenuKind::Check) {
    widget = gtk_check_menu_item_new_with_mnemonic(item->text.c_str());
    // Must come before the signal is connected: changing the state emits "activate", and
    // activate_item would then lock the mutex the caller already holds and send the page a click
    // nobody made.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
  } else {
    widget = gtk_menu_item_new_with_mnemonic(item->text.c_str());
  }
  gtk_widget_set_sensitive(widget, item->enabled);
  if (item->kind == MenuKind::Submenu || item->kind == MenuKind::Menu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(*item, view, mutex));
  } else {
    // One record per leaf widget, deleted by the closure's destroy notifier when the widget goes
    // away. Submenu parents get none, as opening them is not a choice.
    auto* activation = new Activation{item, view, mutex};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(activate_item), activation,
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  }
  return widget;
}

GtkWidget* build_menu(const MenuItem& menu, WebKitWebView* view, std::mutex* mutex) {
  GtkWidget* out = gtk_menu_new();
  for (const auto& child : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(out), build_item(child, view, mutex));
  // For a GtkMenu this shows the items but not the menu itself, which appears only when popped up
  // or opened from its parent.
  gtk_widget_show_all(out);
  return out;
}

// Replaces a window's menu bar. Main thread only, with `mutex` held. A label without an open
// window is skipped silently, so one closed meanwhile does not fail the rest.
void set_window_menu(GtkHost& host, const std::string& label, const MenuItem& menu, std::mutex* mutex) {
  GtkWidget* box = host.content_box(label);
  if (!box) return;
  // The returned list is a separate copy, so destroying children inside the loop does not disturb
  // it.
  glib::ListPtr children(gtk_container_get_children(GTK_CONTAINER(box)));
  for (GList* c = children.get(); c; c = c->next)
    if (GTK_IS_MENU_BAR(c->data)) gtk_widget_destroy(GTK_WIDGET(c->data));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& child : menu.items)
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(child, host.web_view(label), mutex));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

// The window host of a plugin call: the host the plugins were installed on, which is a
// GtkHost wherever this table is served (register_gtk_plugins).
GtkHost& host_of(plugins::PluginContext& c) { return static_cast<GtkHost&>(*c.host); }

Result<std::shared_ptr<MenuItem>> menu_of(plugins::PluginContext& c, const Invocation& inv) {
  return c.resources.get<MenuItem>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid")));
}

// Puts the menu on one window or on all of them. The item and target are resolved first, so a bad
// id or argument leaves existing menu bars untouched.
Result<json> attach(plugins::PluginContext& c, const Invocation& inv, bool all) {
  GtkHost& host = host_of(c);
  auto item = TRY(menu_of(c, inv));
  std::vector<std::string> labels =
      all ? host.windows() : std::vector<std::string>{TRY(plugins::target_window(inv, "window"))};
  std::mutex* mutex = &c.menus->mutex;
  auto done = run_on_main([&] {
    // Locked inside the main-thread task, not before it: a caller holding the mutex while waiting
    // could deadlock with an activate_item that is waiting for it on the main thread.
    std::lock_guard lock(*mutex);
    for (const auto& l : labels) set_window_menu(host, l, *item, mutex);
  });
  if (!done) return fail(done.error());
  return json(nullptr);
}

// Plain-function handlers, as the rows take them.
namespace ops {

void open(plugins::PluginContext& c, Invocation&& inv) { show_chooser(host_of(c), std::move(inv), false); }

void save(plugins::PluginContext& c, Invocation&& inv) { show_chooser(host_of(c), std::move(inv), true); }

void message(plugins::PluginContext& c, Invocation&& inv) { show_message(host_of(c), std::move(inv)); }

void read_primary(plugins::PluginContext&, Invocation&& inv) { request_primary(std::move(inv)); }

Result<json> write_primary(plugins::PluginContext&, const Invocation& inv) {
  auto text = TRY(inv.arg<std::string>("text"));
  TRY_STATUS(offer_primary(text));
  return json(nullptr);
}

// Shows the menu at the given point or at the pointer, and returns once it is up rather than when
// it closes. A later choice reaches the page through the item's handler.
Result<json> popup(plugins::PluginContext& c, const Invocation& inv) {
  GtkHost& host = host_of(c);
  auto item = TRY(menu_of(c, inv));
  auto label = TRY(plugins::target_window(inv, "window"));
  const json& args = inv.args();
  std::optional<std::pair<int, int>> at;
  if (args.contains("at") && args["at"].is_object()) {
    // The point may be wrapped: {"data": {"x": 12.7, "y": 40}} and {"x": 12.7, "y": 40} both give
    // 12, 40. Fractions are cut off and a missing coordinate counts as 0.
    const json& p = args["at"].contains("data") ? args["at"]["data"] : args["at"];
    at = {{static_cast<int>(TRY(inv.member<double>(p, "at", "x", 0.0))),
           static_cast<int>(TRY(inv.member<double>(p, "at", "y", 0.0)))}};
  }
  std::mutex* mutex = &c.menus->mutex;
  auto shown = run_on_main([&]() -> Status {
    GtkWidget* window = host.gtk_window(label);
    if (!window) return fail(fmt::format("window not found: {}", label));
    GtkWidget* widget;
    {
      // Held only while the item tree is read; it is released before the menu is shown.
      std::lock_guard lock(*mutex);
      widget = build_menu(*item, host.web_view(label), mutex);
    }
    // Destruction waits for an idle turn because GTK deactivates the menu before it activates the
    // chosen item; destroying it here would free the Activation that the click still needs.
    g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(
                           [](gpointer w) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return FALSE;
                           },
                           shell);
                     }),
                     nullptr);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A one-pixel anchor in window coordinates. The menu's top-left corner is placed on it, and it
    // stays at 0, 0 when neither a point nor a pointer is available.
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
      rect.x = at->first, rect.y = at->second;
    } else if (gdk) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
      if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    if (!gdk) return fail("the window is not shown");
    gtk_menu_attach_to_widget(GTK_MENU(widget), window, nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(widget), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return ok();
  });
  // Two separate failures: the task could not be run on the main thread, or it ran and returned an
  // error of its own.
  if (!shown) return fail(shown.error());
  TRY_STATUS(*shown);
  return json(nullptr);
}

Result<json> set_as_window_menu(plugins::PluginContext& c, const Invocation& inv) { return attach(c, inv, false); }
// Linux has no application-wide menu: every window gets it.
Result<json> set_as_app_menu(plugins::PluginContext& c, const Invocation& inv) { return attach(c, inv, true); }

Result<json> internal_toggle_devtools(plugins::PluginContext& c, const Invocation& inv) {
  GtkHost& host = host_of(c);
  auto label = TRY(plugins::target_window(inv));
  auto done = run_on_main([&]() -> Status {
    WebKitWebView* view = host.web_view(label);
    if (!view) return fail(fmt::format("webview not found: {}", label));
    // The inspector is available only with developer extras on, so the setting comes before the
    // show call. It stays on after the inspector is closed.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector having a web view of its own is taken as the sign that it is open.
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return ok();
  });
  if (!done) return fail(done.error());
  TRY_STATUS(*done);
  return json(nullptr);
}

}  // namespace ops

using plugins::answer_in;
using plugins::own_in;

// The operations this host serves with its display, in place of the display-less answers.
constexpr std::array<CommandRow, 9> kDisplayRows{{
    {"plugin:clipboard|read_primary", Placement::Inline, own_in<ops::read_primary>},
    {"plugin:clipboard|write_primary", Placement::Inline, answer_in<ops::write_primary>},
    {"plugin:dialog|open", Placement::Inline, own_in<ops::open>},
    {"plugin:dialog|save", Placement::Inline, own_in<ops::save>},
    {"plugin:dialog|message", Placement::Inline, own_in<ops::message>},
    {"plugin:menu|popup", Placement::Inline, answer_in<ops::popup>},
    {"plugin:menu|set_as_app_menu", Placement::Inline, answer_in<ops::set_as_app_menu>},
    {"plugin:menu|set_as_window_menu", Placement::Inline, answer_in<ops::set_as_window_menu>},
    {"plugin:webview|internal_toggle_devtools", Placement::Inline, answer_in<ops::internal_toggle_devtools>},
}};

constexpr auto kGtkTable = join_command_tables(plugins::kSharedPluginRows, kDisplayRows);
// These checks run at compile time, so a repeated name or an empty handler stops the build instead
// of misrouting a call.
static_assert(!has_duplicate_names(kGtkTable), "two plugin operations share one key");
static_assert(all_handlers_set(kGtkTable), "a plugin operation has no handler");
// Both sides begin with the same shared rows, so this holds when the display-less list has as many
// rows as kDisplayRows, nine. It compares counts, not names: add or remove an operation in both
// lists together.
static_assert(kGtkTable.size() ==
                  join_command_tables(plugins::kSharedPluginRows, plugins::kDisplayLessPluginRows).size(),
              "the window host serves every display-less operation with its display");

}  // namespace

// The span points at a constant with static lifetime, so it can be kept for the whole run.
std::span<const CommandRow> gtk_plugin_table() { return kGtkTable; }

// The identity check is also what makes the cast in host_of valid. On a mismatch the table is left
// as it was and only an error is logged.
void register_gtk_plugins(PluginTable& table, plugins::PluginContext& ctx, GtkHost& host) {
  // The handlers find this host through the context; another host keeps the display-less table.
  if (ctx.host != &host) {
    log::get("torvanel_lib::host::gtk")->error("the plugins were installed on another host");
    return;
  }
  table.use_rows(gtk_plugin_table());
}

}  // namespace torvanel::host::gtk
