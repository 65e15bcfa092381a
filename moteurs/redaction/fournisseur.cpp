#include "moteurs/redaction/fournisseur.h"

#include <fstream>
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

}  // namespace

std::optional<std::string> secret_trousseau(const std::string& compte, const Moyens& m) {
  auto lu = m.trousseau->chercher(compte);
  if (!lu || lu->etat != plateforme::ElementTrouve::Etat::lisible) return std::nullopt;
  return cle_fournisseur(lu->secret);
}

namespace {

constexpr const char* modele_anthropic = "claude-haiku-5-5";
constexpr const char* modele_vertex = "gemini-4-carbon";
constexpr const char* modele_mistral = "mistral-medium-latest";

const std::vector<std::string>& comptes_fournisseurs() {
  static const std::vector<std::string> c = {std::string(compte_relais), "anthropic", "mistral"};
  return c;
}

bool verrouille(const std::string& compte, const Moyens& m) {
  auto t = m.trousseau->chercher(compte);
  return t && t->etat == plateforme::ElementTrouve::Etat::verrouille;
}

}  // namespace

noyau::Resultat<Fournisseur> choisir_fournisseur(const Moyens& m) {
  // One prompt at most for the whole choice; after it every read is one
  // that never unlocks, so a dismissed prompt is not asked again. The
  // prompt is withdrawn when the user has not answered within the bound.
  std::vector<std::string> fermes;
  for (const auto& c : comptes_fournisseurs())
    if (verrouille(c, m)) fermes.push_back(c);
  bool ouvert = true;
  if (!fermes.empty()) {
    const Echeance echeance(m.limite_invite);
    auto r = m.trousseau->deverrouiller(fermes, echeance.jeton());
    ouvert = r && *r;
  }
  auto compte = compte_service(m);
  auto anthropic = secret_trousseau("anthropic", m);
  auto mistral = secret_trousseau("mistral", m);
  auto relais = acces_relais(m, ouvert ? Deverrouillage::permis : Deverrouillage::jamais);
  // A key still locked is not passed over: the text would go to a service
  // other than the one the user set up and the settings window names.
  const auto ferme = [&](const std::string& c) { return !ouvert && verrouille(c, m); };
  if (ferme(std::string(compte_relais))) return noyau::Erreur{trousseau_verrouille};
  if (relais) return Fournisseur{Relais{std::move(*relais)}};
  if (ferme("anthropic")) return noyau::Erreur{trousseau_verrouille};
  if (anthropic) return Fournisseur{Anthropic{std::move(*anthropic), modele_anthropic}};
  if (compte) return Fournisseur{VertexGemini{std::move(*compte), modele_vertex}};
  if (ferme("mistral")) return noyau::Erreur{trousseau_verrouille};
  if (mistral) return Fournisseur{Mistral{std::move(*mistral), modele_mistral}};
  return noyau::Erreur{aucun_fournisseur};
}

EtatFournisseur etat_fournisseur(const Moyens& m) {
  // One search for the three accounts, bounded: a keyring daemon that does
  // not answer leaves their keys unknown, which counts as no key for the
  // label and is told by `verrouille`.
  const Echeance echeance(m.limite_etat);
  const auto trouves = m.trousseau->chercher_tous(comptes_fournisseurs(), echeance.jeton());
  const bool inconnu = !trouves && echeance.depassee();
  using Etat = plateforme::ElementTrouve::Etat;
  const auto element = [&](const std::string& c) -> plateforme::ElementTrouve {
    if (!trouves) return {};
    auto it = trouves->find(c);
    return it == trouves->end() ? plateforme::ElementTrouve{} : it->second;
  };
  const auto secret = [&](const std::string& c) -> std::optional<std::string> {
    const auto e = element(c);
    if (e.etat != Etat::lisible) return std::nullopt;
    return cle_fournisseur(e.secret);
  };

  // The same order as the choice: relay, Anthropic, Vertex, Mistral.
  const auto libelle = [](Fournisseur f) { return libelle_fournisseur(f); };
  const std::string relais = libelle(Relais{});
  const auto du_relais = element(std::string(compte_relais));
  if (du_relais.etat == Etat::verrouille) return {relais, true};
  // A failed search leaves the relay's key to the legacy file, as a failed
  // read does.
  const noyau::Resultat<plateforme::ElementTrouve> lu = trouves ? noyau::Resultat<plateforme::ElementTrouve>(du_relais)
                                                                : noyau::Resultat<plateforme::ElementTrouve>(
                                                                      noyau::Erreur{trouves.message()});
  if (acces_relais_trouve(lu, m).acces) return {relais, inconnu};
  const std::string anthropic = libelle(Anthropic{{}, modele_anthropic});
  if (element("anthropic").etat == Etat::verrouille) return {anthropic, true};
  if (secret("anthropic")) return {anthropic};
  if (compte_service(m)) return {libelle(VertexGemini{{}, modele_vertex}), inconnu};
  const std::string mistral = libelle(Mistral{{}, modele_mistral});
  if (element("mistral").etat == Etat::verrouille) return {mistral, true};
  if (secret("mistral")) return {mistral};
  return {"aucun", inconnu};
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
