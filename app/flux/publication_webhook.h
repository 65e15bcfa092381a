// The user's webhook: every finished note, and every dictation when the user
// asked for it, is posted there as JSON. On a team account the
// administrator approves each member's address first; until then nothing is
// sent and the tray says so once per state. Also the approval state the
// settings page shows, and its refresh at start-up.
//
// Cached approvals (`webhook_equipe.json`, data folder) are trusted while
// less than 900 s old; older, or for another address, the relay is read
// again. Every publication ends with the event "webhook-change". The account
// key is read without ever unlocking the keyring: with the key behind a
// locked keyring the approval is unknown, so nothing is sent.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/flux/besoin.h"
#include "moteurs/redaction/moyens.h"
#include "noyau/reglages.h"

namespace app {

class Application;

// How far the webhook address is approved: `etat` "" (no account key, no
// address, or no team), "inconnu", "a_demander", "en_attente", "approuve" or
// "refuse"; `equipe` the cached record's team flag.
struct EtatWebhook {
  std::string etat;
  bool equipe = false;
  bool operator==(const EtatWebhook&) const = default;
};

// {"equipe":…,"etat":…}
std::string etat_webhook_en_json(const EtatWebhook& e);

// The state whose "nothing was sent" notice was shown last. Held only to
// swap or clear the name, never across a network call.
class AlerteWebhook {
 public:
  // Remembers `etat` and answers the state remembered before.
  std::optional<std::string> echanger(std::string etat);
  void effacer();

 private:
  std::mutex verrou_;
  std::optional<std::string> etat_;
};

// The process's own.
AlerteWebhook& derniere_alerte_webhook();

// What the account commands and the webhook publication reach outside their
// rules. The shell fills it from the application; tests give fakes.
struct ServicesCompte {
  // Keychain, HTTP clients (relay and webhook), clock, relay address.
  const moteurs::redaction::Moyens* moyens = &moteurs::redaction::moyens_systeme();
  AlerteWebhook* alerte = &derniere_alerte_webhook();
  // The application data folder (settings, approval cache); none without one.
  std::function<std::optional<std::filesystem::path>()> dossier_donnees = [] {
    return std::optional<std::filesystem::path>();
  };
  // The tray's symbol and message (already translated) and the translation
  // of a native text, which only the shell gives; an event without payload
  // to every window.
  Besoin<void(std::string_view symbole, std::string_view message)> afficher_etat{"compte.afficher_etat"};
  Besoin<std::string(std::string_view texte)> traduire{"compte.traduire"};
  std::function<void(const std::string& evenement)> emettre = [](const std::string&) {};
  // Loads the settings file, changes it (saved when the change answers
  // true) and answers the record saved; the application's takes the state's
  // settings lock around it.
  std::function<noyau::Resultat<noyau::Reglages>(const std::filesystem::path&,
                                                 const std::function<bool(noyau::Reglages&)>&)>
      modifier_reglages = [](const std::filesystem::path& chemin,
                             const std::function<bool(noyau::Reglages&)>& changer) -> noyau::Resultat<noyau::Reglages> {
    auto r = noyau::charger_reglages(chemin);
    if (!r || !changer(*r)) return r;
    if (auto e = noyau::enregistrer_reglages(*r, chemin); !e) return noyau::Erreur{e.message()};
    return r;
  };
};

// Drops the payload when `adresse` is blank; otherwise posts it from a
// detached thread (`fil_publication`) and returns at once. `charge` is the
// compact JSON text, sent byte for byte.
void publier_webhook(const ServicesCompte& s, std::string adresse, std::string charge);

// The shape the dictation job calls (ServicesTache::publier_webhook).
std::function<void(std::string adresse, std::string charge)> publication_webhook(ServicesCompte s);

// One publication, on the caller's thread: approval, address rule, one POST
// with a 10 s limit, redirects not followed. Reports through the tray and
// "webhook-change" only.
void fil_publication(const ServicesCompte& s, const std::string& adresse, const std::string& charge);

// The state for the settings page; with `relire`, reads the account from the
// relay first (and registers a changed address of a team member). Blocks;
// never fails.
EtatWebhook etat_webhook_equipe(const ServicesCompte& s, bool relire);

// At start-up: the state with a re-read, answer dropped, no event.
void fil_etat_webhook(const ServicesCompte& s);

}  // namespace app
