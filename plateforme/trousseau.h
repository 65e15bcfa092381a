// The user's keychain: secrets stored under a service name and an account
// name, in the desktop's Secret Service (the login keyring). Items are
// matched by their `service` and `account` attributes alone, so items the
// user stores with `secret-tool store --label=... service S account A` are
// found too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "noyau/resultat.h"

namespace plateforme {

// What a lookup that never unlocks finds: no item, an item whose secret it
// read, or an item behind a locked keyring (its secret unknown).
struct ElementTrouve {
  enum class Etat { absent, lisible, verrouille };
  Etat etat = Etat::absent;
  std::string secret;  // when `lisible`
};

class Trousseau {
 public:
  virtual ~Trousseau() = default;
  // The item of that account, looked up without ever unlocking, so without
  // ever prompting: a status read.
  virtual noyau::Resultat<ElementTrouve> chercher(const std::string& compte) = 0;
  // One search for the items of all these accounts, never unlocking; the
  // accounts without an item are absent from the answer. Given up, as a
  // failure, once `arret` is requested: a keyring daemon that does not answer
  // holds the caller no longer than the caller's bound.
  virtual noyau::Resultat<std::map<std::string, ElementTrouve>> chercher_tous(const std::vector<std::string>& comptes,
                                                                              std::stop_token arret) = 0;
  // Asks the user once to unlock the items of these accounts (one prompt for
  // all), or with no account the keyring that writes go to; true when they
  // are all readable afterwards. A request on `arret` withdraws a prompt
  // still waiting for its answer (then false or a failure, nothing
  // unlocked).
  virtual noyau::Resultat<bool> deverrouiller(const std::vector<std::string>& comptes, std::stop_token arret = {}) = 0;
  // Whether a write would first have to ask the user to unlock the keyring,
  // never prompting. Given up, as a failure, once `arret` is requested.
  virtual noyau::Resultat<bool> ecriture_verrouillee(std::stop_token arret) = 0;
  // Creates the item or replaces its secret. Given up, as a failure, once
  // `arret` is requested: the write may then still happen later, but the
  // caller no longer counts on it.
  virtual noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret,
                                       std::stop_token arret = {}) = 0;
  // Success also when no item existed. Given up on `arret` as `ecrire` is.
  virtual noyau::Resultat<void> supprimer(const std::string& compte, std::stop_token arret = {}) = 0;
};

// The Secret Service over libsecret, items of service `service`. Each call
// blocks while the keyring daemon answers.
std::unique_ptr<Trousseau> trousseau_secret(std::string service);

// Test double: an in-memory keychain whose reads may fail, whose items may
// be locked and whose writes may be refused.
class TrousseauMemoire final : public Trousseau {
 public:
  noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret,
                               std::stop_token arret = {}) override;
  noyau::Resultat<void> supprimer(const std::string& compte, std::stop_token arret = {}) override;
  noyau::Resultat<ElementTrouve> chercher(const std::string& compte) override;
  noyau::Resultat<std::map<std::string, ElementTrouve>> chercher_tous(const std::vector<std::string>& comptes,
                                                                      std::stop_token arret) override;
  noyau::Resultat<bool> deverrouiller(const std::vector<std::string>& comptes, std::stop_token arret = {}) override;
  noyau::Resultat<bool> ecriture_verrouillee(std::stop_token arret) override;

  std::map<std::string, std::string> elements;
  // Items behind a locked keyring (one keyring: any of them locks writes
  // too): `lire` and `deverrouiller` prompt (counted
  // in `invites`); the prompt is accepted unless `invite_refusee`. With
  // `invite_sans_reponse` the user never answers `deverrouiller`'s prompt:
  // it waits until its `arret` is requested, then unlocks nothing.
  std::set<std::string> verrouilles;
  bool invite_refusee = false;
  bool invite_sans_reponse = false;
  int invites = 0;
  // A daemon that does not answer: every call waits until `repondre()`
  // (`chercher_tous`, `ecrire` and `supprimer` also until their `arret`),
  // then fails, nothing written.
  bool muet = false;
  void repondre();
  // A daemon slow to answer: `chercher_tous` answers this long after it is
  // called, or fails once its `arret` comes first.
  std::chrono::milliseconds delai_recherche{0};
  bool lecture_echoue = false;
  bool ecriture_refusee = false;
  int ecritures = 0;  // writes attempted

 private:
  // Waits while `muet` and unanswered; true when `arret` ended the wait.
  bool attendre_reponse(std::stop_token arret);
  std::mutex verrou_;
  std::condition_variable_any reveil_;
  bool repondu_ = false;
};

}  // namespace plateforme
