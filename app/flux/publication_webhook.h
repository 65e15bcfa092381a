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

#include "app/coeur/besoin.h"
#include "app/flux/etat_flux.h"
#include "app/flux/moyens.h"
#include "moteurs/redaction/moyens_redaction.h"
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

// What the account commands and the webhook publication reach outside their
// rules. The start-up binds it to the application and the desktop; tests
// give fakes; none has a value of its own.
struct MoyensCompte {
  // Keychain, HTTP clients (relay and webhook), clock, relay address.
  ObjetBureau<const moteurs::redaction::Moyens> moyens{"compte.moyens"};
  ObjetBureau<AlerteWebhook> alerte{"compte.alerte"};
  // The application: its data folder (the approval cache), its settings and
  // their change, its pages' events and its interface language.
  ObjetBureau<Application> app{"compte.app"};
  // The tray's state and the translation of a native text.
  MoyensIcone icone;
};

// Drops the payload when `adresse` is blank; otherwise posts it from a
// detached thread (`fil_publication`) and returns at once. `charge` is the
// compact JSON text, sent byte for byte.
void publier_webhook(const MoyensCompte& s, std::string adresse, std::string charge);

// The shape the dictation job calls (MoyensFlux::publier_webhook).
std::function<void(std::string adresse, std::string charge)> publication_webhook(MoyensCompte s);

// One publication, on the caller's thread: approval, address rule, one POST
// with a 10 s limit, redirects not followed. Reports through the tray and
// "webhook-change" only.
void fil_publication(const MoyensCompte& s, const std::string& adresse, const std::string& charge);

// The state for the settings page; with `relire`, reads the account from the
// relay first (and registers a changed address of a team member). Blocks;
// never fails.
EtatWebhook etat_webhook_equipe(const MoyensCompte& s, bool relire);

// At start-up: the state with a re-read, answer dropped, no event.
void fil_etat_webhook(const MoyensCompte& s);

}  // namespace app
