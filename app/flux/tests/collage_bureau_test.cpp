// The end of a dictation on the session's real clipboard, owned by another
// client that answers the read of its text by pieces that never end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "app/flux/tests/banc_flux.h"
#include "plateforme/tests/proprietaire_hostile.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using essai::BancFlux;

struct BancX11 : BancFlux {
  plateforme::PressePapiers* x11 = plateforme::presse_papiers_x11().prendre();
  BancX11() {
    moyens->presse_papiers = &plateforme::presse_papiers_x11();
    moyens->aide.coller = [this](const std::vector<std::string>& args) -> noyau::Resultat<FinCollage> {
      std::lock_guard v(verrou);
      appels_coller.push_back(args);
      colle = x11->lire_texte().value_or("");
      if (champ_apres) *champ_apres += colle;
      return fin_coller;
    };
  }
  // One raw dictation's job, on a thread of its own.
  std::future<void> dicter() {
    return std::async(std::launch::async,
                      [e = essai::entrees(*this, noyau::Mode::brut, essai::enregistrement(1.0))]() mutable {
                        tache_dictee(std::move(e));
                      });
  }
};

plateforme::essai::ProprietaireHostile::Reglage sans_fin() { return {64 * 1024, 200ms}; }

TEST(CollageBureau, AnOwnerThatNeverEndsItsTextHoldsNeitherThePasteNorTheHistory) {
  BancX11 b;
  ASSERT_NE(b.x11, nullptr);
  std::optional<plateforme::essai::ProprietaireHostile> hostile;
  hostile.emplace(sans_fin());
  const auto debut = std::chrono::steady_clock::now();
  auto tache = b.dicter();
  const bool finie = tache.wait_for(plateforme::DUREE_MAX_LECTURE + 10s) == std::future_status::ready;
  const auto duree = std::chrono::steady_clock::now() - debut;
  const int demandes = hostile->demandes();
  hostile.reset();  // a read still under way then ends
  tache.wait();
  ASSERT_TRUE(finie);
  EXPECT_GE(demandes, 1);  // the earlier text was asked for
  EXPECT_LE(duree, plateforme::DUREE_MAX_LECTURE + 3s);
  // Pasted and kept; nothing to give back, so the dictation stays on the clipboard.
  ASSERT_EQ(b.historique().size(), 1u);
  EXPECT_FALSE(b.historique()[0].texte.empty());
  EXPECT_EQ(b.colle, b.historique()[0].texte);
  EXPECT_EQ(b.x11->lire_texte(), b.historique()[0].texte);
  EXPECT_EQ(b.sons_joues().back(), "Glass");
  b.x11->vider();
}

TEST(CollageBureau, EscapeEndsTheReadOfTheEarlierTextAtOnce) {
  BancX11 b;
  ASSERT_NE(b.x11, nullptr);
  std::optional<plateforme::essai::ProprietaireHostile> hostile;
  hostile.emplace(sans_fin());
  auto tache = b.dicter();
  // Once the read is under way, Escape.
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (hostile->demandes() == 0 && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(5ms);
  ASSERT_GE(hostile->demandes(), 1);
  const auto echap = std::chrono::steady_clock::now();
  b.moyens->etat->annulee.store(true);
  const bool finie = tache.wait_for(plateforme::DUREE_MAX_LECTURE - 1s) == std::future_status::ready;
  const auto duree = std::chrono::steady_clock::now() - echap;
  hostile.reset();
  tache.wait();
  EXPECT_TRUE(finie) << "the cancel waited for the read";
  EXPECT_LT(duree, 1500ms);
  EXPECT_TRUE(b.historique().empty());
  EXPECT_TRUE(b.appels_coller.empty());
}

}  // namespace
}  // namespace app
