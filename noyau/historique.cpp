/*
 * Keeps two JSON files: a list of dictations, newest first, and a monthly counter of seconds
 * gained. A change to the history loads the whole list, edits it in memory and rewrites the file
 * through `ecrire_fichier_prive`. Counter updates are pure: the caller loads, passes the value
 * through `ajouter_temps_gagne` and saves it. No lock is taken here, so callers must not let two
 * such load-and-save sequences on the same file overlap.
 */
#include "noyau/historique.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace noyau {

namespace {

using json::Champ;
using json::Valeur;

Dictee lire_dictee(const Valeur& v) {
  static const std::vector<Champ<Dictee>> champs = {
      {"quand", true, [](const Valeur& e, Dictee& d) { d.quand = json::lire_texte(e); }},
      {"mode", true, [](const Valeur& e, Dictee& d) { d.mode = json::lire_texte(e); }},
      {"texte", true, [](const Valeur& e, Dictee& d) { d.texte = json::lire_texte(e); }},
  };
  return json::lire_enregistrement(v, "struct Dictee", champs, 3);
}

Compteur lire_compteur_json(const Valeur& v) {
  static const std::vector<Champ<Compteur>> champs = {
      {"mois", false, [](const Valeur& e, Compteur& c) { c.mois = json::lire_texte(e); }},
      {"secondes", false, [](const Valeur& e, Compteur& c) { c.secondes = json::lire_u64(e); }},
      {"avis_demande", false, [](const Valeur& e, Compteur& c) { c.avis_demande = json::lire_booleen(e); }},
  };
  return json::lire_enregistrement(v, "struct Compteur", champs, 0);
}

}  // namespace

// A missing, unreadable or malformed file gives an empty list, so callers cannot tell these cases
// apart.
std::vector<Dictee> charger_historique(const std::filesystem::path& chemin) {
  auto contenu = lire_texte_utf8(chemin);
  if (!contenu || !contenu->has_value()) return {};
  auto lu = json::lire_document<std::vector<Dictee>>(**contenu, "a sequence of struct Dictee", [](const Valeur& v) {
    return json::lire_liste<Dictee>(v, lire_dictee);
  });
  if (!lu) return {};
  return std::move(*lu);
}

// The keys must stay those that `lire_dictee` looks up, or saved entries would no longer load.
std::string historique_en_json(const std::vector<Dictee>& dictees) {
  json::Ecrivain e(json::Ecrivain::Mise::compacte);
  e.debut_tableau();
  for (const Dictee& d : dictees)
    e.debut_objet().cle("quand").texte(d.quand).cle("mode").texte(d.mode).cle("texte").texte(d.texte).fin_objet();
  e.fin_tableau();
  return e.prendre();
}

// A dictation that trims to nothing counts as success and leaves the file untouched.
Resultat<void> ajouter_historique(const std::filesystem::path& chemin, const Dictee& dictee) {
  if (texte::rogner(dictee.texte).empty()) return {};
  std::vector<Dictee> dictees = charger_historique(chemin);
  dictees.insert(dictees.begin(), dictee);
  // The newest entry went in at the front, so the resize drops the oldest ones from the tail.
  if (dictees.size() > historique_maximum) dictees.resize(historique_maximum);
  return ecrire_fichier_prive(chemin, historique_en_json(dictees));
}

Resultat<bool> purger_historique(const std::filesystem::path& chemin, std::string_view limite) {
  std::vector<Dictee> dictees = charger_historique(chemin);
  const auto avant = dictees.size();
  // Text comparison follows time order because `heure_locale` writes fixed-width fields from year
  // down to second, zero-padded: "09" sorts before "10". An entry exactly at the limit stays.
  std::erase_if(dictees, [&](const Dictee& d) { return std::string_view(d.quand) < limite; });
  // Nothing removed means no rewrite; false tells the caller that the file did not change.
  if (dictees.size() == avant) return false;
  auto ecrit = ecrire_fichier_prive(chemin, historique_en_json(dictees));
  if (!ecrit) return Erreur{ecrit.message()};
  return true;
}

// Fractions of a second are dropped, and the text carries no zone offset.
std::string heure_locale(std::chrono::system_clock::time_point instant) {
  const std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_r(&t, &local);
  char tampon[64];
  std::strftime(tampon, sizeof tampon, "%Y-%m-%dT%H:%M:%S", &local);
  return tampon;
}

// Only the listed choices pass through; 45 or -1, for instance, becomes 30. Zero is kept, and
// `purger_par_retention` then removes nothing.
std::int64_t retention_jours(std::int64_t stockee) {
  for (std::int64_t offerte : {0, 1, 7, 30, 90})
    if (stockee == offerte) return stockee;
  return 30;
}

Resultat<bool> purger_par_retention(const std::filesystem::path& chemin, std::int64_t jours,
                                    std::chrono::system_clock::time_point maintenant) {
  if (jours <= 0) return false;
  // A retention reaching back before 1970 keeps everything: no entry can be
  // older, and the limit would overflow the clock's range.
  const auto ecoule = std::chrono::duration_cast<std::chrono::seconds>(maintenant.time_since_epoch()).count();
  // Dividing the elapsed time, rather than multiplying `jours`, keeps the check itself from
  // overflowing. Past it, 7 days becomes 604800 seconds.
  if (jours > ecoule / 86400) return false;
  return purger_historique(chemin, heure_locale(maintenant - std::chrono::seconds(jours * 86400)));
}

// Unlike the history, a read or parse failure is reported here; only a missing file gives a fresh
// counter.
Resultat<Compteur> charger_compteur(const std::filesystem::path& chemin) {
  auto contenu = lire_texte_utf8(chemin);
  if (!contenu) return Erreur{contenu.message()};
  if (!contenu->has_value()) return Compteur{};
  return json::lire_document<Compteur>(**contenu, "struct Compteur", lire_compteur_json);
}

Compteur ajouter_temps_gagne(Compteur c, std::string_view mois, std::uint64_t gagne) {
  // A new month restarts the seconds but keeps `avis_demande`.
  if (c.mois != mois) {
    c.mois = std::string(mois);
    c.secondes = 0;
  }
  const std::uint64_t avant = c.secondes;
  // The sum saturates at the largest 64-bit value; testing against the room left avoids computing
  // a sum that would wrap.
  c.secondes = gagne > std::numeric_limits<std::uint64_t>::max() - avant ? std::numeric_limits<std::uint64_t>::max()
                                                                         : avant + gagne;
  // Set only by the addition that crosses the threshold, from below it to it or beyond, and never
  // cleared here.
  if (!c.avis_demande && avant < seuil_avis_secondes && c.secondes >= seuil_avis_secondes) c.avis_demande = true;
  return c;
}

std::string compteur_en_json(const Compteur& c) {
  json::Ecrivain e(json::Ecrivain::Mise::indentee);
  e.debut_objet();
  e.cle("mois").texte(c.mois);
  e.cle("secondes").non_signe(c.secondes);
  e.cle("avis_demande").booleen(c.avis_demande);
  e.fin_objet();
  return e.prendre();
}

Resultat<void> enregistrer_compteur(const std::filesystem::path& chemin, const Compteur& compteur) {
  return ecrire_fichier_prive(chemin, compteur_en_json(compteur));
}

// The month is counted in UTC. Negative input is clamped to zero and gives "1970-01"; 2678400
// seconds, 31 full days, gives "1970-02".
std::string mois_de(std::int64_t secondes_unix) {
  using namespace std::chrono;
  if (secondes_unix < 0) secondes_unix = 0;
  const sys_days jour{days{secondes_unix / 86400}};
  const year_month_day date{jour};
  char tampon[32];
  std::snprintf(tampon, sizeof tampon, "%04d-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
  return tampon;
}

std::string mois_courant() {
  using namespace std::chrono;
  return mois_de(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// A counter from another month reads as zero. Seconds are cut, not rounded: 3599 gives "59 min"
// and 3900 gives "1 h 05".
std::string temps_gagne_texte(const Compteur& compteur, std::string_view mois) {
  if (compteur.mois != mois) return "0 min";
  const std::uint64_t s = compteur.secondes;
  const std::uint64_t h = s / 3600, m = (s % 3600) / 60;
  if (s < 3600) return std::to_string(m) + " min";
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02u", static_cast<unsigned>(m));
  return std::to_string(h) + " h " + minutes;
}

std::string avec_retour_ligne(std::string_view octets) {
  std::string r(octets);
  r += '\n';
  return r;
}

}  // namespace noyau
