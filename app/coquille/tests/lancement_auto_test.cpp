/*
 * Exercises the code that keeps a desktop autostart entry: switching it on and off, reading its
 * state back from the file, choosing its folder and building its text. The fixture's tests each
 * work in a temporary folder and point XDG_CONFIG_HOME or HOME at it through a scoped object, so
 * that the real autostart folder is left alone. State is judged from the file on disk. The tests
 * without the fixture look at the generated text alone, the last one also handing it to
 * desktop-file-validate.
 */
#include "app/coquille/lancement_auto.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one test, restoring it after.
class Variable {
 public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // no longer be valid once setenv has run. A nullopt removes the variable, which is a different
  // case from setting it to an empty text.
  Variable(const char* nom, std::optional<std::string> valeur) : nom_(nom) {
    if (const char* v = getenv(nom)) ancienne_ = v;
    if (valeur) setenv(nom, valeur->c_str(), 1);
    else unsetenv(nom);
  }
  // A variable that did not exist before is removed again rather than left empty.
  ~Variable() {
    if (ancienne_) setenv(nom_, ancienne_->c_str(), 1);
    else unsetenv(nom_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* nom_;
  std::optional<std::string> ancienne_;
};

// Gives each test an empty folder and deletes it afterwards. Redirecting the environment to it is
// left to the test, which must do so before its first call into the code under test.
class LancementAuto : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes running side by side out of each
    // other's folder, as in "lancement-4321-EtatLuDuFichier".
    racine_ = fs::temp_directory_path() / ("lancement-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown may have left a folder under a reused process id.
    fs::remove_all(racine_);
    fs::create_directories(racine_);
  }
  void TearDown() override { fs::remove_all(racine_); }
  fs::path racine_;
};

// The parent folders come first because ofstream does not create them and would fail without a
// word. The temporary stream is closed at the end of its statement, so the text can be read back
// at once.
void ecrire(const fs::path& p, const std::string& texte) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << texte;
}

TEST_F(LancementAuto, ActiverPuisDesactiverEcritEtRetireLEntree) {
  Variable config("XDG_CONFIG_HOME", racine_.string());
  const fs::path entree = racine_ / "autostart" / "fr.quillora.desktop";

  // The autostart folder does not exist yet: a missing entry is the state "off", not an error.
  auto etat = app::lancement_auto_actif();
  ASSERT_TRUE(etat.ok()) << etat.message();
  EXPECT_FALSE(*etat);

  auto active = app::changer_lancement_auto(true);
  ASSERT_TRUE(active.ok()) << active.message();
  EXPECT_TRUE(*active);
  ASSERT_TRUE(fs::exists(entree));
  std::ifstream f(entree);
  std::string texte((std::istreambuf_iterator<char>(f)), {});
  // The entry must start the running program, which here is the test binary itself. The closing
  // quote followed directly by a newline shows that no argument comes after the path.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(texte.find("Exec=\"" + exe + "\"\n"), std::string::npos) << texte;
  EXPECT_TRUE(*app::lancement_auto_actif());
  EXPECT_EQ(std::system(("desktop-file-validate '" + entree.string() + "'").c_str()), 0);

  // Enabling twice keeps one entry and the same state.
  EXPECT_TRUE(*app::changer_lancement_auto(true));

  // The result carries the state after the change, so a successful switch-off is ok() holding
  // false; the two are checked apart.
  auto desactive = app::changer_lancement_auto(false);
  ASSERT_TRUE(desactive.ok()) << desactive.message();
  EXPECT_FALSE(*desactive);
  EXPECT_FALSE(fs::exists(entree));
  // Disabling what is already off is no error; nothing else in the folder goes.
  ecrire(racine_ / "autostart" / "autre.desktop", "[Desktop Entry]\n");
  EXPECT_FALSE(*app::changer_lancement_auto(false));
  EXPECT_TRUE(fs::exists(racine_ / "autostart" / "autre.desktop"));
}

TEST_F(LancementAuto, EtatLuDuFichier) {
  Variable config("XDG_CONFIG_HOME", racine_.string());
  const fs::path entree = racine_ / "autostart" / "fr.quillora.desktop";
  struct Cas {
    const char* texte;
    bool actif;
  };
  // A file that is present counts as on unless its [Desktop Entry] group says Hidden=true; the
  // fourth case has no Exec line and is still on. The case with \r\n endings shows that the
  // carriage return is not taken as part of the value.
  const Cas cas[] = {
      {"[Desktop Entry]\nType=Application\nExec=merlodin\n", true},
      {"[Desktop Entry]\nExec=merlodin\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      // Hidden in another group does not hide the entry.
      {"[Desktop Entry]\nExec=merlodin\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cas) {
    ecrire(entree, c.texte);
    auto etat = app::lancement_auto_actif();
    ASSERT_TRUE(etat.ok()) << etat.message();
    EXPECT_EQ(*etat, c.actif) << c.texte;
  }
}

TEST_F(LancementAuto, DossierSelonLesVariables) {
  struct Cas {
    std::optional<std::string> config, maison;
    std::optional<fs::path> attendu;
  };
  const std::string r = racine_.string();
  // An absolute XDG_CONFIG_HOME wins. A relative or empty one is passed over for .config under
  // HOME, and when HOME is relative or unset as well there is no folder at all.
  const Cas cas[] = {
      {r + "/conf", r + "/m", racine_ / "conf" / "autostart"},
      {"relatif/conf", r + "/m", racine_ / "m" / ".config" / "autostart"},
      {"", r + "/m", racine_ / "m" / ".config" / "autostart"},
      {std::nullopt, "relatif", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    // Both objects live for one row, so the environment is put back before the next row sets its
    // own.
    Variable config("XDG_CONFIG_HOME", c.config);
    Variable maison("HOME", c.maison);
    EXPECT_EQ(app::dossier_lancement_auto(), c.attendu) << c.config.value_or("-");
    // Without a folder, reading the state must be an error too, not the answer "off".
    if (!c.attendu) {
      EXPECT_FALSE(app::lancement_auto_actif().ok());
      EXPECT_FALSE(app::changer_lancement_auto(true).ok());
    }
  }
}

TEST_F(LancementAuto, EchecsRapportes) {
  Variable config("XDG_CONFIG_HOME", racine_.string());
  // An entry path that is a non-empty folder can be neither read nor removed.
  ecrire(racine_ / "autostart" / "fr.quillora.desktop" / "x", "");
  EXPECT_FALSE(app::lancement_auto_actif().ok());
  EXPECT_FALSE(app::changer_lancement_auto(false).ok());
  EXPECT_FALSE(app::changer_lancement_auto(true).ok());
}

TEST(EntreeLancementAuto, ExecCiteLesCaracteresReserves) {
  // Without the C++ escapes the path reads /opt/a b/$x"y`z\w/100%/merlodin. The dollar, quote,
  // backquote and backslash each gain a backslash, the percent sign is doubled because it
  // introduces field codes in Exec, and the space needs only the surrounding quotes.
  const std::string texte = app::entree_lancement_auto("/opt/a b/$x\"y`z\\w/100%/merlodin");
  EXPECT_NE(texte.find("Exec=\"/opt/a b/\\$x\\\"y\\`z\\\\w/100%%/merlodin\"\n"), std::string::npos) << texte;
  // Searching backwards from position 0 can match only at the very start, so the group header must
  // open the text.
  EXPECT_EQ(texte.rfind("[Desktop Entry]\n", 0), 0u);
}

// The session's own language is the one a desktop shows the comment in: each
// interface language has its line, as the windows word it, French too; a
// session in the C locale, where the program speaks English, shows English.
TEST(EntreeLancementAuto, LeCommentaireEstDansChaqueLangueDeLInterface) {
  const std::string texte = app::entree_lancement_auto("/opt/quillora/merlodin");
  // The line without a language is what a desktop falls back on for a locale that has no line of
  // its own, so it must not be the French one.
  EXPECT_EQ(texte.find("\nComment=Quillora : dictez"), std::string::npos) << texte;
  for (const char* ligne :
       {"Comment=Quillora: dictate, it writes your email\n", "Comment[fr]=Quillora : dictez, il écrit votre mail\n",
        "Comment[en]=Quillora: dictate, it writes your email\n",
        "Comment[de]=Quillora: Sie diktieren, es schreibt Ihre E-Mail\n",
        "Comment[es]=Quillora: dicte y escribe su correo\n", "Comment[pt]=Quillora: dite, ele escreve o seu email\n",
        "Comment[pt_BR]=Quillora: dite, ele escreve seu e-mail\n"})
    EXPECT_NE(texte.find(std::string("\n") + ligne), std::string::npos) << ligne << texte;
  // On a machine without the validator the test ends here, with the text checks above already
  // made.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return;
  const auto chemin = std::filesystem::temp_directory_path() / ("lancement_" + std::to_string(::getpid()) + ".desktop");
  { std::ofstream(chemin) << texte; }
  const int statut = std::system(("desktop-file-validate '" + chemin.string() + "'").c_str());
  std::filesystem::remove(chemin);
  EXPECT_EQ(statut, 0) << texte;
}

}  // namespace
