#include "app/flux/publication_webhook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "app/flux/tests/banc_compte.h"
#include "noyau/reglages.h"
#include "noyau/webhook.h"

namespace {

using essai::compte_membre;
using plateforme::essai::ReponseScriptee;
using namespace std::chrono_literals;

const std::string CHARGE = noyau::charge_webhook_dictee("2025-03-07T14:05:09", "brut", "Bonjour \"Paul\",\nà demain");
const std::string ATTENTE = "⚠ [Webhook : en attente de l'approbation de votre administrateur, rien n'a été envoyé]";
const std::string REFUSEE = "⚠ [Webhook : adresse refusée par votre administrateur, rien n'a été envoyé]";
const std::string VERROUILLE =
    "⚠ [Webhook : trousseau de session verrouillé, approbation impossible à vérifier, rien n'a été envoyé]";
// A keyring that failed or did not answer is not said to be locked.
const std::string INACCESSIBLE =
    "⚠ [Webhook : trousseau de session inaccessible, approbation impossible à vérifier, rien n'a été envoyé]";
const std::string INVERIFIABLE =
    "⚠ [Webhook : approbation impossible à vérifier (serveur de Quillora injoignable), rien n'a été envoyé]";

class Publication : public ::testing::Test, public essai::BancCompte {
 protected:
  std::string adresse = recepteur.url() + "/crochet?x=1";
  void publier(const std::string& a) { app::fil_publication(services, a, CHARGE); }
  std::size_t envois() const { return recepteur.requetes().size(); }
  std::size_t lectures_relais() const { return banc.serveur.requetes().size(); }
  // The webhook address in the settings file.
  void poser_adresse(const std::string& a) {
    auto r = noyau::reglages_par_defaut();
    r.webhook_adresse = a;
    ASSERT_TRUE(noyau::enregistrer_reglages(r, donnees / "reglages.json"));
  }
};

TEST_F(Publication, SansCleLaChargePartTelleQuelle) {
  // A cache of another account's team says nothing without a key here.
  poser_cache(compte_membre("https://ailleurs", "en_attente"));
  recepteur.ajouter({204});
  publier("  " + adresse + "\n");

  ASSERT_EQ(envois(), 1u);
  const auto r = recepteur.requetes()[0];
  EXPECT_EQ(r.methode, "POST");
  EXPECT_EQ(r.chemin, "/crochet?x=1");
  EXPECT_EQ(r.corps, CHARGE);
  EXPECT_EQ(r.entete("content-type"), "application/json");
  EXPECT_EQ(r.entete("authorization"), std::nullopt);
  EXPECT_EQ(lectures_relais(), 0u);
  EXPECT_TRUE(avis_recus().empty());
  EXPECT_EQ(evenements_recus(), std::vector<std::string>{"webhook-change"});
}

TEST_F(Publication, ReponsesDuWebhook) {
  plateforme::essai::ServeurTest autre(&banc.autorite);
  struct Cas {
    ReponseScriptee reponse;
    std::string avis;  // none: success
  } cas[] = {
      {{200, "ignoré"}, ""},
      {{204}, ""},
      {{299}, ""},
      {{500, R"({"message":"panne"})"}, "⚠ [le webhook a répondu 500]"},
      {{404}, "⚠ [le webhook a répondu 404]"},
      // A redirect could lead an approved address elsewhere: never followed.
      {{302, "", ReponseScriptee::Fin::complete, {{"Location", autre.url() + "/vol"}}}, "⚠ [le webhook a répondu 302]"},
  };
  for (const auto& c : cas) {
    recepteur.ajouter(c.reponse);
    publier(adresse);
    const auto attendu = c.avis.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.avis};
    EXPECT_EQ(avis_recus(), attendu) << c.reponse.statut;
    EXPECT_EQ(evenements_recus().size(), 1u) << c.reponse.statut;
  }
  EXPECT_EQ(envois(), std::size(cas));
  EXPECT_TRUE(autre.requetes().empty());

  publier("https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme()) + "/h");
  EXPECT_EQ(avis_recus(), std::vector<std::string>{"⚠ [le webhook ne répond pas]"});
  EXPECT_EQ(evenements_recus().size(), 1u);
}

TEST_F(Publication, AdressesRefusees) {
  plateforme::essai::ServeurTest clair(nullptr);
  clair.ajouter({204});
  // Plain http to this machine is sent.
  publier(clair.url() + "/local");
  EXPECT_EQ(clair.requetes().size(), 1u);
  EXPECT_TRUE(avis_recus().empty());
  EXPECT_EQ(evenements_recus().size(), 1u);

  const std::string hote_port = clair.url().substr(7);  // 127.0.0.1:<port>
  const std::string refusees[] = {
      "http://exemple.org/crochet",
      // Reads as localhost, but the host is the one after "@".
      "http://localhost:1@" + hote_port + "/",
      "https://exemple.org/a b",
      "ftp://127.0.0.1/",
  };
  for (const auto& a : refusees) {
    publier(a);
    EXPECT_EQ(avis_recus(), std::vector<std::string>{"⚠ [" + std::string(noyau::refus_adresse_webhook) + "]"}) << a;
    EXPECT_EQ(evenements_recus(), std::vector<std::string>{"webhook-change"}) << a;
  }
  EXPECT_EQ(clair.requetes().size(), 1u);
}

// The local webhook is sent straight to this machine even when the
// environment names a proxy (which would carry the text off it, in clear).
TEST_F(Publication, LeWebhookLocalNePassePasParLeProxy) {
  plateforme::essai::ServeurTest proxy(nullptr);
  proxy.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee(204); });
  plateforme::essai::ServeurTest clair(nullptr);
  clair.ajouter({204});
  const char* noms[] = {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::optional<std::string>> avant;
  for (const char* n : noms) {
    const char* v = std::getenv(n);
    avant.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  publier(clair.url() + "/local");
  for (std::size_t i = 0; i < std::size(noms); ++i) {
    if (avant[i]) ::setenv(noms[i], avant[i]->c_str(), 1);
    else ::unsetenv(noms[i]);
  }
  ASSERT_EQ(clair.requetes().size(), 1u);
  EXPECT_EQ(clair.requetes()[0].corps, CHARGE);
  EXPECT_TRUE(proxy.requetes().empty());
  EXPECT_TRUE(avis_recus().empty());
}

TEST_F(Publication, PublierPartSurUnFilSaufAdresseVide) {
  app::publier_webhook(services, " \t\n", CHARGE);
  recepteur.ajouter({204});
  auto publier_sur_fil = app::publication_webhook(services);
  publier_sur_fil(adresse, CHARGE);
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard v(verrou);
      if (!evenements.empty()) break;
    }
    std::this_thread::sleep_for(25ms);
  }
  // The blank address started nothing: one event, one post.
  EXPECT_EQ(evenements_recus(), std::vector<std::string>{"webhook-change"});
  EXPECT_EQ(envois(), 1u);
}

// A pending member: one notice, then silence. A successful send clears the
// memory, so the same state is told again; a failed send does not.
TEST_F(Publication, ChaqueEtatDEquipeAvertitUneFois) {
  poser_cle();
  struct Etape {
    std::chrono::seconds attente;  // virtual time before the publication
    std::string relais;            // the account read, when one is due
    int statut;                    // the webhook's answer, when it is sent
    std::string avis;              // none: silent
  } etapes[] = {
      {0s, compte_membre(adresse, "en_attente"), 0, ATTENTE},
      {1s, "", 0, ""},
      {1s, "", 0, ""},
      {900s, compte_membre(adresse, "approuve"), 204, ""},
      {900s, compte_membre(adresse, "en_attente"), 0, ATTENTE},
      {900s, compte_membre(adresse, "approuve"), 500, "⚠ [le webhook a répondu 500]"},
      {900s, compte_membre(adresse, "en_attente"), 0, ""},
      {900s, compte_membre(adresse, "refuse"), 0, REFUSEE},
      {1s, "", 0, ""},
  };
  std::size_t lus = 0, envoyes = 0;
  int n = 0;
  for (const auto& e : etapes) {
    ++n;
    banc.horloge.avancer(e.attente);
    if (!e.relais.empty()) banc.serveur.ajouter({200, e.relais});
    if (e.statut != 0) recepteur.ajouter({e.statut});
    publier(adresse);
    EXPECT_EQ(lectures_relais() > lus, !e.relais.empty()) << "étape " << n;
    EXPECT_EQ(envois() > envoyes, e.statut != 0) << "étape " << n;
    lus = lectures_relais();
    envoyes = envois();
    const auto attendu = e.avis.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.avis};
    EXPECT_EQ(avis_recus(), attendu) << "étape " << n;
    EXPECT_EQ(evenements_recus().size(), 1u) << "étape " << n;
  }
  // Only account reads: the relay already held this address.
  for (const auto& r : banc.serveur.requetes()) EXPECT_EQ(r.chemin, "/v1/compte");
}

TEST_F(Publication, AdresseAFaireApprouverPuisRelaisMuet) {
  poser_cle();
  // The relay holds another address: the local one is registered, and
  // nothing goes before the administrator decides.
  banc.serveur.ajouter({200, compte_membre("https://ancienne", "approuve")});
  banc.serveur.ajouter({200, compte_membre(adresse, "en_attente")});
  publier(adresse);
  auto lues = banc.serveur.requetes();
  ASSERT_EQ(lues.size(), 2u);
  EXPECT_EQ(lues[1].chemin, "/v1/webhook");
  EXPECT_EQ(lues[1].corps, R"({"adresse":")" + adresse + R"("})");
  EXPECT_EQ(avis_recus(), std::vector<std::string>{ATTENTE});

  // Fresh cache, new address, relay gone: the cached record holds another
  // address, so the new one is still to be approved.
  relais_injoignable();
  publier(adresse + "&v=2");
  EXPECT_EQ(avis_recus(), std::vector<std::string>{INVERIFIABLE});
  EXPECT_EQ(envois(), 0u);
}

TEST_F(Publication, CacheFraisJusquA899Secondes) {
  poser_cle();
  recepteur.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee{204}; });
  poser_cache(compte_membre(adresse, "approuve"));
  banc.horloge.avancer(899s);
  publier(adresse);
  EXPECT_EQ(lectures_relais(), 0u);
  EXPECT_EQ(envois(), 1u);

  banc.horloge.avancer(1s);
  banc.serveur.ajouter({200, compte_membre(adresse, "approuve")});
  publier(adresse);
  EXPECT_EQ(lectures_relais(), 1u);
  EXPECT_EQ(envois(), 2u);

  // A record dated in the future is not fresh either.
  ASSERT_TRUE(moteurs::redaction::enregistrer_approbation(
      cache(), cle, moteurs::redaction::essai::lire_json(compte_membre(adresse, "approuve")), banc.maintenant() + 10));
  banc.serveur.ajouter({200, compte_membre(adresse, "approuve")});
  publier(adresse);
  EXPECT_EQ(lectures_relais(), 2u);

  // Outside a team a fresh record is used whatever the address.
  poser_cache(R"({"equipe":null,"webhook":{"adresse":"https://autre","etat":""}})");
  publier(adresse + "&nouvelle=1");
  EXPECT_EQ(lectures_relais(), 2u);
  EXPECT_EQ(envois(), 4u);
  EXPECT_TRUE(avis_recus().empty());
}

TEST_F(Publication, CleSansCacheEtRelaisInjoignable) {
  poser_cle();
  relais_injoignable();
  poser_adresse(adresse);
  publier(adresse);
  publier(adresse);
  EXPECT_EQ(avis_recus(), std::vector<std::string>{INVERIFIABLE});
  EXPECT_EQ(envois(), 0u);
  EXPECT_EQ(app::etat_webhook_equipe(services, true), (app::EtatWebhook{"inconnu", false}));
  EXPECT_EQ(app::etat_webhook_equipe(services, false), (app::EtatWebhook{"inconnu", false}));
}

// The account key behind a locked keyring, on an address the administrator
// refused (a record too old to tell): the webhook paths never ask for the
// unlock (a dismissed prompt used to read as "no key" and let the text go),
// nothing is sent, the tray says so once, and the page's state is unknown.
// Unlocked, the refusal holds as before.
TEST_F(Publication, TrousseauVerrouilleRienNEstEnvoye) {
  poser_cle();
  banc.trousseau.verrouilles.insert("relais");
  banc.trousseau.invite_refusee = true;
  poser_cache(compte_membre(adresse, "refuse"));
  banc.horloge.avancer(900s);
  recepteur.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee{204}; });
  poser_adresse(adresse);

  for (int dictee = 0; dictee < 3; ++dictee) publier(adresse);
  EXPECT_EQ(envois(), 0u);
  EXPECT_EQ(avis_recus(), std::vector<std::string>{VERROUILLE});
  EXPECT_EQ(evenements_recus().size(), 3u);
  for (bool relire : {true, false})
    EXPECT_EQ(app::etat_webhook_equipe(services, relire), (app::EtatWebhook{"inconnu", false})) << relire;
  app::fil_etat_webhook(services);
  EXPECT_EQ(banc.trousseau.invites, 0) << "a webhook path asked for the unlock";
  EXPECT_EQ(lectures_relais(), 0u);

  banc.trousseau.verrouilles.clear();
  banc.serveur.ajouter({200, compte_membre(adresse, "refuse")});
  publier(adresse);
  EXPECT_EQ(envois(), 0u);
  EXPECT_EQ(avis_recus(), std::vector<std::string>{REFUSEE});
  EXPECT_EQ(app::etat_webhook_equipe(services, false), (app::EtatWebhook{"refuse", true}));
}

// A keyring daemon that never answers holds a publication and the page's
// state only for the status bound; the key it holds is then unknown, as
// behind a locked keyring: nothing is sent, the tray says the keyring is
// not accessible (not locked), the state is unknown. Before the bound the
// publication waited on the daemon for ever.
TEST_F(Publication, TrousseauMuetRienNEstEnvoyeApresSaBorne) {
  poser_cle();
  banc.moyens.limite_etat = std::chrono::milliseconds(50);
  banc.trousseau.muet = true;
  recepteur.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee{204}; });
  poser_adresse(adresse);

  auto fini = std::async(std::launch::async, [&] {
    publier(adresse);
    return app::etat_webhook_equipe(services, true);
  });
  const bool rendu = fini.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  banc.trousseau.repondre();  // lets a lookup that waited end, so the test ends either way
  ASSERT_TRUE(rendu) << "a webhook path waited on the keyring past its bound";
  EXPECT_EQ(fini.get(), (app::EtatWebhook{"inconnu", false}));
  EXPECT_EQ(envois(), 0u);
  EXPECT_EQ(avis_recus(), std::vector<std::string>{INACCESSIBLE});
  EXPECT_EQ(lectures_relais(), 0u);
}

// A keyring that answers with errors hides the key as the lock does: nothing
// is sent and the page's state is unknown (the error used to read as "no
// key", and the text went to an address the team had refused); the tray
// says the keyring is not accessible, not that it is locked. A fresh
// record refusing this very address is told as the refusal, whatever key it
// was read for; a stale one, or one for another address, leaves the
// keyring's notice. Only a search that succeeds and finds nothing lets the
// payload go with no team to ask.
TEST_F(Publication, TrousseauEnPanneRienNEstEnvoye) {
  recepteur.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee{204}; });
  poser_adresse(adresse);
  const struct {
    const char* nom;
    std::optional<std::string> cache;
    std::chrono::seconds age;
    std::string avis;
  } cas[] = {
      {"no record", std::nullopt, 0s, INACCESSIBLE},
      {"fresh refusal of this address", compte_membre(adresse, "refuse"), 899s, REFUSEE},
      {"stale refusal", compte_membre(adresse, "refuse"), 900s, INACCESSIBLE},
      {"refusal of another address", compte_membre("https://ailleurs", "refuse"), 0s, INACCESSIBLE},
      {"approval", compte_membre(adresse, "approuve"), 0s, INACCESSIBLE},
  };
  poser_cle();
  banc.trousseau.lecture_echoue = true;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    alerte.effacer();
    std::filesystem::remove(cache());
    if (c.cache) poser_cache(*c.cache);
    banc.horloge.avancer(c.age);
    publier(adresse);
    EXPECT_EQ(envois(), 0u);
    EXPECT_EQ(avis_recus(), std::vector<std::string>{c.avis});
    EXPECT_EQ(evenements_recus().size(), 1u);
    EXPECT_EQ(app::etat_webhook_equipe(services, true), (app::EtatWebhook{"inconnu", false}));
  }
  EXPECT_EQ(lectures_relais(), 0u);

  banc.trousseau.lecture_echoue = false;
  banc.trousseau.elements.clear();
  publier(adresse);
  EXPECT_EQ(envois(), 1u);
}

class EtatPourLaPage : public Publication {};

TEST_F(EtatPourLaPage, SelonLeCacheSansReseau) {
  const std::string hors_equipe = R"({"equipe":null,"webhook":{"adresse":"https://x","etat":"approuve"}})";
  struct Cas {
    bool cle;
    std::string adresse;
    std::optional<std::string> cache;
    app::EtatWebhook attendu;
  } cas[] = {
      {false, adresse, compte_membre(adresse, "approuve"), {"", false}},
      {true, "", compte_membre(adresse, "approuve"), {"", true}},
      {true, adresse, std::nullopt, {"inconnu", false}},
      {true, adresse, hors_equipe, {"", false}},
      {true, " " + adresse + " ", compte_membre(adresse, "approuve"), {"approuve", true}},
      {true, adresse, compte_membre(adresse, "refuse"), {"refuse", true}},
      {true, adresse, compte_membre(adresse, "en_attente"), {"en_attente", true}},
      {true, adresse, compte_membre(adresse, "autre chose"), {"en_attente", true}},
      {true, adresse, compte_membre("", "approuve"), {"a_demander", true}},
      {true, adresse, compte_membre("https://ancienne", "approuve"), {"a_demander", true}},
  };
  for (const auto& c : cas) {
    banc.trousseau.elements.clear();
    std::filesystem::remove(cache());
    if (c.cle) poser_cle();
    if (c.cache) poser_cache(*c.cache);
    poser_adresse(c.adresse);
    // Old cache: no freshness test for the page.
    banc.horloge.avancer(3600s);
    EXPECT_EQ(app::etat_webhook_equipe(services, false), c.attendu) << c.adresse << " " << c.cache.value_or("-");
  }
  EXPECT_EQ(lectures_relais(), 0u);
}

TEST_F(EtatPourLaPage, RelectureRemplaceOuGardeLeCache) {
  poser_cle();
  poser_adresse(adresse);
  poser_cache(compte_membre(adresse, "en_attente"));
  banc.serveur.ajouter({200, compte_membre(adresse, "approuve")});
  EXPECT_EQ(app::etat_webhook_equipe(services, true), (app::EtatWebhook{"approuve", true}));
  EXPECT_EQ(lectures_relais(), 1u);

  banc.serveur.ajouter({503, R"({"message":"maintenance"})"});
  EXPECT_EQ(app::etat_webhook_equipe(services, true), (app::EtatWebhook{"approuve", true}));

  // The start-up refresh registers a changed address and says nothing.
  poser_adresse(adresse + "&neuve");
  banc.serveur.ajouter({200, compte_membre(adresse, "approuve")});
  banc.serveur.ajouter({200, compte_membre(adresse + "&neuve", "en_attente")});
  app::fil_etat_webhook(services);
  EXPECT_EQ(banc.serveur.requetes().back().chemin, "/v1/webhook");
  EXPECT_EQ(app::etat_webhook_equipe(services, false), (app::EtatWebhook{"en_attente", true}));
  EXPECT_TRUE(evenements_recus().empty());
  EXPECT_TRUE(avis_recus().empty());
}

TEST(EtatWebhook, EnJson) {
  EXPECT_EQ(app::etat_webhook_en_json({"a_demander", true}), R"({"equipe":true,"etat":"a_demander"})");
  EXPECT_EQ(app::etat_webhook_en_json({}), R"({"equipe":false,"etat":""})");
}

}  // namespace
