/*
 * Checks how a service account's key is turned into a signed assertion, exchanged for an access
 * token and kept in a single slot. The bench supplies the HTTPS endpoint, the virtual clock and
 * the slot, while Emetteur plays the issuer and verifies what it receives. Its count of accepted
 * assertions tells a token served from the slot from a new exchange. The failure tests check in
 * addition that the slot keeps its old value, or that no assertion reached the endpoint.
 */
#include "moteurs/redaction/jeton.h"

#include <gtest/gtest.h>

#include <atomic>

#include "moteurs/tests/banc_redaction.h"
#include "moteurs/tests/cles_rsa.h"

namespace moteurs::redaction {
namespace {

using namespace std::chrono_literals;
using essai::Banc;
using plateforme::essai::ReponseScriptee;

// Compared byte for byte, so the percent-encoding of the colons matters. The assertion runs to the
// end of the body and needs no decoding, since base64url and dots are left as they are in a form.
const std::string prefixe_formulaire = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";

// The token endpoint: checks the assertion's signature with the public key
// and its claims, then answers `reponse` (or 401 when the check fails).
struct Emetteur {
  Banc& banc;
  std::string reponse = R"({"access_token":"ya29.jeton","expires_in":3599,"token_type":"Bearer"})";
  // Raised only after the signature has passed, so a rejected assertion never looks like an
  // exchange.
  std::atomic<int> verifiees{0};
  std::string dernieres_revendications;

  explicit Emetteur(Banc& b) : banc(b) {
    // The responder captures this, so the emitter must stay alive and in place while requests come
    // in.
    banc.jetons.repondeur([this](const plateforme::essai::RequeteRecue& r) {
      if (r.chemin != "/token" || r.entete("Content-Type") != "application/x-www-form-urlencoded" ||
          !r.corps.starts_with(prefixe_formulaire))
        return ReponseScriptee(400, "bad form");
      const std::string jwt = r.corps.substr(prefixe_formulaire.size());
      // The first and last dots delimit header, claims and signature. In "a.b.c" they are at 1 and
      // 3, so the claims are the one character from position 2. Equal positions mean a single dot,
      // hence no signature part.
      const auto point1 = jwt.find('.'), point2 = jwt.rfind('.');
      if (point1 == std::string::npos || point1 == point2) return ReponseScriptee(400, "bad jwt");
      // Compared as text, so the order of the header's members is part of what is checked.
      if (essai::depuis_base64url(jwt.substr(0, point1)) != R"({"typ":"JWT","alg":"RS256"})")
        return ReponseScriptee(400, "bad header");
      // The signature covers the encoded header and claims with the dot between them, so that part
      // is verified without decoding it.
      if (!essai::ClesRsa::commune().verifier(jwt.substr(0, point2), essai::depuis_base64url(jwt.substr(point2 + 1))))
        return ReponseScriptee(401, "bad signature");
      dernieres_revendications = essai::depuis_base64url(jwt.substr(point1 + 1, point2 - point1 - 1));
      ++verifiees;
      return ReponseScriptee(200, reponse);
    });
  }
};

// The endpoint's address follows the bench's port and also becomes the "aud" claim, so an account
// belongs to the bench it was made from.
CompteService compte(const Banc& banc, const std::string& cle = essai::ClesRsa::commune().pkcs8()) {
  return CompteService{"robot@projet.iam.gserviceaccount.com", cle, banc.jetons.url() + "/token", "projet"};
}

TEST(JetonGoogle, SignedAssertionExchangedForAToken) {
  // One key pair in two PEM encodings: both must yield signatures that the same public key
  // verifies. Each gets a new bench, or the first token would still be in the slot and answer for
  // the second key.
  for (const std::string* cle : {&essai::ClesRsa::commune().pkcs8(), &essai::ClesRsa::commune().pkcs1()}) {
    Banc banc;
    Emetteur emetteur(banc);
    auto jeton = jeton_vertex(compte(banc, *cle), banc.moyens);
    ASSERT_TRUE(jeton) << jeton.message();
    EXPECT_EQ(*jeton, "ya29.jeton");
    EXPECT_EQ(emetteur.verifiees, 1);
    // Nothing has advanced the virtual clock since the call, so this is the very second that was
    // signed. The claims are then compared as exact text, with "exp" one hour after "iat".
    const std::int64_t t = banc.maintenant();
    EXPECT_EQ(
        emetteur.dernieres_revendications,
        R"({"aud":")" + banc.jetons.url() + R"(/token","exp":)" + std::to_string(t + 3600) + R"(,"iat":)" +
            std::to_string(t) +
            R"(,"iss":"robot@projet.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/cloud-platform"})");
  }
}

// A token is reused while the time is below its expiry less 300 s. With 3599 that limit is 3299,
// so 3298 is the last second served. A missing, fractional or quoted value counts as 3600, which
// gives 3299. With 300 nothing is left and the token is stale at once.
TEST(JetonGoogle, KeptUntilThreeHundredSecondsBeforeExpiry) {
  const struct {
    const char* expire;                     // the reply's "expires_in" member, or nothing
    std::chrono::seconds reutilise_jusqua;  // last offset still answered from the slot; -1: never
  } cas[] = {
      {"", 3299s},
      {R"(,"expires_in":3599)", 3298s},
      {R"(,"expires_in":3599.0)", 3299s},
      {R"(,"expires_in":300)", -1s},
      {R"(,"expires_in":"3599")", 3299s},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.expire);
    Banc banc;
    Emetteur emetteur(banc);
    emetteur.reponse = std::string(R"({"access_token":"t1")") + c.expire + "}";
    const CompteService cs = compte(banc);
    ASSERT_TRUE(jeton_vertex(cs, banc.moyens));
    ASSERT_EQ(emetteur.verifiees, 1);
    // Rows with -1 skip this block, so their renewal is asked for at the very instant the first
    // token was obtained.
    if (c.reutilise_jusqua >= 0s) {
      banc.horloge.avancer(c.reutilise_jusqua);
      ASSERT_TRUE(jeton_vertex(cs, banc.moyens));
      EXPECT_EQ(emetteur.verifiees, 1);
    }
    // One second past the last reuse: the first row is served at 3299 and renewed at 3300.
    banc.horloge.avancer(c.reutilise_jusqua >= 0s ? 1s : 0s);
    // Changed only now, so the value "t2" proves that the token came from a second exchange.
    emetteur.reponse = R"({"access_token":"t2"})";
    auto renouvele = jeton_vertex(cs, banc.moyens);
    ASSERT_TRUE(renouvele);
    EXPECT_EQ(*renouvele, "t2");
    EXPECT_EQ(emetteur.verifiees, 2);
  }
}

// The slot does not record which account its token belongs to, so a change of account causes no
// new exchange while the token is fresh.
TEST(JetonGoogle, SlotServesAnyAccountWhileFresh) {
  Banc banc;
  Emetteur emetteur(banc);
  ASSERT_TRUE(jeton_vertex(compte(banc), banc.moyens));
  CompteService autre = compte(banc);
  autre.client_email = "autre@projet.iam";
  auto jeton = jeton_vertex(autre, banc.moyens);
  ASSERT_TRUE(jeton);
  EXPECT_EQ(*jeton, "ya29.jeton");
  EXPECT_EQ(emetteur.verifiees, 1);
}

TEST(JetonGoogle, Failures) {
  const std::string pkcs8 = essai::ClesRsa::commune().pkcs8();
  const struct {
    const char* nom;
    std::string cle;
    std::optional<ReponseScriptee> reponse;  // none: the verifying endpoint
    std::string reponse_emetteur;
    std::string prefixe;  // of the message
    // Whether a request is expected to reach the endpoint; an unreadable key must fail before
    // anything is sent.
    bool echange;
  } cas[] = {
      {"no access_token", pkcs8, std::nullopt, R"({"expires_in":3599})", "pas de jeton Google", true},
      {"numeric access_token", pkcs8, std::nullopt, R"({"access_token":12})", "pas de jeton Google", true},
      {"access_token with a line break", pkcs8, std::nullopt, R"({"access_token":"a\r\nb"})", "pas de jeton Google",
       true},
      {"400", pkcs8, ReponseScriptee(400, R"({"error":"invalid_grant"})"), "", "jeton Google refusé : ", true},
      {"not JSON", pkcs8, ReponseScriptee(200, "<html>"), "", "", true},
      {"no PEM block", "pas une clé", std::nullopt, "", "clé du compte de service illisible : ", false},
      {"cut inside the block", pkcs8.substr(0, pkcs8.size() / 2), std::nullopt, "",
       "clé du compte de service illisible : ", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc banc;
    Emetteur emetteur(banc);
    // A queued reply is served in place of the verifying responder.
    if (c.reponse) banc.jetons.ajouter(*c.reponse);
    if (!c.reponse_emetteur.empty()) emetteur.reponse = c.reponse_emetteur;
    // An expiry of 0 makes this token stale, so an exchange is attempted, while its value shows
    // afterwards whether the slot was touched.
    banc.jeton.remplacer({"ancien", 0});
    auto jeton = jeton_vertex(compte(banc, c.cle), banc.moyens);
    ASSERT_FALSE(jeton);
    if (c.prefixe == "pas de jeton Google") {
      EXPECT_EQ(jeton.message(), c.prefixe);
    } else {
      // The prefix, then the key reader's, client's or JSON reader's words.
      EXPECT_TRUE(jeton.message().starts_with(c.prefixe)) << jeton.message();
      // Some detail has to follow the prefix; for the row with an empty prefix, this only asks for
      // a message that is not empty.
      EXPECT_GT(jeton.message().size(), c.prefixe.size()) << jeton.message();
    }
    // nom is a C string, so one side is made a std::string to compare the characters rather than
    // the pointers.
    if (c.nom == std::string("400")) {
      EXPECT_NE(jeton.message().find("400"), std::string::npos);
    }
    EXPECT_EQ(banc.jetons.requetes().size(), c.echange ? 1u : 0u);
    // A failed renewal leaves the old token in the slot instead of emptying it.
    EXPECT_EQ(banc.jeton.lire()->valeur, "ancien");
  }
}

TEST(JetonGoogle, AssertionGoesOnlyToHttpsEndpointsThatAnswer) {
  Banc banc;
  Emetteur emetteur(banc);
  CompteService clair = compte(banc);
  // The port is that of the bench's own endpoint, but the scheme is plain http, which must be
  // refused.
  clair.token_uri = "http://127.0.0.1:" + std::to_string(banc.jetons.port()) + "/token";
  auto refuse = jeton_vertex(clair, banc.moyens);
  ASSERT_FALSE(refuse);
  EXPECT_TRUE(refuse.message().starts_with("jeton Google refusé : ")) << refuse.message();

  CompteService ferme = compte(banc);
  // Here the scheme is right but nothing listens on the port; the failure carries the same prefix
  // as a refusal.
  ferme.token_uri = "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme()) + "/token";
  auto injoignable = jeton_vertex(ferme, banc.moyens);
  ASSERT_FALSE(injoignable);
  EXPECT_TRUE(injoignable.message().starts_with("jeton Google refusé : ")) << injoignable.message();
  // Covers both attempts: neither delivered an assertion to the endpoint.
  EXPECT_TRUE(banc.jetons.requetes().empty());
}

}  // namespace
}  // namespace moteurs::redaction
