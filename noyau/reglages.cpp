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

template <auto membre>
Champ<Reglages> texte(std::string_view cle) {
  return {cle, false, [](const Valeur& v, Reglages& r) { r.*membre = json::lire_texte(v); }};
}
template <auto membre>
Champ<Reglages> booleen(std::string_view cle) {
  return {cle, false, [](const Valeur& v, Reglages& r) { r.*membre = json::lire_booleen(v); }};
}
template <auto membre>
Champ<Reglages> textes(std::string_view cle) {
  return {cle, false, [](const Valeur& v, Reglages& r) { r.*membre = json::lire_textes(v); }};
}

Remplacement lire_remplacement(const Valeur& v) {
  static const std::vector<Champ<Remplacement>> champs = {
      {"dit", true, [](const Valeur& e, Remplacement& r) { r.dit = json::lire_texte(e); }},
      {"ecrit", true, [](const Valeur& e, Remplacement& r) { r.ecrit = json::lire_texte(e); }},
  };
  // The array form must hold both texts.
  return json::lire_enregistrement(v, "struct Remplacement", champs, 2);
}

// In declaration order: this is the order of positions in the array form.
const std::vector<Champ<Reglages>>& champs_reglages() {
  static const std::vector<Champ<Reglages>> champs = {
      texte<&Reglages::raccourci>("raccourci"),
      texte<&Reglages::raccourci_brut>("raccourci_brut"),
      texte<&Reglages::raccourci_lire>("raccourci_lire"),
      texte<&Reglages::raccourci_retoucher>("raccourci_retoucher"),
      texte<&Reglages::raccourci_note>("raccourci_note"),
      texte<&Reglages::raccourci_pause>("raccourci_pause"),
      texte<&Reglages::raccourci_recoller>("raccourci_recoller"),
      booleen<&Reglages::garder_historique>("garder_historique"),
      {"historique_jours", false, [](const Valeur& v, Reglages& r) { r.historique_jours = json::lire_i64(v); }},
      booleen<&Reglages::entree_apres_brut>("entree_apres_brut"),
      texte<&Reglages::webhook_adresse>("webhook_adresse"),
      booleen<&Reglages::webhook_dictees>("webhook_dictees"),
      booleen<&Reglages::texte_en_direct>("texte_en_direct"),
      booleen<&Reglages::annuler_avec_echap>("annuler_avec_echap"),
      booleen<&Reglages::baisser_son>("baisser_son"),
      {"remplacements", false,
       [](const Valeur& v, Reglages& r) { r.remplacements = json::lire_liste<Remplacement>(v, lire_remplacement); }},
      texte<&Reglages::dossier_notes>("dossier_notes"),
      texte<&Reglages::langue>("langue"),
      texte<&Reglages::micro>("micro"),
      textes<&Reglages::micros>("micros"),
      {"vitesse_lecture", false, [](const Valeur& v, Reglages& r) { r.vitesse_lecture = json::lire_f32(v); }},
      booleen<&Reglages::onboarding_termine>("onboarding_termine"),
      booleen<&Reglages::sans_accessibilite>("sans_accessibilite"),
      textes<&Reglages::lexique>("lexique"),
      textes<&Reglages::applications_exclues>("applications_exclues"),
      texte<&Reglages::langue_interface>("langue_interface"),
      booleen<&Reglages::langue_choisie>("langue_choisie"),
  };
  return champs;
}

constexpr std::array<std::string_view, nombre_de_modes> noms_des_modes = {"dicter", "brut",  "lire",    "retoucher",
                                                                          "noter",  "pause", "recoller"};

}  // namespace

Reglages reglages_par_defaut() { return Reglages{}; }

Resultat<Reglages> charger_reglages(const std::filesystem::path& chemin) {
  auto contenu = lire_texte_utf8(chemin);
  if (!contenu) return Erreur{contenu.message()};
  if (!contenu->has_value()) return reglages_par_defaut();

  auto lu = json::lire_document<Reglages>(**contenu, "struct Reglages", [](const Valeur& v) {
    return json::lire_enregistrement(v, "struct Reglages", champs_reglages(), 0, reglages_par_defaut());
  });
  if (!lu) return lu;
  Reglages& r = *lu;

  // The single legacy microphone becomes the preferred list when there is
  // none; it is never kept.
  if (r.micros.empty() && !texte::rogner(r.micro).empty()) r.micros.push_back(r.micro);
  r.micro.clear();

  // A speed written beyond the 32-bit range would be saved as null, and the
  // file would then no longer load: it stands for the default instead.
  if (!std::isfinite(r.vitesse_lecture)) r.vitesse_lecture = reglages_par_defaut().vitesse_lecture;
  return lu;
}

std::string reglages_en_json(const Reglages& r) {
  json::Ecrivain e(json::Ecrivain::Mise::indentee);
  e.debut_objet();
  e.cle("raccourci").texte(r.raccourci);
  e.cle("raccourci_brut").texte(r.raccourci_brut);
  e.cle("raccourci_lire").texte(r.raccourci_lire);
  e.cle("raccourci_retoucher").texte(r.raccourci_retoucher);
  e.cle("raccourci_note").texte(r.raccourci_note);
  e.cle("raccourci_pause").texte(r.raccourci_pause);
  e.cle("raccourci_recoller").texte(r.raccourci_recoller);
  e.cle("garder_historique").booleen(r.garder_historique);
  e.cle("historique_jours").entier(r.historique_jours);
  e.cle("entree_apres_brut").booleen(r.entree_apres_brut);
  e.cle("webhook_adresse").texte(r.webhook_adresse);
  e.cle("webhook_dictees").booleen(r.webhook_dictees);
  e.cle("texte_en_direct").booleen(r.texte_en_direct);
  e.cle("annuler_avec_echap").booleen(r.annuler_avec_echap);
  e.cle("baisser_son").booleen(r.baisser_son);
  e.cle("remplacements").debut_tableau();
  for (const Remplacement& rem : r.remplacements)
    e.debut_objet().cle("dit").texte(rem.dit).cle("ecrit").texte(rem.ecrit).fin_objet();
  e.fin_tableau();
  e.cle("dossier_notes").texte(r.dossier_notes);
  e.cle("langue").texte(r.langue);
  e.cle("micros").textes(r.micros);
  // Same rule as the reader: a speed that is not finite stands for the
  // default, so that the file always loads again.
  e.cle("vitesse_lecture")
      .f32(std::isfinite(r.vitesse_lecture) ? r.vitesse_lecture : reglages_par_defaut().vitesse_lecture);
  e.cle("onboarding_termine").booleen(r.onboarding_termine);
  e.cle("sans_accessibilite").booleen(r.sans_accessibilite);
  e.cle("lexique").textes(r.lexique);
  e.cle("applications_exclues").textes(r.applications_exclues);
  e.cle("langue_interface").texte(r.langue_interface);
  e.cle("langue_choisie").booleen(r.langue_choisie);
  e.fin_objet();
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
    if (entree.empty() || texte::longueur(entree) > longueur_maximale) continue;
    if (!vues.insert(texte::minuscules(entree)).second) continue;
    entrees.push_back(std::move(entree));
    if (entrees.size() == entrees_maximales) break;
  }
  return entrees;
}

std::vector<std::string> applications_depuis_texte(std::string_view t) {
  std::vector<std::string> entrees = liste_depuis_texte(t);
  std::erase_if(entrees, [](const std::string& e) { return texte::longueur(e) < 3; });
  return entrees;
}

}  // namespace noyau
