/*
 * Checks how the notes folder is resolved and how a chosen file's extension is read. The folder
 * tests build a temporary tree, give the Application a data folder inside it, and replace the home
 * and documents lookups with lambdas, so the machine's own folders play no part. A configured
 * folder reaches resoudre_dossier_notes through reglages.json in that data folder, so it must be
 * saved before the call. The expected answers also depend on which directories exist at that
 * moment, which makes the order of the filesystem steps part of each check.
 */
#include "app/flux/notes_noms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/coeur/tests/doubles.h"
#include "app/flux/tests/essai_flux.h"
#include "noyau/reglages.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(DossierNotes, SettingThenDocumentsFolderChoice) {
  essais::DossierTemporaire d;
  const std::optional<fs::path> donnees = d.chemin / "donnees";
  ::essai::BoucleEssai boucle;
  Application app(boucle);
  app.poser_dossier_donnees(*donnees);
  const fs::path docs = d.chemin / "maison" / "Documents";
  // Captured by reference below, so resetting it later changes what the same lookup returns.
  std::optional<fs::path> maison = d.chemin / "maison";
  MoyensDossiers dossiers;
  dossiers.maison = [&] { return maison; };
  dossiers.documents = [] { return std::optional<fs::path>(); };

  auto reglages = noyau::reglages_par_defaut();
  // Outer spaces and tabs are dropped while the inner space stays; the folder is returned as
  // configured.
  reglages.dossier_notes = "  /srv/mes notes \t";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), fs::path("/srv/mes notes"));

  // A setting made only of spaces counts as unset, which brings the default choice into play.
  reglages.dossier_notes = "   ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), docs / "Quillora");  // neither exists
  fs::create_directories(docs);
  // A plain file with this name must not be taken for an existing notes folder; only the directory
  // made below changes the answer.
  essais::ecrire(docs / "Corvinet", "un fichier");
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), docs / "Quillora");
  fs::remove(docs / "Corvinet");
  fs::create_directories(docs / "Corvinet");
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), docs / "Corvinet");
  fs::create_directories(docs / "Quillora");
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), docs / "Quillora");

  // With neither a home nor a documents folder, the notes fall back to the data folder.
  maison.reset();
  EXPECT_EQ(resoudre_dossier_notes(app, dossiers), d.chemin / "donnees" / "Quillora");
}

// The desktop's documents folder (here ~/Dokumente) in place of ~/Documents,
// unless none is set (GLib then gives the home) or the notes already live in
// ~/Documents only. "X/Y": the directories made under the home.
TEST(DossierNotes, TheDesktopsDocumentsFolderKeepsExistingNotesInView) {
  // maison_slash is the home with a trailing separator, which fs::path compares as different from
  // the plain home.
  enum class Xdg { aucun, maison, maison_slash, documents, dokumente };
  struct Cas {
    Xdg xdg;
    std::vector<std::string> dossiers;
    std::string attendu;
  };
  // With dokumente, the order is Dokumente/Quillora, Dokumente/Corvinet, Documents/Quillora,
  // Documents/Corvinet, then Dokumente/Quillora as the default. So Documents/Quillora beside
  // Dokumente/Corvinet gives the latter.
  const std::vector<Cas> cas = {
      {Xdg::aucun, {}, "Documents/Quillora"},
      {Xdg::aucun, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::aucun, {"Dokumente/Quillora"}, "Documents/Quillora"},
      {Xdg::maison, {}, "Documents/Quillora"},
      {Xdg::maison, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::maison_slash, {"Dokumente/Quillora"}, "Documents/Quillora"},
      {Xdg::documents, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::dokumente, {}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora"}, "Documents/Quillora"},
      {Xdg::dokumente, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::dokumente, {"Documents/Quillora", "Documents/Corvinet"}, "Documents/Quillora"},
      {Xdg::dokumente, {"Dokumente/Corvinet"}, "Dokumente/Corvinet"},
      {Xdg::dokumente, {"Dokumente/Corvinet", "Dokumente/Quillora"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora", "Dokumente/Quillora"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora", "Dokumente/Corvinet"}, "Dokumente/Corvinet"},
  };
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const Cas& c = cas[i];
    // A fresh tree for each row, so that directories from one case cannot sway the next.
    essais::DossierTemporaire d;
    const fs::path maison = d.chemin / "maison";
    fs::create_directories(maison);
    // A data folder without settings: the notes folder is not set.
    ::essai::BoucleEssai boucle;
    Application app(boucle);
    app.poser_dossier_donnees(d.chemin / "donnees");
    for (const auto& dossier : c.dossiers) fs::create_directories(maison / dossier);
    MoyensDossiers dossiers;
    dossiers.maison = [&] { return std::optional<fs::path>(maison); };
    // The return type is spelled out because the branches return different types, nullopt and a
    // path.
    dossiers.documents = [&]() -> std::optional<fs::path> {
      switch (c.xdg) {
        case Xdg::aucun: return std::nullopt;
        case Xdg::maison: return maison;
        case Xdg::maison_slash: return maison / "";
        case Xdg::documents: return maison / "Documents";
        case Xdg::dokumente: return maison / "Dokumente";
      }
      return std::nullopt;
    };
    EXPECT_EQ(resoudre_dossier_notes(app, dossiers), maison / c.attendu) << "cas " << i;
  }
}

TEST(DossierNotes, ExtensionOfTheChosenFile) {
  // Only the last dot of the file name counts and case is kept: x.tar.gz gives gz, memo.WAV gives
  // WAV. A leading dot alone or a final dot gives no extension, rather than an empty one.
  struct Cas {
    const char* chemin;
    std::optional<std::string> attendu;
  } cas[] = {{"/a/memo.WAV", "WAV"},      {"/a/b.c/interview.m4a", "m4a"}, {"/a/sans", std::nullopt},
             {"/a/.cache", std::nullopt}, {"/a/..", std::nullopt},         {"/a/x.tar.gz", "gz"},
             {"/a/fin.", std::nullopt}};
  for (const auto& c : cas) EXPECT_EQ(extension_fichier(c.chemin), c.attendu) << c.chemin;
}

}  // namespace
}  // namespace app
