/*
 * Pins down how the relay account key is checked, located, read, saved and removed. Two table
 * tests cover the key's format and the configuration folder; the fixture tests then drive reading,
 * saving and removal against a Banc whose environment, folder and keychain they set up by hand.
 * The key's home is the keychain item "relais", and an older file under .config/merlodin is only a
 * source to migrate from. Each scenario therefore checks three things together: what the caller
 * gets, what the keychain holds and whether the file is still there.
 */
#include "moteurs/redaction/compte.h"

#include <gtest/gtest.h>

#include "moteurs/tests/banc_redaction.h"

namespace moteurs::redaction {
namespace {

using essai::Banc;
using essai::cle_exemple;
// Compared whole with the refusal in the saving test, so a change of wording has to be made on
// both sides.
const char* const forme = "cette clé de compte n'a pas la bonne forme : copiez-la en entier depuis le message reçu";

// The rows fix the shape as "qk_" followed by exactly 64 hexadecimal digits in either case. The
// "g" row has the right length, so it fails on the digit alone, and 63 or 65 digits fail on length
// alone.
TEST(CleCompte, Forme) {
  const struct {
    std::string cle;
    bool valide;
  } cas[] = {
      {cle_exemple('a'), true},
      {"qk_" + std::string(32, 'A') + std::string(32, '9'), true},
      {"qk_" + std::string(63, 'a'), false},
      {"qk_" + std::string(65, 'a'), false},
      {"qk_" + std::string(63, 'a') + "g", false},
      {"qk_" + std::string(62, 'a') + "é", false},  // 67 bytes, not ASCII
      {"xk_" + std::string(64, 'a'), false},
      {"qk", false},
      {"", false},
  };
  for (const auto& c : cas) EXPECT_EQ(cle_compte_valide(c.cle), c.valide) << c.cle;
}

// An absolute XDG value wins, then HOME with .config added. When neither is usable the result is
// no path at all, never a relative one.
TEST(CleCompte, DossierDeConfiguration) {
  const struct {
    std::optional<std::string> xdg, home;
    std::optional<std::string> attendu;
  } cas[] = {
      {"/x/conf", "/home/u", "/x/conf/merlodin/compte.cle"},
      {std::nullopt, "/home/u", "/home/u/.config/merlodin/compte.cle"},
      // Empty or relative values would tie the folder to the working folder.
      {"", "/home/u", "/home/u/.config/merlodin/compte.cle"},
      {"conf", "/home/u", "/home/u/.config/merlodin/compte.cle"},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, "maison", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    Banc banc;
    // Emptied first so that nullopt in a row means the variable is absent, which is a different
    // case from one set to "".
    banc.env.clear();
    if (c.xdg) banc.env["XDG_CONFIG_HOME"] = *c.xdg;
    if (c.home) banc.env["HOME"] = *c.home;
    auto chemin = dossier_config("compte.cle", banc.moyens);
    EXPECT_EQ(chemin ? std::optional<std::string>(chemin->string()) : std::nullopt, c.attendu)
        << c.xdg.value_or("(none)") << " " << c.home.value_or("(none)");
  }
}

class Compte : public ::testing::Test {
 protected:
  Banc banc;
  // A read finds this file only while the bench's environment leads to this folder; a test that
  // clears the environment hides it.
  std::filesystem::path fichier() const { return banc.dossier / ".config/merlodin/compte.cle"; }
};

TEST_F(Compte, LegacyFileIsMovedIntoTheKeychainTrimmed) {
  noyau::essai::ecrire(fichier(), cle_exemple() + "\n");
  auto acces = lire_acces_relais(banc.moyens).acces;
  ASSERT_TRUE(acces);
  EXPECT_EQ(acces->cle, cle_exemple());
  EXPECT_EQ(acces->url, banc.serveur.url());
  EXPECT_EQ(banc.trousseau.elements.at("relais"), cle_exemple());
  EXPECT_FALSE(std::filesystem::exists(fichier()));
  // The file is gone by now, so this second answer can only come from the keychain.
  auto encore = lire_acces_relais(banc.moyens).acces;
  ASSERT_TRUE(encore);
  EXPECT_EQ(encore->cle, cle_exemple());
}

TEST_F(Compte, KeychainFailuresAndBlankItems) {
  // A blank item means no key, even with a legacy file.
  noyau::essai::ecrire(fichier(), cle_exemple('b'));
  banc.trousseau.elements["relais"] = " \n\t ";
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);
  EXPECT_TRUE(std::filesystem::exists(fichier()));

  // An item holding a control character inside would add HTTP headers.
  banc.trousseau.elements["relais"] = "qk_1\r\nX-Autre: 2";
  // The legacy file from above still exists, so this also shows that a rejected item does not fall
  // back on it.
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);

  // A refused write still serves the call; the file stays for the next one.
  banc.trousseau.elements.clear();
  // The search has to answer and find no item, for only then is the legacy file consulted; the
  // write alone fails here.
  banc.trousseau.lecture_echoue = false;
  banc.trousseau.ecriture_refusee = true;
  noyau::essai::ecrire(fichier(), cle_exemple('c'));
  auto refuse = lire_acces_relais(banc.moyens).acces;
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->cle, cle_exemple('c'));
  EXPECT_TRUE(std::filesystem::exists(fichier()));
  EXPECT_TRUE(banc.trousseau.elements.empty());
}

// A keyring that cannot be read may hold a key other than the legacy file's
// (saved since, or replaced): the key is unknown and the file is neither
// used nor moved, with or without unlocking, until a search answers and
// finds no item.
TEST_F(Compte, AKeyringThatCannotBeReadLeavesTheKeyUnknownWhateverTheLegacyFile) {
  noyau::essai::ecrire(fichier(), cle_exemple('b'));
  banc.trousseau.lecture_echoue = true;
  // Permission to unlock makes no difference to the outcome: both modes must report an unknown key
  // rather than a missing one.
  for (Deverrouillage d : {Deverrouillage::permis, Deverrouillage::jamais}) {
    const AccesSansInvite lu = lire_acces_relais(banc.moyens, d);
    EXPECT_FALSE(lu.acces);
    EXPECT_TRUE(lu.inconnue);
    EXPECT_FALSE(lu.echec.empty());
    // rfind with position 0 can match only at the start, so this is a prefix check; the text after
    // it is left free.
    EXPECT_EQ(texte_cle_inconnue(lu).rfind("trousseau inaccessible : ", 0), 0u) << texte_cle_inconnue(lu);
  }
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);
  // The counters cover all three failed reads above: none wrote to the keychain or prompted the
  // user.
  EXPECT_EQ(banc.trousseau.ecritures, 0);
  EXPECT_EQ(banc.trousseau.invites, 0);
  EXPECT_TRUE(std::filesystem::exists(fichier()));

  // The same bench now answers with no item, so the untouched file can be migrated as usual.
  banc.trousseau.lecture_echoue = false;
  auto lu = lire_acces_relais(banc.moyens).acces;
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->cle, cle_exemple('b'));
  EXPECT_EQ(banc.trousseau.elements.at("relais"), cle_exemple('b'));
  EXPECT_FALSE(std::filesystem::exists(fichier()));
}

TEST_F(Compte, NoConfigurationFolderNeverReadsTheFileButSavingWorks) {
  noyau::essai::ecrire(fichier(), cle_exemple());
  banc.env.clear();
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);
  EXPECT_EQ(banc.trousseau.ecritures, 0);
  ASSERT_TRUE(enregistrer_cle_compte(cle_exemple('d'), banc.moyens));
  EXPECT_EQ(banc.trousseau.elements.at("relais"), cle_exemple('d'));
  // Without a configuration folder the file's path cannot be worked out, so saving leaves it in
  // place.
  EXPECT_TRUE(std::filesystem::exists(fichier()));
}

TEST_F(Compte, SavingTrimsChecksAndDeletesTheLegacyFile) {
  noyau::essai::ecrire(fichier(), cle_exemple('e'));
  auto mauvaise = enregistrer_cle_compte("qk_" + std::string(63, 'a'), banc.moyens);
  ASSERT_FALSE(mauvaise);
  EXPECT_EQ(mauvaise.message(), forme);
  // The format is checked before the keychain is touched, so a malformed key causes no write.
  EXPECT_EQ(banc.trousseau.ecritures, 0);

  banc.trousseau.ecriture_refusee = true;
  auto refusee = enregistrer_cle_compte(cle_exemple(), banc.moyens);
  ASSERT_FALSE(refusee);
  EXPECT_EQ(refusee.message(), "trousseau inaccessible : write refused");
  // The file is deleted only after a successful write; otherwise a refused save could lose the
  // only stored copy.
  EXPECT_TRUE(std::filesystem::exists(fichier()));

  banc.trousseau.ecriture_refusee = false;
  // Trimming comes before the format check, since the surrounding blanks would make a good key
  // fail it.
  ASSERT_TRUE(enregistrer_cle_compte("  " + cle_exemple('F') + " \n", banc.moyens));
  EXPECT_EQ(banc.trousseau.elements.at("relais"), cle_exemple('F'));
  EXPECT_FALSE(std::filesystem::exists(fichier()));
}

TEST_F(Compte, RemovingAndTypedKeys) {
  EXPECT_TRUE(retirer_cle_compte(banc.moyens));  // nothing stored: nothing happens
  EXPECT_TRUE(banc.trousseau.elements.empty());

  banc.trousseau.elements["relais"] = cle_exemple();
  // A neighbour in the same keychain, there to show that removal touches "relais" alone.
  banc.trousseau.elements["anthropic"] = "sk-ant";
  noyau::essai::ecrire(fichier(), cle_exemple());
  EXPECT_TRUE(retirer_cle_compte(banc.moyens));
  EXPECT_EQ(banc.trousseau.elements.count("relais"), 0u);
  EXPECT_EQ(banc.trousseau.elements.count("anthropic"), 1u);
  // If the file survived, the next read would find no item and move the old key back into the
  // keychain.
  EXPECT_FALSE(std::filesystem::exists(fichier()));
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);

  // A typed key is passed on exactly as given, neither trimmed nor checked for its format.
  EXPECT_EQ(acces_relais_avec_cle(" k ", banc.moyens).cle, " k ");
}

}  // namespace
}  // namespace moteurs::redaction
