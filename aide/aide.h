// aide-merlodin: the desktop helper. One sub-command per run, one reply line
// on standard output (none for a successful `dire`), exit status 0 (done),
// 1 (an error reply) or 2 (no recognisable sub-command).
//
// The program's rules live here and reach the desktop only through the
// interfaces of `plateforme/`, so that tests run them on doubles.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "aide/reponse.h"
#include "plateforme/accessibilite.h"
#include "plateforme/clavier.h"
#include "plateforme/export_audio.h"
#include "plateforme/fenetres.h"
#include "plateforme/horloge.h"
#include "plateforme/permission_micro.h"
#include "plateforme/synthese.h"

namespace aide {

inline constexpr std::size_t LIMITE_NOEUDS = 6000;
inline constexpr int LIMITE_PROFONDEUR = 80;
inline constexpr std::size_t LIMITE_TEXTE = 4000;
inline constexpr std::size_t LIMITE_SELECTION = 20000;
// The most of a field's value read on each side of one place the reply
// keeps (its start, its end, each side of the cursor), in characters of the
// value. A place that what was read there does not decide (a run of blanks,
// of combining marks or of embedded objects) is answered from those
// characters, as if they were the whole value.
inline constexpr std::int64_t LECTURE_MAX_COTE = 32 * static_cast<std::int64_t>(LIMITE_TEXTE);

inline constexpr const char* USAGE =
    "usage: aide-merlodin droits [--demander] | demander-micro | lire [--bundle id] | coller "
    "[--bundle id] | selection | copier | entree | dire [--vitesse x]";

// What a run may touch. Each member is used by the sub-commands that need it;
// a null platform piece behaves as an absent desktop service.
struct Services {
  plateforme::Accessibilite* accessibilite = nullptr;
  plateforme::Fenetres* fenetres = nullptr;
  plateforme::Clavier* clavier = nullptr;
  plateforme::PermissionMicro* micro = nullptr;
  plateforme::Synthese* synthese = nullptr;
  plateforme::ExportAudio* export_audio = nullptr;
  std::function<std::optional<std::string>(std::string_view)> langue;
  plateforme::Horloge* horloge = nullptr;

  std::istream* entree = nullptr;
  std::ostream* sortie = nullptr;
  std::ostream* erreurs = nullptr;

  // Overall deadline of a window reading: past it, the walk answers what it
  // has gathered.
  std::chrono::milliseconds delai_lecture{3000};
  // How long speech or an export may go without progress before the run
  // gives up.
  std::chrono::milliseconds delai_parole{60000};
  std::chrono::milliseconds delai_export{30000};
  // Ends the process at once with this status. The real program exits; a
  // test records it. Called from a watchdog thread while the main thread is
  // stuck in a platform call.
  std::function<void(int)> abandonner;
};

// Runs one command line (`args[0]` the program path) and returns the exit
// status.
int executer(const std::vector<std::string>& args, Services& s);

// --- pieces the sub-commands share -----------------------------------------------

// The error reply's way out: caught by `executer`, which writes {"erreur":code}
// and returns 1.
struct Echec {
  std::string code;
};

// A run given up by a watchdog that has already answered: `executer`
// returns the status and writes nothing more.
struct DejaRepondu {
  int statut;
};

void repondre(Services& s, const Objet& reponse);

// The value following the first occurrence of `option`, none when absent or
// last.
std::optional<std::string> valeur_option(const std::vector<std::string>& args, std::string_view option);

// Keys may be sent: accessibility granted, or else synthetic events allowed.
bool peut_envoyer_des_touches(Services& s);

// An attribute as text: trimmed, none when empty, cut to LIMITE_TEXTE characters.
std::optional<std::string> texte(plateforme::ElementAcc& e, plateforme::ElementAcc::Attribut a);

// The element's value as `texte` gives an attribute, read by pieces: only
// its first characters are asked for.
std::optional<std::string> debut_valeur(plateforme::ElementAcc& e);

// --- sub-commands ----------------------------------------------------------------

// `champ_seul` (--champ): the window and its focused field only, without
// the walk of the window's texts (no "textes", no nodes walked); what a
// check of a paste needs. The application's own option: the usage line,
// which callers compare as it stands, does not list it.
void lire(Services& s, const std::optional<std::string>& bundle, bool champ_seul = false);
void coller(Services& s, const std::optional<std::string>& bundle);
void copier(Services& s);
void entree(Services& s);
void selection(Services& s);
// Returns the exit status (1 when the speech made no progress for too long).
int dire(Services& s, float vitesse);
void incruster(Services& s, const std::string& audio, const std::string& paroles, const std::string& titre,
               const std::string& sortie);

// --- reading aloud -------------------------------------------------------------------

// The speaking rate for speed factor `v`, between the engine's default `d`
// and maximum `m`.
float debit_pour(float v, float d, float m);
// The voice for a language code among `catalogue`; none when the catalogue
// has no voice for it.
std::optional<plateforme::Voix> voix_pour(const std::vector<plateforme::Voix>& catalogue, const std::string& code);
// `--vitesse` as written: a whole strtof number in the C locale, else 1.
float vitesse_depuis(const std::optional<std::string>& texte);

// --- cursor context ------------------------------------------------------------------

// The text before and after the selected range, each cut to LIMITE_TEXTE
// characters (the last ones before, the first ones after), from the
// untrimmed value; a range ending inside a character moves to its start.
struct Contexte {
  std::string avant;
  std::string apres;
};

// What the reply keeps of a focused field's value, read by pieces: `valeur`
// as `debut_valeur`, `valeur_fin` (the trimmed value's last LIMITE_TEXTE
// characters, when it has more) and the cursor context. The characters
// standing for embedded objects (U+FFFC) are left out; positions count
// them, as the application does. Nothing is present when the element has
// no value; no cursor context without a selected range.
struct ValeurChamp {
  std::optional<std::string> valeur;
  std::optional<std::string> valeur_fin;
  std::optional<Contexte> curseur;
};
ValeurChamp valeur_champ(plateforme::ElementAcc& e);

}  // namespace aide
