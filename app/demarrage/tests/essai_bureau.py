#!/usr/bin/python3
"""Desktop checks of the running merlodin test build, in the CI session.

Usage: essai_bureau.py <merlodin_test> <case>

A fake StatusNotifierWatcher records the tray item's registration; the
program is driven through its test hook (fr.quillora.Essai) and read over
D-Bus (the item, its menu), xprop (window hints) and xdotool (keys).
"""
import ctypes
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
BUS = dbus.SessionBus()
ENREGISTRES = []


class Surveillant(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="qui")
    def RegisterStatusNotifierItem(self, service, qui=None):
        ENREGISTRES.append((str(qui), str(service)))

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass


def attendre(condition, limite=60.0, quoi="condition"):
    fin = time.time() + limite
    while time.time() < fin:
        while GLib.MainContext.default().iteration(False):
            pass
        try:
            valeur = condition()
        except dbus.exceptions.DBusException:
            valeur = None
        if valeur:
            return valeur
        time.sleep(0.05)
    raise AssertionError("délai dépassé : " + quoi)


def verifier(condition, message):
    if not condition:
        raise AssertionError(message)


def attendre_fin_des_processus(variable, limite=30.0):
    """Waits, without failing, until no process runs with `variable`
    ("NOM=valeur") in its environment: the web view's helpers and the other
    children of a program outlive it a moment, and may still write in its
    folders."""
    marque = variable.encode()

    def restants():
        r = []
        for p in os.listdir("/proc"):
            if p.isdigit():
                try:
                    with open("/proc/%s/environ" % p, "rb") as f:
                        if marque in f.read().split(b"\0"):
                            r.append(p)
                except OSError:
                    pass
        return r

    fin = time.time() + limite
    while restants() and time.time() < fin:
        time.sleep(0.1)


class Programme:
    def __init__(self, chemin, reglages='{"onboarding_termine": true, "sans_accessibilite": true}', env=None,
                 avant=None, donnees=None):
        """`reglages`: the stored settings (None: an empty data folder, a first
        start; a function: given the data folder, answers them); `env`: more of
        the program's environment (None: a variable left out); `avant`: given
        the data folder, fills it before the start; `donnees`: the data folder
        of an earlier start, used as it is."""
        if donnees:
            reglages = None
        self.donnees = donnees or tempfile.mkdtemp(prefix="quillora-essai-")
        if callable(reglages):
            reglages = reglages(self.donnees)
        if reglages is not None:
            os.makedirs(os.path.join(self.donnees, "fr.quillora"))
            with open(os.path.join(self.donnees, "fr.quillora", "reglages.json"), "w") as f:
                f.write(reglages)
        if avant:
            avant(self.donnees)
        self.chemin = chemin
        self.env = dict(os.environ, XDG_DATA_HOME=self.donnees, NO_AT_BRIDGE="1")
        for nom, valeur in (env or {}).items():
            if valeur is None:
                self.env.pop(nom, None)
            else:
                self.env[nom] = valeur
        self.p = subprocess.Popen([chemin], env=self.env)
        attendre(lambda: BUS.name_has_owner("fr.quillora.Essai"), quoi="crochet d'essai")
        self.crochet = dbus.Interface(BUS.get_object("fr.quillora.Essai", "/fr/quillora/Essai"),
                                      "fr.quillora.Essai")

    def evaluer(self, fenetre, corps):
        return str(self.crochet.Evaluer(fenetre, corps, timeout=60))

    def attendre_page(self, fenetre, page):
        self.crochet.Charger(fenetre, page)
        attendre(lambda: self.evaluer(fenetre, "return document.readyState === 'complete' && "
                                      "location.pathname === %r;" % page) == "true",
                 quoi="chargement de " + page)

    def fin(self):
        """Ends the program if it still runs, then removes its data folder once
        its helpers have gone too."""
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        attendre_fin_des_processus("XDG_DATA_HOME=" + self.donnees)
        shutil.rmtree(self.donnees, ignore_errors=True)


def item():
    qui, service = attendre(lambda: ENREGISTRES and ENREGISTRES[-1], quoi="enregistrement de l'item")
    obj = BUS.get_object(service, "/StatusNotifierItem")
    return dbus.Interface(obj, "org.freedesktop.DBus.Properties"), service


def menu_de_l_item():
    """The tray item's menu, over the D-Bus menu protocol."""
    props, service = item()
    return dbus.Interface(BUS.get_object(service, str(props.Get("org.kde.StatusNotifierItem", "Menu"))),
                          "com.canonical.dbusmenu")


I18N = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "dist-fenetre", "i18n")
TABLES = {"en": "en.js", "es": "es.js", "de": "de.js", "pt": "pt.js", "pt-BR": "pt-br.js"}


def traduction(texte, langue):
    """`texte` as the table of `langue` gives it (in French, or without an entry: as it is)."""
    if langue not in TABLES:
        return texte
    cle = json.dumps(texte, ensure_ascii=False) + ":"
    with open(os.path.join(I18N, TABLES[langue]), encoding="utf-8") as f:
        for ligne in f:
            ligne = ligne.strip().rstrip(",")
            if ligne.startswith(cle):
                return json.loads("{" + ligne + "}")[texte]
    return texte


def traductions(texte):
    """`texte` in French and in every table: the program follows the page's
    language, which follows the session's."""
    return {texte} | {traduction(texte, langue) for langue in TABLES}


def quitter_par_le_menu():
    """Clicks the tray menu's one "Quitter Quillora" item, in whatever language it reads."""
    menu = menu_de_l_item()
    _, disposition = menu.GetLayout(0, -1, ["label"])
    quitter = traductions("Quitter Quillora")
    ids = [int(e[0]) for e in disposition[2] if str(e[1].get("label", "")) in quitter]
    verifier(len(ids) == 1, repr(disposition))
    menu.Event(ids[0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))


def fenetres_visibles():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"],
                       capture_output=True, text=True)
    return [l for l in r.stdout.split() if l]


def cas_zone(prog):
    props, _ = item()
    verifier(fenetres_visibles() == [], "une fenêtre est visible au démarrage")
    sni = "org.kde.StatusNotifierItem"
    # The hidden settings page tells the program its language once loaded;
    # the menu and the tooltip are then rebuilt in it. The tooltip names the
    # registered dictation shortcut.
    langue = attendre(lambda: json.loads(prog.evaluer("reglages", "return window.i18n ? window.i18n.langue : null;")
                                         or "null"), quoi="langue de la page")
    repos = traduction("Quillora — {raccourci} pour dicter", langue).replace("{raccourci}", "Control+Alt+D")
    attendre(lambda: str(props.Get(sni, "ToolTip")[3]) == repos, quoi="infobulle de repos : " + repos)
    _, disposition = menu_de_l_item().GetLayout(0, -1, ["label"])
    libelles = [str(enfant[1].get("label", "")) for enfant in disposition[2]]
    verifier(traduction("Quitter Quillora", langue) in libelles and
             traduction("Réglages et style…", langue) in libelles, repr(libelles))
    for symbole, message, titre in [("● REC", "Écoute…", ""), ("…", "Rédaction en cours", ""),
                                    ("⚠", "micro introuvable", "⚠"), ("✎", "Quillora", "")]:
        prog.crochet.AfficherEtat(symbole, message)
        attendre(lambda: str(props.Get(sni, "ToolTip")[3]) == message and
                 str(props.Get(sni, "XAyatanaLabel")) == titre, quoi="état " + symbole)
    # Paused: the animation draws a new picture.
    avant = bytes(props.Get(sni, "IconPixmap")[0][2])
    prog.crochet.PoserEtatIcone(dbus.Byte(3))
    attendre(lambda: bytes(props.Get(sni, "IconPixmap")[0][2]) != avant, quoi="icône en pause")


def xprop(wid, *proprietes):
    return subprocess.run(["xprop", "-id", wid] + list(proprietes), capture_output=True, text=True).stdout


def cas_fenetres(prog):
    prog.crochet.Montrer("reglages")
    prog.crochet.Montrer("direct")
    ids = attendre(lambda: len(fenetres_visibles()) == 2 and fenetres_visibles(), quoi="fenêtres visibles")
    textes = {wid: xprop(wid, "WM_NORMAL_HINTS", "_NET_WM_STATE", "WM_HINTS") for wid in ids}
    # The settings window draws its own frame: its hint counts the frame's
    # resize edges on top of the page's 860 × 640.
    def minimum(t):
        if "minimum size: " not in t:
            return None
        l, h = t.split("minimum size: ")[1].split("\n")[0].split(" by ")
        return int(l), int(h)
    reglages = [m for m in map(minimum, textes.values()) if m and 860 <= m[0] <= 880 and 640 <= m[1] <= 660]
    verifier(len(reglages) == 1, "taille minimale absente : %r" % textes)
    # On every workspace: sticky, or (as openbox says it) on desktop 0xFFFFFFFF.
    bande = attendre(lambda: [t for t in (xprop(w, "WM_NORMAL_HINTS", "_NET_WM_STATE", "WM_HINTS",
                                                "_NET_WM_DESKTOP")
                                          for w in fenetres_visibles())
                              if "_NET_WM_STATE_STICKY" in t or "= 4294967295" in t],
                     quoi="bande sur tous les bureaux")[0]
    verifier("_NET_WM_STATE_SKIP_TASKBAR" in bande, bande)
    verifier("Client accepts input or input focus: False" in bande, bande)


def cas_page(prog):
    # Each window leaves its first page, once loaded, for pages polled from
    # the moment their navigation starts: every call is answered, in the page
    # being left or in the new one, none is lost with the page left.
    for fenetre, premiere in (("reglages", "/index.html"), ("direct", "/direct.html")):
        attendre(lambda: prog.evaluer(fenetre, "return document.readyState === 'complete' && "
                                      "location.pathname === %r;" % premiere) == "true",
                 quoi="première page de " + fenetre)

    def chargee(fenetre, recherche):
        try:
            r = prog.evaluer(fenetre, "return document.readyState === 'complete' && "
                             "location.pathname === '/essai.html' && location.search === %r;" % recherche)
        except dbus.exceptions.DBusException as e:
            raise AssertionError("appel sans réponse dans %s vers %s : %s" % (fenetre, recherche, e))
        return r == "true"

    for n in range(8):
        for fenetre in ("reglages", "direct"):
            recherche = "?n=%d" % n
            prog.crochet.Charger(fenetre, "/essai.html" + recherche)
            attendre(lambda: chargee(fenetre, recherche), quoi="chargement de %s dans %s" % (recherche, fenetre))
    for fenetre in ("reglages", "direct"):
        prog.attendre_page(fenetre, "/essai.html")
        verifier(prog.evaluer(fenetre, "return window.scriptExterne === true;") == "true", "script externe")
        verifier(prog.evaluer(fenetre, "return window.scriptEnLigne === undefined;") == "true",
                 "le script en ligne a tourné")
        couleur = prog.evaluer(fenetre, "return getComputedStyle(document.getElementById('style-en-ligne')).color;")
        verifier(couleur == '"rgb(1, 2, 3)"', "style en ligne : " + couleur)
    appel = ("try { return {ok: await window.__QUILLORA__.invoke(%s, %s)}; }"
             " catch (e) { return {erreur: e}; }")
    r = prog.evaluer("reglages", appel % ("'essai_echo'", "{texte: 'bonjour'}"))
    verifier(r == '{"ok":"bonjour"}', r)
    r = prog.evaluer("direct", appel % ("'fenetre:taille_interieure'", "{}"))
    verifier(r == '{"erreur":"commande fenetre:taille_interieure non autorisée pour la fenêtre direct"}', r)
    r = prog.evaluer("reglages", appel % ("'raccourcis:enregistrer'", "{raccourci: 'Control+Alt+K'}"))
    verifier("non autorisée" in r, r)
    r = prog.evaluer("reglages", appel % ("'fenetre:taille_interieure'", "{}"))
    verifier('"largeur":980' in r, r)
    # An event emitted by one page reaches the listener of the other.
    prog.evaluer("direct", "window.recu = []; await window.__QUILLORA__.listen('texte-direct', "
                 "p => window.recu.push(p.texte)); return true;")
    prog.evaluer("reglages", "await window.__QUILLORA__.emit('texte-direct', {texte: 'bonjour'}); return true;")
    attendre(lambda: prog.evaluer("direct", "return window.recu;") == '["bonjour"]', quoi="événement reçu")
    # Straight to the handler, without the key of the bridge's closure.
    r = prog.evaluer("reglages", "return await window.webkit.messageHandlers.quillora.postMessage("
                     "JSON.stringify({nom: 'essai_echo', args: {texte: 'x'}}));")
    verifier("clé d'invocation absente" in r, r)


def cas_raccourcis(prog):
    def touche(*touches):
        subprocess.run(["xdotool", "key"] + list(touches), check=True)

    attendre(lambda: True)
    touche("ctrl+alt+d")
    attendre(lambda: "relache:0" in prog.crochet.Evenements(), quoi="Control+Alt+D")
    prog.crochet.ArmerEchap()
    touche("Escape")
    attendre(lambda: "appui:Escape" in prog.crochet.Evenements(), quoi="Escape armé")
    prog.crochet.DesarmerEchap()
    avant = len(prog.crochet.Evenements())
    touche("Escape")
    touche("ctrl+alt+Escape")
    touche("ctrl+alt+d")
    attendre(lambda: [e for e in prog.crochet.Evenements()[avant:] if not e.startswith("lancer")]
             == ["appui:0", "relache:0"], quoi="seul Control+Alt+D après désarmement")


def cas_tenue(prog):
    """Control+Alt+D held 800 ms through XTest: the press starts, the release stops."""
    def lancers():
        return [e for e in prog.crochet.Evenements() if e.startswith("lancer:0")]

    attendre(lambda: True)
    subprocess.run(["xdotool", "keydown", "ctrl+alt+d"], check=True)
    attendre(lambda: lancers() == ["lancer:0:debut"], quoi="début à l'appui")
    time.sleep(0.8)
    subprocess.run(["xdotool", "keyup", "ctrl+alt+d"], check=True)
    attendre(lambda: lancers() == ["lancer:0:debut", "lancer:0:fin"], quoi="fin au relâcher")
    # A short press and release: a toggle, the recording goes on.
    subprocess.run(["xdotool", "key", "ctrl+alt+d"], check=True)
    attendre(lambda: len(lancers()) == 3 and prog.crochet.Evenements()[-1] == "relache:0",
             quoi="appui bref")
    verifier(lancers() == ["lancer:0:debut", "lancer:0:fin", "lancer:0:debut"], lancers())


def cas_premier(prog):
    """A first start: the settings window opens by itself."""
    attendre(lambda: len(fenetres_visibles()) == 1, quoi="fenêtre des réglages au premier démarrage")
    geometrie = subprocess.run(["xdotool", "getwindowgeometry", fenetres_visibles()[0]],
                               capture_output=True, text=True).stdout
    largeur = int(geometrie.split("Geometry:")[1].split("x")[0])
    verifier(largeur >= 860, "la fenêtre visible n'est pas celle des réglages : " + geometrie)
    # The page, once the general state is drawn (the dictation shortcut
    # comes from it), shows the assistant on its welcome step.
    lecture = ("const t = document.querySelector('.raccourci-texte');"
               "return {assistant: document.body.classList.contains('mode-assistant'),"
               " etapes: [...document.querySelectorAll('section.page.visible')].map(e => e.dataset.etape),"
               " raccourci: t ? t.textContent : null};")
    page = attendre(lambda: (lambda r: r if r.get("raccourci") == "Ctrl + Alt + D" and r.get("etapes") else None)(
        json.loads(prog.evaluer("reglages", lecture) or "{}")), quoi="état général dessiné")
    verifier(page["assistant"] and page["etapes"] == ["bienvenue"], repr(page))


def cas_refus(prog):
    """A command refused natively shows its text in the interface language."""
    prog.crochet.Montrer("reglages")
    prog.evaluer("reglages", "localStorage.setItem('langue_interface', 'en'); location.reload(); return true;")
    pret = ("return document.readyState === 'complete' && window.i18n.langue === 'en' &&"
            " document.body.classList.contains('mode-reglages') &&"
            " document.querySelector('[data-zone=\"dicter\"] .touches').textContent.includes('D');")
    attendre(lambda: prog.evaluer("reglages", pret) == "true", quoi="page en anglais, état dessiné")
    # Capture a new dictation shortcut and type the raw-dictation one.
    prog.evaluer("reglages", "document.querySelector('[data-changer=\"dicter\"]').click();"
                 "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', code: 'KeyB',"
                 " ctrlKey: true, altKey: true, bubbles: true})); return true;")
    message = "return (e => e.classList.contains('erreur') ? e.textContent : '')" \
              "(document.getElementById('message-raccourci'));"
    attendre(lambda: prog.evaluer("reglages", message) == '"this shortcut is already used for another mode"',
             quoi="refus traduit")
    zone = prog.evaluer("reglages", "return document.querySelector('[data-zone=\"dicter\"] .touches').textContent;")
    verifier("D" in zone and "B" not in zone, "la zone ne montre pas l'ancien raccourci : " + zone)
    with open(os.path.join(prog.donnees, "fr.quillora", "reglages.json")) as f:
        verifier(json.load(f).get("raccourci", "Control+Alt+D") == "Control+Alt+D", "raccourci rangé")
    # A notice of the native side follows the page's language too: paste
    # again from the menu with an empty history.
    props, _ = item()
    sni = "org.kde.StatusNotifierItem"
    repos = traduction("Quillora — {raccourci} pour dicter", "en").replace("{raccourci}", "Control+Alt+D")
    attendre(lambda: str(props.Get(sni, "ToolTip")[3]) == repos, quoi="infobulle en anglais")
    menu = menu_de_l_item()
    _, disposition = menu.GetLayout(0, -1, ["label"])
    recoller = traduction("Recoller la dernière dictée", "en")
    ids = [int(e[0]) for e in disposition[2] if str(e[1].get("label", "")) == recoller]
    verifier(len(ids) == 1, repr(disposition))
    menu.Event(ids[0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
    avis = traduction("Aucune dictée à recoller pour l'instant", "en")
    verifier(avis != "Aucune dictée à recoller pour l'instant", "pas de traduction anglaise")
    attendre(lambda: str(props.Get(sni, "ToolTip")[3]) == avis, quoi="avis en anglais : " + avis)


# A German session (its locale need not be installed): LANG alone names it.
SESSION_ALLEMANDE = {"LANG": "de_DE.UTF-8", "LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None}


def langues_cochees(langue):
    """The labels checked in the tray's "Langue que vous dictez", read in `langue`."""
    _, disposition = menu_de_l_item().GetLayout(0, -1, ["label", "toggle-state"])
    titre = traduction("Langue que vous dictez", langue)
    for entree in disposition[2]:
        if str(entree[1].get("label", "")) == titre:
            return [str(e[1].get("label", "")) for e in entree[2] if int(e[1].get("toggle-state", 0)) == 1]
    return None


def cas_langue(prog):
    """A first start in a German session, nothing stored: the tray menu is
    German from the first one the start-up builds, the settings page, once
    loaded, chooses German too and makes German the dictation language, and
    the tray's dictation language says so at once."""
    depart = attendre(lambda: [e for e in prog.crochet.Evenements() if e.startswith("langue-depart:")],
                      quoi="menu du démarrage")
    verifier(depart == ["langue-depart:de:" + traduction("Quitter Quillora", "de")], repr(depart))
    langue = attendre(lambda: json.loads(prog.evaluer("reglages", "return window.i18n ? window.i18n.langue : null;")
                                         or "null"), quoi="langue de la page")
    verifier(langue == "de", "langue de la page : %r" % langue)
    _, disposition = menu_de_l_item().GetLayout(0, -1, ["label"])
    libelles = [str(enfant[1].get("label", "")) for enfant in disposition[2]]
    verifier(traduction("Quitter Quillora", "de") in libelles, repr(libelles))

    def dictee_stockee():
        try:
            with open(os.path.join(prog.donnees, "fr.quillora", "reglages.json")) as f:
                return json.load(f).get("langue")
        except (OSError, ValueError):
            return None

    attendre(lambda: dictee_stockee() == "de", quoi="langue dictée rangée")
    allemand = [traduction("Allemand", "de")]
    try:
        attendre(lambda: langues_cochees("de") == allemand, limite=10, quoi="langue dictée cochée")
    except AssertionError:
        raise AssertionError("langue dictée cochée dans le menu : %r" % langues_cochees("de"))


def wav_de_parole(chemin):
    """0.5 s of silence, then 2 s of a tone loud enough to count as speech (16 kHz mono)."""
    import math
    import struct
    import wave
    with wave.open(chemin, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        silence = b"\0\0" * 8000
        ton = b"".join(struct.pack("<h", int(0.3 * 32767 * math.sin(i * 0.05))) for i in range(32000))
        w.writeframes(silence + ton)


def dicter(prog, fenetre_essai, touche, attendu):
    """One dictation from the shortcut `touche` into the fixture window's entry;
    `attendu(texte)` judges the dictated text. Returns the history entry."""
    journal = os.path.join(prog.donnees, "fenetre.log")
    fenetre = subprocess.Popen([fenetre_essai, "--classe", "EssaiDictee", "--titre", "Essai dictee",
                                "--journal", journal, "--focus", "ligne"])
    try:
        def lignes():
            try:
                with open(journal) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        attendre(lambda: "PRET" in lignes(), quoi="fenêtre d'essai")
        def modele():
            pret, erreur = prog.crochet.EtatModele()
            return (bool(pret), str(erreur)) if pret or erreur else None
        pret, erreur = attendre(modele, limite=120, quoi="modèle chargé")
        verifier(pret, "modèle : " + erreur)
        prog.crochet.BrancherFlux()
        wav = os.path.join(prog.donnees, "parole.wav")
        wav_de_parole(wav)

        def sons():
            return [str(e)[4:] for e in prog.crochet.Evenements() if str(e).startswith("son:")]
        subprocess.run(["xdotool", "key", touche], check=True)
        attendre(lambda: "Tink" in sons(), quoi="son du début")
        subprocess.run(["paplay", "--device=micsink", wav], check=True, timeout=60)
        subprocess.run(["xdotool", "key", touche], check=True)
        attendre(lambda: len(sons()) >= 3, limite=120, quoi="son de fin")
        verifier(sons() == ["Tink", "Pop", "Glass"], "sons : %r" % sons())

        historique = os.path.join(prog.donnees, "fr.quillora", "historique.json")
        entree = attendre(lambda: os.path.exists(historique) and json.load(open(historique))[0],
                          quoi="historique")
        verifier(attendu(entree["texte"]), "texte dicté : %r" % entree["texte"])
        # The fixture's own report of its entry: the text pasted at the caret.
        attendre(lambda: any(l.startswith("LIGNE ") and entree["texte"] in l for l in lignes()),
                 quoi="texte collé dans la fenêtre")
        with open(os.path.join(prog.donnees, "fr.quillora", "journal.jsonl")) as f:
            ligne = json.loads(f.read().splitlines()[-1])
        verifier(ligne.get("mode") == entree["mode"] and "erreur_survenue" not in ligne, repr(ligne))
        print("collé :", [l for l in lignes() if l.startswith("LIGNE ")][-1], "| journal :", ligne)
        return entree, ligne
    finally:
        fenetre.terminate()
        fenetre.wait(10)


def que_des_bon(texte):
    mots = [m.strip(".,!?").lower() for m in texte.split()]
    return len(mots) >= 3 and set(mots) == {"bon"}


def cas_dictee_brute(prog, fenetre_essai):
    """Control+Alt+B: the constructed model's words, pasted as they are."""
    entree, ligne = dicter(prog, fenetre_essai, "ctrl+alt+b", que_des_bon)
    verifier(entree["mode"] == "brut", repr(entree))
    verifier(ligne.get("fournisseur") == "aucun (dictée brute)", repr(ligne))


def cas_dictee_redigee(prog, fenetre_essai):
    """Control+Alt+D: the transcript drafted by the loopback relay, then pasted."""
    entree, ligne = dicter(prog, fenetre_essai, "ctrl+alt+d", lambda t: t == "Bonjour Marc, à demain.")
    verifier(entree["mode"] == "dicter", repr(entree))
    verifier(ligne.get("fournisseur") == "relais Quillora" and ligne.get("jetons_sortie") == 5, repr(ligne))


def fenetre_active():
    sortie = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    return int(sortie.split("#")[-1].split(",")[0].strip(), 16) if "#" in sortie else 0


def cas_bande(prog):
    """A notice on the strip floats above the window being written in, and a
    click on the strip leaves the keyboard focus in that window."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    fixture, capture = sys.argv[3], sys.argv[4]
    journal = os.path.join(prog.donnees, "saisie.log")
    saisie = subprocess.Popen([fixture, "--titre", "Saisie", "--journal", journal])

    def lignes():
        return open(journal).read().splitlines() if os.path.exists(journal) else []

    try:
        attendre(lambda: "PRET" in lignes(), quoi="fenêtre de saisie")
        wid = attendre(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Saisie$"],
                                              capture_output=True, text=True).stdout.split(),
                       quoi="fenêtre de saisie visible")[0]
        subprocess.run(["xdotool", "windowsize", wid, "800", "400"], check=True)
        subprocess.run(["xdotool", "windowmove", wid, "100", "100"], check=True)
        subprocess.run(["xdotool", "windowactivate", wid], check=True)
        attendre(lambda: fenetre_active() == int(wid), quoi="fenêtre de saisie active")
        # The page listens once its listeners are registered: probe with an
        # event of its own until one arrives.
        attendre(lambda: prog.evaluer("direct", "await window.__QUILLORA__.emit('texte-direct', 'sonde'); "
                                      "await new Promise(r => setTimeout(r, 100)); "
                                      "return document.getElementById('texte').textContent;") == '"sonde"',
                 quoi="page de la bande à l'écoute")
        # The saved place, over the entry window.
        with open(os.path.join(prog.donnees, "fr.quillora", "bande.json"), "w") as f:
            f.write("[200, 250]\n")

        debut = time.time()
        prog.crochet.AvisBande("Texte prêt : collez avec ⌘V")
        bande = attendre(lambda: fenetres_visibles(), quoi="bande visible")[0]
        attendre(lambda: prog.evaluer("direct", "return [document.getElementById('texte').textContent, "
                                      "document.body.className];") == '["Texte prêt : collez avec ⌘V","avis"]',
                 quoi="avis affiché")
        position = lambda: subprocess.run(["xdotool", "getwindowgeometry", bande], capture_output=True,
                                          text=True).stdout
        attendre(lambda: "Position: 200,250 " in position() and "Geometry: 640x96" in position(),
                 quoi="bande à sa place : " + position())
        etat = xprop(bande, "_NET_WM_STATE", "WM_HINTS")
        verifier("_NET_WM_STATE_ABOVE" in etat and "Client accepts input or input focus: False" in etat, etat)

        racine = Gdk.get_default_root_window()

        def pixel(image, x, y):
            octets = image.get_pixels()
            i = y * image.get_rowstride() + x * image.get_n_channels()
            return tuple(octets[i:i + 3])

        def proche(a, b):
            return all(abs(u - v) <= 3 for u, v in zip(a, b))

        def ecran_juste():
            image = Gdk.pixbuf_get_from_window(racine, 0, 0, racine.get_width(), racine.get_height())
            fond = (0x1c, 0x1e, 0x24)
            bon = (all(proche(pixel(image, x, y), fond) for x, y in [(205, 280), (835, 340), (210, 340)])
                   and proche(pixel(image, 520, 251), (0x4c, 0xaf, 0x7a))  # the notice's top border
                   and not proche(pixel(image, 195, 280), fond)           # the entry window beside it
                   and not proche(pixel(image, 520, 350), fond))
            return image if bon else None

        image = attendre(ecran_juste, quoi="pixels de la bande au-dessus de la fenêtre de saisie")
        image.savev(capture, "png", [], [])
        verifier(fenetre_active() == int(wid), "la bande a pris le focus")

        # A click on the strip, then a key: the key still reaches the entry.
        subprocess.run(["xdotool", "mousemove", "500", "300", "click", "1"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "50", "q"], check=True)
        attendre(lambda: any(l.startswith("TOUCHE q") for l in lignes()), quoi="touche reçue après un clic")
        verifier(fenetre_active() == int(wid), "un clic sur la bande a pris le focus")

        # The notice goes after 5 s.
        attendre(lambda: not fenetres_visibles(), limite=60, quoi="bande cachée")
        verifier(time.time() - debut >= 4.5, "bande cachée trop tôt")
    finally:
        saisie.terminate()
        saisie.wait(10)


def cas_barre(prog):
    """The settings window draws its own title bar: the window manager adds
    none, the page starts at the window's top edge with no title shown, a drag
    on the page's strip moves the window, and it can still be maximized and
    closed, by the window manager and by its own buttons."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11

    capture = sys.argv[3]
    prog.crochet.Montrer("reglages")
    wid = attendre(lambda: fenetres_visibles(), quoi="fenêtre des réglages")[0]
    attendre(lambda: prog.evaluer("reglages", "return document.readyState === 'complete' && "
                                  "document.querySelector('#etapes button') !== null;") == "true",
             quoi="page des réglages")

    def geometrie():
        sortie = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        x, y = sortie.split("Position: ")[1].split(" ")[0].split(",")
        l, h = sortie.split("Geometry: ")[1].split()[0].split("x")
        return int(x), int(y), int(l), int(h)

    def etats():
        return xprop(wid, "_NET_WM_STATE")

    # No frame of the window manager's: no title bar above the page.
    extents = attendre(lambda: (lambda t: t if "=" in t else None)(xprop(wid, "_NET_FRAME_EXTENTS")),
                       quoi="cadre posé par le gestionnaire de fenêtres")
    verifier(extents.split("=")[1].split(",")[2].strip() == "0", "barre de titre du système : " + extents)
    actions = xprop(wid, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                   "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE"):
        verifier(action in actions, action + " absent : " + actions)
    verifier(xprop(wid, "WM_NAME").strip().endswith('"Quillora"'), xprop(wid, "WM_NAME"))
    # The page's own strip is at the window's top edge.
    haut = prog.evaluer("reglages", "return document.querySelector('.bande-glisser').getBoundingClientRect().top;")
    verifier(haut == "0", "bande de la page décalée : " + haut)

    def ecran(px, py):
        """A point of the page on the screen (GTK's frame lies evenly around the page)."""
        x, y, l, h = geometrie()
        vue = json.loads(prog.evaluer("reglages", "return [innerWidth, innerHeight];"))
        return x + (l - vue[0]) // 2 + px, y + (h - vue[1]) // 2 + py

    def centre(selecteur):
        return json.loads(prog.evaluer("reglages", "const r = document.querySelector(%r).getBoundingClientRect(); "
                                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"
                                       % selecteur))

    def glisser(px, py, quoi):
        """A press at page point (px, py), then the pointer moved in steps of
        8 × 3 pixels: the window follows it from where its move began."""
        subprocess.run(["xdotool", "windowmove", wid, "20", "20"], check=True)
        attendre(lambda: geometrie()[:2] == (20, 20), quoi="fenêtre placée en 20,20 : %r" % (geometrie(),))
        x, y = geometrie()[:2]
        sx, sy = ecran(px, py)
        subprocess.run(["xdotool", "mousemove", str(sx), str(sy), "mousedown", "1"], check=True)
        # The move begins once the page has told the window manager, which a
        # loaded machine may do late: the button stays down, the pointer goes
        # on, until the window follows (bounded), then six steps more.
        pas = 0

        def pas_suivant():
            nonlocal pas
            pas += 1
            subprocess.run(["xdotool", "mousemove", str(sx + 8 * pas), str(sy + 3 * pas)], check=True)
            time.sleep(0.05)

        limite = time.time() + 20
        while geometrie()[:2] == (x, y) and pas < 60 and time.time() < limite:
            pas_suivant()
            if pas >= 10:
                time.sleep(0.25)
        for _ in range(6):
            pas_suivant()
        subprocess.run(["xdotool", "mouseup", "1"], check=True)

        # (Kept off the screen's edges, where the window manager holds a window back.)
        def suivi():
            dx, dy = geometrie()[0] - x, geometrie()[1] - y
            return dx >= 8 * 5 and dx % 8 == 0 and dy == 3 * (dx // 8)
        attendre(suivi, quoi="fenêtre déplacée par %s : %r" % (quoi, geometrie()))

    # A drag on the page's strip moves the window; so does one on the rail,
    # on its brand row or on its empty part below the steps.
    glisser(500, 12, "la bande")
    glisser(*centre(".nom-produit"), "la marque")
    vide = json.loads(prog.evaluer("reglages", "const r = document.querySelector('.rail nav').getBoundingClientRect(); "
                                   "return [Math.round(r.left + r.width / 2), Math.round(r.bottom - 12)];"))
    sous = prog.evaluer("reglages", "const e = document.elementFromPoint(%d, %d); "
                        "return e.closest('.rail') !== null && e.closest('button, select') === null;" % tuple(vide))
    verifier(sous == "true", "le bas du rail n'est pas une partie vide du rail : %r" % vide)
    glisser(*vide, "le bas du rail")
    # A step of the rail is clicked, not dragged: it shows its step and the
    # window stays.
    avant = geometrie()
    sx, sy = ecran(*centre('#etapes button[data-aller="2"]'))
    subprocess.run(["xdotool", "mousemove", str(sx), str(sy), "click", "1"], check=True)
    attendre(lambda: prog.evaluer("reglages", "return document.querySelector('section.page.visible').dataset.etape;")
             == '"raccourci"', quoi="étape choisie dans le rail")
    verifier(geometrie() == avant, "fenêtre déplacée par un clic sur une étape : %r" % (geometrie(),))
    x, y, largeur, hauteur = geometrie()

    # The title buttons are named, in words and tooltips, in the page's
    # language, and follow it when it changes.
    def boutons():
        return [str(n) for n in prog.crochet.BoutonsTitre("reglages")]

    def noms_attendus(langue, agrandie=False):
        noms = [traduction(t, langue) for t in ("Réduire", "Restaurer" if agrandie else "Agrandir", "Fermer")]
        return [n for n in noms for _ in (0, 1)]

    for langue in ("de", "fr", "en"):
        prog.evaluer("reglages", "const s = document.querySelector('#langue-interface'); "
                     "if (s.value !== %r) { s.value = %r; s.dispatchEvent(new Event('change')); } return true;"
                     % (langue, langue))
        attendre(lambda: prog.evaluer("reglages", "return document.documentElement.lang === %r && "
                                      "document.querySelector('#etapes button') !== null;" % langue) == "true",
                 quoi="page en " + langue)
        attendre(lambda: boutons() == noms_attendus(langue), quoi="boutons nommés en " + langue)
    verifier(noms_attendus("en") == ["Minimize", "Minimize", "Maximize", "Maximize", "Close", "Close"],
             repr(noms_attendus("en")))

    # The screenshot once the page has drawn its step.
    attendre(lambda: prog.evaluer("reglages", "if (document.querySelector('section.page.visible') === null || "
                                  "document.getAnimations().some((a) => a.playState === 'running')) return false; "
                                  "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); "
                                  "return true;") == "true", quoi="étape dessinée")
    image = attendre(lambda: Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), *geometrie()),
                     quoi="capture de la fenêtre")
    image.savev(capture, "png", [], [])

    # Maximized and restored by a request to the window manager.
    fenetre = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(wid))
    fenetre.maximize()
    Gdk.flush()
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in etats(), quoi="agrandie par le gestionnaire")
    attendre(lambda: prog.evaluer("reglages", "return await window.__QUILLORA__.invoke('fenetre:agrandie', {});")
             == "true", quoi="agrandie vue du programme")
    fenetre.unmaximize()
    Gdk.flush()
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in etats(), quoi="rétablie par le gestionnaire")
    attendre(lambda: geometrie()[2:] == (largeur, hauteur), quoi="taille rétablie : %r" % (geometrie(),))

    # The window's own buttons, over the top right corner of the page.
    def cliquer(dx):
        x, y, l, _ = geometrie()
        subprocess.run(["xdotool", "mousemove", str(x + l - dx), str(y + 15), "click", "1"], check=True)

    cliquer(BOUTON_AGRANDIR)
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in etats(), quoi="agrandie par son bouton")
    attendre(lambda: boutons() == noms_attendus("en", agrandie=True), quoi="bouton « Restore » : %r" % boutons())
    prog.evaluer("reglages", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;")
    image = attendre(lambda: Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), *geometrie()),
                     quoi="capture de la fenêtre agrandie")
    image.savev(capture.replace(".png", "-agrandie.png"), "png", [], [])
    cliquer(BOUTON_AGRANDIR)
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in etats(), quoi="rétablie par son bouton")
    attendre(lambda: geometrie()[2:] == (largeur, hauteur), quoi="taille rétablie : %r" % (geometrie(),))
    attendre(lambda: boutons() == noms_attendus("en"), quoi="bouton « Maximize » : %r" % boutons())
    cliquer(BOUTON_FERMER)
    attendre(lambda: not fenetres_visibles(), quoi="fermée par son bouton")

    # Closed by the window manager's own key.
    prog.crochet.Montrer("reglages")
    attendre(lambda: fenetres_visibles() == [wid], quoi="fenêtre montrée de nouveau")
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=True)
    attendre(lambda: fenetre_active() == int(wid), quoi="fenêtre des réglages active")
    subprocess.run(["xdotool", "key", "alt+F4"], check=True)
    attendre(lambda: not fenetres_visibles(), quoi="fermée par le gestionnaire (Alt+F4)")

    # The frame GTK draws does not eat into the page's minimum size.
    prog.crochet.Montrer("reglages")
    attendre(lambda: fenetres_visibles() == [wid], quoi="fenêtre montrée encore")
    subprocess.run(["xdotool", "windowsize", wid, "400", "300"], check=True)
    time.sleep(1)
    vue = json.loads(prog.evaluer("reglages", "return [innerWidth, innerHeight];"))
    verifier(vue[0] >= 860 and vue[1] >= 640, "page plus petite que 860 × 640 : %r" % vue)


def vivant(pid):
    """True while `pid` runs (a zombie waiting for its reaper does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[-1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def cas_instance(prog):
    """A second start on the same data folder, while another window has the
    focus: it ends at once with status 0, before any tray item of its own, and
    the running program brings its settings window forward with the focus."""
    fixture = sys.argv[3]
    attendre(lambda: ENREGISTRES, quoi="item de la première instance")
    verifier(fenetres_visibles() == [], "une fenêtre est visible au démarrage")
    journal = os.path.join(prog.donnees, "saisie.log")
    saisie = subprocess.Popen([fixture, "--titre", "Saisie", "--journal", journal])
    seconde = None
    try:
        attendre(lambda: os.path.exists(journal) and "PRET" in open(journal).read().split(),
                 quoi="fenêtre de saisie")
        wid = attendre(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Saisie$"],
                                              capture_output=True, text=True).stdout.split(),
                       quoi="fenêtre de saisie visible")[0]
        subprocess.run(["xdotool", "windowactivate", wid], check=True)
        attendre(lambda: fenetre_active() == int(wid), quoi="fenêtre de saisie active")

        # Hidden, then shown behind the window being written in: each time
        # the later start ends and the settings window comes to the front.
        for fois in range(2):
            seconde = subprocess.Popen([prog.chemin], env=prog.env)
            try:
                statut = seconde.wait(60)
            except subprocess.TimeoutExpired:
                raise AssertionError("le second lancement tourne encore")
            verifier(statut == 0, "statut du second lancement %r" % statut)
            verifier(prog.p.poll() is None, "le premier lancement s'est arrêté")
            reglages = attendre(lambda: fenetres_visibles(), quoi="fenêtre des réglages montrée")
            verifier(len(reglages) == 1, "fenêtres : %r" % reglages)
            attendre(lambda: fenetre_active() == int(reglages[0]), quoi="réglages au premier plan (%d)" % fois)
            subprocess.run(["xdotool", "windowactivate", wid], check=True)
            attendre(lambda: fenetre_active() == int(wid), quoi="fenêtre de saisie active de nouveau")
        verifier(len({qui for qui, _ in ENREGISTRES}) == 1, "items : %r" % ENREGISTRES)
    finally:
        if seconde is not None and seconde.poll() is None:
            seconde.kill()
            seconde.wait()
        saisie.terminate()
        saisie.wait(10)


# The program's name on the session bus.
NOM_DU_PROGRAMME = "fr.quillora"


# How long a later start may take to give up on a holder that does not
# answer: the program's bound on the answer (2 s), and the rest for a start of
# the sanitizer build on a loaded machine.
LIMITE_LANCEMENT_REFUSE = 15.0


def lancement_refuse(prog, quoi):
    """A later start that finds the name held by a holder that does not
    answer: it ends within its bound, while the holder still does not
    answer, with a status other than 0 and the reason on standard error
    alone. Its output goes to files, which never fill up as a pipe nobody
    reads would."""
    with tempfile.TemporaryFile() as f_sortie, tempfile.TemporaryFile() as f_erreur:
        debut = time.monotonic()
        seconde = subprocess.Popen([prog.chemin], env=prog.env, stdout=f_sortie, stderr=f_erreur)
        try:
            attendre(lambda: seconde.poll() is not None, limite=LIMITE_LANCEMENT_REFUSE,
                     quoi="fin du lancement (%s) en %g s" % (quoi, LIMITE_LANCEMENT_REFUSE))
        finally:
            if seconde.poll() is None:
                seconde.kill()
                seconde.wait()
        duree = time.monotonic() - debut
        f_sortie.seek(0)
        f_erreur.seek(0)
        sortie, erreur = f_sortie.read(), f_erreur.read()
    verifier(duree < LIMITE_LANCEMENT_REFUSE, "lancement (%s) fini en %.1f s" % (quoi, duree))
    verifier(seconde.returncode not in (0, None), "statut du lancement (%s) : %r" % (quoi, seconde.returncode))
    verifier(sortie == b"", "sortie standard (%s) : %r" % (quoi, sortie))
    raison = ("« %s » est déjà pris sur le bus de session par un programme qui ne répond pas à la demande "
              "de se montrer" % NOM_DU_PROGRAMME)
    verifier(raison.encode() in erreur, "erreur (%s) : %r" % (quoi, erreur))


class EcranTenu:
    """The display held by one client (a server grab), as GTK holds it a
    moment to find the window under the pointer: a program stopped then
    holds every other client of the display until it runs again."""

    def __enter__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in (self.x11.XGrabServer, self.x11.XUngrabServer, self.x11.XCloseDisplay):
            f.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.ecran = self.x11.XOpenDisplay(None)
        verifier(self.ecran, "pas d'écran X")
        self.x11.XGrabServer(self.ecran)
        self.x11.XSync(self.ecran, 0)
        return self

    def __exit__(self, *_):
        self.x11.XUngrabServer(self.ecran)
        self.x11.XSync(self.ecran, 0)
        self.x11.XCloseDisplay(self.ecran)


def ecran_repond():
    """Whether another client of the display is answered within 3 s: no
    client holds the server for itself."""
    try:
        return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=3).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def arreter_hors_prise(prog):
    """Stops the program at a moment it does not hold the display: GTK takes
    the server for itself a moment at start, and a program stopped then would
    hold every other client of the display, the test's own grab included,
    for as long as it stays stopped."""
    for _ in range(20):
        os.kill(prog.p.pid, signal.SIGSTOP)
        if ecran_repond():
            return
        os.kill(prog.p.pid, signal.SIGCONT)
        time.sleep(0.3)
    raise AssertionError("délai dépassé : programme arrêté sans tenir l'écran")


def cas_nom_sans_reponse(prog):
    """The running program stopped (it hangs), stopped while it held the
    display, then the name held by another program: each later start fails
    within its bound, with the reason, instead of ending as if the running
    program had shown itself or waiting as long as the holder does."""
    attendre(lambda: ENREGISTRES, quoi="item de la première instance")
    arreter_hors_prise(prog)
    try:
        lancement_refuse(prog, "programme suspendu")
        with EcranTenu():
            lancement_refuse(prog, "programme suspendu, l'écran tenu")
    finally:
        os.kill(prog.p.pid, signal.SIGCONT)
    verifier(prog.p.poll() is None, "le premier lancement s'est arrêté")
    verifier(len({qui for qui, _ in ENREGISTRES}) == 1, "items : %r" % ENREGISTRES)
    prog.p.terminate()
    prog.p.wait(60)
    attendre(lambda: not BUS.name_has_owner(NOM_DU_PROGRAMME), quoi="nom libéré")
    BUS.request_name(NOM_DU_PROGRAMME)
    try:
        lancement_refuse(prog, "nom tenu par un autre programme")
    finally:
        BUS.release_name(NOM_DU_PROGRAMME)


# A stand-in for ffmpeg that reports progress for ever and starts a
# grandchild in its group; both note their process ids.
CONVERTISSEUR_SANS_FIN = """#!/bin/sh
echo $$ > "{d}/convertisseur.tmp" && mv "{d}/convertisseur.tmp" "{d}/convertisseur"
sleep 600 &
echo $! > "{d}/petit-enfant.tmp" && mv "{d}/petit-enfant.tmp" "{d}/petit-enfant"
while :; do echo progress=continue; sleep 0.2; done
"""


def convertis(prog):
    """The converted files in the data folder, each conversion's own."""
    donnees = os.path.join(prog.donnees, "fr.quillora")
    return [n for n in os.listdir(donnees) if n.startswith("transcription-en-cours")]


def cas_signal(prog, dossier):
    """SIGTERM while an audio file converts (without end): the quit stops
    the conversion, the converter and what it started, at once, and the
    program ends by its own exit work, as after "Quitter Quillora" (status
    0)."""
    attendre(lambda: prog.crochet.EtatModele()[0], quoi="modèle chargé")
    mp3 = os.path.join(dossier, "entretien.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-ar", "16000", "-ac", "1", "file:" + mp3], check=True)
    prog.crochet.TranscrireFichier(mp3)

    def pid(nom):
        chemin = os.path.join(dossier, nom)
        return int(open(chemin).read()) if os.path.exists(chemin) else 0

    enfants = attendre(lambda: pid("petit-enfant") and [pid("convertisseur"), pid("petit-enfant")],
                       quoi="conversion lancée")
    try:
        verifier(all(vivant(p) for p in enfants), "conversion déjà finie")
        prog.p.send_signal(signal.SIGTERM)
        statut = prog.p.wait(60)
        attendre(lambda: not any(vivant(p) for p in enfants), limite=30, quoi="conversion finie avec le programme")
        verifier(statut == 0, "statut de sortie %r" % statut)
        verifier(not convertis(prog), "le fichier de la conversion est resté")
    finally:
        for p in enfants:
            if vivant(p):
                os.kill(p, signal.SIGKILL)


def dossier_notes_essai(donnees):
    return os.path.join(donnees, "Documents")


def reglages_notes_dans_documents(donnees):
    """The notes kept straight in a folder the user keeps other things in."""
    return json.dumps({"onboarding_termine": True, "sans_accessibilite": True,
                       "dossier_notes": dossier_notes_essai(donnees)})


NOTE_TUEE = "2026-03-01 09h15 - Bonjour"
# Left by a killed run (removed at start), and the user's own files whose
# names look like those (kept).
RESTES = [os.path.join("fr.quillora", ".reglages.json.0123456789ab"),
          os.path.join("fr.quillora", "transcription-en-cours-a1B2c3.wav"),
          os.path.join("fr.quillora", "modeles", "parakeet-ultra-Q8_0.gguf.part-Zz09aB"),
          os.path.join("Documents", NOTE_TUEE, ".note.md.0123456789ab"),
          os.path.join("Documents", NOTE_TUEE, "note.m4a.partiel-4242")]
FICHIERS_GARDES = [os.path.join("fr.quillora", "transcription-en-cours-abc.wav"),
                   os.path.join("fr.quillora", "modeles", "autre.gguf.part-Zz09aB"),
                   os.path.join("Documents", "Cours", "examen.partiel-2025"),
                   os.path.join("Documents", "Cours", ".these.odt.0123456789ab"),
                   os.path.join("Documents", NOTE_TUEE, "note.json"),
                   os.path.join("Documents", NOTE_TUEE, "note.wav"),
                   os.path.join("Documents", NOTE_TUEE, "devoir.partiel-7")]


def poser_restes(donnees):
    autrefois = time.time() - 3600
    for nom in RESTES + FICHIERS_GARDES:
        chemin = os.path.join(donnees, nom)
        os.makedirs(os.path.dirname(chemin), exist_ok=True)
        with open(chemin, "w") as f:
            f.write("x")
        os.utime(chemin, (autrefois, autrefois))


def cas_restes(prog):
    """A start with the notes kept in ~/Documents itself: what a killed run
    left in the data folder and in a note's folder goes, the user's files
    beside the notes and in that folder stay."""
    attendre(lambda: "restes:retires" in [str(e) for e in prog.crochet.Evenements()], quoi="nettoyage du démarrage")
    restants = [n for n in RESTES if os.path.exists(os.path.join(prog.donnees, n))]
    perdus = [n for n in FICHIERS_GARDES if not os.path.exists(os.path.join(prog.donnees, n))]
    verifier(not restants, "restes encore là : %r" % restants)
    verifier(not perdus, "fichiers de l'utilisateur retirés : %r" % perdus)


def evenements(prog):
    return [str(e) for e in prog.crochet.Evenements()]


def arreter_une_note(prog):
    """Control+Alt+N, speech into the microphone, Control+Alt+N again: returns
    once the note's last words are being transcribed."""
    wav = os.path.join(prog.donnees, "parole.wav")
    wav_de_parole(wav)

    def sons():
        return [e[4:] for e in evenements(prog) if e.startswith("son:")]
    subprocess.run(["xdotool", "key", "ctrl+alt+n"], check=True)
    attendre(lambda: "Tink" in sons(), quoi="début de la note")
    subprocess.run(["paplay", "--device=micsink", wav], check=True, timeout=60)
    subprocess.run(["xdotool", "key", "ctrl+alt+n"], check=True)
    attendre(lambda: "transcription:debut" in evenements(prog), quoi="fin de la note en cours")
    verifier(sons() == ["Tink", "Pop"], "sons : %r" % sons())


def cas_sortie_note(prog):
    """A voice note stopped, then "Quitter Quillora" while its last words are
    still being transcribed (held until the exit is asked for): the program
    ends once the note has its text and its card."""
    attendre(lambda: prog.crochet.EtatModele()[0], limite=120, quoi="modèle chargé")
    prog.crochet.BrancherFlux()
    prog.crochet.RetenirTranscriptions(dbus.Byte(1))
    arreter_une_note(prog)
    quitter_par_le_menu()
    statut = prog.p.wait(60)
    verifier(statut == 0, "statut de sortie %r" % statut)
    # The event loop ended only once no note was under way any more.
    with open(os.path.join(prog.donnees, "fr.quillora", "fin-boucle")) as f:
        en_cours = f.read()
    verifier(en_cours == "0", "notes en cours à la fin de la boucle : %s" % en_cours)
    notes = dossier_notes_essai(prog.donnees)
    dossiers = [d for d in os.listdir(notes) if os.path.isdir(os.path.join(notes, d))] if os.path.isdir(notes) else []
    verifier(len(dossiers) == 1, "dossiers de notes : %r" % dossiers)
    note = os.path.join(notes, dossiers[0])
    verifier(os.path.exists(os.path.join(note, "note.json")), "pas de fiche : %r" % os.listdir(note))
    texte = open(os.path.join(note, "note.txt"), encoding="utf-8").read()
    verifier(que_des_bon(texte), "texte de la note : %r" % texte)
    print("note :", dossiers[0], "|", texte)


def cas_reprise(prog):
    """A note stopped, then "Quitter Quillora" while its last words are held
    for good (a machine too slow for the quit's wait): the program ends once
    the wait runs out, the note's voice kept; the next start completes the
    note, its text and its card."""
    attendre(lambda: prog.crochet.EtatModele()[0], limite=120, quoi="modèle chargé")
    prog.crochet.BrancherFlux()
    prog.crochet.RetenirTranscriptions(dbus.Byte(2))
    arreter_une_note(prog)
    quitter_par_le_menu()
    statut = prog.p.wait(90)
    verifier(statut == 0, "statut de sortie %r" % statut)
    with open(os.path.join(prog.donnees, "fr.quillora", "fin-boucle")) as f:
        en_cours = f.read()
    verifier(en_cours == "1", "notes en cours à la fin de la boucle : %s" % en_cours)
    notes = dossier_notes_essai(prog.donnees)

    def dossiers():
        return sorted(d for d in os.listdir(notes) if os.path.isdir(os.path.join(notes, d)))
    coupee = dossiers()
    verifier(len(coupee) == 1, "dossiers de notes : %r" % coupee)
    contenu = os.listdir(os.path.join(notes, coupee[0]))
    verifier("note.wav" in contenu and "note.json" not in contenu, "note coupée : %r" % contenu)

    suivant = Programme(prog.chemin, donnees=prog.donnees)
    try:
        def finie():
            d = dossiers()
            return (len(d) == 1 and d[0].startswith(coupee[0] + " - ") and
                    os.path.exists(os.path.join(notes, d[0], "note.md")) and d[0])
        note = attendre(finie, limite=120, quoi="note reprise")
        texte = open(os.path.join(notes, note, "note.txt"), encoding="utf-8").read()
        verifier(que_des_bon(texte), "texte de la note : %r" % texte)
        verifier(os.path.exists(os.path.join(notes, note, "note.json")), "pas de fiche")
        print("note reprise :", note, "|", texte)
    finally:
        suivant.p.terminate()
        suivant.p.wait(60)


def cas_signal_import(prog):
    """SIGTERM while a converted audio file is being transcribed (held for
    good): the program ends once the quit's wait runs out, the exit removes
    the converted copy, and the import's folder says which file it was making
    into a note. The next start removes that folder, which holds only the
    part read so far, and the tray names the file."""
    attendre(lambda: prog.crochet.EtatModele()[0], limite=120, quoi="modèle chargé")
    prog.crochet.RetenirTranscriptions(dbus.Byte(2))
    mp3 = os.path.join(prog.donnees, "entretien.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-ar", "16000", "-ac", "1", "file:" + mp3], check=True)
    prog.crochet.TranscrireFichier(mp3)
    attendre(lambda: "transcription:debut" in evenements(prog), quoi="transcription du fichier converti")
    verifier(len(convertis(prog)) == 1, "pas de fichier converti")
    prog.p.send_signal(signal.SIGTERM)
    statut = prog.p.wait(60)
    verifier(statut == 0, "statut de sortie %r" % statut)
    verifier(not convertis(prog), "le fichier converti est resté")
    notes = dossier_notes_essai(prog.donnees)
    coupes = [d for d in os.listdir(notes) if os.path.isdir(os.path.join(notes, d))]
    verifier(len(coupes) == 1, "dossiers de notes : %r" % coupes)
    with open(os.path.join(notes, coupes[0], "note.import"), encoding="utf-8") as f:
        nomme = f.read()
    verifier(nomme == mp3, "fichier nommé : %r" % nomme)

    deja = len(ENREGISTRES)
    suivant = Programme(prog.chemin, donnees=prog.donnees)
    try:
        qui, service = attendre(lambda: len(ENREGISTRES) > deja and ENREGISTRES[-1], quoi="item du lancement suivant")
        props = dbus.Interface(BUS.get_object(service, "/StatusNotifierItem"), "org.freedesktop.DBus.Properties")
        vues = set()

        def retire_et_nomme():
            vues.add(str(props.Get("org.kde.StatusNotifierItem", "ToolTip")[3]))
            return not os.listdir(notes) and any(nom in v for v in vues)
        nom = os.path.basename(mp3)
        attendre(retire_et_nomme, limite=120, quoi="import coupé retiré et nommé")
        print("avis :", [v for v in vues if nom in v])
    finally:
        suivant.p.terminate()
        suivant.p.wait(60)


def processus_nommes(prog, nom):
    """The processes called `nom` that run with the program's data folder in
    their environment: its children."""
    marque = ("XDG_DATA_HOME=" + prog.donnees).encode()
    trouves = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/comm" % p) as f:
                    if f.read().strip() != nom:
                        continue
                with open("/proc/%s/environ" % p, "rb") as f:
                    if marque in f.read().split(b"\0"):
                        trouves.append(int(p))
            except OSError:
                pass
    return trouves


def cas_tuer_conversion(prog):
    """A kill -9 of the program while the real converter turns ten hours of
    silence, held in a few kilobytes of FLAC, into a WAV: the converter ends
    with the program rather than write to the end of the file, what it wrote
    stays within what the file's bytes can hold, and the next start removes
    it."""
    attendre(lambda: prog.crochet.EtatModele()[0], limite=120, quoi="modèle chargé")
    flac = os.path.join(prog.donnees, "silence.flac")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "36000",
                    "-c:a", "flac", "-frame_size", "65535", "file:" + flac], check=True)
    octets = os.path.getsize(flac)
    # At least 125 bytes a second of sound, made into 16-bit samples at
    # 16 kHz behind a header; the converter's own bound lies 1 MiB further.
    borne = (octets // 125 + 1) * 32000 + 4096 + (1 << 20)
    prog.crochet.TranscrireFichier(flac)
    fin = time.time() + 60
    while not processus_nommes(prog, "ffmpeg") and time.time() < fin:
        time.sleep(0.005)
    convertisseurs = processus_nommes(prog, "ffmpeg")
    verifier(convertisseurs, "pas de conversion lancée")
    # Killed once the converter writes.
    donnees = os.path.join(prog.donnees, "fr.quillora")
    while (not any(os.path.getsize(os.path.join(donnees, n)) for n in convertis(prog))
           and any(vivant(p) for p in convertisseurs)):
        time.sleep(0.002)
    prog.p.kill()
    prog.p.wait(30)
    fin = time.time() + 10
    while any(vivant(p) for p in convertisseurs) and time.time() < fin:
        time.sleep(0.05)
    survivants = [p for p in convertisseurs if vivant(p)]
    for p in survivants:
        os.kill(p, signal.SIGKILL)
    verifier(not survivants, "le convertisseur a survécu au programme")
    tailles = {n: os.path.getsize(os.path.join(donnees, n)) for n in convertis(prog)}
    verifier(all(t <= borne for t in tailles.values()), "au-delà de %d octets : %r" % (borne, tailles))
    print("source :", octets, "octets ; laissé :", tailles, "; borne :", borne)

    suivant = Programme(prog.chemin, donnees=prog.donnees)
    try:
        attendre(lambda: not convertis(prog), limite=60, quoi="fichier converti retiré au lancement suivant")
    finally:
        suivant.p.terminate()
        suivant.p.wait(60)


CARTE = ('{\n  "cree": "2026-03-01T09:15:00",\n  "duree_s": 2.5,\n  "titre": "bon",\n  "langue": "fr",\n'
         '  "mots": 1\n}')
# The folders an earlier run may have left unfinished: what each holds
# ("FIFO" makes a FIFO, "parole" and "silence" a voice).
DOSSIERS_LAISSES = {
    # A whole imported note whose run ended between its card and its mark.
    "2026-03-01 09h15": {"note.import": "/home/u/reunion.mp3", "note.wav": "parole", "note.txt": "bon",
                         "note.srt": "1\n00:00:00,500 --> 00:00:02,500\nbon\n\n", "note.json": CARTE},
    # Folders of the user's own named like a note.
    "2026-03-01 09h16": {"note.import": "mes papiers", "photo.jpg": "jpg", "rapport.pdf": "pdf"},
    "2026-03-01 09h17": {"note.wav": "silence", "vacances.jpg": "jpg"},
    # FIFOs under a voice's name.
    "2026-03-01 09h18": {"note.import": "/home/u/tube.mp3", "note.wav": "FIFO"},
    "2026-03-01 09h19": {"note.wav": "FIFO"},
    # A recording cut off: completed.
    "2026-03-01 09h20": {"note.wav": "parole"},
    # An import cut off: removed, and its file named to be chosen again.
    "2026-03-01 09h21": {"note.import": "/home/u/seminaire.mp3", "note.wav": "parole"},
}


def silence_wav(chemin):
    import wave
    with wave.open(chemin, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * 32000)


def poser_dossiers_laisses(donnees):
    autrefois = time.time() - 3600
    notes = dossier_notes_essai(donnees)
    for dossier, fichiers in DOSSIERS_LAISSES.items():
        os.makedirs(os.path.join(notes, dossier))
        for nom, contenu in fichiers.items():
            chemin = os.path.join(notes, dossier, nom)
            if contenu == "FIFO":
                os.mkfifo(chemin)
            elif contenu == "parole":
                wav_de_parole(chemin)
            elif contenu == "silence":
                silence_wav(chemin)
            else:
                with open(chemin, "w", encoding="utf-8") as f:
                    f.write(contenu)
            os.utime(chemin, (autrefois, autrefois))


def inventaire_dossier(chemin):
    return {n: "FIFO" if stat.S_ISFIFO(os.lstat(os.path.join(chemin, n)).st_mode)
            else open(os.path.join(chemin, n), "rb").read() for n in os.listdir(chemin)}


def cas_dossiers_laisses(prog):
    """A start after a run that left, beside a recording cut off, a whole
    imported note still holding its mark, folders of the user's own named
    like a note, FIFOs under a voice's name and an import cut off: the
    recording is completed, the whole note loses its mark alone, the user's
    folders and the FIFOs stay as they were, the cut import goes, and one
    tooltip names both the file to choose again and the folders left."""
    notes = dossier_notes_essai(prog.donnees)
    gardes = {d: inventaire_dossier(os.path.join(notes, d)) for d in DOSSIERS_LAISSES
              if d not in ("2026-03-01 09h15", "2026-03-01 09h20", "2026-03-01 09h21")}
    entiere = inventaire_dossier(os.path.join(notes, "2026-03-01 09h15"))
    del entiere["note.import"]
    qui, service = attendre(lambda: ENREGISTRES and ENREGISTRES[-1], quoi="enregistrement de l'item")
    props = dbus.Interface(BUS.get_object(service, "/StatusNotifierItem"), "org.freedesktop.DBus.Properties")
    vues = set()

    def finie():
        vues.add(str(props.Get("org.kde.StatusNotifierItem", "ToolTip")[3]))
        d = [n for n in os.listdir(notes) if n.startswith("2026-03-01 09h20 - ")]
        return d and os.path.exists(os.path.join(notes, d[0], "note.md")) and d[0]
    note = attendre(finie, limite=180, quoi="enregistrement coupé complété")
    texte = open(os.path.join(notes, note, "note.txt"), encoding="utf-8").read()
    verifier(que_des_bon(texte), "texte de la note : %r" % texte)
    verifier(inventaire_dossier(os.path.join(notes, "2026-03-01 09h15")) == entiere,
             "note entière : %r" % os.listdir(os.path.join(notes, "2026-03-01 09h15")))
    for d, avant in gardes.items():
        verifier(inventaire_dossier(os.path.join(notes, d)) == avant, "dossier %s changé : %r" % (d, os.listdir(
            os.path.join(notes, d))))
    verifier(not os.path.exists(os.path.join(notes, "2026-03-01 09h21")), "import coupé gardé")
    laisses = ["2026-03-01 09h16", "2026-03-01 09h17", "2026-03-01 09h18"]
    # The folders left are said last: the tooltip that names them still names
    # the file to choose again.
    attendre(lambda: vues.add(str(props.Get("org.kde.StatusNotifierItem", "ToolTip")[3])) or
             any(all(d in v for d in laisses) for v in vues), limite=30, quoi="dossiers laissés nommés")
    avis = [v for v in vues if all(d in v for d in laisses)]
    verifier(all("seminaire.mp3" in v for v in avis), "import coupé couvert : %r" % avis)
    print("note :", note, "| avis :", avis)


# The centres of the window's close and maximize buttons, from its right edge.
BOUTON_FERMER, BOUTON_AGRANDIR = 20, 50


def main():
    programme, cas = sys.argv[1], sys.argv[2]
    BUS.request_name("org.kde.StatusNotifierWatcher")
    Surveillant(BUS, "/StatusNotifierWatcher")
    dossier = tempfile.mkdtemp(prefix="quillora-essai-conversion-")
    if cas == "signal":
        convertisseur = os.path.join(dossier, "convertisseur.sh")
        with open(convertisseur, "w") as f:
            f.write(CONVERTISSEUR_SANS_FIN.format(d=dossier))
        os.chmod(convertisseur, 0o755)
        prog = Programme(programme, env={"QUILLORA_ESSAI_CONVERTISSEUR": convertisseur})
    elif cas == "restes":
        prog = Programme(programme, reglages_notes_dans_documents, avant=poser_restes)
    elif cas in ("sortie_note", "reprise", "signal_import"):
        prog = Programme(programme, reglages_notes_dans_documents)
    elif cas == "dossiers_laisses":
        prog = Programme(programme, reglages_notes_dans_documents, avant=poser_dossiers_laisses)
    elif cas == "langue":
        prog = Programme(programme, None, env=SESSION_ALLEMANDE)
    else:
        prog = Programme(programme, None) if cas == "premier" else Programme(programme)
    try:
        if cas in ("dictee_brute", "dictee_redigee"):
            {"dictee_brute": cas_dictee_brute, "dictee_redigee": cas_dictee_redigee}[cas](prog, sys.argv[3])
        elif cas == "signal":
            cas_signal(prog, dossier)
        elif cas == "instance":
            cas_instance(prog)
        elif cas == "nom_sans_reponse":
            cas_nom_sans_reponse(prog)
        else:
            {"zone": cas_zone, "fenetres": cas_fenetres, "page": cas_page,
             "raccourcis": cas_raccourcis, "tenue": cas_tenue,
             "premier": cas_premier, "refus": cas_refus, "langue": cas_langue,
             "bande": cas_bande, "barre": cas_barre, "restes": cas_restes,
             "sortie_note": cas_sortie_note, "signal_import": cas_signal_import,
             "reprise": cas_reprise, "tuer_conversion": cas_tuer_conversion,
             "dossiers_laisses": cas_dossiers_laisses}[cas](prog)
    finally:
        prog.fin()
        shutil.rmtree(dossier, ignore_errors=True)
    print("ok", cas)


if __name__ == "__main__":
    main()
