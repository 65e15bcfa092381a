/*
 * Checks how the account's team and webhook state is fetched from the relay, cached on disk and
 * read back, and how a decision on a member's webhook is sent. `consulter_compte` reads the
 * account, writes the cache, then registers the local address if a team account has another one.
 * The cache is tied to a key by its SHA-256 digest, so it is read back with the same key.
 */
#include "moteurs/redaction/approbation.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "moteurs/redaction/relais.h"
#include "moteurs/tests/banc_redaction.h"

namespace moteurs::redaction {
namespace {

namespace json = noyau::json;
using essai::Banc;
using plateforme::essai::ReponseScriptee;
using Fin = ReponseScriptee::Fin;

// A file that cannot be opened reads as the empty string, so a missing cache fails the comparisons
// without stopping the test.
std::string lire(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Approbations : public ::testing::Test {
 protected:
  Banc banc;
  // The order matters: the digest and the access below are both computed from this key.
  const std::string cle = essai::cle_exemple('7');
  const std::string empreinte = empreinte_sha256(cle);
  AccesRelais acces = acces_relais_avec_cle(cle, banc.moyens);
  std::filesystem::path cache = banc.dossier / "donnees/webhook_equipe.json";
};

// Only an object under "equipe" means a team, so `true` counts as none. The local address differs
// from the registered one, yet no second request is sent. The cache holds the digest in place of
// the key, and mode 0600 keeps it from other users.
TEST_F(Approbations, AccountOutsideATeamIsCachedPrivatelyWithoutItsKey) {
  banc.serveur.ajouter({200, R"({"email":"a@b","equipe":true,"webhook":{"adresse":"https://x","etat":"approuve"}})"});
  auto a = consulter_compte(acces, cache, "https://autre", 1700000000, banc.moyens);
  ASSERT_TRUE(a) << a.message();
  EXPECT_EQ(*a, (Approbation{empreinte, false, false, "https://x", "approuve", 1700000000}));
  EXPECT_EQ(banc.serveur.requetes().size(), 1u);  // no address sent outside a team
  EXPECT_EQ(banc.serveur.requetes()[0].chemin, "/v1/compte");
  EXPECT_EQ(lire(cache),
            R"({"cle":")" + empreinte +
                R"(","equipe":false,"admin":false,"adresse":"https://x","etat":"approuve","vu":1700000000})");
  EXPECT_EQ(lire(cache).find(cle), std::string::npos);
  struct stat s {};
  ASSERT_EQ(::stat(cache.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_EQ(lire_approbation(cache, cle), *a);
}

TEST_F(Approbations, TeamAddressRegisteredOnlyWhenItDiffers) {
  const std::string compte =
      R"({"equipe":{"admin":true,"nom":"T"},"webhook":{"adresse":"https://moi/hook","etat":"en_attente"}})";
  banc.serveur.ajouter({200, compte});
  // The surrounding white space is trimmed before comparing, so this address equals the registered
  // one and nothing is posted.
  auto meme = consulter_compte(acces, cache, "  https://moi/hook \n", 5, banc.moyens);
  ASSERT_TRUE(meme);
  EXPECT_TRUE(meme->equipe);
  EXPECT_TRUE(meme->admin);
  EXPECT_EQ(banc.serveur.requetes().size(), 1u);

  // An empty local address withdraws the registration.
  banc.serveur.ajouter({200, compte});
  // The reply to the registration replaces the account just read: "oui" is not a boolean, so admin
  // becomes false, and the missing state reads as empty.
  banc.serveur.ajouter({200, R"({"equipe":{"admin":"oui"},"webhook":{"adresse":""}})"});
  auto retire = consulter_compte(acces, cache, " ", 6, banc.moyens);
  ASSERT_TRUE(retire) << retire.message();
  EXPECT_EQ(*retire, (Approbation{empreinte, true, false, "", "", 6}));
  auto recues = banc.serveur.requetes();
  ASSERT_EQ(recues.size(), 3u);
  EXPECT_EQ(recues[2].methode, "POST");
  EXPECT_EQ(recues[2].chemin, "/v1/webhook");
  EXPECT_EQ(recues[2].corps, R"({"adresse":""})");
  EXPECT_EQ(lire_approbation(cache, cle), *retire);

  // The registration fails: its message, and the cache keeps the account read.
  banc.serveur.ajouter({200, compte});
  banc.serveur.ajouter({409, R"({"message":"adresse refusée"})"});
  // The account is cached before the registration is tried: after the 409 the file holds the old
  // address with the new time, 7.
  auto echec = consulter_compte(acces, cache, "https://neuve", 7, banc.moyens);
  ASSERT_FALSE(echec);
  EXPECT_EQ(echec.message(), "adresse refusée");
  EXPECT_EQ(banc.serveur.requetes().back().corps, R"({"adresse":"https://neuve"})");
  EXPECT_EQ(lire_approbation(cache, cle), (Approbation{empreinte, true, true, "https://moi/hook", "en_attente", 7}));
}

// The old content is a plain marker, not a valid cache, so an unchanged file proves that nothing
// was written. The cut and stalled bodies would parse as accounts if their end were not checked.
TEST_F(Approbations, ReplyThatIsNoAccountLeavesTheCacheAlone) {
  noyau::essai::ecrire(cache, "ancien");
  const struct {
    const char* nom;
    ReponseScriptee reponse;
    std::string attendu;
  } cas[] = {
      {"stalled after the headers",
       {200, R"({"equipe":{}})", Fin::bloquee},
       "réponse illisible du serveur de Quillora"},
      {"cut short", {200, R"({"equipe":{"admin":true}})", Fin::coupee}, "réponse illisible du serveur de Quillora"},
      {"empty", {200, ""}, "réponse illisible du serveur de Quillora"},
      {"an array", {200, "[]"}, "réponse illisible du serveur de Quillora"},
      {"refused", {401, R"({"message":"clé inconnue"})"}, "clé inconnue"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    banc.serveur.ajouter(c.reponse);
    auto a = consulter_compte(acces, cache, "", 9, banc.moyens);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.message(), c.attendu);
    EXPECT_EQ(lire(cache), "ancien");
  }
  auto direct = enregistrer_approbation(cache, cle, json::Valeur{}, 9);
  ASSERT_FALSE(direct);
  EXPECT_EQ(lire(cache), "ancien");
}

// Fields of the wrong type never fail the reply; they fall back to false or "". A webhook given as
// a bare string counts as absent, and the time is stored as passed, even -1.
TEST(Approbation, ReplyFields) {
  noyau::essai::DossierTemporaire dossier;
  const struct {
    std::string reponse;
    bool equipe, admin;
    std::string adresse, etat;
  } cas[] = {
      {R"({"equipe":true,"webhook":{"adresse":"a","etat":"refuse"}})", false, false, "a", "refuse"},
      {R"({"equipe":{"admin":true}})", true, true, "", ""},
      {R"({"equipe":{},"webhook":"https://x"})", true, false, "", ""},
      {R"({"equipe":null,"webhook":{"adresse":3,"etat":null}})", false, false, "", ""},
  };
  for (const auto& c : cas) {
    auto a = enregistrer_approbation(dossier / "c.json", "k", essai::lire_json(c.reponse), -1);
    ASSERT_TRUE(a) << c.reponse;
    EXPECT_EQ(*a, (Approbation{empreinte_sha256("k"), c.equipe, c.admin, c.adresse, c.etat, -1})) << c.reponse;
    // What was cached reads back whole.
    EXPECT_EQ(lire_approbation_sans_cle(dossier / "c.json"), *a) << c.reponse;
  }
  EXPECT_EQ(empreinte_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Reading the cache is stricter than reading a reply. Unknown keys, another order and missing
// fields are accepted, the latter with defaults, but a wrong type, a repeated key, text after the
// object or a missing or different digest rejects the whole file.
TEST(Approbation, ReadingTheCache) {
  noyau::essai::DossierTemporaire dossier;
  const std::string d = empreinte_sha256("k");
  const struct {
    std::string contenu;
    std::optional<Approbation> attendu;
  } cas[] = {
      {R"({"vu":3,"etat":"approuve","cle":")" + d + R"(","autre":1,"equipe":true})",
       Approbation{d, true, false, "", "approuve", 3}},
      {R"({"cle":")" + d + R"("})", Approbation{d, false, false, "", "", 0}},
      {R"({"cle":")" + empreinte_sha256("autre") + R"("})", std::nullopt},
      {R"({"equipe":true})", std::nullopt},
      {R"({"cle":")" + d + R"(","vu":1,"vu":2})", std::nullopt},
      {R"({"cle":")" + d + R"(","admin":"oui"})", std::nullopt},
      {R"({"cle":")" + d + R"("} {})", std::nullopt},
      {R"(["k"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) {
    noyau::essai::ecrire(dossier / "c.json", c.contenu);
    EXPECT_EQ(lire_approbation(dossier / "c.json", "k"), c.attendu) << c.contenu;
  }
  EXPECT_FALSE(lire_approbation(dossier / "absent.json", "k"));
}

TEST(Approbation, MemberWebhookDecision) {
  Banc banc;
  banc.serveur.ajouter({200, R"({"webhooks":[{"compte":42}]})"});
  banc.serveur.ajouter({200, "{}"});
  const AccesRelais acces = acces_relais_avec_cle("qk_x", banc.moyens);
  auto refus = decider_webhook_membre(acces, 42, "https://m/h ", false, banc.moyens);
  ASSERT_TRUE(refus) << refus.message();
  EXPECT_EQ(json::ecrire_trie(*refus), R"({"webhooks":[{"compte":42}]})");
  ASSERT_TRUE(decider_webhook_membre(acces, -5, "", true, banc.moyens));
  auto recues = banc.serveur.requetes();
  ASSERT_EQ(recues.size(), 2u);
  EXPECT_EQ(recues[0].chemin, "/v1/equipe/webhooks");
  EXPECT_EQ(recues[0].corps, R"({"adresse":"https://m/h ","compte":42,"decision":"refuser"})");
  EXPECT_EQ(recues[1].corps, R"({"adresse":"","compte":-5,"decision":"approuver"})");
}

}  // namespace
}  // namespace moteurs::redaction
