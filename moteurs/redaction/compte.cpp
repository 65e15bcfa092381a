#include "moteurs/redaction/compte.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "moteurs/redaction/echeance.h"
#include "noyau/texte.h"

namespace moteurs::redaction {

namespace {

// Shared with the relay that issues the keys.
constexpr std::string_view prefixe_cle = "qk_";
constexpr std::size_t longueur_cle = 67;

noyau::Erreur inaccessible(const std::string& e) { return noyau::Erreur{"trousseau inaccessible : " + e}; }

std::optional<std::string> lire_fichier(const std::filesystem::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream contenu;
  contenu << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return contenu.str();
}

void effacer(const std::optional<std::filesystem::path>& chemin) {
  if (!chemin) return;
  std::error_code ignore;
  std::filesystem::remove(*chemin, ignore);
}

}  // namespace

noyau::Resultat<std::optional<std::string>> trousseau_lire(const std::string& compte, const Moyens& m) {
  auto r = m.trousseau->lire(compte);
  if (!r) return inaccessible(r.message());
  return r;
}

noyau::Resultat<void> trousseau_ecrire(const std::string& compte, const std::string& secret, const Moyens& m) {
  auto r = m.trousseau->ecrire(compte, secret);
  if (!r) return inaccessible(r.message());
  return {};
}

noyau::Resultat<void> trousseau_supprimer(const std::string& compte, const Moyens& m) {
  auto r = m.trousseau->supprimer(compte);
  if (!r) return inaccessible(r.message());
  return {};
}

std::optional<std::filesystem::path> dossier_config(const std::string& fichier, const Moyens& m) {
  auto absolu = [&](const char* nom) -> std::optional<std::filesystem::path> {
    auto v = m.variable(nom);
    if (!v || v->empty() || v->front() != '/') return std::nullopt;
    return std::filesystem::path(*v);
  };
  if (auto xdg = absolu("XDG_CONFIG_HOME")) return *xdg / "merlodin" / fichier;
  if (auto home = absolu("HOME")) return *home / ".config" / "merlodin" / fichier;
  return std::nullopt;
}

std::string url_relais(const Moyens& m) { return m.url_relais; }

namespace {

// The key of a stored text, or of the legacy file when nothing usable was
// stored; none when blank or unsafe. `deplacer`: a key found only in the
// file goes into the keychain, and the file is deleted once it is there.
std::optional<std::string> cle_relais(const std::optional<std::string>& stocke, bool deplacer, const Moyens& m) {
  const auto fichier = dossier_config("compte.cle", m);
  std::optional<std::string> cle;
  if (stocke) {
    cle = noyau::texte::rogner(*stocke);
  } else if (fichier) {
    auto contenu = lire_fichier(*fichier);
    if (!contenu) return std::nullopt;
    cle = noyau::texte::rogner(*contenu);
    if (cle->empty() || !identifiant_sain(*cle)) return std::nullopt;
    if (deplacer && trousseau_ecrire(std::string(compte_relais), *cle, m)) effacer(fichier);
  } else {
    return std::nullopt;
  }
  if (cle->empty() || !identifiant_sain(*cle)) return std::nullopt;
  return cle;
}

}  // namespace

AccesSansInvite acces_relais_trouve(const noyau::Resultat<plateforme::ElementTrouve>& trouve, const Moyens& m) {
  using Etat = plateforme::ElementTrouve::Etat;
  if (trouve && trouve->etat == Etat::verrouille) return {std::nullopt, true};
  std::optional<std::string> stocke;
  if (trouve && trouve->etat == Etat::lisible) stocke = trouve->secret;
  auto cle = cle_relais(stocke, false, m);
  if (!cle) return {};
  return {AccesRelais{url_relais(m), std::move(*cle)}, false};
}

AccesSansInvite acces_relais_sans_invite(const Moyens& m) {
  // Bounded as the status read is: a keyring daemon that does not answer
  // hides the key as a locked keyring does, and what it would decide stays
  // unknown; a search that fails outright leaves the key to the legacy file.
  const Echeance echeance(m.limite_etat);
  const std::string compte(compte_relais);
  const auto trouves = m.trousseau->chercher_tous({compte}, echeance.jeton());
  if (!trouves) {
    if (echeance.depassee()) return {std::nullopt, true};
    return acces_relais_trouve(noyau::Erreur{trouves.message()}, m);
  }
  const auto it = trouves->find(compte);
  return acces_relais_trouve(it == trouves->end() ? plateforme::ElementTrouve{} : it->second, m);
}

std::optional<AccesRelais> acces_relais(const Moyens& m, Deverrouillage deverrouillage) {
  if (deverrouillage == Deverrouillage::jamais) return acces_relais_sans_invite(m).acces;
  std::optional<std::string> stocke;
  if (auto lu = trousseau_lire(std::string(compte_relais), m); lu && lu->has_value()) stocke = **lu;
  auto cle = cle_relais(stocke, true, m);
  if (!cle) return std::nullopt;
  return AccesRelais{url_relais(m), std::move(*cle)};
}

AccesRelais acces_relais_avec_cle(std::string cle, const Moyens& m) {
  return AccesRelais{url_relais(m), std::move(cle)};
}

bool cle_compte_valide(std::string_view texte) {
  if (texte.size() < prefixe_cle.size() || !texte.starts_with(prefixe_cle) || texte.size() != longueur_cle)
    return false;
  for (char c : texte.substr(prefixe_cle.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

noyau::Resultat<void> enregistrer_cle_compte(std::string_view cle, const Moyens& m) {
  const auto fichier = dossier_config("compte.cle", m);
  const std::string rognee = noyau::texte::rogner(cle);
  if (!cle_compte_valide(rognee))
    return noyau::Erreur{"cette clé de compte n'a pas la bonne forme : copiez-la en entier depuis le message reçu"};
  if (auto r = trousseau_ecrire(std::string(compte_relais), rognee, m); !r) return r;
  effacer(fichier);
  return {};
}

void retirer_cle_compte(const Moyens& m) {
  (void)trousseau_supprimer(std::string(compte_relais), m);
  effacer(dossier_config("compte.cle", m));
}

}  // namespace moteurs::redaction
