// The end of a dictation on the session's real clipboard, owned by another
// client that answers the read of its text by pieces that never end. How
// each read of the earlier text ended is its own answer's; the waits are
// guards against a hang only.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/flux/tests/banc_flux.h"
#include "plateforme/tests/proprietaire_hostile.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using essai::BancFlux;

// The session's clipboard, passed through, keeping how each read of the
// earlier text ended.
class PressePapiersSuivi final : public plateforme::PressePapiers, public plateforme::AccesPressePapiers {
 public:
  explicit PressePapiersSuivi(plateforme::PressePapiers* reel) : reel_(reel) {}
  PressePapiers* prendre() override { return reel_ != nullptr ? this : nullptr; }
  std::optional<std::string> lire_texte() override { return reel_->lire_texte(); }
  plateforme::LectureTexte lire_texte_sauf(const std::function<bool()>& abandon) override {
    auto lecture = reel_->lire_texte_sauf(abandon);
    std::lock_guard v(verrou_);
    fins_.push_back(lecture.fin);
    return lecture;
  }
  bool est_masque() override { return reel_->est_masque(); }
  bool proprietaire() override { return reel_->proprietaire(); }
  void vider() override { reel_->vider(); }
  noyau::Resultat<void> ecrire_texte(const std::string& texte, bool masque) override {
    return reel_->ecrire_texte(texte, masque);
  }
  std::vector<plateforme::FinLecture> fins() {
    std::lock_guard v(verrou_);
    return fins_;
  }

 private:
  plateforme::PressePapiers* reel_;
  std::mutex verrou_;
  std::vector<plateforme::FinLecture> fins_;
};

struct BancX11 : BancFlux {
  plateforme::PressePapiers* x11 = plateforme::presse_papiers_x11().prendre();
  PressePapiersSuivi suivi{x11};
  BancX11() {
    moyens->presse_papiers = &suivi;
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
  auto tache = b.dicter();
  const bool finie = tache.wait_for(plateforme::DUREE_MAX_LECTURE + 10s) == std::future_status::ready;
  const int demandes = hostile->demandes();
  hostile.reset();  // a read still under way then ends
  tache.wait();
  ASSERT_TRUE(finie);
  EXPECT_GE(demandes, 1);  // the earlier text was asked for
  // The read was given up at its own bound, not waited out.
  EXPECT_EQ(b.suivi.fins(), std::vector{plateforme::FinLecture::duree});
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
  b.moyens->etat->annulee.store(true);
  const bool finie = tache.wait_for(3 * plateforme::DUREE_MAX_LECTURE) == std::future_status::ready;
  hostile.reset();
  tache.wait();
  ASSERT_TRUE(finie);
  // Ended by the Escape, not by the read's bound.
  EXPECT_EQ(b.suivi.fins(), std::vector{plateforme::FinLecture::abandon});
  EXPECT_TRUE(b.historique().empty());
  EXPECT_TRUE(b.appels_coller.empty());
}

}  // namespace
}  // namespace app
