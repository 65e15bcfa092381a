// The dictation history `historique.json`, the time-saved counter
// `compteur.json`, and the line end of the usage journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/resultat.h"

namespace noyau {

// One history entry.
struct Dictee {
  std::string quand;  // local time, "%Y-%m-%dT%H:%M:%S"
  std::string mode;   // "dicter", "brut", "retoucher" or "publication"
  std::string texte;

  bool operator==(const Dictee&) const = default;
};

// Newest first; never more than this after an addition.
inline constexpr std::size_t historique_maximum = 50;

// The history of `chemin`; empty on any failure (missing, unreadable, not
// UTF-8, invalid).
std::vector<Dictee> charger_historique(const std::filesystem::path& chemin);

// Compact JSON: [{"quand":…,"mode":…,"texte":…},…], no white space.
std::string historique_en_json(const std::vector<Dictee>& dictees);

// Puts `dictee` first and keeps the 50 newest. A text that is blank once
// trimmed is not recorded (the file is neither read nor written).
Resultat<void> ajouter_historique(const std::filesystem::path& chemin, const Dictee& dictee);

// Removes the entries whose `quand` is smaller (byte order) than `limite`, a
// local time in the same form. Writes the file only when something was
// removed; gives whether it did.
Resultat<bool> purger_historique(const std::filesystem::path& chemin, std::string_view limite);

// "%Y-%m-%dT%H:%M:%S" of an instant in local time: the form of `quand`.
std::string heure_locale(std::chrono::system_clock::time_point instant);

// The retention the purge applies for a stored `historique_jours`: 0 (keep
// everything), 1, 7, 30 and 90 as they are, any other value 30.
std::int64_t retention_jours(std::int64_t stockee);

// Removes the entries older than `jours` days (of 86,400 s) before
// `maintenant`, by `purger_historique` with that local time as the limit.
// `jours` 0 keeps everything and reads nothing, and so does a retention
// reaching back before 1970.
Resultat<bool> purger_par_retention(const std::filesystem::path& chemin, std::int64_t jours,
                                    std::chrono::system_clock::time_point maintenant);

// Time saved by dictating instead of typing, for one month.
struct Compteur {
  std::string mois;            // "YYYY-MM", see `mois_courant`
  std::uint64_t secondes = 0;  // saved during that month
  bool avis_demande = false;   // the opinion request was raised; never cleared

  bool operator==(const Compteur&) const = default;
};

// The counter of `chemin`; the default when the file does not exist.
Resultat<Compteur> charger_compteur(const std::filesystem::path& chemin);

// The counter after a dictation that saved `gagne` seconds in month `mois`
// (`mois_courant`): a counter of another month starts again from 0, keeping
// `avis_demande`; `avis_demande` is set when the month's total reaches one
// hour. The total stops at the largest value rather than wrapping.
Compteur ajouter_temps_gagne(Compteur compteur, std::string_view mois, std::uint64_t gagne);

// Seconds from which the opinion request is raised.
inline constexpr std::uint64_t seuil_avis_secondes = 3600;

// The file's text, two-space indentation.
std::string compteur_en_json(const Compteur& compteur);

// Writes `compteur_en_json` through `ecrire_fichier_prive`.
Resultat<void> enregistrer_compteur(const std::filesystem::path& chemin, const Compteur& compteur);

// The month key of an instant given in seconds since 1970-01-01T00:00:00 UTC
// (negative counts as 0), in UTC: "{:04}-{:02}".
std::string mois_de(std::int64_t secondes_unix);
// The month key of now.
std::string mois_courant();

// "0 min" for another month; "{m} min" under an hour; else "{h} h {mm}".
std::string temps_gagne_texte(const Compteur& compteur, std::string_view mois);

// `octets` followed by one line feed.
std::string avec_retour_ligne(std::string_view octets);

}  // namespace noyau
