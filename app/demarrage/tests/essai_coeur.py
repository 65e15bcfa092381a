#!/usr/bin/python3
"""The command table through the real bridge of the running test build, and
the exit: the settings page calls a profile command, refusals of a name that
is no command and of a call without the invoke key, then "quitter" from the
tray menu ends the process with status 0 and kills a reading-aloud child.

Usage: essai_coeur.py <merlodin_test>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import essai_bureau as eb  # noqa: E402

APPEL = ("try { return {ok: await window.__QUILLORA__.invoke(%s, %s)}; }"
         " catch (e) { return {erreur: e}; }")


def existe(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie still answers; its parent is gone once it is reaped by init.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def cas_commandes(prog):
    eb.verifier(eb.fenetres_visibles() == [], "une fenêtre est visible au démarrage")
    eb.attendre(lambda: prog.evaluer("reglages", "return typeof window.__QUILLORA__;") == '"object"',
                quoi="pont de la page")
    r = json.loads(prog.evaluer("reglages", APPEL % ("'lister_profils'", "{}")))
    eb.verifier(r == {"ok": {"actif": 0, "libelles": ["Moi"]}}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'ajouter_profil'", "{libelle: ' Pro ', copier: false}")))
    eb.verifier(r == {"ok": {"actif": 1, "libelles": ["Moi", "Pro"]}}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'supprimer_profil'", "{index: 5}")))
    eb.verifier(r == {"erreur": "ce profil n'existe pas"}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'Lister_profils'", "{}")))
    eb.verifier("introuvable" in r.get("erreur", ""), repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'choisir_profil'", "{index: -1}")))
    eb.verifier(r.get("erreur", "").startswith("arguments invalides"), repr(r))
    # The history and notes commands have their bodies in the running program.
    r = json.loads(prog.evaluer("reglages", APPEL % ("'historique_lister'", "{}")))
    eb.verifier(r == {"ok": []}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'note_supprimer'", "{id: '../fr.quillora'}")))
    eb.verifier(r == {"erreur": "note introuvable"}, repr(r))
    r = prog.evaluer("reglages", "return await window.webkit.messageHandlers.quillora.postMessage("
                     "JSON.stringify({nom: 'lister_profils', args: {}}));")
    eb.verifier("clé d'invocation absente" in r, r)
    with open(os.path.join(prog.donnees, "fr.quillora", "profils.json")) as f:
        eb.verifier(json.load(f)["actif"] == 1, "profils.json")
    # Account and webhook commands, joined at start-up: no key in the keyring,
    # so no relay call is made.
    r = json.loads(prog.evaluer("reglages", APPEL % ("'compte_etat'", "{}")))
    eb.verifier(r == {"ok": {"cle": False, "compte": None, "erreur": None}}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'changer_webhook'",
                                                     "{adresse: 'http://exemple.org/h', dictees: true}")))
    eb.verifier(r == {"erreur": "adresse du webhook refusée : il faut une adresse https://"}, repr(r))
    r = json.loads(prog.evaluer("reglages", APPEL % ("'webhook_etat'", "{relire: false}")))
    eb.verifier(r == {"ok": {"equipe": False, "etat": ""}}, repr(r))

    enfant = int(prog.crochet.LancerLecture())
    eb.verifier(enfant > 0 and existe(enfant), "lecture non lancée")
    eb.quitter_par_le_menu()
    statut = prog.p.wait(60)
    eb.verifier(statut == 0, "statut de sortie %r" % statut)
    eb.verifier(not existe(enfant), "la lecture a survécu à la sortie")


def main():
    eb.BUS.request_name("org.kde.StatusNotifierWatcher")
    eb.Surveillant(eb.BUS, "/StatusNotifierWatcher")
    prog = eb.Programme(sys.argv[1])
    try:
        cas_commandes(prog)
    finally:
        prog.fin()
    print("ok commandes")


if __name__ == "__main__":
    main()
