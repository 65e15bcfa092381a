/*
 * Answers the settings page's account, team and webhook commands. A body reads its JSON arguments,
 * fetches the stored key if it needs one, calls the relay, and returns JSON text or an error
 * message. The bodies share one read-only set of services and keep no state between calls; what
 * lasts lives in the keyring, the settings and a cache file. That cache is rewritten after a
 * successful account reply, and removed once the keyring has deleted the key on request.
 */
#include "app/reglages/commandes_compte.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "app/coeur/application.h"
#include "moteurs/redaction/approbation.h"
#include "moteurs/redaction/relais.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"

namespace app {

namespace fs = std::filesystem;
namespace json = noyau::json;
namespace red = moteurs::redaction;

namespace {

constexpr int LIMITE_RELAIS_S = 30;

using Services = std::shared_ptr<const MoyensCompte>;
using Corps = std::function<ReponseCommande(const MoyensCompte&, const json::Valeur&)>;

// Reads the injected clock rather than the system one, and drops the fraction: 1000.9 s after the
// epoch gives 1000.
std::int64_t secondes_unix(const red::Moyens& m) {
  return std::chrono::duration_cast<std::chrono::seconds>(m.horloge->date().time_since_epoch()).count();
}

// Empty when there is no data folder; callers then skip the cache and carry on.
std::optional<fs::path> chemin_cache(const MoyensCompte& s) {
  auto dossier = s.app->dossier_donnees();
  if (!dossier) return std::nullopt;
  return *dossier / "webhook_equipe.json";
}

// The cache rewritten from an account reply; a failure changes nothing.
void memoriser_compte(const MoyensCompte& s, const std::string& cle, const json::Valeur& compte) {
  if (auto cache = chemin_cache(s)) (void)red::enregistrer_approbation(*cache, cle, compte, secondes_unix(*s.moyens));
}

// EtatCompte: {"cle":…,"compte":…,"erreur":…}
std::string etat_compte(bool cle, const json::Valeur* compte, const std::string* erreur) {
  // The three keys are written in every case: a null pointer becomes a default value, so the page
  // can read each key without testing that it exists.
  return json::ecrire_trie(json::valeur_objet({
      {"cle", json::valeur_booleen(cle)},
      {"compte", compte ? *compte : json::Valeur{}},
      {"erreur", erreur ? json::valeur_texte(*erreur) : json::Valeur{}},
  }));
}

const std::string& texte_de(const json::Valeur& args, std::string_view cle) { return argument(args, cle).texte; }
bool booleen_de(const json::Valeur& args, std::string_view cle) { return argument(args, cle).booleen; }
std::int64_t entier_de(const json::Valeur& args, std::string_view cle) { return json::lire_i64(argument(args, cle)); }

// The stored key for a command that needs it. A key the keyring holds but
// cannot give (locked, failing, silent) is no missing key: the command
// fails as the keyring did, and the page never asks for a key that is there.
noyau::Resultat<red::AccesRelais> acces_stocke(const MoyensCompte& s) {
  red::AccesSansInvite lu = red::lire_acces_relais(*s.moyens);
  if (lu.inconnue) return noyau::Erreur{red::texte_cle_inconnue(lu)};
  if (!lu.acces) return noyau::Erreur{SANS_CLE_COMPTE};
  return std::move(*lu.acces);
}

// One relay call with the stored key; the reply as it came.
ReponseCommande appel_relais(const MoyensCompte& s, const std::string& chemin,
                             const std::optional<json::Valeur>& corps) {
  auto acces = acces_stocke(s);
  // The message is wrapped again because the two results hold different success types.
  if (!acces) return noyau::Erreur{acces.message()};
  auto reponse = red::requete_relais(*acces, chemin, corps, LIMITE_RELAIS_S, *s.moyens);
  if (!reponse) return noyau::Erreur{reponse.message()};
  return json::ecrire_trie(*reponse);
}

// A body whose arguments go, under the same keys, into one relay call.
Corps relais(std::string chemin, std::vector<std::pair<std::string, json::Valeur::Sorte>> cles) {
  // The path and key list are moved into the returned body, which runs long after this call has
  // ended. Arguments are read before the stored key is looked up, so an argument that cannot be
  // read stops the command before any relay call.
  return [chemin = std::move(chemin), cles = std::move(cles)](const MoyensCompte& s, const json::Valeur& args) {
    // No keys means a call with no body at all, which is not the same as sending an empty object.
    if (cles.empty()) return appel_relais(s, chemin, std::nullopt);
    std::vector<json::Membre> membres;
    // A kind other than boolean or integer is sent as text. With region as text and verrouiller as
    // boolean, the body looks like {"region":"x","verrouiller":true}.
    for (const auto& [cle, sorte] : cles) {
      if (sorte == json::Valeur::Sorte::booleen) membres.emplace_back(cle, json::valeur_booleen(booleen_de(args, cle)));
      else if (sorte == json::Valeur::Sorte::entier)
        membres.emplace_back(cle, json::valeur_entier(entier_de(args, cle)));
      else membres.emplace_back(cle, json::valeur_texte(texte_de(args, cle)));
    }
    return appel_relais(s, chemin, json::valeur_objet(std::move(membres)));
  };
}

ReponseCommande compte_etat(const MoyensCompte& s, const json::Valeur&) {
  auto acces = acces_stocke(s);
  if (!acces) {
    // A missing key is a normal state for the page, not a failure. It is told apart by its exact
    // message, so acces_stocke must keep returning SANS_CLE_COMPTE unchanged for that case.
    if (acces.message() == SANS_CLE_COMPTE) return etat_compte(false, nullptr, nullptr);
    return noyau::Erreur{acces.message()};
  }
  auto compte = red::requete_relais(*acces, "/v1/compte", std::nullopt, LIMITE_RELAIS_S, *s.moyens);
  // A relay failure is still a successful answer: cle is true, compte is left empty and erreur
  // carries the message. The page can then show that a key exists although the account could not
  // be read, and the cache keeps its earlier content.
  if (!compte) {
    const std::string erreur = compte.message();
    return etat_compte(true, nullptr, &erreur);
  }
  memoriser_compte(s, acces->cle, *compte);
  return etat_compte(true, &*compte, nullptr);
}

ReponseCommande compte_enregistrer_cle(const MoyensCompte& s, const json::Valeur& args) {
  // The trimmed form is the one checked, sent and stored, so spaces pasted around a key do no
  // harm.
  const std::string cle = noyau::texte::rogner(texte_de(args, "cle"));
  if (cle.empty() || !red::cle_compte_valide(cle)) return noyau::Erreur{CLE_MAL_FORMEE};
  // The relay must accept the key before it replaces the stored one.
  const red::AccesRelais acces = red::acces_relais_avec_cle(cle, *s.moyens);
  auto compte = red::requete_relais(acces, "/v1/compte", std::nullopt, LIMITE_RELAIS_S, *s.moyens);
  if (!compte) return noyau::Erreur{compte.message()};
  // The cache is written only after the keyring has taken the key, so a refused save leaves both
  // the cache and the answer without the new account.
  if (auto stocke = red::enregistrer_cle_compte(cle, *s.moyens); !stocke) return noyau::Erreur{stocke.message()};
  memoriser_compte(s, cle, *compte);
  return etat_compte(true, &*compte, nullptr);
}

ReponseCommande compte_retirer_cle(const MoyensCompte& s, const json::Valeur&) {
  // A key the keyring did not delete is still there: saying it was removed
  // would be false, and its cache goes only with it.
  if (auto r = red::retirer_cle_compte(*s.moyens); !r) return noyau::Erreur{r.message()};
  if (auto cache = chemin_cache(s)) {
    // With an error code, remove does not throw, and a file that is already absent is no error;
    // the command succeeds either way.
    std::error_code ignore;
    fs::remove(*cache, ignore);
  }
  return std::string("null");
}

ReponseCommande compte_supprimer(const MoyensCompte& s, const json::Valeur&) {
  // The confirmation is fixed here and the page's arguments are ignored, so calling this command
  // is itself the confirmation. If the relay refuses, the stored key stays.
  auto r = appel_relais(s, "/v1/compte/suppression", json::valeur_objet({{"confirmer", json::valeur_booleen(true)}}));
  if (!r) return r;
  // The account is gone at the relay: its key is of no use, whether or not
  // the keyring deletes it now.
  (void)red::retirer_cle_compte(*s.moyens);
  return std::string("null");
}

ReponseCommande compte_ajouter_membre(const MoyensCompte& s, const json::Valeur& args) {
  auto acces = acces_stocke(s);
  if (!acces) return noyau::Erreur{acces.message()};
  auto reponse = red::requete_relais(*acces, "/v1/equipe/membres",
                                     json::valeur_objet({{"nom", json::valeur_texte(texte_de(args, "nom"))}}),
                                     LIMITE_RELAIS_S, *s.moyens);
  if (!reponse) return noyau::Erreur{reponse.message()};
  const json::Valeur* cle = json::membre(*reponse, "cle");
  // The relay has already answered by now, so this error does not prove that the member was not
  // added.
  if (cle == nullptr || cle->sorte != json::Valeur::Sorte::texte) return noyau::Erreur{REPONSE_INCOMPLETE};
  // The page gets just the new key, quoted and escaped, because an answer must be JSON text and a
  // bare key is not.
  return json::chaine(cle->texte);
}

ReponseCommande compte_decider_webhook(const MoyensCompte& s, const json::Valeur& args) {
  // The key is fetched before the arguments are read, so a missing key is reported ahead of a bad
  // argument.
  auto acces = acces_stocke(s);
  if (!acces) return noyau::Erreur{acces.message()};
  auto reponse = red::decider_webhook_membre(*acces, entier_de(args, "compte"), texte_de(args, "adresse"),
                                             booleen_de(args, "approuver"), *s.moyens);
  if (!reponse) return noyau::Erreur{reponse.message()};
  return json::ecrire_trie(*reponse);
}

ReponseCommande changer_webhook(const MoyensCompte& s, const json::Valeur& args) {
  const std::string adresse = noyau::texte::rogner(texte_de(args, "adresse"));
  // An empty address passes on purpose: it is how the page clears the webhook.
  if (!adresse.empty() && !noyau::adresse_webhook_valide(adresse))
    return noyau::Erreur{std::string(noyau::refus_adresse_webhook)};
  // Checked before the settings change, so without a data folder the previous address stays in
  // place.
  if (!s.app->dossier_donnees()) return noyau::Erreur{"dossier des données introuvable"};
  // Without an address the flag is forced to false and the argument is not even read: an address
  // of two spaces with dictees true is stored as an empty address and false.
  const bool dictees = !adresse.empty() && booleen_de(args, "dictees");
  // Both fields change in the same call, so the flag is not saved apart from the address it
  // belongs to.
  auto reglages = s.app->reglages.modifier([&](noyau::Reglages& r) {
    r.webhook_adresse = adresse;
    r.webhook_dictees = dictees;
    return true;
  });
  if (!reglages) return noyau::Erreur{reglages.message()};
  // Passes true where webhook_etat passes the page's relire argument, so the answer after a change
  // does not depend on what the page asked.
  return etat_webhook_en_json(etat_webhook_equipe(s, true));
}

ReponseCommande webhook_etat(const MoyensCompte& s, const json::Valeur& args) {
  return etat_webhook_en_json(etat_webhook_equipe(s, booleen_de(args, "relire")));
}

}  // namespace

void brancher_commandes_compte(TableCommandes& table, MoyensCompte services) {
  using S = json::Valeur::Sorte;
  // Each registered wrapper holds a copy of this pointer, which keeps the services alive after
  // this function returns.
  const Services s = std::make_shared<const MoyensCompte>(std::move(services));
  // This array lasts only for this call, so the loop copies each body into its wrapper. The
  // wrapper ignores the Application it receives, since bodies reach theirs through the services.
  const std::pair<const char*, Corps> corps[] = {
      {"compte_etat", compte_etat},
      {"compte_enregistrer_cle", compte_enregistrer_cle},
      {"compte_retirer_cle", compte_retirer_cle},
      {"compte_supprimer", compte_supprimer},
      {"compte_region", relais("/v1/region", {{"region", S::texte}})},
      {"compte_fournisseur", relais("/v1/fournisseur", {{"fournisseur", S::texte}})},
      {"compte_creer_equipe", relais("/v1/equipe", {{"nom", S::texte}})},
      {"compte_ajouter_membre", compte_ajouter_membre},
      {"compte_region_equipe", relais("/v1/equipe/region", {{"region", S::texte}, {"verrouiller", S::booleen}})},
      {"compte_fournisseur_equipe",
       relais("/v1/equipe/fournisseur", {{"fournisseur", S::texte}, {"verrouiller", S::booleen}})},
      {"compte_journal_equipe", relais("/v1/equipe/journal", {})},
      {"compte_webhooks_equipe", relais("/v1/equipe/webhooks", {})},
      {"compte_decider_webhook", compte_decider_webhook},
      {"avis_envoyer",
       relais("/v1/avis",
              {{"note", S::entier}, {"texte", S::texte}, {"publier", S::booleen}, {"signature", S::texte}})},
      {"changer_webhook", changer_webhook},
      {"webhook_etat", webhook_etat},
  };
  // Not a structured binding: clang before 16 refuses to capture one.
  for (const auto& entree : corps)
    table.remplacer_corps(entree.first,
                          [s, f = entree.second](Application&, const json::Valeur& args) { return f(*s, args); });
}

}  // namespace app
