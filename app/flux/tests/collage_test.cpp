/*
 * Checks how dictated text reaches another application through the clipboard and a helper that
 * pastes it. The text is put on the clipboard, the helper is called after a delay, and the field
 * is read again to see whether it changed. A verified paste gives the earlier clipboard back, and
 * otherwise the dictated text stays there, masked. The result is a report, a Depose when the text
 * was only left, or an error message.
 */
#include "app/flux/collage.h"

#include <gtest/gtest.h>

#include "app/flux/tests/banc_flux.h"

namespace app {
namespace {

using essai::BancFlux;

TEST(CollerTexte, WithoutKeyRightsTheTextIsOnlyLeft) {
  BancFlux b;
  // Unknown rights make the call refresh them once before it decides. The refreshed value lacks
  // the right to send keys, so the helper is never started.
  b.app.etat.droits_connus.store(0);
  b.droits_apres_rafraichissement = 4 | 1;  // known, screen only
  auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "Bonjour", std::string("org.mail"), std::string());
  EXPECT_TRUE(std::holds_alternative<Depose>(r));
  EXPECT_EQ(b.rafraichissements, 1);
  EXPECT_TRUE(b.appels_coller.empty());
  EXPECT_TRUE(b.journal().empty());
  EXPECT_EQ(b.pp.lire_texte(), "Bonjour");
  EXPECT_TRUE(b.pp.est_masque());
}

TEST(CollerTexte, HelperRefusalRefreshesTheRightsAndLeavesTheText) {
  BancFlux b;
  // The helper's end pairs an exit code with its JSON reply. The one recorded call has an empty
  // argument list because no application identifier was given.
  b.fin_coller = {1, R"({"erreur":"accessibilite-refusee"})"};
  auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "Bonjour", std::nullopt, std::string());
  EXPECT_TRUE(std::holds_alternative<Depose>(r));
  EXPECT_EQ(b.rafraichissements, 1);
  EXPECT_EQ(b.appels_coller, std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(b.pp.lire_texte(), "Bonjour");
  EXPECT_TRUE(b.pp.est_masque());
}

TEST(CollerTexte, VerifiedPasteRestoresTheEarlierTextWithItsMarker) {
  // Run with and without the marker, because the restored text must carry the marker it had
  // before, not that of the dictated text.
  for (bool masque : {false, true}) {
    BancFlux b;
    ASSERT_TRUE(b.pp.ecrire_texte("mot de passe", masque).ok());
    b.champ_apres = "Cher Marc, ";
    // A reply field of the wrong type reads as false, without spoiling the valid one beside it.
    b.fin_coller = {0, R"({"reactive":true,"touches_tenues":"oui"})"};
    const auto debut = b.horloge.maintenant();
    auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "merci", std::string("org.mail"),
                          std::string("Cher Marc, "));
    ASSERT_TRUE(std::holds_alternative<RapportCollage>(r));
    const auto& rapport = std::get<RapportCollage>(r);
    EXPECT_TRUE(rapport.collage_verifie);
    EXPECT_TRUE(rapport.app_reactivee);
    EXPECT_FALSE(rapport.touches_tenues) << "not a boolean";
    EXPECT_EQ(rapport.champ_role_apres, "entry");
    EXPECT_EQ(rapport.champ_car_avant, 11u);
    // The field held 11 characters and "merci" adds 5, which makes 16.
    EXPECT_EQ(rapport.champ_car_apres, 16u);
    EXPECT_EQ(b.colle, "merci");
    EXPECT_EQ(b.appels_coller.at(0), (std::vector<std::string>{"--bundle", "org.mail"}));
    // Both waits are compared exactly on the bench's clock: one before the helper is called, the
    // other between the paste and the second reading of the field.
    EXPECT_EQ(b.instants_coller.at(0) - debut, ATTENTE_AVANT_COLLER);
    EXPECT_EQ(b.instants_lecture.at(0) - b.instants_coller.at(0), ATTENTE_AVANT_RELIRE);
    EXPECT_EQ(b.pp.lire_texte(), "mot de passe");
    EXPECT_EQ(b.pp.est_masque(), masque);
  }
}

TEST(CollerTexte, UnverifiedPastesKeepTheDictatedText) {
  // One unverified paste: the field before and after, whether the bench lets the text arrive, and
  // the helper's raw output. An absent text is a failed reading, which differs from an empty
  // field.
  struct Ligne {
    const char* nom;
    std::optional<std::string> avant;
    std::optional<std::string> apres;  // none: the re-reading failed
    bool arrive;
    const char* sortie;
  };
  const Ligne lignes[] = {
      {"field unchanged", std::string("Cher Marc"), std::string("Cher Marc"), false, "{}"},
      {"re-reading failed, both empty", std::string(), std::nullopt, false, "{}"},
      {"field not read before, empty after", std::nullopt, std::string(), false, "{}"},
      {"non-JSON reply", std::string("x"), std::string("x"), false, "pas du json"},
  };
  for (const auto& l : lignes) {
    // A fresh bench for each row, so the first recorded call belongs to that row.
    BancFlux b;
    ASSERT_TRUE(b.pp.ecrire_texte("ancien", false).ok());
    b.champ_apres = l.apres;
    b.coller_dans_le_champ = l.arrive;
    b.fin_coller = {0, l.sortie};
    auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "merci", std::string(""), l.avant);
    ASSERT_TRUE(std::holds_alternative<RapportCollage>(r)) << l.nom;
    EXPECT_FALSE(std::get<RapportCollage>(r).collage_verifie) << l.nom;
    EXPECT_FALSE(std::get<RapportCollage>(r).app_reactivee) << l.nom;
    EXPECT_EQ(b.appels_coller.at(0), std::vector<std::string>{}) << "empty identifier: no --bundle";
    // The earlier "ancien" is not given back, so the user can still paste the dictated text by
    // hand. A reply that is not JSON leads here too, with a report rather than an error.
    EXPECT_EQ(b.pp.lire_texte(), "merci") << l.nom;
    EXPECT_TRUE(b.pp.est_masque()) << l.nom;
  }
  {  // both readings succeeded on an empty field that stays empty: verified
    BancFlux b;
    b.coller_dans_le_champ = false;
    // Empty before and empty after counts as verified, whereas "Cher Marc" unchanged does not. The
    // flag alone therefore does not prove that the text arrived.
    auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "merci", std::nullopt, std::string());
    EXPECT_TRUE(std::get<RapportCollage>(r).collage_verifie);
  }
}

TEST(CollerTexte, NoClipboardIsTheOnlyError) {
  BancFlux b;
  // Without a clipboard the text cannot even be left, so the call ends with a message before the
  // helper runs. The message is compared word for word.
  b.pp.disponible = false;
  auto r = coller_texte(MoyensCollage(b.app, *b.moyens), "merci", std::nullopt, std::string());
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "The selected clipboard is not supported with the current system configuration.");
  EXPECT_TRUE(b.appels_coller.empty());
}

}  // namespace
}  // namespace app
