#include "moteurs/redaction/fournisseur.h"

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "moteurs/redaction/echeance.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace moteurs::redaction {

namespace json = noyau::json;

namespace {

std::optional<std::filesystem::path> chemin_compte_service(const Moyens& m) {
  if (auto v = m.variable("MERLODIN_VERTEX_CLE")) {
    if (noyau::texte::utf8_valide(*v)) return std::filesystem::path(*v);
  }
  // An empty or relative HOME would tie the file to the folder the program
  // starts from: then there is none.
  if (auto home = m.variable("HOME"); home && home->starts_with('/'))
    return std::filesystem::path(*home + "/.config/merlodin/vertex-compte.json");
  return std::nullopt;
}

std::optional<CompteService> compte_service(const Moyens& m) {
  auto chemin = chemin_compte_service(m);
  if (!chemin || chemin->empty()) return std::nullopt;
  std::ifstream f(*chemin, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream contenu;
  contenu << f.rdbuf();
  if (f.bad()) return std::nullopt;
  auto compte = lire_compte_service(contenu.str());
  if (!compte) return std::nullopt;
  return std::move(*compte);
}

}  // namespace

noyau::Resultat<CompteService> lire_compte_service(std::string_view texte) {
  using C = json::Champ<CompteService>;
  static const std::vector<C> champs = {
      {"client_email", true, [](const json::Valeur& v, CompteService& c) { c.client_email = json::lire_texte(v); }},
      {"private_key", true, [](const json::Valeur& v, CompteService& c) { c.private_key = json::lire_texte(v); }},
      {"token_uri", false, [](const json::Valeur& v, CompteService& c) { c.token_uri = json::lire_texte(v); }},
      {"project_id", false, [](const json::Valeur& v, CompteService& c) { c.project_id = json::lire_texte(v); }},
  };
  CompteService depart;
  depart.token_uri = token_uri_google;
  return json::lire_document<CompteService>(texte, "struct CompteService", [&](const json::Valeur& v) {
    return json::lire_enregistrement(v, "struct CompteService", champs, 2, depart);
  });
}

namespace {

std::optional<std::string> cle_fournisseur(const std::string& secret) {
  std::string cle = noyau::texte::rogner(noyau::texte::vers_utf8(noyau::texte::vers_u32(secret)));
  if (cle.empty() || !identifiant_sain(cle)) return std::nullopt;
  return cle;
}

constexpr const char* modele_anthropic = "claude-haiku-5-5";
constexpr const char* modele_vertex = "gemini-4-carbon";
constexpr const char* modele_mistral = "mistral-medium-latest";

const std::vector<std::string>& comptes_fournisseurs() {
  static const std::vector<std::string> c = {std::string(compte_relais), "anthropic", "mistral"};
  return c;
}

using Trouves = Recherche;

// What one search says of an account: its item (absent when none), or
// none when the search failed and the keyring's content is unknown.
std::optional<plateforme::ElementTrouve> element(const Trouves& trouves, const std::string& compte) {
  if (!trouves) return std::nullopt;
  auto it = trouves->find(compte);
  return it == trouves->end() ? plateforme::ElementTrouve{} : it->second;
}

// The key of an account that can be read; none for a missing, locked,
// unknown, blank or unsafe one.
std::optional<std::string> secret(const Trouves& trouves, const std::string& compte) {
  const auto e = element(trouves, compte);
  if (!e || e->etat != plateforme::ElementTrouve::Etat::lisible) return std::nullopt;
  return cle_fournisseur(e->secret);
}

// The key may be there but cannot be read: behind the lock, or behind a
// keyring that failed or did not answer.
bool inconnu(const Trouves& trouves, const std::string& compte) {
  const auto e = element(trouves, compte);
  return !e || e->etat == plateforme::ElementTrouve::Etat::verrouille;
}

}  // namespace

noyau::Resultat<Fournisseur> choisir_fournisseur(const Moyens& m) {
  // One bounded search, one prompt at most for the locked items (withdrawn
  // when the user has not answered within its bound), then one more search
  // after an unlock. A key that cannot be read is not passed over, whether
  // the keyring is locked, failing or silent: the text would go to a service
  // other than the one the user set up and the settings window names.
  Trouves trouves = chercher_sans_invite(comptes_fournisseurs(), m, m.limite_redaction);
  if (trouves) {
    std::vector<std::string> fermes;
    for (const auto& [compte, e] : *trouves)
      if (e.etat == plateforme::ElementTrouve::Etat::verrouille) fermes.push_back(compte);
    if (!fermes.empty()) {
      const Echeance echeance(m.limite_invite);
      auto ouvert = m.trousseau->deverrouiller(fermes, echeance.jeton());
      if (ouvert && *ouvert) trouves = chercher_sans_invite(comptes_fournisseurs(), m, m.limite_redaction);
    }
  }
  // A failed search leaves the relay key unknown; a search that found no
  // item moves the legacy file into the keychain.
  AccesSansInvite relais = acces_relais_trouve(trouves, m, Deverrouillage::permis);
  // A failed search is no lock: saying "locked" would send the user to
  // unlock a keyring that is not the trouble.
  const noyau::Erreur inconnue{trouves ? trousseau_verrouille : trousseau_inaccessible};
  if (relais.inconnue) return inconnue;
  if (relais.acces) return Fournisseur{Relais{std::move(*relais.acces)}};
  if (inconnu(trouves, "anthropic")) return inconnue;
  if (auto anthropic = secret(trouves, "anthropic"))
    return Fournisseur{Anthropic{std::move(*anthropic), modele_anthropic}};
  if (auto compte = compte_service(m)) return Fournisseur{VertexGemini{std::move(*compte), modele_vertex}};
  if (inconnu(trouves, "mistral")) return inconnue;
  if (auto mistral = secret(trouves, "mistral")) return Fournisseur{Mistral{std::move(*mistral), modele_mistral}};
  return noyau::Erreur{aucun_fournisseur};
}

EtatFournisseur etat_fournisseur(const Moyens& m) {
  // One search for the three accounts, bounded and never unlocking. A key
  // that cannot be read counts as present when it is locked (the label is
  // the one it would give); when the keyring failed or did not answer, the
  // label is what the choice then does: no service at all, since a key the
  // keyring may hold comes before every other, the legacy key file's
  // included. `verrouille` says both.
  const Trouves trouves = chercher_sans_invite(comptes_fournisseurs(), m);
  const bool echec = !trouves;
  using Etat = plateforme::ElementTrouve::Etat;
  const auto ferme = [&](const std::string& c) {
    const auto e = element(trouves, c);
    return e && e->etat == Etat::verrouille;
  };

  // The same order as the choice: relay, Anthropic, Vertex, Mistral.
  const auto libelle = [](Fournisseur f) { return libelle_fournisseur(f); };
  const std::string relais = libelle(Relais{});
  if (ferme(std::string(compte_relais))) return {relais, true};
  if (acces_relais_trouve(trouves, m).acces) return {relais, echec};
  if (echec) return {"aucun", true};
  const std::string anthropic = libelle(Anthropic{{}, modele_anthropic});
  if (ferme("anthropic")) return {anthropic, true};
  if (secret(trouves, "anthropic")) return {anthropic};
  if (compte_service(m)) return {libelle(VertexGemini{{}, modele_vertex})};
  const std::string mistral = libelle(Mistral{{}, modele_mistral});
  if (ferme("mistral")) return {mistral, true};
  if (secret(trouves, "mistral")) return {mistral};
  return {"aucun"};
}

std::string libelle_fournisseur(const Fournisseur& f) {
  struct Libelle {
    std::string operator()(const Relais&) const { return "relais Quillora"; }
    std::string operator()(const Anthropic& a) const { return "Anthropic " + a.modele; }
    std::string operator()(const VertexGemini& v) const { return "Vertex eu " + v.modele; }
    std::string operator()(const Mistral& x) const { return "Mistral " + x.modele; }
  };
  return std::visit(Libelle{}, f);
}

}  // namespace moteurs::redaction
