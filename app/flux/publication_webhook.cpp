#include "app/flux/publication_webhook.h"

#include <chrono>

#include "app/coeur/application.h"
#include "moteurs/redaction/approbation.h"
#include "noyau/langues.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"
#include "plateforme/http.h"
#include "noyau/fils.h"

namespace app {

namespace fs = std::filesystem;
namespace red = moteurs::redaction;

namespace {

constexpr const char* AVERTISSEMENT = "⚠";
constexpr std::int64_t FRAICHEUR_S = 900;

std::int64_t secondes_unix(const red::Moyens& m) {
  return std::chrono::duration_cast<std::chrono::seconds>(m.horloge->date().time_since_epoch()).count();
}

// The cache file; an empty path (which nothing reads or writes) without a
// data folder.
fs::path chemin_cache(const MoyensCompte& s) {
  auto dossier = s.app->dossier_donnees();
  return dossier ? *dossier / "webhook_equipe.json" : fs::path();
}

bool frais(const red::Approbation& a, std::int64_t maintenant) {
  const std::int64_t age = maintenant - a.vu;
  return age >= 0 && age < FRAICHEUR_S;
}

// The state that keeps a payload from being sent; none when it may go.
std::optional<std::string> blocage(const std::optional<red::Approbation>& a, const std::string& locale) {
  if (!a) return "inconnu";
  if (!a->equipe) return std::nullopt;
  if (a->adresse.empty() || a->adresse != locale) return "a_demander";
  if (a->etat == "approuve") return std::nullopt;
  if (a->etat == "refuse") return "refuse";
  return "en_attente";
}

std::string_view avis_du_blocage(const std::string& etat) {
  if (etat == "en_attente") return "Webhook : en attente de l'approbation de votre administrateur, rien n'a été envoyé";
  if (etat == "refuse") return "Webhook : adresse refusée par votre administrateur, rien n'a été envoyé";
  return "Webhook : approbation impossible à vérifier (serveur de Quillora injoignable), rien n'a été envoyé";
}

// The account key cannot be read (a locked keyring, or one that fails or
// does not answer): whether the team allows the address is unknown, and
// these paths never ask for the unlock. A keyring that failed is not called
// locked: no unlock would mend it.
constexpr const char* AVIS_TROUSSEAU_VERROUILLE =
    "Webhook : trousseau de session verrouillé, approbation impossible à vérifier, rien n'a été envoyé";
constexpr const char* ETAT_VERROUILLE = "trousseau_verrouille";
constexpr const char* AVIS_TROUSSEAU_INACCESSIBLE =
    "Webhook : trousseau de session inaccessible, approbation impossible à vérifier, rien n'a été envoyé";
constexpr const char* ETAT_INACCESSIBLE = "trousseau_inaccessible";

void avertir(const MoyensCompte& s, std::string_view texte) {
  s.icone.afficher_etat(AVERTISSEMENT, s.app->langue.traduire(texte));
}

// The POST itself; the notice of a failure, none on success.
std::optional<std::string> poster(const MoyensCompte& s, const std::string& adresse, const std::string& charge) {
  plateforme::RequeteHttp requete;
  requete.methode = "POST";
  requete.url = adresse;
  requete.entetes.emplace_back("content-type", "application/json");
  requete.corps = charge;
  requete.limite = std::chrono::seconds(10);
  // The address rule lets plain http reach this machine only.
  requete.http_permis = true;
  // The reply body is not read: drop it as it comes, whatever its size.
  requete.recevoir = [](const char*, std::size_t) { return true; };

  auto client = s.moyens->client();
  const plateforme::ResultatHttp r = client->envoyer(requete);
  long statut = 0;
  if (r.ok()) statut = r.reponse().statut;
  else if (r.echec().entetes_recus) statut = r.echec().statut;
  else return s.app->langue.traduire("le webhook ne répond pas");
  if (statut >= 200 && statut <= 299) return std::nullopt;
  const noyau::PaireModele code{"v1", std::to_string(statut)};
  return noyau::remplir_modele(s.app->langue.traduire("le webhook a répondu {v1}"), std::span(&code, 1));
}

}  // namespace

std::string etat_webhook_en_json(const EtatWebhook& e) {
  noyau::json::Ecrivain ecrivain(noyau::json::Ecrivain::Mise::compacte);
  ecrivain.debut_objet().cle("equipe").booleen(e.equipe).cle("etat").texte(e.etat).fin_objet();
  return ecrivain.prendre();
}

void publier_webhook(const MoyensCompte& s, std::string adresse, std::string charge) {
  if (noyau::texte::rogner(adresse).empty()) return;
  (void)noyau::lancer_fil("publication webhook", [s, adresse = std::move(adresse), charge = std::move(charge)] {
    fil_publication(s, adresse, charge);
  });
}

std::function<void(std::string, std::string)> publication_webhook(MoyensCompte s) {
  return [s = std::move(s)](std::string adresse, std::string charge) {
    publier_webhook(s, std::move(adresse), std::move(charge));
  };
}

void fil_publication(const MoyensCompte& s, const std::string& adresse, const std::string& charge) {
  const std::string locale = noyau::texte::rogner(adresse);
  const auto fin = [&] { s.app->emettre_evenement("webhook-change", "null"); };

  // Without an account key there is no team to ask: the payload goes. The
  // key is read without unlocking: a prompt here would come with every
  // dictation, and a dismissed one must not read as "no key". Nor does a
  // keyring that fails or does not answer: only a search that succeeds and
  // finds nothing means no key. When the key cannot be read, a fresh record
  // refusing this very address (whatever key it was read for) is told as
  // the refusal it is.
  const red::AccesSansInvite cle = red::acces_relais_sans_invite(*s.moyens);
  if (cle.inconnue) {
    const auto record = red::lire_approbation_sans_cle(chemin_cache(s));
    const bool refusee = record && frais(*record, secondes_unix(*s.moyens)) && blocage(record, locale) == "refuse";
    const bool echec = !cle.echec.empty();
    const std::string etat = refusee ? "refuse" : echec ? ETAT_INACCESSIBLE : ETAT_VERROUILLE;
    if (s.alerte->echanger(etat) != etat)
      avertir(s, refusee ? avis_du_blocage(etat) : echec ? AVIS_TROUSSEAU_INACCESSIBLE : AVIS_TROUSSEAU_VERROUILLE);
    return fin();
  }
  if (const auto& acces = cle.acces) {
    const std::int64_t maintenant = secondes_unix(*s.moyens);
    const fs::path cache = chemin_cache(s);
    std::optional<red::Approbation> record = red::lire_approbation(cache, acces->cle);
    const bool utilisable = record && frais(*record, maintenant) && (!record->equipe || record->adresse == locale);
    if (!utilisable)
      if (auto lu = red::consulter_compte(*acces, cache, adresse, maintenant, *s.moyens)) record = std::move(*lu);
    if (auto etat = blocage(record, locale)) {
      const std::optional<std::string> avant = s.alerte->echanger(*etat);
      if (avant != etat) avertir(s, avis_du_blocage(*etat));
      return fin();
    }
  }

  if (!noyau::adresse_webhook_valide(adresse)) {
    avertir(s, noyau::refus_adresse_webhook);
    return fin();
  }
  if (auto echec = poster(s, locale, charge)) s.icone.afficher_etat(AVERTISSEMENT, *echec);
  else s.alerte->effacer();
  fin();
}

EtatWebhook etat_webhook_equipe(const MoyensCompte& s, bool relire) {
  const std::string adresse = s.app->reglages.actuels().webhook_adresse;
  const red::AccesSansInvite cle = red::acces_relais_sans_invite(*s.moyens);
  // A keyring that is locked, failing or silent hides the key and so the
  // team's record: unknown.
  if (cle.inconnue) return EtatWebhook{noyau::texte::rogner(adresse).empty() ? "" : "inconnu", false};
  const auto& acces = cle.acces;
  if (!acces) return {};

  const fs::path cache = chemin_cache(s);
  std::optional<red::Approbation> record = red::lire_approbation(cache, acces->cle);
  if (relire)
    if (auto lu = red::consulter_compte(*acces, cache, adresse, secondes_unix(*s.moyens), *s.moyens))
      record = std::move(*lu);

  EtatWebhook e;
  e.equipe = record && record->equipe;
  const std::string locale = noyau::texte::rogner(adresse);
  if (locale.empty()) return e;
  if (!record) e.etat = "inconnu";
  else if (!record->equipe) e.etat = "";
  else if (record->adresse.empty() || record->adresse != locale) e.etat = "a_demander";
  else if (record->etat == "refuse" || record->etat == "approuve") e.etat = record->etat;
  else e.etat = "en_attente";
  return e;
}

void fil_etat_webhook(const MoyensCompte& s) { (void)etat_webhook_equipe(s, true); }

}  // namespace app
