#include "noyau/carnet.h"

#include <algorithm>

#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace noyau {

namespace {

using json::Champ;
using json::Valeur;

constexpr std::string_view libelle_par_defaut = "Moi";
constexpr std::string_view refus_inexistant = "ce profil n'existe pas";

template <class T, auto membre>
Champ<T> texte(std::string_view cle) {
  return {cle, false, [](const Valeur& v, T& r) { r.*membre = json::lire_texte(v); }};
}
template <class T, auto membre>
Champ<T> booleen(std::string_view cle) {
  return {cle, false, [](const Valeur& v, T& r) { r.*membre = json::lire_booleen(v); }};
}
template <class T, auto membre>
Champ<T> textes(std::string_view cle) {
  return {cle, false, [](const Valeur& v, T& r) { r.*membre = json::lire_textes(v); }};
}

Contact lire_contact(const Valeur& v) {
  static const std::vector<Champ<Contact>> champs = {
      texte<Contact, &Contact::prenom>("prenom"),
      texte<Contact, &Contact::nom>("nom"),
      texte<Contact, &Contact::email>("email"),
      booleen<Contact, &Contact::tutoie>("tutoie"),
  };
  return json::lire_enregistrement(v, "struct Contact", champs, 0);
}

Style lire_style(const Valeur& v) {
  static const std::vector<Champ<Style>> champs = {
      texte<Style, &Style::nom>("nom"),
      textes<Style, &Style::sites>("sites"),
      textes<Style, &Style::exemples>("exemples"),
      texte<Style, &Style::consignes>("consignes"),
  };
  return json::lire_enregistrement(v, "struct Style", champs, 0);
}

Profil lire_profil(const Valeur& v) {
  static const std::vector<Champ<Profil>> champs = {
      texte<Profil, &Profil::prenom>("prenom"),
      texte<Profil, &Profil::nom>("nom"),
      texte<Profil, &Profil::signature>("signature"),
      booleen<Profil, &Profil::ajouter_signature>("ajouter_signature"),
      booleen<Profil, &Profil::formule_par_messagerie>("formule_par_messagerie"),
      textes<Profil, &Profil::exemples>("exemples"),
      {"contacts", false, [](const Valeur& e, Profil& p) { p.contacts = json::lire_liste<Contact>(e, lire_contact); }},
      textes<Profil, &Profil::tutoie>("tutoie"),
      texte<Profil, &Profil::consignes>("consignes"),
      {"styles", false, [](const Valeur& e, Profil& p) { p.styles = json::lire_liste<Style>(e, lire_style); }},
  };
  return json::lire_enregistrement(v, "struct Profil", champs, 0);
}

Signataire lire_signataire(const Valeur& v) {
  static const std::vector<Champ<Signataire>> champs = {
      {"libelle", true, [](const Valeur& e, Signataire& s) { s.libelle = json::lire_texte(e); }},
      {"profil", true, [](const Valeur& e, Signataire& s) { s.profil = lire_profil(e); }},
  };
  return json::lire_enregistrement(v, "struct Signataire", champs, 2);
}

Carnet lire_carnet_json(const Valeur& v) {
  static const std::vector<Champ<Carnet>> champs = {
      {"actif", true, [](const Valeur& e, Carnet& c) { c.actif = json::lire_u64(e); }},
      {"signataires", true,
       [](const Valeur& e, Carnet& c) { c.signataires = json::lire_liste<Signataire>(e, lire_signataire); }},
  };
  return json::lire_enregistrement(v, "struct Carnet", champs, 2);
}

// Turns the legacy list of familiar names into contacts addressed
// familiarly, after the existing ones.
void migrer_tutoiement(Profil& profil) {
  for (const std::string& nom : profil.tutoie) {
    const std::string entier = texte::rogner(nom);
    Contact c;
    c.tutoie = true;
    if (auto espace = entier.find(' '); espace != std::string::npos) {
      c.prenom = entier.substr(0, espace);
      c.nom = texte::rogner(std::string_view(entier).substr(espace + 1));
    } else {
      c.prenom = entier;
    }
    profil.contacts.push_back(std::move(c));
  }
  profil.tutoie.clear();
}

void ecrire_profil(json::Ecrivain& e, const Profil& p) {
  e.debut_objet();
  e.cle("prenom").texte(p.prenom);
  e.cle("nom").texte(p.nom);
  e.cle("signature").texte(p.signature);
  e.cle("ajouter_signature").booleen(p.ajouter_signature);
  e.cle("formule_par_messagerie").booleen(p.formule_par_messagerie);
  e.cle("exemples").textes(p.exemples);
  e.cle("contacts").debut_tableau();
  for (const Contact& c : p.contacts) {
    e.debut_objet();
    e.cle("prenom").texte(c.prenom);
    e.cle("nom").texte(c.nom);
    e.cle("email").texte(c.email);
    e.cle("tutoie").booleen(c.tutoie);
    e.fin_objet();
  }
  e.fin_tableau();
  if (!p.tutoie.empty()) e.cle("tutoie").textes(p.tutoie);
  e.cle("consignes").texte(p.consignes);
  if (!p.styles.empty()) {
    e.cle("styles").debut_tableau();
    for (const Style& s : p.styles) {
      e.debut_objet();
      e.cle("nom").texte(s.nom);
      e.cle("sites").textes(s.sites);
      e.cle("exemples").textes(s.exemples);
      e.cle("consignes").texte(s.consignes);
      e.fin_objet();
    }
    e.fin_tableau();
  }
  e.fin_objet();
}

}  // namespace

Resultat<Carnet> lire_carnet(const std::filesystem::path& profils, const std::filesystem::path& ancien) {
  auto contenu = lire_texte_utf8(profils);
  if (!contenu) return Erreur{contenu.message()};
  if (contenu->has_value()) {
    auto lu = json::lire_document<Carnet>(**contenu, "struct Carnet", lire_carnet_json);
    if (!lu) return lu;
    Carnet& c = *lu;
    if (c.signataires.empty()) c.signataires.push_back({std::string(libelle_par_defaut), Profil{}});
    c.actif = std::min<std::uint64_t>(c.actif, c.signataires.size() - 1);
    return lu;
  }

  // No book yet: the single profile of the earlier release, if any, becomes
  // its only entry. Nothing is written here.
  auto contenu_ancien = lire_texte_utf8(ancien);
  if (!contenu_ancien) return Erreur{contenu_ancien.message()};
  Profil profil;
  if (contenu_ancien->has_value()) {
    auto lu = json::lire_document<Profil>(**contenu_ancien, "struct Profil", lire_profil);
    if (!lu) return Erreur{lu.message()};
    profil = std::move(*lu);
    migrer_tutoiement(profil);
  }
  std::string libelle = nom_complet(profil.prenom, profil.nom);
  if (libelle.empty()) libelle = libelle_par_defaut;
  Carnet c;
  c.actif = 0;
  c.signataires.push_back({std::move(libelle), std::move(profil)});
  return c;
}

Profil lire_profil_json(const json::Valeur& v) { return lire_profil(v); }

std::string profil_en_json(const Profil& profil) {
  json::Ecrivain e(json::Ecrivain::Mise::compacte);
  ecrire_profil(e, profil);
  return e.prendre();
}

std::string carnet_en_json(const Carnet& carnet) {
  json::Ecrivain e(json::Ecrivain::Mise::indentee);
  e.debut_objet();
  e.cle("actif").non_signe(carnet.actif);
  e.cle("signataires").debut_tableau();
  for (const Signataire& s : carnet.signataires) {
    e.debut_objet();
    e.cle("libelle").texte(s.libelle);
    e.cle("profil");
    ecrire_profil(e, s.profil);
    e.fin_objet();
  }
  e.fin_tableau();
  e.fin_objet();
  return e.prendre();
}

Resultat<void> ecrire_carnet(const std::filesystem::path& profils, const Carnet& carnet) {
  return ecrire_fichier_prive(profils, carnet_en_json(carnet));
}

Resultat<std::string> valider_libelle(const std::vector<Signataire>& signataires, std::string_view propose,
                                      std::optional<std::size_t> sauf) {
  std::string libelle = texte::rogner(propose);
  if (libelle.empty()) return Erreur{"donnez un nom à ce profil"};
  const std::string forme = texte::minuscules(libelle);
  for (std::size_t i = 0; i < signataires.size(); ++i) {
    if (sauf && *sauf == i) continue;
    if (texte::minuscules(signataires[i].libelle) == forme)
      return Erreur{"un profil s'appelle déjà « " + libelle + " »"};
  }
  return libelle;
}

Resultat<void> carnet_choisir(Carnet& carnet, std::size_t index) {
  if (index >= carnet.signataires.size()) return Erreur{std::string(refus_inexistant)};
  carnet.actif = index;
  return {};
}

Resultat<void> carnet_renommer(Carnet& carnet, std::size_t index, std::string_view propose) {
  if (index >= carnet.signataires.size()) return Erreur{std::string(refus_inexistant)};
  auto libelle = valider_libelle(carnet.signataires, propose, index);
  if (!libelle) return Erreur{libelle.message()};
  carnet.signataires[index].libelle = std::move(*libelle);
  return {};
}

Resultat<void> carnet_supprimer(Carnet& carnet, std::size_t index) {
  if (index >= carnet.signataires.size()) return Erreur{std::string(refus_inexistant)};
  if (carnet.signataires.size() == 1) return Erreur{"il faut garder au moins un profil"};
  carnet.signataires.erase(carnet.signataires.begin() + static_cast<std::ptrdiff_t>(index));
  // The active entry stays the same profile when an earlier one goes; when
  // it goes itself, the one that took its place (or the new last) is active.
  if (index < carnet.actif || carnet.actif >= carnet.signataires.size()) --carnet.actif;
  return {};
}

Profil profil_actif(const Carnet& carnet) { return carnet.signataires.at(carnet.actif).profil; }

std::string nom_complet(std::string_view prenom, std::string_view nom) {
  std::string entier(prenom);
  entier += ' ';
  entier += nom;
  return texte::rogner(entier);
}

}  // namespace noyau
