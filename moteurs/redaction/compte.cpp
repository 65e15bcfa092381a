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

// The keyring's description of itself behind its lock, in that message.
constexpr const char* trousseau_ferme = "trousseau de session verrouillé";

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

// Writes are bounded as the reads are: every call to the keyring daemon by
// `limite_etat`, the user's answer to an unlock prompt by `limite_invite`. A
// daemon that does not answer would otherwise hold a settings command (and
// its thread) for as long as D-Bus waits; and a write to a locked keyring
// prompts, so the lock is asked about first, lest the bound on the daemon
// cut the user's answer short.
noyau::Resultat<void> ouvrir_pour_ecrire(const Moyens& m) {
  const Echeance echeance(m.limite_etat);
  auto ferme = m.trousseau->ecriture_verrouillee(echeance.jeton());
  if (!ferme) return inaccessible(echeance.depassee() ? trousseau_sans_reponse : ferme.message());
  if (!*ferme) return {};
  const Echeance invite(m.limite_invite);
  auto ouvert = m.trousseau->deverrouiller({}, invite.jeton());
  if (!ouvert || !*ouvert) return inaccessible(trousseau_ferme);
  return {};
}

}  // namespace

noyau::Resultat<void> trousseau_ecrire(const std::string& compte, const std::string& secret, const Moyens& m) {
  if (auto ouvert = ouvrir_pour_ecrire(m); !ouvert) return ouvert;
  const Echeance echeance(m.limite_etat);
  auto r = m.trousseau->ecrire(compte, secret, echeance.jeton());
  if (!r) return inaccessible(echeance.depassee() ? trousseau_sans_reponse : r.message());
  return {};
}

noyau::Resultat<void> trousseau_supprimer(const std::string& compte, const Moyens& m) {
  if (auto ouvert = ouvrir_pour_ecrire(m); !ouvert) return ouvert;
  const Echeance echeance(m.limite_etat);
  auto r = m.trousseau->supprimer(compte, echeance.jeton());
  if (!r) return inaccessible(echeance.depassee() ? trousseau_sans_reponse : r.message());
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

Recherche chercher_sans_invite(const std::vector<std::string>& comptes, const Moyens& m) {
  return chercher_sans_invite(comptes, m, m.limite_etat);
}

Recherche chercher_sans_invite(const std::vector<std::string>& comptes, const Moyens& m,
                               std::chrono::milliseconds limite) {
  const Echeance echeance(limite);
  auto trouves = m.trousseau->chercher_tous(comptes, echeance.jeton());
  if (!trouves) return noyau::Erreur{echeance.depassee() ? trousseau_sans_reponse : trouves.message()};
  return trouves;
}

std::string texte_cle_inconnue(const AccesSansInvite& a) {
  return inaccessible(a.echec.empty() ? trousseau_ferme : a.echec).message;
}

namespace {

// The key of `compte.cle`; none when there is no such file or it holds
// nothing usable.
std::optional<std::string> cle_du_fichier(const std::optional<std::filesystem::path>& fichier) {
  if (!fichier) return std::nullopt;
  auto contenu = lire_fichier(*fichier);
  if (!contenu) return std::nullopt;
  std::string cle = noyau::texte::rogner(*contenu);
  if (cle.empty() || !identifiant_sain(cle)) return std::nullopt;
  return cle;
}

// The credential a search gives. A failed search is taken as the lock is:
// the keyring may hold a key that is not the legacy file's (saved since, or
// replaced), so the file decides nothing and the key is unknown. Only a
// search that found no item lets the file be read, moved into the keychain
// when `deplacer`. A stored text is the key, blank or unsafe meaning none.
AccesSansInvite depuis_recherche(const Recherche& trouves, bool deplacer, const Moyens& m) {
  using Etat = plateforme::ElementTrouve::Etat;
  if (!trouves) return {std::nullopt, true, trouves.message()};
  const auto fichier = dossier_config("compte.cle", m);
  const auto acces = [&](std::string cle) {
    return AccesSansInvite{AccesRelais{url_relais(m), std::move(cle)}, false, {}};
  };
  const auto it = trouves->find(std::string(compte_relais));
  const plateforme::ElementTrouve element = it == trouves->end() ? plateforme::ElementTrouve{} : it->second;
  if (element.etat == Etat::verrouille) return {std::nullopt, true, {}};
  if (element.etat == Etat::lisible) {
    std::string cle = noyau::texte::rogner(element.secret);
    if (cle.empty() || !identifiant_sain(cle)) return {};
    return acces(std::move(cle));
  }
  auto cle = cle_du_fichier(fichier);
  if (!cle) return {};
  if (deplacer && trousseau_ecrire(std::string(compte_relais), *cle, m)) effacer(fichier);
  return acces(std::move(*cle));
}

}  // namespace

AccesSansInvite acces_relais_trouve(const Recherche& trouves, const Moyens& m, Deverrouillage deverrouillage) {
  return depuis_recherche(trouves, deverrouillage == Deverrouillage::permis, m);
}

AccesSansInvite lire_acces_relais(const Moyens& m, Deverrouillage deverrouillage) {
  const std::vector<std::string> comptes{std::string(compte_relais)};
  auto trouves = chercher_sans_invite(comptes, m);
  const auto ferme = [&] {
    if (!trouves) return false;
    auto it = trouves->find(comptes[0]);
    return it != trouves->end() && it->second.etat == plateforme::ElementTrouve::Etat::verrouille;
  };
  if (deverrouillage == Deverrouillage::permis && ferme()) {
    const Echeance echeance(m.limite_invite);
    auto ouvert = m.trousseau->deverrouiller(comptes, echeance.jeton());
    if (ouvert && *ouvert) trouves = chercher_sans_invite(comptes, m);
  }
  return acces_relais_trouve(trouves, m, deverrouillage);
}

AccesSansInvite acces_relais_sans_invite(const Moyens& m) { return lire_acces_relais(m, Deverrouillage::jamais); }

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

noyau::Resultat<void> retirer_cle_compte(const Moyens& m) {
  if (auto r = trousseau_supprimer(std::string(compte_relais), m); !r) return r;
  effacer(dossier_config("compte.cle", m));
  return {};
}

}  // namespace moteurs::redaction
