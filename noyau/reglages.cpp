/*
 * Loads the settings record from its JSON file, writes it back, and answers small questions about
 * modes, language codes and text lists. One table of fields drives both directions: the reader
 * fills a default record through it and the writer walks the same entries. Loading then repairs
 * what the table alone cannot: the legacy microphone moves into the list and a speed that is not
 * finite returns to the default. Callers change a record in memory and must save it themselves.
 */
#include "noyau/reglages.h"

#include <array>
#include <cmath>
#include <unordered_set>

#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace noyau {

namespace {

using json::Champ;
using json::Valeur;

using json::champ;

const std::vector<Champ<Remplacement>>& champs_remplacement() {
  // The array form must hold both texts.
  static const std::vector<Champ<Remplacement>> champs = {
      champ<&Remplacement::dit>("dit", true),
      champ<&Remplacement::ecrit>("ecrit", true),
  };
  return champs;
}

Remplacement lire_remplacement(const Valeur& v) {
  return json::lire_enregistrement(v, "struct Remplacement", champs_remplacement(), 2);
}

void ecrire_remplacement(json::Ecrivain& e, const Remplacement& r) {
  json::ecrire_enregistrement(e, r, champs_remplacement());
}

// A field read and written as its member's kind, under its member's key.
template <auto membre>
Champ<Reglages> champ_reglage() {
  // The key is looked up at compile time, and a member absent from `cles_reglages` is refused
  // there. That is why the `micro` entry below spells out its key by hand.
  return champ<membre>(cle_reglage<membre>());
}

// Position i holds the name of the mode whose value is i: "noter" at 4 is Mode::noter. The order
// must follow the enum, since both conversions below are plain casts.
constexpr std::array<std::string_view, nombre_de_modes> noms_des_modes = {"dicter", "brut",  "lire",    "retoucher",
                                                                          "noter",  "pause", "recoller"};

}  // namespace

// In declaration order: this is the order of positions in the array form.
const std::vector<Champ<Reglages>>& champs_reglages() {
  // Built on the first call and shared afterwards, so callers may hold on to the reference.
  static const std::vector<Champ<Reglages>> champs = {
      champ_reglage<&Reglages::raccourci>(),
      champ_reglage<&Reglages::raccourci_brut>(),
      champ_reglage<&Reglages::raccourci_lire>(),
      champ_reglage<&Reglages::raccourci_retoucher>(),
      champ_reglage<&Reglages::raccourci_note>(),
      champ_reglage<&Reglages::raccourci_pause>(),
      champ_reglage<&Reglages::raccourci_recoller>(),
      champ_reglage<&Reglages::garder_historique>(),
      champ_reglage<&Reglages::historique_jours>(),
      champ_reglage<&Reglages::entree_apres_brut>(),
      champ_reglage<&Reglages::webhook_adresse>(),
      champ_reglage<&Reglages::webhook_dictees>(),
      champ_reglage<&Reglages::texte_en_direct>(),
      champ_reglage<&Reglages::annuler_avec_echap>(),
      champ_reglage<&Reglages::baisser_son>(),
      json::champ_liste<&Reglages::remplacements>(cle_reglage<&Reglages::remplacements>(), false, lire_remplacement,
                                                  ecrire_remplacement),
      champ_reglage<&Reglages::dossier_notes>(),
      champ_reglage<&Reglages::langue>(),
      // Read for the migration to `micros`, never written.
      {"micro", false, [](const Valeur& v, Reglages& r) { r.micro = json::lire_texte(v); }},
      champ_reglage<&Reglages::micros>(),
      // Same rule as the reader: a speed that is not finite stands for the
      // default, so that the file always loads again.
      {cle_reglage<&Reglages::vitesse_lecture>(), false,
       [](const Valeur& v, Reglages& r) { r.vitesse_lecture = json::lire_f32(v); },
       [](json::Ecrivain& e, const Reglages& r) {
         e.f32(std::isfinite(r.vitesse_lecture) ? r.vitesse_lecture : reglages_par_defaut().vitesse_lecture);
       },
       nullptr, json::identite_membre<&Reglages::vitesse_lecture>()},
      champ_reglage<&Reglages::onboarding_termine>(),
      champ_reglage<&Reglages::sans_accessibilite>(),
      champ_reglage<&Reglages::lexique>(),
      champ_reglage<&Reglages::applications_exclues>(),
      champ_reglage<&Reglages::langue_interface>(),
      champ_reglage<&Reglages::langue_choisie>(),
  };
  return champs;
}

Reglages reglages_par_defaut() { return Reglages{}; }

Resultat<Reglages> charger_reglages(const std::filesystem::path& chemin) {
  // Two levels to unwrap: a failure to read, then an optional that is empty when there is no file.
  auto contenu = lire_texte_utf8(chemin);
  if (!contenu) return Erreur{contenu.message()};
  if (!contenu->has_value()) return reglages_par_defaut();

  // The defaults are the starting record, so a key missing from the file keeps its initialiser:
  // {"langue": "en"} still loads with 30 days of history.
  auto lu = json::lire_document<Reglages>(**contenu, "struct Reglages", [](const Valeur& v) {
    return json::lire_enregistrement(v, "struct Reglages", champs_reglages(), 0, reglages_par_defaut());
  });
  if (!lu) return lu;
  // A reference into the result, so the repairs below reach what is returned.
  Reglages& r = *lu;

  // The single legacy microphone becomes the preferred list when there is
  // none; it is never kept.
  if (r.micros.empty() && !texte::rogner(r.micro).empty()) r.micros.push_back(r.micro);
  // Cleared even when `micros` already had entries, in which case the old name is simply dropped.
  r.micro.clear();

  // A speed written beyond the 32-bit range would be saved as null, and the
  // file would then no longer load: it stands for the default instead.
  if (!std::isfinite(r.vitesse_lecture)) r.vitesse_lecture = reglages_par_defaut().vitesse_lecture;
  return lu;
}

std::string reglages_en_json(const Reglages& r) {
  json::Ecrivain e(json::Ecrivain::Mise::indentee);
  json::ecrire_enregistrement(e, r, champs_reglages());
  return e.prendre();
}

Resultat<void> enregistrer_reglages(const Reglages& reglages, const std::filesystem::path& chemin) {
  return ecrire_fichier_prive(chemin, reglages_en_json(reglages));
}

std::optional<Mode> mode_depuis_nom(std::string_view nom) {
  for (std::size_t i = 0; i < noms_des_modes.size(); ++i)
    if (noms_des_modes[i] == nom) return static_cast<Mode>(i);
  return std::nullopt;
}

// `at` throws std::out_of_range for a value outside 0 to 6, where plain indexing would read past
// the table.
std::string_view nom_du_mode(Mode mode) { return noms_des_modes.at(static_cast<std::size_t>(mode)); }

namespace {

// The shortcut field of each mode, by index.
constexpr std::array<std::string Reglages::*, nombre_de_modes> champs_raccourcis = {
    &Reglages::raccourci,           &Reglages::raccourci_brut, &Reglages::raccourci_lire,
    &Reglages::raccourci_retoucher, &Reglages::raccourci_note, &Reglages::raccourci_pause,
    &Reglages::raccourci_recoller,
};

}  // namespace

std::string& raccourci_du_mode(Reglages& r, Mode mode) {
  return r.*champs_raccourcis.at(static_cast<std::size_t>(mode));
}

const std::string& raccourci_du_mode(const Reglages& r, Mode mode) {
  return r.*champs_raccourcis.at(static_cast<std::size_t>(mode));
}

void ranger_raccourci(Reglages& reglages, Mode mode, std::string texte) {
  raccourci_du_mode(reglages, mode) = std::move(texte);
}

std::string code_langue_dictee(std::string_view code) {
  // Exact comparison: "EN" falls through to "fr", and so does "fr" itself, which needs no entry in
  // the list.
  for (std::string_view connu : {"en", "de", "es", "it", "nl", "pt", "auto"})
    if (code == connu) return std::string(connu);
  return "fr";
}

std::vector<std::string> liste_depuis_texte(std::string_view t) {
  constexpr std::size_t longueur_maximale = 80;
  constexpr std::size_t entrees_maximales = 500;
  std::vector<std::string> entrees;
  std::unordered_set<std::string> vues;  // lower-case forms of the kept entries
  for (const std::string& ligne : texte::lignes(t)) {
    std::string entree = texte::rogner(ligne);
    // Skipped lines reach neither the set nor the count, so they do not use up the 500 places.
    if (entree.empty() || texte::longueur(entree) > longueur_maximale) continue;
    // The set holds lower-case forms while the list keeps the text as typed: "PDF" followed by
    // "pdf" leaves just "PDF".
    if (!vues.insert(texte::minuscules(entree)).second) continue;
    entrees.push_back(std::move(entree));
    if (entrees.size() == entrees_maximales) break;
  }
  return entrees;
}

std::vector<std::string> applications_depuis_texte(std::string_view t) {
  std::vector<std::string> entrees = liste_depuis_texte(t);
  // The filter comes after the cap: if 20 of 500 kept entries are too short, 480 remain, and later
  // lines are not read to fill the gap.
  std::erase_if(entrees, [](const std::string& e) { return texte::longueur(e) < 3; });
  return entrees;
}

}  // namespace noyau
