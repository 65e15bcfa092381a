/*
 * Records what a finished dictation leaves in the data folder: the history, the time-saved counter
 * and a journal of one JSON object per line. `suivi_de` gathers the folder, clock, settings and
 * callbacks into a `Suivi`, which the recording functions take instead of the application itself.
 * A journal entry is filtered by key, written compactly, appended, and the journal is then cut
 * back to its newest lines once it has grown too large. Write failures are dropped silently, so a
 * full disk or a missing right does not interrupt the caller.
 */
#include "app/flux/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/coeur/application.h"
#include "app/coeur/fichier_reglages.h"
#include "noyau/fichiers.h"
#include "noyau/historique.h"
#include "noyau/texte.h"

namespace app {

namespace {

using noyau::json::Valeur;

// The gap between the two sizes spaces out the rewrites: a journal cut to 500,000 bytes takes in
// about as much again before the next cut, instead of being rewritten at each new line.
constexpr std::uintmax_t taille_avant_coupe = 1'000'000;
constexpr std::size_t taille_apres_coupe = 500'000;

// Sizes, durations and flags only: no key here may carry a text the user
// dictated, read or pasted.
constexpr std::array<std::string_view, 20> cles_journal = {
    "mode",
    "langue",
    "caracteres",
    "contexte_caracteres",
    "fournisseur",
    "duree_dictee_s",
    "duree_appui_s",
    "transcription_s",
    "redaction_s",
    "jetons_entree",
    "jetons_sortie",
    "collage_verifie",
    "app_reactivee",
    "touches_tenues",
    "saisie_securisee",
    "champ_role_apres",
    "champ_car_avant",
    "champ_car_apres",
    "erreur_lecture",
    "erreur_survenue",
};

bool cle_connue(std::string_view cle) {
  return std::find(cles_journal.begin(), cles_journal.end(), cle) != cles_journal.end();
}

// Calls itself for the elements of arrays and objects, so nested values come out in the order they
// are stored.
void ecrire(noyau::json::Ecrivain& e, const Valeur& v) {
  switch (v.sorte) {
    case Valeur::Sorte::nul: e.nul(); break;
    case Valeur::Sorte::booleen: e.booleen(v.booleen); break;
    case Valeur::Sorte::entier: e.entier(v.entier); break;
    case Valeur::Sorte::non_signe: e.non_signe(v.non_signe); break;
    case Valeur::Sorte::flottant: e.f64(v.flottant); break;
    case Valeur::Sorte::texte: e.texte(v.texte); break;
    case Valeur::Sorte::tableau:
      e.debut_tableau();
      for (const Valeur& x : v.elements) ecrire(e, x);
      e.fin_tableau();
      break;
    case Valeur::Sorte::objet:
      e.debut_objet();
      for (const auto& [cle, x] : v.membres) {
        e.cle(cle);
        ecrire(e, x);
      }
      e.fin_objet();
      break;
  }
}

// Keeps the members whose key is in `cles_journal` and reduces an error to a flag. For example,
// `mode` and `erreur` with a message come out as `erreur_survenue` set to true, then `mode`. A
// value that is not an object is returned unchanged.
Valeur filtrer(const Valeur& entree) {
  if (entree.sorte != Valeur::Sorte::objet) return entree;
  Valeur r;
  r.sorte = Valeur::Sorte::objet;
  bool erreur = false;
  for (const auto& [cle, v] : entree.membres) {
    // Must come before the key test: `erreur` is not a known key, so the next line would skip it
    // unseen. Its presence alone counts, whatever its value.
    if (cle == "erreur") erreur = true;
    if (!cle_connue(cle)) continue;
    // Passes as null or a boolean; in any other form it could carry a message's text into the
    // journal.
    if (cle == "erreur_lecture" && v.sorte != Valeur::Sorte::nul && v.sorte != Valeur::Sorte::booleen) continue;
    r.membres.emplace_back(cle, v);
  }
  if (erreur) {
    // A flag the caller set itself is replaced rather than doubled.
    std::erase_if(r.membres, [](const auto& m) { return m.first == "erreur_survenue"; });
    Valeur vrai;
    vrai.sorte = Valeur::Sorte::booleen;
    vrai.booleen = true;
    r.membres.emplace_back("erreur_survenue", vrai);
  }
  std::stable_sort(r.membres.begin(), r.membres.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return r;
}

// The newest whole lines that fit in `taille_apres_coupe` bytes (each counted
// with its line feed); the newest line always stays.
std::string lignes_recentes(std::string_view texte) {
  std::vector<std::string_view> lignes;
  while (!texte.empty()) {
    const std::size_t fin = texte.find('\n');
    std::string_view ligne = texte.substr(0, fin);
    // Line feeds are put back as the lines are joined, so a carriage return kept here would
    // survive in the rewritten journal.
    if (fin != std::string_view::npos && ligne.ends_with('\r')) ligne.remove_suffix(1);
    lignes.push_back(ligne);
    texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
  }
  // Walks back from the end; `premiere` finishes as the index of the oldest line kept.
  std::size_t total = 0, premiere = lignes.size();
  while (premiere > 0) {
    const std::size_t taille = lignes[premiere - 1].size() + 1;
    // The first test keeps the newest line even when it alone passes the limit. With lines of
    // 299,999 then 199,999 bytes, newest first, the total is exactly 500,000 and both stay; even
    // an empty older line would cost one byte more and stop the walk.
    if (premiere != lignes.size() && total + taille > taille_apres_coupe) break;
    total += taille;
    --premiere;
  }
  std::string r;
  r.reserve(total);
  for (std::size_t i = premiere; i < lignes.size(); ++i) {
    r += lignes[i];
    r += '\n';
  }
  return r;
}

std::string mois_de(const plateforme::Horloge& horloge) {
  using namespace std::chrono;
  return noyau::mois_de(duration_cast<seconds>(horloge.date().time_since_epoch()).count());
}

}  // namespace

// Gives nothing when there is no data folder. The result points into `app` and its callbacks
// capture it by reference, so it must not outlive the application.
std::optional<Suivi> suivi_de(Application& app) {
  auto dossier = app.dossier_donnees();
  if (!dossier) return std::nullopt;
  Suivi s;
  s.dossier = std::move(*dossier);
  s.horloge = &app.horloge();
  s.reglages = &app.reglages;
  s.emettre = [&app](std::string_view evenement) {
    app.emettre_evenement(std::string(evenement), "null");
    return true;
  };
  s.lever_avis = [&app] { app.etat.montrer_avis.store(true); };
  s.ouvrir_reglages = [&app] { app.ouvrir_reglages(); };
  return s;
}

std::filesystem::path chemin_historique(const Suivi& suivi) { return suivi.dossier / "historique.json"; }

// The announcement comes last, so whoever rereads the history on hearing it finds it already
// purged. Both later steps run even if the addition failed.
void garder_dictee(const Suivi& suivi, const noyau::Dictee& dictee) {
  (void)noyau::ajouter_historique(chemin_historique(suivi), dictee);
  purger_historique(suivi);
  (void)annoncer_notes_changees(suivi);
}

// The retention is read from the current settings at each call, so a changed setting applies from
// the next purge.
void purger_historique(const Suivi& suivi) {
  const std::int64_t jours = noyau::retention_jours(suivi.reglages->actuels().historique_jours);
  (void)noyau::purger_par_retention(chemin_historique(suivi), jours, suivi.horloge->date());
}

bool annoncer_notes_changees(const Suivi& suivi) { return suivi.emettre("notes-changees"); }

// Counts the passages from blank to non-blank, so repeated, leading or trailing spaces add
// nothing. Decoding to code points first lets a space coded on several bytes be recognised.
std::size_t nombre_mots(std::string_view texte) {
  std::size_t mots = 0;
  bool dans_mot = false;
  for (char32_t c : noyau::texte::vers_u32(texte)) {
    const bool blanc = noyau::texte::est_espace(c);
    if (!blanc && !dans_mot) ++mots;
    dans_mot = !blanc;
  }
  return mots;
}

// Credits the typing time of the text, at 1.5 seconds a word, less the time spent speaking. For
// example, 100 words dictated in 30.4 s give 150 - 30 = 120 seconds.
void compter_temps_gagne(const Suivi& suivi, std::string_view texte, float duree_s) {
  const auto chemin = suivi.dossier / "compteur.json";
  auto charge = noyau::charger_compteur(chemin);
  const noyau::Compteur avant = charge ? *charge : noyau::Compteur{};

  // Multiplying first keeps the half seconds until the final division: 3 words give 180 / 40 = 4,
  // where dividing first would give 3.
  const std::uint64_t tape = static_cast<std::uint64_t>(nombre_mots(texte)) * 60 / 40;
  // Negative and not-a-number lengths count as nothing; anything past the
  // typing time leaves nothing saved, however large.
  const double enregistre = std::isnan(duree_s) || duree_s < 0 ? 0.0 : std::round(static_cast<double>(duree_s));
  // Compared as doubles before the conversion: an infinite or huge length does not fit in 64 bits,
  // and a length above `tape` would wrap the unsigned subtraction.
  const std::uint64_t gagne = enregistre >= static_cast<double>(tape) ? 0
                                                                      : tape - static_cast<std::uint64_t>(enregistre);

  const noyau::Compteur apres = noyau::ajouter_temps_gagne(avant, mois_de(*suivi.horloge), gagne);
  (void)noyau::enregistrer_compteur(chemin, apres);
  // Acts on the change from not requested to requested, so later dictations do not reopen the
  // settings. The flag is raised before the window is asked for.
  if (apres.avis_demande && !avant.avis_demande) {
    suivi.lever_avis();
    suivi.ouvrir_reglages();
  }
}

std::string ligne_journal(const Valeur& entree) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  ecrire(e, filtrer(entree));
  return e.prendre();
}

void journaliser(const Suivi& suivi, const Valeur& entree) {
  const auto chemin = suivi.dossier / "journal.jsonl";
  const std::string ligne = noyau::avec_retour_ligne(ligne_journal(entree));
  // Private from its creation: the journal never exists with wider rights,
  // even for a moment.
  const int fd = ::open(chemin.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // After a line a full disk cut, on a line of its own.
  const bool ecrit = noyau::ajouter_a_la_suite(fd, ligne, "\n") == 0;
  // A journal left by an older version may be wider: narrow it.
  const bool prive = ecrit && ::fchmod(fd, 0600) == 0;
  // `close` stands first so that it runs even when the write or the rights change failed; the
  // descriptor would leak otherwise.
  if (::close(fd) != 0 || !prive) return;

  std::error_code erreur;
  const auto taille = std::filesystem::file_size(chemin, erreur);
  if (erreur || taille <= taille_avant_coupe) return;
  // A line cut midway never stops the trimming for good.
  auto contenu = noyau::lire_ajouts(chemin, "\n");
  // Without contents to keep, the journal is left as it is rather than replaced.
  if (!contenu || !contenu->has_value()) return;
  (void)noyau::ecrire_fichier_prive(chemin, lignes_recentes(**contenu));
}

// JSON has no form for infinity or not-a-number, so these become an empty `Valeur`.
Valeur nombre_journal(float x) {
  if (!std::isfinite(x)) return Valeur{};
  return noyau::json::valeur_f64(static_cast<double>(x));
}

}  // namespace app
