#!/usr/bin/python3
"""A user's first run, in the CI desktop session: scripts/installer.sh
installs the programs already built into a temporary home and starts the
installed merlodin the way its default command does; the tray item
registers on the fake watcher and the settings window opens on its welcome
step; "quitter" from the tray menu ends the program with status 0; then
--uninstall removes exactly the files the install recorded, and nothing else.

Usage: essai_premier_lancement.py <installer.sh> <folder of merlodin and aide-merlodin>
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import essai_bureau as eb  # noqa: E402
import dbus  # noqa: E402
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36


def fichiers(racine):
    """Every file and link under `racine` (folders left out)."""
    r = set()
    for dossier, sous, noms in os.walk(racine):
        for n in noms + [s for s in sous if os.path.islink(os.path.join(dossier, s))]:
            r.add(os.path.join(dossier, n))
    return r


def enfant_lance(programme):
    """Our child (the installer's started program, handed to us as its
    subreaper once the installer has ended) that runs `programme`."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == os.getpid() and os.readlink("/proc/%s/exe" % p) == programme:
                return int(p)
        except (OSError, ValueError, IndexError):
            continue
    return None


def statut_de_sortie(pid, limite):
    fini = []

    def termine():
        if not fini:
            p, statut = os.waitpid(pid, os.WNOHANG)
            if p == pid:
                fini.append(os.waitstatus_to_exitcode(statut))
        return bool(fini)

    eb.attendre(termine, limite=limite, quoi="fin de merlodin")
    return fini[0]


TITRE_ACCUEIL = "Parlez. Votre mail s'écrit,"


def voit_accueil(titres):
    """The settings page shows its welcome step: its heading, read over
    AT-SPI (a hidden step is not in the tree)."""
    bureau = Atspi.get_desktop(0)
    for i in range(bureau.get_child_count()):
        appli = bureau.get_child_at_index(i)
        if appli is None:
            continue
        pile = [appli]
        while pile:
            n = pile.pop()
            if n is None:  # a child that went away between the count and the read
                continue
            try:
                if n.get_role() == Atspi.Role.HEADING and any((n.get_name() or "").startswith(t) for t in titres):
                    return True
                pile.extend(n.get_child_at_index(j) for j in range(n.get_child_count()))
            except GLib.Error:  # a node that went away while we walked
                continue
    return False


def main():
    installeur, construit = sys.argv[1], sys.argv[2]
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    maison = tempfile.mkdtemp(prefix="quillora-maison-")
    env = dict(os.environ, HOME=maison, XDG_DATA_HOME=os.path.join(maison, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(maison, ".config"),
               XDG_CACHE_HOME=os.path.join(maison, ".cache"))
    env.pop("NO_AT_BRIDGE", None)
    # A file of the user's beside ours: the uninstall must leave it.
    os.makedirs(os.path.join(maison, ".local/bin"))
    with open(os.path.join(maison, ".local/bin/autre"), "w") as f:
        f.write("autre\n")

    eb.BUS.request_name("org.kde.StatusNotifierWatcher")
    eb.Surveillant(eb.BUS, "/StatusNotifierWatcher")
    pid = None
    try:
        subprocess.run([installeur, "--installer-depuis", construit, "--lancer"], env=env,
                       check=True, timeout=120)
        programme = os.path.join(maison, ".local/lib/quillora/merlodin")
        pid = eb.attendre(lambda: enfant_lance(programme), quoi="merlodin lancé par l'installeur")

        qui, service = eb.attendre(lambda: eb.ENREGISTRES and eb.ENREGISTRES[-1],
                                   limite=120, quoi="enregistrement de l'item")
        pilote = dbus.Interface(eb.BUS.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        eb.verifier(int(pilote.GetConnectionUnixProcessID(qui)) == pid,
                    "l'item n'est pas celui du programme installé")

        # A first start: the settings window, on its welcome step.
        eb.attendre(lambda: len(eb.fenetres_visibles()) == 1, limite=120, quoi="fenêtre des réglages")
        titres = eb.traductions(TITRE_ACCUEIL)
        eb.verifier(len(titres) > 1, "titre d'accueil introuvable dans les tables : %r" % titres)
        eb.attendre(lambda: voit_accueil(titres), limite=120, quoi="étape « Bienvenue »")

        eb.quitter_par_le_menu()
        statut = statut_de_sortie(pid, 60)
        pid = None
        eb.verifier(statut == 0, "statut de sortie %r" % statut)

        # What the install recorded goes; what the program and the user wrote stays.
        with open(os.path.join(maison, ".local/lib/quillora/fichiers-installes")) as f:
            enregistres = {l.rstrip("\n") for l in f if l.strip() and not l.rstrip("\n").endswith("/")}
        avant = fichiers(maison)
        eb.verifier(enregistres <= avant, "fichiers enregistrés absents : %r" % (enregistres - avant))
        subprocess.run([installeur, "--uninstall"], env=env, check=True, timeout=60)
        apres = fichiers(maison)
        # Only the recorded files went (the web view's helpers may still be
        # writing their caches: files that appear meanwhile are not checked).
        eb.verifier(not (apres & enregistres), "laissés : %r" % (apres & enregistres))
        eb.verifier(avant - enregistres <= apres, "retirés sans être enregistrés : %r"
                    % ((avant - enregistres) - apres))
        eb.verifier(os.path.join(maison, ".local/bin/autre") in apres, "le fichier de l'utilisateur a disparu")
    finally:
        if pid is not None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        # The program's own children come to us when it ends: let them end
        # (they may still write in the home), reap them, then remove the home.
        eb.attendre_fin_des_processus("HOME=" + maison)
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        shutil.rmtree(maison, ignore_errors=True)
    print("ok premier lancement")


if __name__ == "__main__":
    main()
