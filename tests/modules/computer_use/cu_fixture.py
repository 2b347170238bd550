#!/usr/bin/python3
# The desktop tests' window: "CU Fixture" with a "Save Report" button, an entry, a scrollable
# list and a swatch of one known colour. Every click, key press and release (keysym names,
# lower-cased) and scroll is written to stdout as one JSON line; the first line tells where
# the window and its parts are on the screen, once the window is shown and drawn.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SWATCH = (255, 0, 255)


def log(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def key_name(event):
    return Gdk.keyval_name(Gdk.keyval_to_lower(event.keyval)) or hex(event.keyval)


# A steady screen: two captures in a row must see the same pixels.
Gtk.Settings.get_default().set_property("gtk-cursor-blink", False)
Gtk.Settings.get_default().set_property("gtk-enable-animations", False)

window = Gtk.Window(title="CU Fixture")
window.set_default_size(420, 360)
window.move(100, 80)
window.connect("destroy", Gtk.main_quit)
window.connect("key-press-event", lambda w, e: log(event="key", action="press", key=key_name(e)) or False)
window.connect("key-release-event", lambda w, e: log(event="key", action="release", key=key_name(e)) or False)

box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
window.add(box)

button = Gtk.Button(label="Save Report")
button.connect("clicked", lambda b: log(event="clicked"))
button.connect("button-press-event", lambda b, e: log(event="button", button=e.button) or False)
box.pack_start(button, False, False, 0)

# A name that needs full lower-casing to be found by its capitals, and one that is blank.
box.pack_start(Gtk.Button(label="Résumé"), False, False, 0)
box.pack_start(Gtk.Button(label="   "), False, False, 0)

entry = Gtk.Entry()
entry.connect("changed", lambda e: log(event="text", text=e.get_text()))
box.pack_start(entry, False, False, 0)

# A swatch of one flat colour, painted by the theme engine (no antialiasing inside it).
swatch = Gtk.Box()
swatch.set_name("swatch")
swatch.set_size_request(120, 40)
css = Gtk.CssProvider()
css.load_from_data(b"#swatch { background-color: #%02x%02x%02x; }" % SWATCH)
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
box.pack_start(swatch, False, False, 0)


def on_scroll(widget, event):
    if event.direction == Gdk.ScrollDirection.SMOOTH:
        ok, dx, dy = event.get_scroll_deltas()
        direction = "down" if dy > 0 else "up"
    else:
        direction = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down"}.get(event.direction, "other")
    log(event="scroll", direction=direction)
    return False


scrolled = Gtk.ScrolledWindow()
scrolled.set_size_request(-1, 150)
scrolled.connect("scroll-event", on_scroll)
items = Gtk.ListBox()
for i in range(100):
    items.add(Gtk.Label(label=f"Row {i}"))
scrolled.add(items)
box.pack_start(scrolled, True, True, 0)


def screen_rect(widget):
    origin = window.get_window().get_origin()
    x, y = widget.translate_coordinates(window, 0, 0)
    alloc = widget.get_allocation()
    return [origin[1] + x, origin[2] + y, alloc.width, alloc.height]


def take_focus():
    window.get_window().focus(Gdk.CURRENT_TIME)
    entry.grab_focus()
    GLib.timeout_add(500, announce)
    return False


# Told only once the focus has settled and been drawn, so the screen stays as it is.
def announce():
    log(event="ready", window=screen_rect(window), button=screen_rect(button), entry=screen_rect(entry),
        swatch=screen_rect(swatch), list=screen_rect(scrolled), colour=list(SWATCH))
    return False


window.connect("map-event", lambda w, e: GLib.timeout_add(300, take_focus) and False)
window.show_all()
Gtk.main()
