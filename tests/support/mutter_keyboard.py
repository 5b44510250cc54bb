"""A keyboard on headless mutter's seat, from an org.gnome.Mutter.RemoteDesktop
session on the session bus mutter is on (python3-gi).

Headless mutter has no input devices of its own; it adds the session's
virtual keyboard to the seat at the session's first key and keeps it while
the session lasts, so the keyboard is made (with one Shift) before anything
under test connects, as on a desktop, whose seat always has a keyboard."""
import e2e_wait

NAME = "org.gnome.Mutter.RemoteDesktop"
SHIFT, X = 42, 45  # evdev codes


class RemoteKeyboard:
    def __init__(self, limit=30):
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.path = e2e_wait.wait_until("mutter's remote desktop", self._session, limit)
        self.call(self.path, NAME + ".Session", "Start", None, None)
        self.key(SHIFT)

    def _session(self):
        from gi.repository import GLib
        try:
            return self.call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None,
                             "(o)").unpack()[0]
        except GLib.Error:
            return None  # mutter is not up yet

    def call(self, path, iface, method, args, reply):
        from gi.repository import Gio, GLib
        return self.bus.call_sync(NAME, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def key(self, code):
        """Presses and releases the key of evdev code `code`."""
        from gi.repository import GLib
        for pressed in (True, False):
            self.call(self.path, NAME + ".Session", "NotifyKeyboardKeycode",
                      GLib.Variant("(ub)", (code, pressed)), None)
