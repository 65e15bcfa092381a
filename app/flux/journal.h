// What a dictation leaves behind: the history file and its purge, the
// time-saved counter, and the usage journal `journal.jsonl`. All run on the
// calling thread and never fail their caller: a file that cannot be read or
// written loses that one update, silently.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/besoin.h"
#include "app/coeur/fichier_reglages.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "plateforme/horloge.h"

namespace app {

// What these services need of the running application; each but the folder
// a need that stops the program with its name when nobody gave it.
struct Suivi {
  std::filesystem::path dossier;  // the application data folder
  ObjetBureau<plateforme::Horloge> horloge{"suivi.horloge"};
  // The settings of that data folder (the history's retention).
  ObjetBureau<FichierReglages> reglages{"suivi.reglages"};
  // Sends an event with a null payload to every window; false when it could
  // not be sent.
  Besoin<bool(std::string_view evenement)> emettre{"suivi.emettre"};
  // The saved time passed one hour for the first time: raise the feedback
  // flag of the application state, then open the settings window.
  Besoin<void()> lever_avis{"suivi.lever_avis"};
  Besoin<void()> ouvrir_reglages{"suivi.ouvrir_reglages"};
};

class Application;

// The application's: its data folder, clock and windows; none without a
// data folder.
std::optional<Suivi> suivi_de(Application& app);

std::filesystem::path chemin_historique(const Suivi& suivi);

// Adds a dictation to the history, purges it and tells the windows.
void garder_dictee(const Suivi& suivi, const noyau::Dictee& dictee);

// Drops the history entries older than the retention of the settings
// (`historique_jours`; 30 days when the settings cannot be read).
void purger_historique(const Suivi& suivi);

// "notes-changees": the settings page redraws its notes and history lists.
bool annoncer_notes_changees(const Suivi& suivi);

// Adds the typing time a dictation of `texte` saved (40 words a minute, less
// the `duree_s` seconds spent recording it) to this month's counter, and asks
// once for the user's opinion when the month first reaches one hour.
void compter_temps_gagne(const Suivi& suivi, std::string_view texte, float duree_s);

// The number of words of `texte`: runs of characters that are not Unicode
// white space.
std::size_t nombre_mots(std::string_view texte);

// Appends one line to the usage journal. An object keeps only the keys the
// journal knows (never a dictated, read or pasted text), sorted; an entry
// holding "erreur" becomes {"erreur_survenue":true}. Past 1,000,000 bytes the
// file is cut back to its newest whole lines within 500,000 bytes. A line an
// earlier append left cut (a full disk) is ended before the new one and
// dropped at the next cut.
void journaliser(const Suivi& suivi, const noyau::json::Valeur& entree);

// The line `journaliser` writes for `entree`, without its line feed.
std::string ligne_journal(const noyau::json::Valeur& entree);

// A duration held in 32 bits as a journal number (widened to 64 bits, so
// 10.4 is written 10.399999618530273); null when not finite.
noyau::json::Valeur nombre_journal(float x);

}  // namespace app
