#!/usr/bin/python3
"""Stop key to text verified in a real GTK field, stage by stage, for a press
and for a hold of the shortcut.

Run inside the desktop session, on a benchmark build (the timing marks exist
only in the measuring programs of a build configured with QUILLORA_BENCH=ON:
marques/merlodin_marques and the helper beside it), in Release:

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_SANITIZE=OFF -DQUILLORA_BENCH=ON
    cmake --build build-bench -j4 --target merlodin_marques fenetre_essai
    scripts/session-bureau.sh /usr/bin/python3 bench/dictee_bureau.py build-bench [runs]

Each run is two raw dictations of the desktop tests' WAV (0.5 s of silence,
2 s of tone) played into the virtual microphone: one by presses
(Control+Alt+B pressed and released through XTest to start, again to stop),
one by a hold (the keys held down through XTest while the WAV plays, the
stop at their release; the key grab hides the field from the start's
reading of the window, so the program reads it again from the release on).
Each has the constructed model of the tests transcribing it, the helper
pasting into the fixture window's single-line entry, which the program then
reads back over the accessibility bus. The program and its helper write
timing marks (QUILLORA_MARQUES) on the monotonic clock this script reads
too; the fixture's entry is watched for the pasted text. Prints each run's
stages, then their medians for the press and the hold side by side, with the
load average before each run.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "demarrage", "tests"))
import essai_bureau as eb  # noqa: E402

# (label, from mark, to mark); "touche" is the script's own stop key (its
# press, or the release of a hold), "raccourci" the program's receipt of it,
# "champ" the moment the fixture's entry held the text.
ETAPES = [
    ("touche → raccourci reçu", "touche", "raccourci"),
    ("raccourci → action d'arrêt", "raccourci", "arret"),
    ("arrêt → fin de capture", "arret", "capture:fin"),
    ("fin de capture → début transcription", "capture:fin", "tache:transcription_debut"),
    ("transcription", "tache:transcription_debut", "tache:transcription_fin"),
    ("relecture du champ caché", "lecture:champ_debut", "lecture:champ_fin"),
    ("  dont lancement", "lecture:champ_debut", "champ/aide:lire:debut"),
    ("  dont services", "champ/aide:lire:debut", "champ/aide:lire:pret"),
    ("  dont lecture AT-SPI", "champ/aide:lire:pret", "champ/aide:lire:fin"),
    ("  dont fin du processus", "champ/aide:lire:fin", "lecture:champ_fin"),
    ("attente lecture d'écran", "tache:transcription_fin", "tache:lecture_ecran"),
    ("règles du texte (brut)", "tache:lecture_ecran", "tache:regles"),
    ("presse-papiers", "tache:regles", "collage:presse_papiers"),
    ("attente avant coller (fixe)", "collage:presse_papiers", "collage:aide_lancee"),
    ("aide : lancement du processus", "collage:aide_lancee", "aide:coller:debut"),
    ("aide : services (AT-SPI, X11)", "aide:coller:debut", "aide:coller:pret"),
    ("aide : fenêtres, modificateurs", "aide:coller:pret", "aide:coller:touches"),
    ("aide : touches (fixe)", "aide:coller:touches", "aide:coller:touches_fin"),
    ("aide : fin du processus", "aide:coller:touches_fin", "collage:aide_finie"),
    ("attente avant relire (fixe)", "collage:aide_finie", "collage:relecture_debut"),
    ("relecture : lancement", "collage:relecture_debut", "aide:lire:debut"),
    ("relecture : services", "aide:lire:debut", "aide:lire:pret"),
    ("relecture : lecture AT-SPI", "aide:lire:pret", "aide:lire:fin"),
    ("relecture : fin du processus", "aide:lire:fin", "collage:relecture_fin"),
    ("vérification", "collage:relecture_fin", "collage:verifie"),
    ("historique", "tache:collage_fin", "tache:historique"),
]
# The start's own reading of the window, walk included, for comparison.
LECTURE_DEBUT = [
    ("lecture au début : services", "debut/aide:lire:debut", "debut/aide:lire:pret"),
    ("lecture au début : AT-SPI et parcours", "debut/aide:lire:pret", "debut/aide:lire:fin"),
]
TOTAUX = [
    ("touche → presse-papiers", "touche", "collage:presse_papiers"),
    ("touche → texte dans le champ", "touche", "champ"),
    ("touche → collage vérifié", "touche", "collage:verifie"),
    ("presse-papiers → vérifié", "collage:presse_papiers", "collage:verifie"),
]
# The fixed waits of the paste: 120 ms before the keys, 30 + 120 ms of the
# key press, 700 ms before the reading.
FIXES_MS = 120 + 150 + 700


def lire_marques(chemin):
    """The marks of one dictation: the last occurrence of each name, the
    first one as "debut/<name>" (the start's screen reading runs `aide lire`
    too, with the walk of the window's texts), and the helper's marks of the
    hidden field's reading, between the program's marks around it, as
    "champ/<name>"."""
    marques = {}
    lues = []
    if not os.path.exists(chemin):
        return marques
    with open(chemin) as f:
        for ligne in f:
            nom, _, ns = ligne.strip().rpartition(" ")
            if nom:
                lues.append((nom, int(ns)))
                marques.setdefault("debut/" + nom, int(ns))
                marques[nom] = int(ns)
    if "lecture:champ_debut" in marques and "lecture:champ_fin" in marques:
        for nom, ns in lues:
            if nom.startswith("aide:") and marques["lecture:champ_debut"] <= ns <= marques["lecture:champ_fin"]:
                marques["champ/" + nom] = ns
    return marques


def une_dictee(prog, fenetre_essai, marques, numero, tenue):
    journal = os.path.join(prog.donnees, "fenetre-%d.log" % numero)
    fenetre = subprocess.Popen([fenetre_essai, "--classe", "EssaiDictee", "--titre", "Essai dictee",
                                "--journal", journal, "--focus", "ligne"])
    champ = {}
    fini = threading.Event()

    def guetter():
        # The entry's changes, seen within a millisecond or two.
        vu = 0
        while not fini.is_set():
            try:
                with open(journal) as f:
                    lignes = f.read().splitlines()
            except FileNotFoundError:
                lignes = []
            for l in lignes[vu:]:
                if l.startswith("LIGNE ") and "bon" in l.lower() and "champ" not in champ:
                    champ["champ"] = time.monotonic_ns()
            vu = len(lignes)
            time.sleep(0.001)

    try:
        eb.attendre(lambda: os.path.exists(journal) and "PRET" in open(journal).read(), quoi="fenêtre d'essai")
        wav = os.path.join(prog.donnees, "parole.wav")
        if not os.path.exists(wav):
            eb.wav_de_parole(wav)

        def sons():
            return [str(e)[4:] for e in prog.crochet.Evenements() if str(e).startswith("son:")]
        avant = len(sons())
        charge = open("/proc/loadavg").read().split()[0]
        if os.path.exists(marques):
            os.truncate(marques, 0)
        subprocess.run(["xdotool", "keydown" if tenue else "key", "ctrl+alt+b"], check=True)
        eb.attendre(lambda: sons()[avant:avant + 1] == ["Tink"], quoi="son du début")
        subprocess.run(["paplay", "--device=micsink", wav], check=True, timeout=60)
        guet = threading.Thread(target=guetter)
        guet.start()
        debut = time.monotonic_ns()
        subprocess.run(["xdotool", "keyup" if tenue else "key", "ctrl+alt+b"], check=True)
        eb.attendre(lambda: len(sons()) >= avant + 3, limite=120, quoi="son de fin")
        eb.attendre(lambda: "champ" in champ, limite=10, quoi="texte dans le champ")
        fini.set()
        guet.join()
        m = lire_marques(marques)
        m["touche"] = debut
        raccourci = "raccourci:relache:1" if tenue else "raccourci:appui:1"
        if raccourci in m:
            m["raccourci"] = m[raccourci]
        m.update(champ)
        return m, charge, sons()[avant:]
    finally:
        fini.set()
        fenetre.terminate()
        fenetre.wait(10)


def ecart(m, a, b):
    if a not in m or b not in m:
        return None
    return (m[b] - m[a]) / 1e6


def main():
    construction = sys.argv[1]
    tours = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(os.path.join(construction, "CMakeCache.txt")) as f:
        if "QUILLORA_BENCH:BOOL=ON" not in f.read().split("\n"):
            sys.exit("%s is not a benchmark build (QUILLORA_BENCH=ON): its programs write no timing marks"
                     % construction)
    programme = os.path.join(construction, "marques", "merlodin_marques")
    fenetre_essai = os.path.join(construction, "aide", "fenetre_essai")
    dossier_marques = tempfile.mkdtemp(prefix="quillora-marques-")
    marques = os.path.join(dossier_marques, "marques.txt")
    os.environ["QUILLORA_MARQUES"] = marques
    eb.BUS.request_name("org.kde.StatusNotifierWatcher")
    eb.Surveillant(eb.BUS, "/StatusNotifierWatcher")
    # Screen reading on, as a user with the accessibility bus enabled has it.
    prog = eb.Programme(programme, '{"onboarding_termine": true}')
    resultats = []
    try:
        pret, erreur = eb.attendre(lambda: (lambda r: r if r[0] or r[1] else None)(
            tuple(prog.crochet.EtatModele())), limite=120, quoi="modèle chargé")
        eb.verifier(pret, "modèle : " + str(erreur))
        prog.crochet.BrancherFlux()
        # One press first, not counted: the first helper start, caches.
        for i in range(2 * tours + 1):
            tenue = i > 0 and i % 2 == 0
            m, charge, sons = une_dictee(prog, fenetre_essai, marques, i, tenue)
            eb.verifier("collage:verifie" in m or "collage:non_verifie" in m,
                        "aucune marque du collage : %s" % sorted(m))
            if i == 0:
                continue
            resultats.append((m, charge, tenue))
            print("tour %d, %s (charge %s, sons %s) :" % ((i + 1) // 2, "tenue" if tenue else "appui", charge, sons))
            for nom, a, b in ETAPES + LECTURE_DEBUT + TOTAUX:
                e = ecart(m, a, b)
                print("  %-40s %s" % (nom, "—" if e is None else "%8.1f ms" % e))
        with open(os.path.join(prog.donnees, "fr.quillora", "journal.jsonl")) as f:
            dernieres = [json.loads(l) for l in f.read().splitlines()[-2 * tours:]]
        verifies = sum(1 for l in dernieres if l.get("collage_verifie"))
    finally:
        prog.fin()
    charges = [float(c) for _, c, _ in resultats]
    print("\nmédianes de %d tours, charge moyenne %.1f à %.1f (1 min), collages vérifiés %d/%d :"
          % (tours, min(charges), max(charges), verifies, 2 * tours))
    print("  %-40s %28s %28s" % ("", "appui", "tenue"))

    def mediane(nom, valeurs):
        valeurs = [e for e in valeurs if e is not None]
        if not valeurs:
            return "—"
        return "%8.1f ms (%.1f à %.1f)" % (statistics.median(valeurs), min(valeurs), max(valeurs))

    for nom, a, b in ETAPES + LECTURE_DEBUT + TOTAUX:
        colonnes = [mediane(nom, (ecart(m, a, b) for m, _, t in resultats if t == tenue)) for tenue in (False, True)]
        print("  %-40s %28s %28s" % (nom, colonnes[0], colonnes[1]))
    colonnes = []
    for tenue in (False, True):
        fixe = [ecart(m, "collage:presse_papiers", "collage:verifie") for m, _, t in resultats if t == tenue]
        colonnes.append(mediane("", (e - FIXES_MS for e in fixe if e is not None)))
    print("  %-40s %28s %28s" % ("presse-papiers → vérifié, hors attentes fixes", colonnes[0], colonnes[1]))
    os.remove(marques) if os.path.exists(marques) else None
    os.rmdir(dossier_marques)


if __name__ == "__main__":
    main()
