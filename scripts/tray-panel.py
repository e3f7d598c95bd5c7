#!/usr/bin/python3
"""The panel's side of the tray for ./run --auto: it takes the tray icons'
registrations on the session bus (org.kde.StatusNotifierWatcher, the
StatusNotifierItem protocol) as a desktop's panel does, and prints the
tooltip of each tray icon whenever it changes, so that the walk shows the
tray's state beside the window's.

    tray-panel.py READY_FILE

READY_FILE is made once the panel is on the bus. It ends with the bus.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class Panel:
    def __init__(self, ready_file):
        self.ready_file = ready_file
        self.items = []
        self.shown = {}
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        interface = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", interface, self.method_call, self.get_property, None)
        # A tray icon says so when its tooltip, icon or status changes.
        for signal in ("NewToolTip", "NewIcon", "NewStatus"):
            self.bus.signal_subscribe(None, "org.kde.StatusNotifierItem", signal, None, None,
                                      Gio.DBusSignalFlags.NONE, self.item_changed)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       self.on_bus, None)

    def on_bus(self, *_):
        open(self.ready_file, "w").close()

    def method_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0] or sender
            self.items.append(service)
            invocation.return_value(None)
            self.show(service)
        else:
            invocation.return_value(None)

    def get_property(self, bus, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def item_changed(self, bus, sender, path, interface, signal, parameters):
        # Asked once the item's own call is over, not from within it.
        GLib.idle_add(self.show, sender)

    def show(self, service):
        try:
            reply = self.bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")),
                                       GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 2000, None)
        except GLib.Error:
            return False
        _icon, _pixmaps, title, text = reply.unpack()[0]
        tip = " / ".join(part for part in (title, text) if part).replace("\n", " / ")
        if tip and tip != self.shown.get(service):
            print("  tray: %s" % tip, flush=True)
            self.shown[service] = tip
        return False


if __name__ == "__main__":
    Panel(sys.argv[1])
    GLib.MainLoop().run()
