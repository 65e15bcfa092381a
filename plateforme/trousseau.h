// The user's keychain: secrets stored under a service name and an account
// name, in the desktop's Secret Service (the login keyring). Items are
// matched by their `service` and `account` attributes alone, so items the
// user stores with `secret-tool store --label=... service S account A` are
// found too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "noyau/resultat.h"

namespace plateforme {

class Trousseau {
 public:
  virtual ~Trousseau() = default;
  // The secret of that account; none when no item exists. The failure text is
  // the keychain's own description.
  virtual noyau::Resultat<std::optional<std::string>> lire(const std::string& compte) = 0;
  // Creates the item or replaces its secret.
  virtual noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret) = 0;
  // Success also when no item existed.
  virtual noyau::Resultat<void> supprimer(const std::string& compte) = 0;
};

// The Secret Service over libsecret, items of service `service`. Each call
// blocks while the keyring daemon answers.
std::unique_ptr<Trousseau> trousseau_secret(std::string service);

// Test double: an in-memory keychain whose reads may fail and whose writes
// may be refused.
class TrousseauMemoire final : public Trousseau {
 public:
  noyau::Resultat<std::optional<std::string>> lire(const std::string& compte) override;
  noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret) override;
  noyau::Resultat<void> supprimer(const std::string& compte) override;

  std::map<std::string, std::string> elements;
  bool lecture_echoue = false;
  bool ecriture_refusee = false;
  int ecritures = 0;  // writes attempted
};

}  // namespace plateforme
