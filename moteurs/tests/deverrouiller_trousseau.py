#!/usr/bin/python3
# Unlocks the login keyring of the test session with its password (argv[1]),
# as a login would: gnome-keyring's own call, on one connection (the plain
# session it opens belongs to that connection). No prompt.
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
def appel(chemin, interface, methode, parametres):
    return bus.call_sync('org.freedesktop.secrets', chemin, interface, methode, parametres, None,
                         Gio.DBusCallFlags.NONE, -1, None)
session = appel('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service', 'OpenSession',
                GLib.Variant('(sv)', ('plain', GLib.Variant('s', '')))).unpack()[1]
appel('/org/freedesktop/secrets', 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface',
      'UnlockWithMasterPassword',
      GLib.Variant('(o(oayays))', ('/org/freedesktop/secrets/collection/login',
                                   (session, b'', sys.argv[1].encode(), 'text/plain'))))
