// The keychain over libsecret's synchronous calls. The schema's name is not
// matched (SECRET_SCHEMA_DONT_MATCH_NAME): items are found by their two
// attributes whatever schema stored them, `secret-tool` included. A status
// read searches without unlocking (no SECRET_SEARCH_UNLOCK), so a locked
// keyring never prompts from it.
#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plateforme/trousseau.h"

namespace plateforme {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {// The name `secret-tool` gives its items, so that both write alike.
                                 "org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes the error and answers its message.
std::string message(GError* erreur) {
  std::string m = erreur != nullptr && erreur->message != nullptr ? erreur->message : "unknown failure";
  g_clear_error(&erreur);
  return m;
}

// A collection held for the length of a call.
struct Collection {
  SecretCollection* c = nullptr;
  ~Collection() {
    if (c != nullptr) g_object_unref(c);
  }
};

// The items of a search, freed with it.
struct Elements {
  GList* liste = nullptr;
  ~Elements() { g_list_free_full(liste, g_object_unref); }
};

// A GCancellable cancelled when the caller's stop token is requested (at
// once when it already is).
class Annulable {
 public:
  explicit Annulable(std::stop_token arret) {
    if (arret.stop_possible()) rappel_.emplace(arret, [c = c_] { g_cancellable_cancel(c); });
  }
  ~Annulable() {
    rappel_.reset();
    g_object_unref(c_);
  }
  Annulable(const Annulable&) = delete;
  Annulable& operator=(const Annulable&) = delete;
  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_ = g_cancellable_new();
  std::optional<std::stop_callback<std::function<void()>>> rappel_;
};

// What one item gives: locked, or its secret as text (an item that is
// neither leaves `trouve` as it was).
void lire_element(SecretItem* element, ElementTrouve& trouve) {
  if (secret_item_get_locked(element)) {
    trouve.etat = ElementTrouve::Etat::verrouille;
    return;
  }
  SecretValue* valeur = secret_item_get_secret(element);
  const gchar* texte = valeur != nullptr ? secret_value_get_text(valeur) : nullptr;
  if (texte != nullptr) trouve = ElementTrouve{ElementTrouve::Etat::lisible, texte};
  if (valeur != nullptr) secret_value_unref(valeur);
}

// Runs the asynchronous libsecret call `lancer` starts (with the cancellable
// it is given) on a main context of its own until its callback sets `finie`
// or `arret` is requested, which cancels it; whether it ended. The
// synchronous calls wait on a daemon that stopped answering for as long as
// D-Bus lets them, and on a prompt (a write to a locked keyring or an unlock
// asks for one) without bound; only this wait can be ended by the caller's
// bound. A call given up is left to end on its own: its caller never frees
// the record its callback writes to, since it may still write there.
bool attendre_fin(std::stop_token arret, const bool& finie, const std::function<void(GCancellable*)>& lancer) {
  GMainContext* contexte = g_main_context_new();
  g_main_context_push_thread_default(contexte);
  GCancellable* annulable = g_cancellable_new();
  lancer(annulable);
  {
    std::optional<std::stop_callback<std::function<void()>>> rappel;
    if (arret.stop_possible())
      rappel.emplace(arret, [annulable, contexte] {
        g_cancellable_cancel(annulable);
        g_main_context_wakeup(contexte);
      });
    while (!finie && !arret.stop_requested()) g_main_context_iteration(contexte, TRUE);
  }
  g_main_context_pop_thread_default(contexte);
  g_object_unref(annulable);
  g_main_context_unref(contexte);
  return finie;
}

// One call answering a gboolean, waited for by attendre_fin: the call's own
// answer on success.
noyau::Resultat<bool> attendre_appel(std::stop_token arret, gboolean (*finir)(GAsyncResult*, GError**),
                                     const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& lancer) {
  struct Attente {
    gboolean (*finir)(GAsyncResult*, GError**);
    bool finie = false;
    gboolean reponse = FALSE;
    GError* erreur = nullptr;
  };
  auto* attente = new Attente{finir};
  const bool finie = attendre_fin(arret, attente->finie, [&](GCancellable* annulable) {
    lancer(
        annulable,
        [](GObject*, GAsyncResult* resultat, gpointer donnees) {
          auto* a = static_cast<Attente*>(donnees);
          a->reponse = a->finir(resultat, &a->erreur);
          a->finie = true;
        },
        attente);
  });
  if (!finie) return noyau::Erreur{"no answer in time"};
  std::unique_ptr<Attente> fin(attente);
  if (fin->erreur != nullptr) return noyau::Erreur{message(fin->erreur)};
  return fin->reponse != FALSE;
}

class TrousseauSecret final : public Trousseau {
 public:
  explicit TrousseauSecret(std::string service) : service_(std::move(service)) {}

  noyau::Resultat<ElementTrouve> chercher(const std::string& compte) override {
    Elements e;
    if (auto r = rechercher(compte, e); !r) return noyau::Erreur{r.message()};
    ElementTrouve trouve;
    for (GList* l = e.liste; l != nullptr; l = l->next) {
      lire_element(SECRET_ITEM(l->data), trouve);
      if (trouve.etat == ElementTrouve::Etat::lisible) break;
    }
    return trouve;
  }

  noyau::Resultat<std::map<std::string, ElementTrouve>> chercher_tous(const std::vector<std::string>& comptes,
                                                                      std::stop_token arret) override {
    const Annulable annulable(arret);
    GError* erreur = nullptr;
    SecretService* s = service(&erreur, annulable.get());
    if (s == nullptr) return noyau::Erreur{message(erreur)};
    // Every item of the service in one call, the accounts told apart here.
    GHashTable* attributs = secret_attributes_build(schema(), "service", service_.c_str(), nullptr);
    Elements e;
    e.liste = secret_service_search_sync(s, schema(), attributs,
                                         static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                         annulable.get(), &erreur);
    g_hash_table_unref(attributs);
    if (erreur != nullptr) return noyau::Erreur{message(erreur)};
    std::map<std::string, ElementTrouve> trouves;
    for (GList* l = e.liste; l != nullptr; l = l->next) {
      auto* element = SECRET_ITEM(l->data);
      GHashTable* siens = secret_item_get_attributes(element);
      const auto* nom = siens != nullptr ? static_cast<const gchar*>(g_hash_table_lookup(siens, "account")) : nullptr;
      std::string compte = nom != nullptr ? nom : "";
      if (siens != nullptr) g_hash_table_unref(siens);
      bool demande = false;
      for (const auto& c : comptes) demande = demande || c == compte;
      if (!demande) continue;
      ElementTrouve& trouve = trouves[compte];
      if (trouve.etat == ElementTrouve::Etat::lisible) continue;
      lire_element(element, trouve);
    }
    // An item that was neither locked nor readable as text counts as none.
    std::erase_if(trouves, [](const auto& t) { return t.second.etat == ElementTrouve::Etat::absent; });
    return trouves;
  }

  noyau::Resultat<bool> deverrouiller(const std::vector<std::string>& comptes, std::stop_token arret) override {
    std::vector<Elements> trouves(comptes.size());
    GList* verrouilles = nullptr;
    // The searches before the prompt are withdrawn on `arret` too: a daemon
    // that stops answering holds the caller no longer than its bound.
    const Annulable recherche(arret);
    for (std::size_t i = 0; i < comptes.size(); ++i) {
      if (auto r = rechercher(comptes[i], trouves[i], recherche.get()); !r) {
        g_list_free(verrouilles);
        return noyau::Erreur{r.message()};
      }
      for (GList* l = trouves[i].liste; l != nullptr; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) verrouilles = g_list_append(verrouilles, l->data);
    }
    // No account: the default collection, where a write goes.
    Collection collection;
    if (comptes.empty()) {
      auto c = collection_par_defaut(recherche.get());
      if (!c) return noyau::Erreur{c.message()};
      collection.c = *c;
      if (collection.c != nullptr && secret_collection_get_locked(collection.c))
        verrouilles = g_list_append(verrouilles, collection.c);
    }
    if (verrouilles == nullptr) return true;
    const guint attendus = g_list_length(verrouilles);
    GError* erreur = nullptr;
    // One prompt for all of them; a dismissed prompt unlocks none. The
    // call is asynchronous on a context of its own, so that a stop request
    // ends the wait even when the prompter never completes the withdrawal
    // (libsecret's synchronous unlock waits for that without bound).
    SecretService* s = service(&erreur);
    if (s == nullptr) {
      g_list_free(verrouilles);
      return noyau::Erreur{message(erreur)};
    }
    struct Issue {
      bool finie = false;
      gint ouverts = -1;
      GError* erreur = nullptr;
    };
    // Left behind, never freed, when the wait is given up: the pending call
    // may still hold it.
    auto* issue = new Issue;
    const bool finie = attendre_fin(arret, issue->finie, [&](GCancellable* annulable) {
      secret_service_unlock(
          s, verrouilles, annulable,
          [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
            auto* i = static_cast<Issue*>(donnees);
            i->ouverts = secret_service_unlock_finish(SECRET_SERVICE(source), resultat, nullptr, &i->erreur);
            i->finie = true;
          },
          issue);
      g_list_free(verrouilles);
    });
    if (!finie) return noyau::Erreur{"the unlock prompt was not answered in time"};
    std::unique_ptr<Issue> fin(issue);
    if (fin->erreur != nullptr) return noyau::Erreur{message(fin->erreur)};
    return fin->ouverts >= 0 && static_cast<guint>(fin->ouverts) == attendus;
  }

  noyau::Resultat<bool> ecriture_verrouillee(std::stop_token arret) override {
    const Annulable annulable(arret);
    Collection collection;
    auto c = collection_par_defaut(annulable.get());
    if (!c) return noyau::Erreur{c.message()};
    collection.c = *c;
    // No default collection yet: the write creates one, which is not a lock.
    return collection.c != nullptr && secret_collection_get_locked(collection.c);
  }

  noyau::Resultat<void> ecrire(const std::string& compte, const std::string& secret, std::stop_token arret) override {
    const std::string libelle = service_ + " " + compte;
    auto r = attendre_appel(
        arret, secret_password_store_finish, [&](GCancellable* c, GAsyncReadyCallback fin, gpointer d) {
          secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, libelle.c_str(), secret.c_str(), c, fin, d,
                                "service", service_.c_str(), "account", compte.c_str(), nullptr);
        });
    if (!r) return noyau::Erreur{r.message()};
    if (!*r) return noyau::Erreur{"the keyring did not store the item"};
    return {};
  }

  noyau::Resultat<void> supprimer(const std::string& compte, std::stop_token arret) override {
    // Several items may match (stored under other schemas): clear them all.
    // Whether any was removed does not matter, only a failure does.
    auto r = attendre_appel(
        arret, secret_password_clear_finish, [&](GCancellable* c, GAsyncReadyCallback fin, gpointer d) {
          secret_password_clear(schema(), c, fin, d, "service", service_.c_str(), "account", compte.c_str(), nullptr);
        });
    if (!r) return noyau::Erreur{r.message()};
    return {};
  }

 private:
  // The shared connection to the Secret Service (none while it cannot be
  // reached, asked again at the next call).
  static SecretService* service(GError** erreur = nullptr, GCancellable* annulable = nullptr) {
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, annulable, erreur);
    if (s != nullptr) g_object_unref(s);  // the library keeps its own reference
    return s;
  }

  // The collection writes go to (none when the keyring has no such alias).
  static noyau::Resultat<SecretCollection*> collection_par_defaut(GCancellable* annulable) {
    GError* erreur = nullptr;
    SecretService* s = service(&erreur, annulable);
    if (s == nullptr) return noyau::Erreur{message(erreur)};
    SecretCollection* c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                           annulable, &erreur);
    if (erreur != nullptr) {
      if (c != nullptr) g_object_unref(c);
      return noyau::Erreur{message(erreur)};
    }
    return c;
  }

  // Every item of the account, unlocked or not, with the secrets of the
  // unlocked ones loaded; never an unlock, so never a prompt.
  noyau::Resultat<void> rechercher(const std::string& compte, Elements& e, GCancellable* annulable = nullptr) {
    GError* erreur = nullptr;
    SecretService* s = service(&erreur, annulable);
    if (s == nullptr) return noyau::Erreur{message(erreur)};
    GHashTable* attributs = secret_attributes_build(schema(), "service", service_.c_str(), "account", compte.c_str(),
                                                    nullptr);
    e.liste = secret_service_search_sync(s, schema(), attributs,
                                         static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                         annulable, &erreur);
    g_hash_table_unref(attributs);
    if (erreur != nullptr) return noyau::Erreur{message(erreur)};
    return {};
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<Trousseau> trousseau_secret(std::string service) {
  return std::make_unique<TrousseauSecret>(std::move(service));
}

}  // namespace plateforme
