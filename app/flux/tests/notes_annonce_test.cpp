/*
 * Checks what publier_note sends for a finished note and when it sends nothing. The settings and
 * the note's folder are written to disk, and a lambda in the webhook's place records each address
 * and payload.
 */
#include "app/flux/notes_annonce.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/tests/doubles.h"
#include "app/flux/tests/essai_flux.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/webhook.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(PublicationNote, TheNoteAsOnDiskGoesToTheUntrimmedAddressOnlyWhenOneIsSet) {
  essais::DossierTemporaire d;
  const std::optional<fs::path> donnees = d.chemin;
  ::essai::BoucleEssai boucle;
  Application app(boucle);
  app.poser_dossier_donnees(*donnees);
  MoyensDossiers dossiers;  // the setting names the notes folder: neither is asked
  auto reglages = noyau::reglages_par_defaut();
  reglages.dossier_notes = (d.chemin / "notes").string();
  // The spaces around the address are deliberate: it must reach the sender exactly as stored.
  reglages.webhook_adresse = " https://exemple.fr/crochet ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  fs::create_directories(d.chemin / "notes" / "2026-12-16 Essai");
  essais::ecrire(d.chemin / "notes" / "2026-12-16 Essai" / "note.txt", "Bonjour");
  // note.srt missing: sent as an empty text.

  noyau::EntreeNote note;
  // The id is also the name of the note's folder, which is how note.txt is found.
  note.id = "2026-12-16 Essai";
  note.fiche = {"2026-12-16T09:30:00", 1.5f, "Essai", "fr", 1};
  std::vector<std::pair<std::string, std::string>> envois;
  const auto publier = [&](std::string adresse, std::string charge) {
    envois.emplace_back(std::move(adresse), std::move(charge));
  };
  publier_note(app, dossiers, note, publier);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].first, " https://exemple.fr/crochet ");
  // The last argument is the empty text standing for note.srt: a missing file doesn't stop the
  // sending.
  EXPECT_EQ(envois[0].second, noyau::charge_webhook_note("2026-12-16T09:30:00", "Essai", "Bonjour", 1.5f, "fr", ""));

  // An address of white space counts as none. The same app sees the change, so the settings are
  // read again at each call.
  reglages.webhook_adresse = " \t ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  publier_note(app, dossiers, note, publier);
  EXPECT_EQ(envois.size(), 1u);
}

}  // namespace
}  // namespace app
