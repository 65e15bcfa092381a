/*
 * Drives the libcurl client against scripted test servers: a test queues replies, sends a request
 * with envoyer, then checks both the result and what the server recorded. The fixture's server
 * speaks https under a test authority whose CA file the client receives, while the standalone
 * tests add plain http servers to check when http is allowed and when a proxy is used. A result
 * holds either a reply or a failure, and the failure tells whether the headers had already arrived
 * and whether a time limit ended the exchange.
 */
#include "plateforme/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/tests/serveur_test.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;
using essai::ReponseScriptee;
using Fin = ReponseScriptee::Fin;

class Http : public ::testing::Test {
 protected:
  // Declared first because the server takes its address and the client its CA file: members are
  // built in this order and destroyed in reverse, so the authority outlives both.
  essai::AutoriteTest autorite;
  essai::ServeurTest serveur{&autorite};
  std::unique_ptr<ClientHttp> client = client_http_curl(autorite.fichier_ca());

  RequeteHttp requete(std::string chemin) {
    RequeteHttp r;
    r.url = serveur.url() + chemin;
    r.limite = 10s;
    return r;
  }
};

TEST_F(Http, PostSendsHeadersInOrderAndBodyAsIsAndReadsTheReply) {
  serveur.ajouter({201, "bonjour", Fin::complete, {{"X-Un", "1"}, {"Content-Type", "text/plain"}}});
  RequeteHttp r = requete("/v1/chemin?q=1");
  r.methode = "POST";
  r.entetes = {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
  // The explicit length keeps the NUL: {"a":1} is 7 bytes, then \0 and x make 9. Built from the
  // literal alone, the string would stop at 7 and the test would no longer cover binary bodies.
  r.corps = std::string("{\"a\":1}\0x", 9);
  ResultatHttp res = client->envoyer(r);
  ASSERT_TRUE(res.ok()) << res.echec().message;
  EXPECT_EQ(res.reponse().statut, 201);
  EXPECT_EQ(res.reponse().corps, "bonjour");
  // Sent as X-Un and found as x-un: the lookup ignores case.
  EXPECT_EQ(res.reponse().entete("x-un"), "1");
  EXPECT_EQ(res.reponse().entete("content-type"), "text/plain");
  EXPECT_FALSE(res.reponse().entete("absent"));

  auto recues = serveur.requetes();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].methode, "POST");
  EXPECT_EQ(recues[0].chemin, "/v1/chemin?q=1");
  EXPECT_EQ(recues[0].corps, std::string("{\"a\":1}\0x", 9));
  std::vector<std::string> noms;
  // Keeps the order of arrival and skips the other headers, so the comparison below is about the
  // relative order of these two alone.
  for (const auto& [nom, valeur] : recues[0].entetes)
    if (nom == "x-api-key" || nom == "anthropic-version") noms.push_back(nom + "=" + valeur);
  EXPECT_EQ(noms, (std::vector<std::string>{"x-api-key=k", "anthropic-version=2023-06-01"}));
  // libcurl may add Expect: 100-continue to a POST by itself and then wait for the server's
  // go-ahead; none may be sent.
  EXPECT_FALSE(recues[0].entete("Expect"));
}

TEST_F(Http, GetHasNoBodyAndErrorStatusesAreReplies) {
  serveur.ajouter({503, "occupé"});
  ResultatHttp res = client->envoyer(requete("/x"));
  // ok() means that the exchange was completed, whatever its status, so a caller has to look at
  // statut to notice a 503.
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.reponse().statut, 503);
  EXPECT_EQ(res.reponse().corps, "occupé");
  auto recues = serveur.requetes();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].methode, "GET");
  EXPECT_TRUE(recues[0].corps.empty());
  EXPECT_FALSE(recues[0].entete("Content-Length"));
}

TEST_F(Http, ErrorStatusAsFailureWhenAsked) {
  serveur.ajouter({400, "{\"error\":\"invalid_grant\"}"});
  RequeteHttp r = requete("/token");
  // Turns the default round: a completed exchange with an error status becomes a failure, which
  // still carries the status and names it in its message.
  r.statut_erreur_echec = true;
  ResultatHttp res = client->envoyer(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.echec().entetes_recus);
  EXPECT_EQ(res.echec().statut, 400);
  EXPECT_NE(res.echec().message.find("400"), std::string::npos) << res.echec().message;
}

TEST_F(Http, BodyCapIsAFailureAfterTheHeaders) {
  serveur.ajouter({200, std::string(5000, 'a')});
  RequeteHttp r = requete("/gros");
  r.taille_max = 4096;
  ResultatHttp res = client->envoyer(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.echec().trop_gros);
  EXPECT_TRUE(res.echec().entetes_recus);
  EXPECT_EQ(res.echec().statut, 200);

  // The cap is inclusive: 5000 bytes exceed 4096 and fail, exactly 4096 pass. Sending with the
  // same client also shows that the abandoned exchange did not spoil it.
  serveur.ajouter({200, std::string(4096, 'a')});
  ResultatHttp juste = client->envoyer(r);
  ASSERT_TRUE(juste.ok());
  EXPECT_EQ(juste.reponse().corps.size(), 4096u);
}

TEST_F(Http, StreamingReceivesEveryPieceAndMayStop) {
  // 3 MiB is far more than libcurl hands over in one call, so the handler has to append piece
  // after piece to rebuild the text.
  const std::string gros(3u << 20, 'z');
  serveur.ajouter({200, gros});
  RequeteHttp r = requete("/telechargement");
  r.taille_max = 10;  // does not apply to a streamed body
  std::string recu;
  r.recevoir = [&](const char* p, std::size_t n) {
    recu.append(p, n);
    return true;
  };
  ResultatHttp res = client->envoyer(r);
  ASSERT_TRUE(res.ok()) << res.echec().message;
  // The pieces go to the handler alone; the reply does not keep a second copy of them.
  EXPECT_TRUE(res.reponse().corps.empty());
  EXPECT_EQ(recu, gros);

  serveur.ajouter({200, gros});
  // Refusing the first piece ends the exchange as a failure, but not as a timeout, so a caller can
  // tell its own stop from a slow server.
  r.recevoir = [](const char*, std::size_t) { return false; };
  ResultatHttp arrete = client->envoyer(r);
  ASSERT_FALSE(arrete.ok());
  EXPECT_TRUE(arrete.echec().entetes_recus);
  EXPECT_FALSE(arrete.echec().limite_depassee);
}

// What the caller's handlers throw, on libcurl's frames, fails the exchange
// and leaves the client as it was.
TEST_F(Http, AThrowingHandlerFailsTheExchange) {
  const std::string corps(1u << 20, 'z');
  // The first round throws from the header handler, the second from the body handler. Both report
  // the headers as received, so that flag is already set when the header handler runs.
  for (const bool aux_entetes : {true, false}) {
    serveur.ajouter({200, corps});
    RequeteHttp r = requete("/telechargement");
    if (aux_entetes) r.sur_entetes = [](long, const auto&) -> bool { throw std::bad_alloc(); };
    else r.recevoir = [](const char*, std::size_t) -> bool { throw std::bad_alloc(); };
    ResultatHttp res = client->envoyer(r);
    ASSERT_FALSE(res.ok()) << aux_entetes;
    EXPECT_EQ(res.echec().message, "the reply could not be taken in") << aux_entetes;
    EXPECT_TRUE(res.echec().entetes_recus) << aux_entetes;
  }
  // The same client must still complete an ordinary exchange after the two failed ones.
  serveur.ajouter({200, "encore"});
  ResultatHttp apres = client->envoyer(requete("/apres"));
  ASSERT_TRUE(apres.ok()) << apres.echec().message;
  EXPECT_EQ(apres.reponse().corps, "encore");
}

TEST_F(Http, StallAfterHeadersEndsAtTheWholeExchangeLimit) {
  serveur.ajouter({200, "{\"texte\":\"jamais\"}", Fin::bloquee});
  RequeteHttp r = requete("/lent");
  // Long enough for a TLS handshake on a busy machine.
  r.limite = 3s;
  ResultatHttp res = client->envoyer(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.echec().entetes_recus);
  EXPECT_TRUE(res.echec().limite_depassee);
  EXPECT_EQ(res.echec().statut, 200);
}

TEST_F(Http, LowSpeedLimitEndsAStalledDownload) {
  serveur.ajouter({200, "", Fin::bloquee});
  RequeteHttp r = requete("/lent");
  // Kept far away so that it cannot be what ends the exchange: an end within 30 s has to come from
  // the low-speed rule, which is reported through the same limite_depassee flag.
  r.limite = 60s;
  r.vitesse_min = 1;
  r.duree_lente = 1s;
  const auto debut = std::chrono::steady_clock::now();
  ResultatHttp res = client->envoyer(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.echec().limite_depassee);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 30s);
}

TEST_F(Http, BodyCutShortIsAFailureAfterTheHeaders) {
  // A body that ends early must not pass for a short reply: it is a failure, told apart from a
  // stall by limite_depassee staying false.
  serveur.ajouter({200, "{\"texte\":\"coupé au milieu\"}", Fin::coupee});
  ResultatHttp res = client->envoyer(requete("/coupe"));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.echec().entetes_recus);
  EXPECT_FALSE(res.echec().limite_depassee);
}

TEST_F(Http, RedirectIsAnsweredNotFollowed) {
  serveur.ajouter({302, "", Fin::complete, {{"Location", serveur.url() + "/ailleurs"}}});
  // Queued so that a client following the redirect would get a 200 here; the single recorded
  // request shows that it was not asked for.
  serveur.ajouter({200, "suivi"});
  ResultatHttp res = client->envoyer(requete("/depart"));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.reponse().statut, 302);
  EXPECT_EQ(serveur.requetes().size(), 1u);
}

TEST_F(Http, FailuresBeforeTheHeaders) {
  essai::PortMuet muet;
  essai::AutoriteTest autre;
  // Its certificate comes from an authority the client was not given, so the handshake fails and
  // no request reaches it.
  essai::ServeurTest inconnu(&autre);
  inconnu.ajouter({200, "secret"});
  struct Cas {
    const char* nom;
    std::string url;
    std::vector<std::pair<std::string, std::string>> entetes;
    bool limite;
  };
  // The header case holds a CR LF that would start a second header line, X-Autre; the whole
  // request is refused rather than sent with the value altered.
  const std::vector<Cas> cas = {
      {"refused", "https://127.0.0.1:" + std::to_string(essai::port_ferme()) + "/", {}, false},
      {"silent", "https://127.0.0.1:" + std::to_string(muet.port()) + "/", {}, true},
      {"untrusted certificate", inconnu.url() + "/", {}, false},
      {"header injection", serveur.url() + "/", {{"Authorization", "Bearer a\r\nX-Autre: b"}}, false},
      {"not http", "ftp://127.0.0.1:21/", {}, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    RequeteHttp r;
    r.url = c.url;
    r.entetes = c.entetes;
    // Only the silent port has to run into its limit, hence the short one; the others must fail
    // for their own reason well before 20 s.
    r.limite = c.limite ? 1s : 20s;
    ResultatHttp res = client->envoyer(r);
    ASSERT_FALSE(res.ok());
    EXPECT_FALSE(res.echec().entetes_recus);
    EXPECT_EQ(res.echec().limite_depassee, c.limite);
    EXPECT_FALSE(res.echec().message.empty());
  }
  // Failing is not enough: neither server may have seen a request, whether it was refused for its
  // headers or for the certificate.
  EXPECT_TRUE(serveur.requetes().empty());
  EXPECT_TRUE(inconnu.requetes().empty());
}

TEST(HttpClair, PlainHttpOnlyWhenAllowed) {
  essai::ServeurTest clair(nullptr);
  clair.repondeur([](const essai::RequeteRecue&) { return ReponseScriptee(200, "ok"); });
  auto client = client_http_curl();
  RequeteHttp r;
  r.url = clair.url() + "/webhook";
  r.limite = 10s;
  ResultatHttp refuse = client->envoyer(r);
  ASSERT_FALSE(refuse.ok());
  EXPECT_FALSE(refuse.echec().entetes_recus);
  EXPECT_TRUE(clair.requetes().empty());

  // The same request with only this flag changed, so the permission alone explains the different
  // outcome.
  r.http_permis = true;
  ResultatHttp permis = client->envoyer(r);
  ASSERT_TRUE(permis.ok()) << permis.echec().message;
  EXPECT_EQ(permis.reponse().corps, "ok");
}

// The environment's proxy variables set for one test, put back after it.
class ProxyEnvironnement {
 public:
  explicit ProxyEnvironnement(const std::string& adresse) {
    for (const char* nom :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(nom);
      // Copied at once, since later changes to the environment may invalidate the pointer from
      // getenv. nullopt records a variable that was unset, as distinct from one set to an empty
      // value.
      anciens_.emplace_back(nom, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(nom);
    }
    ::setenv("http_proxy", adresse.c_str(), 1);
    ::setenv("https_proxy", adresse.c_str(), 1);
  }
  ~ProxyEnvironnement() {
    for (const auto& [nom, v] : anciens_) {
      // A variable that was unset before is removed again rather than left empty, since the
      // environment is shared by the whole process and its later tests.
      if (v) ::setenv(nom.c_str(), v->c_str(), 1);
      else ::unsetenv(nom.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> anciens_;
};

TEST(HttpClair, PlainHttpNeverGoesThroughTheEnvironmentsProxyHttpsDoes) {
  essai::ServeurTest proxy(nullptr);
  proxy.repondeur([](const essai::RequeteRecue&) { return ReponseScriptee(200, "proxy"); });
  essai::ServeurTest clair(nullptr);
  clair.repondeur([](const essai::RequeteRecue&) { return ReponseScriptee(200, "webhook"); });
  essai::AutoriteTest autorite;
  essai::ServeurTest chiffre(&autorite);
  chiffre.repondeur([](const essai::RequeteRecue&) { return ReponseScriptee(200, "chiffre"); });
  // Set before the client is created and kept until the test ends, so the proxy is in force
  // whether the variables are read at creation or at each request.
  ProxyEnvironnement environnement(proxy.url());
  auto client = client_http_curl(autorite.fichier_ca());

  RequeteHttp r;
  r.methode = "POST";
  r.url = clair.url() + "/webhook";
  r.corps = "{\"texte\":\"secret\"}";
  r.limite = 10s;
  r.http_permis = true;
  ResultatHttp direct = client->envoyer(r);
  ASSERT_TRUE(direct.ok()) << direct.echec().message;
  EXPECT_EQ(direct.reponse().corps, "webhook");
  ASSERT_EQ(clair.requetes().size(), 1u);
  EXPECT_EQ(clair.requetes()[0].corps, "{\"texte\":\"secret\"}");
  EXPECT_TRUE(proxy.requetes().empty());

  // https still asks the proxy for a tunnel (which this one refuses).
  RequeteHttp h;
  h.url = chiffre.url() + "/v1";
  h.limite = 10s;
  ResultatHttp tunnel = client->envoyer(h);
  EXPECT_FALSE(tunnel.ok());
  // The one request the proxy records is the CONNECT for https; the earlier plain POST had left
  // its list empty.
  ASSERT_EQ(proxy.requetes().size(), 1u);
  EXPECT_EQ(proxy.requetes()[0].methode, "CONNECT");
  EXPECT_TRUE(chiffre.requetes().empty());
}

}  // namespace
}  // namespace plateforme
