// The application's side of the helper program `aide-merlodin`: one child
// process per request, one sub-command as its only argument, standard input
// empty, its standard output read as one JSON reply.
//
// Every call is bounded (`LIMITE_AIDE`): a helper stuck past it is killed
// with what it started, and the call reads as a helper ended by a signal (a
// reading fault, a refused key, no selection, the values of a missing reply),
// so that a frozen accessibility bus never freezes a dictation.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "noyau/lecture.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/processus.h"

namespace moteurs {

inline constexpr std::chrono::milliseconds LIMITE_AIDE{15000};

// The helper's path: beside our own executable, or the bare name (looked up
// on the search path) when our executable's path cannot be had.
std::string chemin_aide();

struct Droits {
  bool accessibilite = false;
  std::optional<bool> touches;       // absent when the reply did not say
  std::string micro = "a-demander";  // as the helper words it
  bool operator==(const Droits&) const = default;
};

// How a helper run ended. `statut` is none when a signal ended it (killed at
// the bound included); the output of a helper killed at the bound is dropped.
struct FinAide {
  std::optional<int> statut;
  std::string sortie;
};

// What the calls use besides the helper: the bound, and for the selection's
// fall-back the clipboard and the clock its polling sleeps on.
struct OptionsAide {
  std::chrono::milliseconds limite = LIMITE_AIDE;
  plateforme::AccesPressePapiers* presse_papiers = &plateforme::presse_papiers_x11();
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();
};

// Runs the helper with `sous_commande`; the failure is the system's reason it
// could not be started.
noyau::Resultat<FinAide> lancer_aide(const std::string& chemin, const std::string& sous_commande,
                                     std::chrono::milliseconds limite = LIMITE_AIDE);

// "droits": never fails; anything unusable reads as missing keys.
Droits lire_droits(const std::string& chemin, const OptionsAide& options = {});

// "lire": the reading of the window in front, or "aide introuvable ({v1}) :
// {e}", "lecture de la fenêtre illisible : {e}", "lecture de la fenêtre : {e}".
noyau::Resultat<noyau::LectureBrute> lire_fenetre(const std::string& chemin, const OptionsAide& options = {});

// "lire --champ": the same reading without the walk of the window's texts
// (its `textes` empty), for checking a paste; the same failures.
noyau::Resultat<noyau::LectureBrute> lire_champ(const std::string& chemin, const OptionsAide& options = {});

// The text selected in front ("selection", else a copy through the clipboard
// with "copier", the clipboard's text put back marked concealed); none when
// nothing that is not blank is selected.
std::optional<std::string> lire_selection(const std::string& chemin, const OptionsAide& options = {});

// "entree": one press of Return; "aide introuvable ({v1}) : {e}" or
// "touche Entrée refusée".
noyau::Resultat<void> appuyer_entree(const std::string& chemin, const OptionsAide& options = {});

// "incruster": a note's sound `wav` with its lyrics `lrc` written in as the
// M4A file `m4a` titled `titre`; true when the helper made it (status 0).
// Unbounded: the export takes as long as the note is long.
bool incruster(const std::string& chemin, const std::filesystem::path& wav, const std::filesystem::path& lrc,
               const std::string& titre, const std::filesystem::path& m4a);

// "dire --vitesse {vitesse}": a reading aloud of `texte`, given on the
// helper's input, as the child the caller waits for or ends.
noyau::Resultat<plateforme::Enfant> dire(const std::string& chemin, const std::string& vitesse,
                                         const std::string& texte);

// The readers of the helper's standard output behind the calls above:
// "droits" (anything unusable reads as missing keys), "lire" (the reading or
// its two messages without the helper's path) and "selection" (a text that
// is not blank, or none).
Droits droits_de_la_reponse(const std::string& sortie);
noyau::Resultat<noyau::LectureBrute> lecture_de_la_reponse(const std::string& sortie);
std::optional<std::string> selection_de_la_reponse(const std::string& sortie);

}  // namespace moteurs
