#!/usr/bin/python3
"""A minimal org.freedesktop.Notifications server for tests, on the session bus.

Prints "ready" once it owns the name, then one JSON line per Notify call. Reads commands from
standard input, one per line:
  invoke <id> <action-key>   emit ActionInvoked(id, action-key)
  close <id>                 emit NotificationClosed(id, 2)
It exits when its standard input closes.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

loop = GLib.MainLoop()
state = {"next_id": 1, "connection": None}


def emit(signal, params):
    state["connection"].emit_signal(None, PATH, NAME, signal, params)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "torvanel-tests", "1.0", "1.2")))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        emit("NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        invocation.return_value(None)
    elif method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces_id or state["next_id"]
        state["next_id"] += 1
        record = {
            "id": nid, "app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
            "summary": summary, "body": body, "actions": actions, "hints": hints,
            "expire_timeout": timeout,
        }
        print(json.dumps(record, default=str), flush=True)
        invocation.return_value(GLib.Variant("(u)", (nid,)))


def on_bus(connection, name):
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("name lost", file=sys.stderr, flush=True)
    loop.quit()


def command(words):
    if words[:1] == ["invoke"]:
        emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), words[2])))
    elif words[:1] == ["close"]:
        emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))


def on_stdin(channel, condition):
    data = os.read(sys.stdin.fileno(), 4096)
    if not data:
        loop.quit()
        return False
    state["pending"] = state.get("pending", b"") + data
    while b"\n" in state["pending"]:
        line, state["pending"] = state["pending"].split(b"\n", 1)
        command(line.decode().split())
    return True


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
