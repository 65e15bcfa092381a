#!/usr/bin/python3
# A window with one text entry whose text is selected; writes its first
# argument (a file path) once the entry has the focus.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

pret = sys.argv[1]
texte = sys.argv[2] if len(sys.argv) > 2 else "texte choisi dans l'entrée"

fenetre = Gtk.Window(title="Fixture entrée Quillora")
entree = Gtk.Entry()
entree.set_text(texte)
fenetre.add(entree)
fenetre.connect("destroy", Gtk.main_quit)
fenetre.show_all()
fenetre.present()


def quand_focus(*_):
    entree.select_region(0, -1)
    with open(pret, "w") as f:
        f.write("pret")
    return False


entree.connect("focus-in-event", lambda *a: GLib.idle_add(quand_focus))
entree.grab_focus()
Gtk.main()
