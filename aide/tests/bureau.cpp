// The real program on the desktop session: fixture windows, the clipboard,
// the keyboard and the sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "aide/aide.h"
#include "aide/caracteres.h"
#include "aide/tests/lanceur.h"
#include "aide/tests/utf16.h"

namespace aide::essai {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Tries the condition every 50 ms and once more after the limit, so one that became true during
// the last sleep still counts. The condition may run many times and must bear being repeated.
bool attendre(const std::function<bool()>& condition, std::chrono::seconds limite = 30s) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A file that cannot be opened reads as empty, which lets callers poll a journal before its
// program has created it.
std::string lire_fichier(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Starts a program in the background, `entree` on its standard input, its
// outputs discarded; it is killed when the handle goes.
plateforme::Enfant demarrer(const std::vector<std::string>& args, const std::string& entree = "") {
  // An empty `entree` means no input is handed over at all, not an empty one.
  auto enfant = plateforme::Enfant::demarrer(args.front(), {args.begin() + 1, args.end()},
                                             entree.empty() ? std::nullopt : std::optional(entree));
  if (!enfant) throw std::runtime_error(args.front() + " : " + enfant.message());
  return std::move(*enfant);
}

Sortie aide(std::vector<std::string> args, const std::string& entree = "") {
  args.insert(args.begin(), AIDE);
  return executer_programme(args, entree);
}

// A fixture window that lives as long as the object. Its program reports through a journal file,
// with PRET once it is ready and then lines such as "TOUCHE v 4", which the tests poll. The window
// class is also the identifier the helper reports, and it is part of the journal's name, so
// windows open together need different classes.
class Fenetre {
 public:
  explicit Fenetre(const std::string& classe, std::vector<std::string> options = {}) : classe_(classe) {
    journal_ = (fs::temp_directory_path() / ("aide-fenetre-" + classe + "-" + std::to_string(getpid()))).string();
    // A journal left under the same name could already hold PRET and end the wait below before the
    // window exists.
    fs::remove(journal_);
    std::vector<std::string> args = {FENETRE, "--classe", classe, "--journal", journal_};
    args.insert(args.end(), options.begin(), options.end());
    programme_.emplace(demarrer(args));
    // An ASSERT returns from its function, which a constructor does not allow; after a timeout the
    // test therefore goes on with this failure recorded.
    EXPECT_TRUE(attendre([&] { return journal().find("PRET") != std::string::npos; })) << classe;
  }
  ~Fenetre() {
    // The program is ended first, so that it no longer writes to the journal being removed.
    programme_.reset();
    fs::remove(journal_);
  }

  std::string journal() const { return lire_fichier(journal_); }
  // The line feed added to the search closes the match: "TOUCHE v 4" is not found in "TOUCHE v
  // 40". The start of the line is not checked.
  bool a_recu(const std::string& ligne, std::chrono::seconds limite = 20s) const {
    return attendre([&] { return journal().find(ligne + "\n") != std::string::npos; }, limite);
  }
  // Waits until this window is in front with its field focused, and answers
  // that reading.
  std::string devant() const {
    std::string lu;
    // The result is ignored on purpose of the return value: after a timeout the last reading is
    // answered, and the caller's expectations show what was in it.
    attendre([&] {
      lu = aide({"lire"}).out;
      return lu.find("\"identifiant\":\"" + classe_ + "\"") != std::string::npos &&
             lu.find("\"champ_actif\"") != std::string::npos;
    });
    return lu;
  }

 private:
  std::string classe_, journal_;
  std::optional<plateforme::Enfant> programme_;
};

// A failed ASSERT here leaves this function but not the test that called it.
void presse_papiers(const std::string& texte) {
  // xclip keeps serving the selection from a process of its own once the
  // one started here has read the text and exited.
  plateforme::Enfant xclip = demarrer({"xclip", "-selection", "clipboard", "-i"}, texte);
  ASSERT_TRUE(attendre([&] { return !xclip.en_cours(); }));
  // Reading the text back shows that the new selection is being served before the test goes on to
  // use it.
  ASSERT_TRUE(attendre([&] { return executer_programme({"xclip", "-selection", "clipboard", "-o"}).out == texte; }));
}

TEST(Bureau, ReadsTheFrontWindowAndNeverThePassword) {
  Fenetre f("FenetreLue");
  std::string lu = f.devant();
  // Keys are sorted, so the two sides of the cursor follow each other and one search covers both.
  // The blank after "Cher" is kept because the context comes from the untrimmed value.
  ASSERT_NE(lu.find("\"champ_actif\":{\"apres_curseur\":\"client, merci\",\"avant_curseur\":\"Cher \","),
            std::string::npos)
      << lu;
  // The first line feed is the last character: those inside texts are escaped, as in the text area
  // checked below.
  EXPECT_EQ(lu.find('\n'), lu.size() - 1);
  EXPECT_EQ(lu.rfind("{\"application\":\"", 0), 0u) << lu;
  EXPECT_NE(lu.find("\"titre_fenetre\":\"Fenetre de test\""), std::string::npos);
  EXPECT_NE(lu.find("\"systeme\":\"linux\""), std::string::npos);
  EXPECT_NE(lu.find("{\"role\":\"AXStaticText\",\"texte\":\"Bonjour Marie\",\"zone\":\"app\"}"), std::string::npos);
  EXPECT_NE(lu.find("{\"role\":\"AXTextArea\",\"texte\":\"Premiere ligne\\nDeuxieme ligne\",\"zone\":\"app\"}"),
            std::string::npos);
  // The password field is not the focused one here, so this checks the walk; the second window
  // below checks the focused case.
  EXPECT_EQ(lu.find("motdepasse"), std::string::npos) << lu;
  // The identifier it reports finds the application again.
  auto encore = aide({"lire", "--bundle", "FenetreLue"});
  EXPECT_EQ(encore.statut, 0);
  EXPECT_NE(encore.out.find("\"titre_fenetre\":\"Fenetre de test\""), std::string::npos);
  EXPECT_EQ(aide({"lire", "--bundle", "org.absente"}).out, "{\"erreur\":\"aucune-application\"}\n");

  Fenetre secret("FenetreSecrete", {"--focus", "motdepasse"});
  lu = secret.devant();
  // Nothing stands between the three fixed keys or before them, so this match also excludes the
  // cursor context.
  EXPECT_NE(lu.find("\"champ_actif\":{\"libelle\":\"\",\"role\":\"AXTextField\",\"valeur\":\"\"}"), std::string::npos)
      << lu;
  EXPECT_EQ(lu.find("motdepasse"), std::string::npos) << lu;
}

TEST(Bureau, TheWalkStopsAtItsLimit) {
  Fenetre f("FenetreLongue", {"--etiquettes", "6100"});
  // In process, with room for an application of 6,100 labels meeting this
  // client for the first time.
  auto acces = plateforme::accessibilite_atspi();
  auto fenetres = plateforme::fenetres_x11();
  ASSERT_TRUE(acces && fenetres);
  std::string lu;
  // Repeated until the count reaches the limit, since a reading made while the tree is still being
  // filled may stop short of it.
  ASSERT_TRUE(attendre(
      [&] {
        std::ostringstream sortie, erreurs;
        Services s;
        s.accessibilite = acces.get();
        s.fenetres = fenetres.get();
        s.horloge = &plateforme::horloge_systeme();
        s.sortie = &sortie;
        s.erreurs = &erreurs;
        // The default of three seconds could end the walk before the node limit that this test is
        // about.
        s.delai_lecture = 60s;
        executer({"aide-merlodin", "lire", "--bundle", "FenetreLongue"}, s);
        lu = sortie.str();
        // The comma closes the number, so a longer one starting with the same digits does not
        // match.
        return lu.find("\"noeuds_parcourus\":6000,") != std::string::npos;
      },
      120s))
      << lu.substr(0, 400);
  EXPECT_NE(lu.find("\"Etiquette 0\""), std::string::npos);
  // The 6,000 nodes include the window itself, so fewer than 6,000 labels fit and the last of the
  // 6,100 must be missing.
  EXPECT_EQ(lu.find("\"Etiquette 6099\""), std::string::npos);
}

// Counts the characters of values the helper asks the applications for.
class ElementCompte final : public plateforme::ElementAcc {
 public:
  // `compte` is held by reference and shared with the wrappers of the children, so the counter
  // must outlive the elements.
  ElementCompte(std::shared_ptr<plateforme::ElementAcc> e, std::int64_t& compte) : e_(std::move(e)), compte_(compte) {}
  std::optional<std::string> attribut(Attribut a) override { return e_->attribut(a); }
  std::optional<std::int64_t> longueur_valeur() override { return e_->longueur_valeur(); }
  std::optional<std::string> extrait_valeur(std::int64_t debut, std::int64_t fin) override {
    // Counts the range asked for, whatever comes back: a call for 0 to 4000 adds 4000 even if the
    // value is shorter.
    compte_ += fin - debut;
    return e_->extrait_valeur(debut, fin);
  }
  std::vector<std::shared_ptr<plateforme::ElementAcc>> enfants() override {
    std::vector<std::shared_ptr<plateforme::ElementAcc>> r;
    for (auto& e : e_->enfants()) r.push_back(std::make_shared<ElementCompte>(e, compte_));
    return r;
  }
  std::optional<plateforme::Plage> plage_selectionnee() override { return e_->plage_selectionnee(); }
  // Equal only to another wrapper around the same element. The window and the focused element must
  // therefore both come wrapped, or the walk would not recognise the focused field and would read
  // it a second time.
  bool meme(const plateforme::ElementAcc& autre) const override {
    auto* o = dynamic_cast<const ElementCompte*>(&autre);
    return o && e_->meme(*o->e_);
  }

 private:
  std::shared_ptr<plateforme::ElementAcc> e_;
  std::int64_t& compte_;
};

class ApplicationCompte final : public plateforme::ApplicationAcc {
 public:
  ApplicationCompte(std::unique_ptr<plateforme::ApplicationAcc> a, std::int64_t& compte)
      : a_(std::move(a)), compte_(compte) {}
  std::string nom() override { return a_->nom(); }
  std::shared_ptr<plateforme::ElementAcc> fenetre() override { return entourer(a_->fenetre()); }
  std::shared_ptr<plateforme::ElementAcc> element_focalise() override { return entourer(a_->element_focalise()); }

 private:
  // A null element stays null, so that `lire` still sees an absent window or focus as absent.
  std::shared_ptr<plateforme::ElementAcc> entourer(std::shared_ptr<plateforme::ElementAcc> e) {
    return e ? std::make_shared<ElementCompte>(std::move(e), compte_) : nullptr;
  }
  std::unique_ptr<plateforme::ApplicationAcc> a_;
  std::int64_t& compte_;
};

// Stands in front of the real service without owning it, and hands its counter down to the
// applications and their elements. They keep a reference to it, so they must be gone before this
// object is.
class AccessibiliteCompte final : public plateforme::Accessibilite {
 public:
  explicit AccessibiliteCompte(plateforme::Accessibilite& a) : a_(a) {}
  bool approuvee() override { return a_.approuvee(); }
  void demander() override { a_.demander(); }
  std::unique_ptr<plateforme::ApplicationAcc> application(int pid) override {
    auto app = a_.application(pid);
    return app ? std::make_unique<ApplicationCompte>(std::move(app), caracteres) : nullptr;
  }
  std::int64_t caracteres = 0;

 private:
  plateforme::Accessibilite& a_;
};

// Checks both what the reply keeps of a very long value and how little of that value is requested
// to obtain it, first for the focused field and then for a field met by the walk.
TEST(Bureau, ALongTextIsReadOnlyWhereTheReplyKeepsIt) {
  // 62,500 lines of 16 characters: a million characters, 1.06 MB.
  constexpr long N = 1'000'000;
  std::string texte;
  for (long i = 0; i * 16 < N; ++i) {
    // 6 + 7 + 1 + 1 + 1 = 16 characters but 17 bytes, as the accented letter takes two. Offsets
    // counted in bytes would thus drift by one a line and miss the expected pieces.
    char ligne[32];
    std::snprintf(ligne, sizeof ligne, "ligne %07ld \xC3\xA9\n", i);
    texte += ligne;
  }
  const std::u16string u = vers_utf16(texte);  // one unit a character here
  auto morceau = [&](std::size_t de, std::size_t n) { return depuis_utf16(u.substr(de, n)); };
  // Quotes and escapes a text with the reply's own writer, so the line feeds in the pieces compare
  // as they are sent.
  auto json = [](const std::string& t) { return ecrire(Reponse(t)); };

  auto acces = plateforme::accessibilite_atspi();
  auto fenetres = plateforme::fenetres_x11();
  ASSERT_TRUE(acces && fenetres);
  // Reads until the reply holds `attendu` (the window's focus and tree take
  // a moment to settle).
  auto lire_compte = [&](const std::string& classe, const std::string& attendu, std::int64_t& caracteres) {
    std::string lu;
    attendre(
        [&] {
          // A new counter for each attempt, so the total reported belongs to the last reading
          // alone.
          AccessibiliteCompte compte(*acces);
          std::ostringstream sortie, erreurs;
          Services s;
          s.accessibilite = &compte;
          s.fenetres = fenetres.get();
          s.horloge = &plateforme::horloge_systeme();
          s.sortie = &sortie;
          s.erreurs = &erreurs;
          s.delai_lecture = 60s;
          executer({"aide-merlodin", "lire", "--bundle", classe}, s);
          lu = sortie.str();
          caracteres = compte.caracteres;
          return lu.find(attendu) != std::string::npos;
        },
        60s);
    return lu;
  };

  // The focused text view: its two ends and both sides of the caret.
  {
    Fenetre f("FenetreGrande", {"--grand", std::to_string(N), "--focus", "zone"});
    std::int64_t caracteres = 0;
    const std::string lu = lire_compte("FenetreGrande", "\"apres_curseur\"", caracteres);
    // The caret is expected at 500,000, the start of a line since 500,000 / 16 = 31,250. The text
    // before it is then 496,000 to 500,000 and the text after it 500,000 to 504,000.
    const std::size_t milieu = u.size() / 2;
    EXPECT_NE(lu.find("\"valeur\":" + json(morceau(0, 4000))), std::string::npos) << lu.substr(0, 300);
    // The final line feed goes with the trimming, hence the 1 taken off: the piece runs from
    // 995,999 to 999,999.
    EXPECT_NE(lu.find("\"valeur_fin\":" + json(morceau(u.size() - 1 - 4000, 4000))), std::string::npos);
    EXPECT_NE(lu.find("\"avant_curseur\":" + json(morceau(milieu - 4000, 4000))), std::string::npos);
    EXPECT_NE(lu.find("\"apres_curseur\":" + json(morceau(milieu, 4000))), std::string::npos);
    // Above zero shows that the value was read through the counting wrapper; without that, the
    // upper bound would prove nothing.
    EXPECT_GT(caracteres, 0);
    // The four pieces make 16,000 characters, so the bound leaves room for margins and repeated
    // reads while a full reading of a million fails.
    EXPECT_LT(caracteres, 100'000);
  }
  // The same text view met by the walk, another field focused.
  {
    Fenetre f("FenetreGrandeZone", {"--grand", std::to_string(N)});
    std::int64_t caracteres = 0;
    const std::string lu = lire_compte("FenetreGrandeZone", "\"champ_actif\"", caracteres);
    EXPECT_NE(lu.find("{\"role\":\"AXTextArea\",\"texte\":" + json(morceau(0, 4000)) + ",\"zone\":\"app\"}"),
              std::string::npos)
        << lu.substr(0, 300);
    EXPECT_GT(caracteres, 0);
    EXPECT_LT(caracteres, 100'000);
  }
}

TEST(Bureau, PastesIntoTheNamedApplication) {
  Fenetre cible("Cible");
  cible.devant();
  // Opened second and waited for, so that the target is no longer in front and the paste has to
  // bring it back: "reactive" is true below.
  Fenetre autre("Autre");
  autre.devant();
  presse_papiers("Texte colle");
  auto r = aide({"coller", "--bundle", "Cible"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.out, "{\"colle\":true,\"reactive\":true,\"saisie_securisee\":false,\"touches_tenues\":false}\n");
  EXPECT_TRUE(attendre([&] { return cible.journal().find("Texte colle") != std::string::npos; })) << cible.journal();
  // Checked after the target has received the text, so the paste has had its time to arrive
  // somewhere.
  EXPECT_EQ(autre.journal().find("Texte colle"), std::string::npos);

  // Now in front: no re-activation. With Shift held, the key still carries Control alone.
  ASSERT_EQ(executer_programme({"xdotool", "keydown", "shift"}).statut, 0);
  r = aide({"coller", "--bundle", "Cible"});
  // Released before the checks, so that the key does not stay down for what follows.
  executer_programme({"xdotool", "keyup", "shift"});
  EXPECT_EQ(r.out, "{\"colle\":true,\"reactive\":false,\"saisie_securisee\":false,\"touches_tenues\":true}\n");
  EXPECT_TRUE(cible.a_recu("TOUCHE v 4")) << cible.journal();  // ControlMask only
  // 5 would be Control (4) plus the Shift (1) still held by the user.
  EXPECT_EQ(cible.journal().find("TOUCHE v 5"), std::string::npos);
}

TEST(Bureau, CopiesReturnsAndReadsTheSelection) {
  Fenetre f("FenetreChoix", {"--selection"});
  f.devant();
  // A different text goes in first, so that "client" found afterwards can come only from the copy.
  presse_papiers("avant");
  auto r = aide({"copier"});
  EXPECT_EQ(r.out, "{\"copie\":true}\n");
  // Polled because the reply tells that the keys were sent, while the application fills the
  // clipboard in its own time.
  EXPECT_TRUE(attendre([] { return executer_programme({"xclip", "-selection", "clipboard", "-o"}).out == "client"; }));
  EXPECT_EQ(aide({"selection"}).out, "{\"texte\":\"client\"}\n");

  ASSERT_EQ(executer_programme({"xdotool", "keydown", "ctrl"}).statut, 0);
  r = aide({"entree"});
  executer_programme({"xdotool", "keyup", "ctrl"});
  EXPECT_EQ(r.out, "{\"entree\":true}\n");
  // State 0: the Control key held during the run is not carried by the Return that arrives.
  EXPECT_TRUE(f.a_recu("TOUCHE Return 0")) << f.journal();

  Fenetre secret("FenetreSecreteChoix", {"--focus", "motdepasse", "--selection"});
  secret.devant();
  // A selection in a password field is answered as an empty text, not as an error.
  EXPECT_EQ(aide({"selection"}).out, "{\"texte\":\"\"}\n");
}

TEST(Bureau, AKeyboardGrabOfAnotherClientIsSecureInput) {
  Fenetre f("FenetrePrise", {"--prise"});
  // The grab must be in place before the helper runs, or the reply could still show
  // "saisie_securisee" as false.
  ASSERT_TRUE(f.a_recu("PRISE")) << f.journal();
  auto r = aide({"coller"});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.out, "{\"colle\":true,\"reactive\":false,\"saisie_securisee\":true,\"touches_tenues\":false}\n");
}

TEST(Bureau, SpeaksToTheSoundServer) {
  auto capture = (fs::temp_directory_path() / ("aide-parole-" + std::to_string(getpid()))).string();
  // Records the monitor of the output, that is, what is played and not what a microphone hears.
  std::optional<plateforme::Enfant> parec = demarrer(
      {"parec", "-d", "haut.monitor", "--raw", "--format=s16le", "--rate=16000", "--channels=1", capture});
  // The capture file marks the recorder as started; speech begun earlier could be missed.
  ASSERT_TRUE(attendre([&] { return fs::exists(capture); }));
  auto r = aide({"dire", "--vitesse", "1.5"}, "Bonjour, ceci est un essai de lecture a voix haute.");
  EXPECT_EQ(r.statut, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::this_thread::sleep_for(300ms);  // let the monitor hand over its last buffer
  // Ends the recorder, so that the file no longer grows while it is read.
  parec.reset();
  std::string son = lire_fichier(capture);
  fs::remove(capture);
  int crete = 0;
  // Two bytes make a sample, the low one first: E8 03 gives 0x03E8, or 1000. A lone last byte is
  // left out.
  for (std::size_t i = 0; i + 1 < son.size(); i += 2)
    crete = std::max(crete, std::abs(static_cast<int>(static_cast<std::int16_t>(
                                static_cast<unsigned char>(son[i]) | (static_cast<unsigned char>(son[i + 1]) << 8)))));
  EXPECT_GT(crete, 1000);

  // Blanks and line feeds alone leave nothing to speak, which is an error reply with status 1.
  r = aide({"dire"}, " \n\t\n");
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.out, "{\"erreur\":\"rien-a-lire\"}\n");
}

TEST(Bureau, Permissions) {
  EXPECT_EQ(aide({"droits"}).out, "{\"accessibilite\":true,\"micro\":\"autorise\",\"touches\":true}\n");
  EXPECT_EQ(aide({"droits", "--demander"}).out, "{\"accessibilite\":true,\"micro\":\"autorise\",\"touches\":true}\n");
  EXPECT_EQ(aide({"demander-micro"}).out, "{\"micro\":\"autorise\"}\n");

  // With the accessibility bus off, reading is refused and keys still go out
  // through XTest; the request turns the bus back on.
  ASSERT_EQ(
      executer_programme({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<false>"})
          .statut,
      0);
  // "touches" stays true because the keyboard is asked when accessibility is not granted.
  EXPECT_EQ(aide({"droits"}).out, "{\"accessibilite\":false,\"micro\":\"autorise\",\"touches\":true}\n");
  EXPECT_EQ(aide({"lire"}).out, "{\"erreur\":\"accessibilite-refusee\"}\n");
  EXPECT_EQ(aide({"selection"}).out, "{\"erreur\":\"accessibilite-refusee\"}\n");
  EXPECT_EQ(aide({"droits", "--demander"}).out, "{\"accessibilite\":true,\"micro\":\"autorise\",\"touches\":true}\n");
  // A separate run confirms that the request lasted beyond its own process; it also leaves the bus
  // on, as the test found it.
  EXPECT_EQ(aide({"droits"}).out, "{\"accessibilite\":true,\"micro\":\"autorise\",\"touches\":true}\n");
}

}  // namespace
}  // namespace aide::essai
