// The keychain over libsecret's synchronous calls. The schema's name is not
// matched (SECRET_SCHEMA_DONT_MATCH_NAME): items are found by their two
// attributes whatever schema stored them, `secret-tool` included.
#include <libsecret/secret.h>

#include "plateforme/trousseau.h"

namespace plateforme {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      // The name `secret-tool` gives its items, so that both write alike.
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes the error and answers its message.
std::string message(GError* erreur) {
  std::string m = erreur != nullptr && erreur->message != nullptr ? erreur->message : "unknown failure";
  g_clear_error(&erreur);
  return m;
}

class TrousseauSecret final : public Trousseau {
 public:
  explicit TrousseauSecret(std::string service) : service_(std::move(service)) {}

  noyau::Resultat<std::optional<std::string>> lire(const std::string& compte) override {
    GError* erreur = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &erreur, "service", service_.c_str(),
                                                "account", compte.c_str(), nullptr);
    if (erreur != nullptr) return noyau::Erreur{message(erreur)};
    if (secret == nullptr) return std::optional<std::string>{};
    std::optional<std::string> texte{std::string(secret)};
    secret_password_free(secret);
    return texte;
  }

  noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret) override {
    GError* erreur = nullptr;
    const std::string libelle = service_ + " " + compte;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, libelle.c_str(), secret.c_str(), nullptr,
                                   &erreur, "service", service_.c_str(), "account", compte.c_str(), nullptr);
    if (!ok || erreur != nullptr) return noyau::Erreur{message(erreur)};
    return {};
  }

  noyau::Resultat<void> supprimer(const std::string& compte) override {
    GError* erreur = nullptr;
    // Several items may match (stored under other schemas): clear them all.
    secret_password_clear_sync(schema(), nullptr, &erreur, "service", service_.c_str(), "account",
                               compte.c_str(), nullptr);
    if (erreur != nullptr) return noyau::Erreur{message(erreur)};
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<Trousseau> trousseau_secret(std::string service) {
  return std::make_unique<TrousseauSecret>(std::move(service));
}

}  // namespace plateforme
