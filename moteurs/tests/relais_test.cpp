#include "moteurs/redaction/relais.h"

#include <gtest/gtest.h>

#include "moteurs/tests/banc_redaction.h"

namespace moteurs::redaction {
namespace {

namespace json = noyau::json;
using essai::Banc;
using plateforme::essai::ReponseScriptee;
using Fin = ReponseScriptee::Fin;

TEST(Relais, RequestBytesAndHeaders) {
  Banc banc;
  banc.serveur.ajouter({200, R"({"equipe":[]})"});
  banc.serveur.ajouter({200, "{}"});
  const AccesRelais acces = acces_relais_avec_cle("qk_cle", banc.moyens);
  auto corps = json::valeur_objet({{"compte", json::valeur_entier(7)},
                                   {"adresse", json::valeur_texte("https://é.x/\"h\"")},
                                   {"decision", json::valeur_texte("refuser")}});
  auto r = requete_relais(acces, "/v1/equipe/webhooks", corps, 5, banc.moyens);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(json::ecrire_trie(*r), R"({"equipe":[]})");
  ASSERT_TRUE(requete_relais(acces, "/v1/compte", std::nullopt, 5, banc.moyens));

  auto recues = banc.serveur.requetes();
  ASSERT_EQ(recues.size(), 2u);
  EXPECT_EQ(recues[0].methode, "POST");
  EXPECT_EQ(recues[0].chemin, "/v1/equipe/webhooks");
  EXPECT_EQ(recues[0].corps, R"({"adresse":"https://é.x/\"h\"","compte":7,"decision":"refuser"})");
  EXPECT_EQ(recues[0].entete("Authorization"), "Bearer qk_cle");
  EXPECT_EQ(recues[0].entete("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(recues[1].methode, "GET");
  EXPECT_EQ(recues[1].chemin, "/v1/compte");
  EXPECT_TRUE(recues[1].corps.empty());
  EXPECT_EQ(recues[1].entete("Authorization"), "Bearer qk_cle");
  EXPECT_FALSE(recues[1].entete("Content-Type"));
}

TEST(Relais, RepliesAndFailures) {
  const std::string injoignable = relais_injoignable;
  const struct {
    const char* nom;
    ReponseScriptee reponse;
    std::string attendu;  // compact JSON of the value, or the message
    bool echec;
  } cas[] = {
      {"200 not JSON", {200, "<html>"}, "null", false},
      {"200 empty", {200, ""}, "null", false},
      {"200 over 10 MiB", {200, "\"" + std::string(10u << 20, 'a') + "\""}, "null", false},
      {"200 cut short", {200, R"({"texte":"coupé au milieu"})", Fin::coupee}, "null", false},
      {"200 stalled after the headers", {200, R"({"texte":"x"})", Fin::bloquee}, "null", false},
      {"201", {201, R"({"id":1})"}, "le serveur de Quillora a répondu par une erreur (201)", true},
      {"204", {204, ""}, "le serveur de Quillora a répondu par une erreur (204)", true},
      {"404 with a message", {404, R"({"message":"compte inconnu"})"}, "compte inconnu", true},
      {"404 not JSON", {404, "introuvable"}, "le serveur de Quillora a répondu par une erreur (404)", true},
      {"500 numeric message",
       {500, R"({"message":12})"},
       "le serveur de Quillora a répondu par une erreur (500)",
       true},
      {"401 null message", {401, R"({"message":null})"}, "le serveur de Quillora a répondu par une erreur (401)", true},
      {"403 stalled", {403, "", Fin::bloquee}, "le serveur de Quillora a répondu par une erreur (403)", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc banc;
    banc.serveur.ajouter(c.reponse);
    // 3 s: long enough for a TLS handshake on a busy machine.
    auto r = requete_relais(acces_relais_avec_cle("k", banc.moyens), "/v1/compte", std::nullopt, 3, banc.moyens);
    ASSERT_EQ(!r, c.echec);
    EXPECT_EQ(r ? json::ecrire_trie(*r) : r.message(), c.attendu);
  }
}

TEST(Relais, NoReplyIsUnreachable) {
  Banc banc;
  plateforme::essai::PortMuet muet;
  plateforme::essai::AutoriteTest autre;
  plateforme::essai::ServeurTest inconnu(&autre);
  inconnu.ajouter({200, "{}"});
  banc.serveur.ajouter({200, "{}"});
  const std::string adresses[] = {
      "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme()),
      "https://127.0.0.1:" + std::to_string(muet.port()),
      inconnu.url(),
      "http://127.0.0.1:" + std::to_string(banc.serveur.port()),
  };
  for (const auto& url : adresses) {
    auto r = requete_relais(AccesRelais{url, "k"}, "/v1/compte", std::nullopt, 1, banc.moyens);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.message(), relais_injoignable) << url;
  }
  // A key that would inject headers is never sent.
  auto r = requete_relais(AccesRelais{banc.serveur.url(), "k\r\nX: y"}, "/v1/compte", std::nullopt, 1, banc.moyens);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), relais_injoignable);
  EXPECT_TRUE(banc.serveur.requetes().empty());
  EXPECT_TRUE(inconnu.requetes().empty());
}

}  // namespace
}  // namespace moteurs::redaction
