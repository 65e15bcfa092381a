/*
 * Checks the model call for the four providers against local servers and a virtual clock. Some
 * tests send a whole call through `appeler_modele` and compare the request received, the text, the
 * token counts or the message; others hand JSON straight to `texte_reponse` and `jetons_reponse`.
 * The Vertex tests also follow the token exchange and the waits between attempts. Replies are
 * scripted before each call, and since a test's calls share one server, request counts add up
 * unless taken as a difference.
 */
#include "moteurs/redaction/appel_modele.h"

#include <gtest/gtest.h>

#include "moteurs/redaction/relais.h"
#include "moteurs/tests/banc_redaction.h"
#include "moteurs/tests/cles_rsa.h"

namespace moteurs::redaction {
namespace {

using namespace std::chrono_literals;
namespace json = noyau::json;
using essai::Banc;
using essai::lire_json;
using plateforme::essai::ReponseScriptee;
using Fin = ReponseScriptee::Fin;

// Shared by the table tests, which keep references to them. The relay and Vertex values serve only
// to choose how a reply is read: their addresses and key are placeholders that could not carry a
// call.
const Fournisseur anthropic = Anthropic{"sk-ant", "claude-haiku-5-5"};
const Fournisseur mistral = Mistral{"mi-cle", "mistral-medium-latest"};
const Fournisseur relais = Relais{AccesRelais{"https://relais", "qk_x"}};
const Fournisseur vertex = VertexGemini{CompteService{"a@b", "", "", "p"}, "gemini-4-carbon"};

// Scripts the token server as well as building the provider, so a test that wants the exchange to
// fail must replace that responder afterwards. The RSA key is a real one, since the assertion has
// to be signed before the exchange.
Fournisseur vertex_sur(Banc& banc) {
  banc.jetons.repondeur([](const plateforme::essai::RequeteRecue&) {
    return ReponseScriptee(200, R"({"access_token":"ya29.t","expires_in":3599})");
  });
  return VertexGemini{
      CompteService{"robot@p.iam", essai::ClesRsa::commune().pkcs8(), banc.jetons.url() + "/token", "projet-1"},
      "gemini-4-carbon"};
}

// Each reply also carries a trap for the reader. Anthropic: the thinking block is skipped and only
// the first text block is kept. Mistral: empty content is a success and a count of -1 reads as 0.
// Relay: white space is kept and 12.0 is not a whole-number token, so it reads as 0. Vertex:
// thoughts and the bare "x" are skipped, the other parts are joined, and the output is 4 + 30 =
// 34.
TEST(Redaction, RequestsOfEachProvider) {
  Banc banc;
  const std::string sys = "Sois bref.\n\"Toujours\"", util = "bonjour é";
  const struct {
    const char* nom;
    Fournisseur f;
    std::string reponse;
    std::string chemin, corps;
    std::vector<std::pair<std::string, std::string>> entetes;
    std::string texte;
    std::uint64_t entree, sortie;
  } cas[] = {
      {"Anthropic",
       Anthropic{"sk-ant", "claude-haiku-5-5"},
       R"({"content":[{"type":"thinking","text":"non"},{"type":"text","text":"Salut"},{"type":"text","text":"bis"}],"usage":{"input_tokens":12,"output_tokens":5}})",
       "/v1/messages",
       R"({"max_tokens":4000,"messages":[{"content":"bonjour é","role":"user"}],"model":"claude-haiku-5-5","output_config":{"effort":"low"},"system":"Sois bref.\n\"Toujours\""})",
       {{"Content-Type", "application/json; charset=utf-8"},
        {"x-api-key", "sk-ant"},
        {"anthropic-version", "2023-06-01"}},
       "Salut",
       12,
       5},
      {"Mistral",
       Mistral{"mi-cle", "mistral-medium-latest"},
       R"({"choices":[{"message":{"content":""}}],"usage":{"prompt_tokens":3,"completion_tokens":-1}})",
       "/v1/chat/completions",
       R"({"messages":[{"content":"Sois bref.\n\"Toujours\"","role":"system"},{"content":"bonjour é","role":"user"}],"model":"mistral-medium-latest","temperature":0.3})",
       {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer mi-cle"}},
       "",
       3,
       0},
      {"relay",
       Relais{AccesRelais{banc.serveur.url(), "qk_x"}},
       R"({"texte":" Texte\n","jetons_entree":7,"jetons_sortie":12.0})",
       "/v1/rediger",
       R"({"systeme":"Sois bref.\n\"Toujours\"","utilisateur":"bonjour é"})",
       {{"Authorization", "Bearer qk_x"}, {"Content-Type", "application/json; charset=utf-8"}},
       " Texte\n",
       7,
       0},
      {"Vertex",
       vertex_sur(banc),
       R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"je pense"},{"text":" Un"},"x",{"text":"Deux\n"}]}}],"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":4,"thoughtsTokenCount":30}})",
       "/v1/projects/projet-1/locations/eu/publishers/google/models/gemini-4-carbon:generateContent",
       R"({"contents":[{"parts":[{"text":"bonjour é"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4000,"thinkingConfig":{"thinkingLevel":"LOW"}},"systemInstruction":{"parts":[{"text":"Sois bref.\n\"Toujours\""}]}})",
       {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer ya29.t"}},
       " UnDeux\n",
       9,
       34},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The server is common to the cases, so the count before the call shows that this call sent
    // exactly one request; the Vertex token goes to the other server.
    const std::size_t avant = banc.serveur.requetes().size();
    banc.serveur.ajouter({200, c.reponse});
    auto r = appeler_modele(c.f, sys, util, banc.moyens);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->texte, c.texte);
    EXPECT_EQ(r->jetons_entree, c.entree);
    EXPECT_EQ(r->jetons_sortie, c.sortie);
    auto recues = banc.serveur.requetes();
    ASSERT_EQ(recues.size(), avant + 1);
    const auto& q = recues.back();
    EXPECT_EQ(q.methode, "POST");
    EXPECT_EQ(q.chemin, c.chemin);
    EXPECT_EQ(q.corps, c.corps);
    std::vector<std::pair<std::string, std::string>> leurs;
    // Walks the received headers, not the expected ones, so the comparison also catches a changed
    // order or a repeated header, while those the HTTP client adds by itself are ignored.
    for (const auto& e : q.entetes)
      for (const auto& attendu : c.entetes)
        if (e.first == attendu.first) leurs.push_back(e);
    EXPECT_EQ(leurs, c.entetes);
  }
}

// Separates an empty answer from an absent one. Anthropic's "" is a valid text, but Vertex parts
// that join to white space only are refused. A first text block holding a number is an error even
// though a good block follows. The message prefers error.message, then the top-level message, then
// the whole reply written with sorted keys, which is why "text" comes before "thought" in the
// expected values.
TEST(Redaction, TextOfAReply) {
  const struct {
    const char* nom;
    const Fournisseur& f;
    std::string reponse;
    std::string attendu;
    bool message;
  } cas[] = {
      {"Vertex blank parts", vertex,
       R"({"candidates":[{"content":{"parts":[{"text":" \n"},{"thought":true,"text":"t"}]}}]})",
       R"(réponse inattendue du modèle : {"candidates":[{"content":{"parts":[{"text":" \n"},{"text":"t","thought":true}]}}]})",
       true},
      {"Vertex only thoughts", vertex, R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"}]}}]})",
       R"(réponse inattendue du modèle : {"candidates":[{"content":{"parts":[{"text":"t","thought":true}]}}]})", true},
      {"Vertex no candidates", vertex, R"({"candidates":[]})", R"(réponse inattendue du modèle : {"candidates":[]})",
       true},
      {"Vertex thought false counts", vertex,
       R"({"candidates":[{"content":{"parts":[{"thought":false,"text":"a"}]}}]})", "a", false},
      {"Anthropic text not a string", anthropic, R"({"content":[{"type":"text","text":3},{"type":"text","text":"b"}]})",
       R"(réponse inattendue du modèle : {"content":[{"text":3,"type":"text"},{"text":"b","type":"text"}]})", true},
      {"Anthropic empty text", anthropic, R"({"content":[{"type":"text","text":""}]})", "", false},
      {"Mistral no choices", mistral, R"({"choices":[],"message":"quota"})", "réponse inattendue du modèle : quota",
       true},
      {"error message wins", mistral, R"({"error":{"message":"trop de requêtes"},"message":"autre"})",
       "réponse inattendue du modèle : trop de requêtes", true},
      {"relay null", relais, "null", "réponse inattendue du modèle : null", true},
      {"relay texte number", relais, R"({"texte":1})", R"(réponse inattendue du modèle : {"texte":1})", true},
      {"not an object", anthropic, "[1,2]", "réponse inattendue du modèle : [1,2]", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto t = texte_reponse(c.f, lire_json(c.reponse));
    ASSERT_EQ(!t, c.message);
    EXPECT_EQ(t ? *t : t.message(), c.attendu);
  }
}

// A count is accepted only when written as a non-negative integer, up to the largest 64-bit value;
// 12.0, 1e2, -3 and "4" all give 0 without failing the reply. For Vertex a missing candidates
// count adds nothing: 0 + 2 = 2. The relay's counts are read at the top level only, so the one
// under "usage" is ignored.
TEST(Redaction, TokenCounts) {
  const struct {
    const Fournisseur& f;
    std::string reponse;
    std::uint64_t entree, sortie;
  } cas[] = {
      {anthropic, R"({"usage":{"input_tokens":12.0,"output_tokens":18446744073709551615}})", 0, 18446744073709551615u},
      {anthropic, R"({"usage":{"input_tokens":-3,"output_tokens":"4"}})", 0, 0},
      {anthropic, R"({"usage":{"input_tokens":1e2,"output_tokens":2}})", 0, 2},
      {vertex, R"({"usageMetadata":{"promptTokenCount":5,"thoughtsTokenCount":2}})", 5, 2},
      {mistral, R"({"usage":null})", 0, 0},
      {relais, R"({"jetons_entree":4,"usage":{"jetons_sortie":1}})", 4, 0},
  };
  for (const auto& c : cas) {
    auto [e, s] = jetons_reponse(c.f, lire_json(c.reponse));
    EXPECT_EQ(e, c.entree) << c.reponse;
    EXPECT_EQ(s, c.sortie) << c.reponse;
  }
}

class Vertex : public ::testing::Test {
 protected:
  // Declared first because the two initialisers below use it: `f` needs the token server's address
  // and `debut` the clock.
  Banc banc;
  Fournisseur f = vertex_sur(banc);
  std::vector<std::chrono::seconds> instants;  // of each request, on the virtual clock
  plateforme::Horloge::Instant debut = banc.horloge.maintenant();

  // Plays the replies in order, then repeats the last one for further requests, noting when each
  // arrives. The list must not be empty, as size() - 1 would wrap round. Calling it again starts
  // from the first reply, but `instants` keeps its earlier entries.
  void repondre(std::vector<ReponseScriptee> reponses) {
    banc.serveur.repondeur([this, reponses, i = std::size_t{0}](const plateforme::essai::RequeteRecue&) mutable {
      instants.push_back(std::chrono::duration_cast<std::chrono::seconds>(banc.horloge.maintenant() - debut));
      return reponses.at(std::min(i++, reponses.size() - 1));
    });
  }
};

TEST_F(Vertex, RetriesBusyRepliesTwoThenFourSecondsApart) {
  repondre({{503, R"({"error":{"message":"occupé"}})"},
            {503, "{}"},
            {200, R"({"candidates":[{"content":{"parts":[{"text":"enfin"}]}}]})"}});
  auto r = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->texte, "enfin");
  // Waits of 2 s then 4 s put the three attempts at 0, 2 and 6 s; the virtual clock makes them
  // exact.
  EXPECT_EQ(instants, (std::vector<std::chrono::seconds>{0s, 2s, 6s}));
  EXPECT_EQ(banc.jetons.requetes().size(), 1u);  // the token came from the slot after the first
  for (const auto& q : banc.serveur.requetes()) EXPECT_EQ(q.entete("Authorization"), "Bearer ya29.t");
}

// The single reply is repeated for all three attempts. After the third there is no further retry,
// and the 503 body is read like another reply, so the service's own message reaches the user.
TEST_F(Vertex, LastBusyReplyIsRead) {
  repondre({{503, R"({"error":{"message":"surcharge"}})"}});
  auto r = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "réponse inattendue du modèle : surcharge");
  EXPECT_EQ(instants.size(), 3u);
}

// Only one request may arrive in each case. A 503 is retried when its body is JSON, as in the
// tests above, but not when it is HTML; 501 and 400 are final at once. The oversized body is 10 ×
// 1,048,576 + 1 spaces, one byte past the limit. A reply cut short or stalled after its headers is
// unreadable, not a transport failure, so it is not sent again.
TEST_F(Vertex, WhatIsNotRetried) {
  const struct {
    const char* nom;
    ReponseScriptee reponse;
    std::string prefixe;
  } cas[] = {
      {"501", {501, R"({"error":{"message":"non"}})"}, "réponse inattendue du modèle : non"},
      {"400", {400, R"({"message":"mauvaise requête"})"}, "réponse inattendue du modèle : mauvaise requête"},
      {"503 not JSON", {503, "<html>"}, "réponse illisible : "},
      {"over 10 MiB", {200, std::string((10u << 20) + 1, ' ')}, "réponse illisible : "},
      {"cut short", {200, R"({"candidates":[]})", Fin::coupee}, "réponse illisible : "},
      {"stalled after the headers", {200, "{}", Fin::bloquee}, "réponse illisible : "},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    instants.clear();
    // Keeps the stalled case short; without it the test would sit through the full time-out of an
    // attempt.
    banc.moyens.limite_essai = 3s;
    repondre({c.reponse});
    auto r = appeler_modele(f, "s", "u", banc.moyens);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.message().starts_with(c.prefixe)) << r.message();
    // For the unreadable replies, this requires a reason after the prefix.
    EXPECT_GT(r.message().size(), std::string("réponse illisible : ").size()) << r.message();
    EXPECT_EQ(instants.size(), 1u);
  }
}

TEST_F(Vertex, TransportFailuresAreRetriedAndTheLastOneAnswered) {
  banc.moyens.url_vertex = "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme());
  auto r = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("appel du modèle impossible : ")) << r.message();
  // 2 s + 4 s: three attempts were made and no wait follows the last, as a connection refused is
  // retried on the same schedule as a busy reply.
  EXPECT_EQ(banc.horloge.maintenant() - debut, 6s);
}

// A 200 reply from the token server without an access token is a failure. No request reaches the
// model and the clock does not move, so the retry schedule covers the model call only and not the
// token.
TEST_F(Vertex, TokenFailureEndsTheCallAtOnce) {
  banc.jetons.repondeur([](const plateforme::essai::RequeteRecue&) { return ReponseScriptee(200, "{}"); });
  repondre({{200, "{}"}});
  auto r = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "pas de jeton Google");
  EXPECT_TRUE(instants.empty());
  EXPECT_EQ(banc.horloge.maintenant() - debut, 0s);
}

TEST(Redaction, DirectProvidersTryOnce) {
  Banc banc;
  // This server's certificate comes from an authority the client does not know, so the handshake
  // fails and the server records no request.
  plateforme::essai::AutoriteTest autre;
  plateforme::essai::ServeurTest inconnu(&autre);
  banc.serveur.ajouter({429, R"({"error":{"type":"rate_limit","message":"ralentissez"}})"});
  auto a = appeler_modele(anthropic, "s", "u", banc.moyens);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.message(), "réponse inattendue du modèle : ralentissez");
  EXPECT_EQ(banc.serveur.requetes().size(), 1u);

  banc.moyens.url_mistral = inconnu.url();
  auto m = appeler_modele(mistral, "s", "u", banc.moyens);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.message().starts_with("appel du modèle impossible : ")) << m.message();
  EXPECT_TRUE(inconnu.requetes().empty());
  // A fresh virtual clock gives the starting time: equality shows that neither the 429 nor the
  // failed handshake led to a wait.
  EXPECT_EQ(banc.horloge.maintenant().time_since_epoch(),
            plateforme::HorlogeVirtuelle(true).maintenant().time_since_epoch());
}

// A service's error reply may hold megabytes; its message keeps the first
// 300 characters (not bytes) and says it was cut, whatever the service.
TEST(Redaction, AnErrorReplyIsCutToOneLine) {
  // Each "é" takes two bytes, so 1 << 19 of them make 1 MiB, and a cut made by bytes would keep
  // 150 characters instead of 300.
  auto e = [](std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += "é";
    return r;
  };
  const std::string inattendue = "réponse inattendue du modèle : ";
  Banc banc;
  const Fournisseur par_relais = Relais{acces_relais_avec_cle("qk_x", banc.moyens)};
  // The limit covers the service's text alone, not the prefix. In the first case {"autre":" takes
  // 10 characters, which leaves 290 "é". Exactly 300 characters get no "…". The relay's error
  // message comes without the prefix.
  const struct {
    const char* nom;
    Fournisseur f;
    ReponseScriptee reponse;
    std::string attendu;
  } cas[] = {
      {"200 of another shape, 5 MiB",
       anthropic,
       {200, R"({"autre":")" + e(5u << 19) + R"("})"},
       inattendue + R"({"autre":")" + e(290) + "…"},
      {"400, 1 MiB message", mistral, {400, R"({"message":")" + e(1u << 19) + R"("})"}, inattendue + e(300) + "…"},
      {"429, 1 MiB error message",
       anthropic,
       {429, R"({"error":{"message":")" + e(1u << 19) + R"("}})"},
       inattendue + e(300) + "…"},
      {"400, 300 characters", anthropic, {400, R"({"message":")" + e(300) + R"("})"}, inattendue + e(300)},
      {"relay 402, 1 MiB message", par_relais, {402, R"({"message":")" + e(1u << 19) + R"("})"}, e(300) + "…"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    banc.serveur.ajouter(c.reponse);
    auto r = appeler_modele(c.f, "s", "u", banc.moyens);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), c.attendu);
  }
}

// A relay reply of status 200 that is not JSON becomes null and is then refused as a model reply,
// with the prefix. Error statuses and connection failures give the relay's message as it stands.
TEST(Redaction, RelayRepliesAndMessages) {
  Banc banc;
  const Fournisseur f = Relais{acces_relais_avec_cle("qk_x", banc.moyens)};
  banc.serveur.ajouter({200, "pas du JSON"});
  auto nul = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.message(), "réponse inattendue du modèle : null");

  banc.serveur.ajouter({402, R"({"message":"crédit épuisé"})"});
  auto refus = appeler_modele(f, "s", "u", banc.moyens);
  ASSERT_FALSE(refus);
  EXPECT_EQ(refus.message(), "crédit épuisé");

  banc.moyens.url_relais = "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme());
  // The access is built again because `f` was made with the address in force before the change.
  auto loin = appeler_modele(Relais{acces_relais_avec_cle("qk_x", banc.moyens)}, "s", "u", banc.moyens);
  ASSERT_FALSE(loin);
  EXPECT_EQ(loin.message(), relais_injoignable);
}

}  // namespace
}  // namespace moteurs::redaction
