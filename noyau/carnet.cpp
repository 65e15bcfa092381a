/*
 * Loads the profile book from disk, repairs or migrates it, and renames, selects or removes its
 * entries in memory. One static field table for each struct drives both JSON reading and writing,
 * and the tables nest: the book's table calls the entry functions, which call the profile's, which
 * call those of contacts and styles. `lire_carnet` establishes the invariant that there is an
 * entry and that `actif` points at one; the operations that follow rely on it and preserve it.
 * They report refusals through `Resultat`, and saving is a separate call to `ecrire_carnet`.
 */
#include "noyau/carnet.h"

#include <algorithm>

#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace noyau {

namespace {

using json::Champ;
using json::Valeur;

// Used both for a book whose list is empty and for a migrated profile without a name.
constexpr std::string_view libelle_par_defaut = "Moi";
constexpr std::string_view refus_inexistant = "ce profil n'existe pas";

using json::champ;

// The local static is built on the first call and then shared by reader and writer, so a key added
// here is handled in both directions. The order of entries matters: it is the order of keys in the
// output and the order of values when a record arrives as an array.
const std::vector<Champ<Contact>>& champs_contact() {
  static const std::vector<Champ<Contact>> champs = {
      champ<&Contact::prenom>("prenom"),
      champ<&Contact::nom>("nom"),
      champ<&Contact::email>("email"),
      champ<&Contact::tutoie>("tutoie"),
  };
  return champs;
}

// The last argument matches the number of entries flagged `true` in the table: 0 here, 2 for
// `Signataire` and `Carnet`. Keep the two in step when a flag changes.
Contact lire_contact(const Valeur& v) { return json::lire_enregistrement(v, "struct Contact", champs_contact(), 0); }
void ecrire_contact(json::Ecrivain& e, const Contact& c) { json::ecrire_enregistrement(e, c, champs_contact()); }

const std::vector<Champ<Style>>& champs_style() {
  static const std::vector<Champ<Style>> champs = {
      champ<&Style::nom>("nom"),
      champ<&Style::sites>("sites"),
      champ<&Style::exemples>("exemples"),
      champ<&Style::consignes>("consignes"),
  };
  return champs;
}

Style lire_style(const Valeur& v) { return json::lire_enregistrement(v, "struct Style", champs_style(), 0); }
void ecrire_style(json::Ecrivain& e, const Style& s) { json::ecrire_enregistrement(e, s, champs_style()); }

// The legacy familiar names and the styles are written only when there are
// some.
const std::vector<Champ<Profil>>& champs_profil() {
  // The two lists of structs go through their own element functions, which is why those are
  // defined above. `tutoie` keeps its place in the table even though it is legacy, since old files
  // still carry it.
  static const std::vector<Champ<Profil>> champs = {
      champ<&Profil::prenom>("prenom"),
      champ<&Profil::nom>("nom"),
      champ<&Profil::signature>("signature"),
      champ<&Profil::ajouter_signature>("ajouter_signature"),
      champ<&Profil::formule_par_messagerie>("formule_par_messagerie"),
      champ<&Profil::exemples>("exemples"),
      json::champ_liste<&Profil::contacts>("contacts", false, lire_contact, ecrire_contact),
      champ<&Profil::tutoie>("tutoie", false, json::Ecriture::si_non_vide),
      champ<&Profil::consignes>("consignes"),
      json::champ_liste<&Profil::styles>("styles", false, lire_style, ecrire_style, json::Ecriture::si_non_vide),
  };
  return champs;
}

Profil lire_profil(const Valeur& v) { return json::lire_enregistrement(v, "struct Profil", champs_profil(), 0); }
void ecrire_profil(json::Ecrivain& e, const Profil& p) { json::ecrire_enregistrement(e, p, champs_profil()); }

const std::vector<Champ<Signataire>>& champs_signataire() {
  static const std::vector<Champ<Signataire>> champs = {
      champ<&Signataire::libelle>("libelle", true),
      json::champ_enregistrement<&Signataire::profil>("profil", true, lire_profil, ecrire_profil),
  };
  return champs;
}

Signataire lire_signataire(const Valeur& v) {
  return json::lire_enregistrement(v, "struct Signataire", champs_signataire(), 2);
}
void ecrire_signataire(json::Ecrivain& e, const Signataire& s) {
  json::ecrire_enregistrement(e, s, champs_signataire());
}

const std::vector<Champ<Carnet>>& champs_carnet() {
  static const std::vector<Champ<Carnet>> champs = {
      champ<&Carnet::actif>("actif", true),
      json::champ_liste<&Carnet::signataires>("signataires", true, lire_signataire, ecrire_signataire),
  };
  return champs;
}

Carnet lire_carnet_json(const Valeur& v) { return json::lire_enregistrement(v, "struct Carnet", champs_carnet(), 2); }

// Turns the legacy list of familiar names into contacts addressed
// familiarly, after the existing ones.
void migrer_tutoiement(Profil& profil) {
  // The cut is made at the first space, so " Anne Marie Durand " gives the first name "Anne" and
  // the family name "Marie Durand".
  for (const std::string& nom : profil.tutoie) {
    const std::string entier = texte::rogner(nom);
    Contact c;
    c.tutoie = true;
    if (auto espace = entier.find(' '); espace != std::string::npos) {
      c.prenom = entier.substr(0, espace);
      // Trimmed again because several spaces may separate the two names.
      c.nom = texte::rogner(std::string_view(entier).substr(espace + 1));
    } else {
      c.prenom = entier;
    }
    profil.contacts.push_back(std::move(c));
  }
  // Emptied once converted, so the names live only in `contacts` and a second run would add no
  // duplicates.
  profil.tutoie.clear();
}

}  // namespace

// A read or parse failure is returned at once and does not fall through to the old file or to
// defaults; otherwise a damaged book would look like a new, empty one to the caller, who might
// then save over it.
Resultat<Carnet> lire_carnet(const std::filesystem::path& profils, const std::filesystem::path& ancien) {
  auto contenu = lire_texte_utf8(profils);
  if (!contenu) return Erreur{contenu.message()};
  // Two levels are tested: the `Resultat` tells whether reading worked, the optional inside it
  // whether there was a file.
  if (contenu->has_value()) {
    auto lu = json::lire_document<Carnet>(**contenu, "struct Carnet", lire_carnet_json);
    if (!lu) return lu;
    Carnet& c = *lu;
    // This must come before the clamp below: with an empty list, `size() - 1` would wrap around to
    // a huge value.
    if (c.signataires.empty()) c.signataires.push_back({std::string(libelle_par_defaut), Profil{}});
    // An index past the end falls back to the last entry: 7 in a book of 3 becomes 2.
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
    // Wrapped anew because the failed result holds a `Profil`, not the `Carnet` returned here.
    if (!lu) return Erreur{lu.message()};
    profil = std::move(*lu);
    migrer_tutoiement(profil);
  }
  // Computed before the profile is moved into the entry below.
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
  json::ecrire_enregistrement(e, carnet, champs_carnet());
  return e.prendre();
}

// The whole book is serialised in memory before the file function is called.
Resultat<void> ecrire_carnet(const std::filesystem::path& profils, const Carnet& carnet) {
  return ecrire_fichier_prive(profils, carnet_en_json(carnet));
}

Resultat<std::string> valider_libelle(const std::vector<Signataire>& signataires, std::string_view propose,
                                      std::optional<std::size_t> sauf) {
  // The trimmed text keeps its letter case for storage; only the comparison uses lower case. "
  // Travail " is thus refused when "travail" exists.
  std::string libelle = texte::rogner(propose);
  if (libelle.empty()) return Erreur{"donnez un nom à ce profil"};
  const std::string forme = texte::minuscules(libelle);
  for (std::size_t i = 0; i < signataires.size(); ++i) {
    // Lets an entry keep its own label or change only its case, such as "moi" to "Moi".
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
  // Reached only after both refusals have been ruled out, so a failed rename leaves the old label
  // in place.
  carnet.signataires[index].libelle = std::move(*libelle);
  return {};
}

Resultat<void> carnet_supprimer(Carnet& carnet, std::size_t index) {
  if (index >= carnet.signataires.size()) return Erreur{std::string(refus_inexistant)};
  // Keeping one entry also protects the decrement below: with `actif` at 0 and at least one entry
  // left, neither of its conditions holds.
  if (carnet.signataires.size() == 1) return Erreur{"il faut garder au moins un profil"};
  // With three entries and `actif` 2, removing entry 0 moves it to 1, and removing entry 2 also
  // gives 1. With `actif` 1, removing entry 1 leaves it at 1, now the following profile. The two
  // conditions share one decrement, so it never drops by two.
  carnet.signataires.erase(carnet.signataires.begin() + static_cast<std::ptrdiff_t>(index));
  // The active entry stays the same profile when an earlier one goes; when
  // it goes itself, the one that took its place (or the new last) is active.
  if (index < carnet.actif || carnet.actif >= carnet.signataires.size()) --carnet.actif;
  return {};
}

// `at` throws `std::out_of_range` if a caller has broken the index invariant.
Profil profil_actif(const Carnet& carnet) { return carnet.signataires.at(carnet.actif).profil; }

// Trimming removes the joining space when either name is empty; with both empty the result is
// empty, which `lire_carnet` tests for.
std::string nom_complet(std::string_view prenom, std::string_view nom) {
  std::string entier(prenom);
  entier += ' ';
  entier += nom;
  return texte::rogner(entier);
}

}  // namespace noyau
