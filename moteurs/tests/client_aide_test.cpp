/*
 * Exercises the helper client with a real child process, a shell script written to a temporary
 * folder, while the clipboard and the polling clock stay in memory. A test prepares the replies,
 * calls the client, then checks the parsed result and the log of sub-commands in the order they
 * were run. The clipboard's read hook plays the front application, changing the text between two
 * reads. Sleeps on the virtual clock pass at once, so polling times are asserted exactly, whereas
 * the bound on a helper that hangs is spent in real time.
 */
#include "moteurs/client_aide.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"

namespace moteurs {
namespace {

using namespace std::chrono_literals;
using noyau::essai::DossierTemporaire;
using noyau::essai::ecrire;
using noyau::essai::lire;

// A fake helper: for sub-command X it prints the file X.json, notes the call
// in "appels" and exits with the status in X.statut (0 without one). A file
// X.sh, when present, is run instead of all that.
class FausseAide {
 public:
  FausseAide() {
    // The call is logged first, so it is on record even when the helper is killed later. X.sh is
    // sourced, not started as a child: it sees `$ici` and `$2`, and `exec` or `$$` in it concern
    // the helper itself. If it returns, the JSON and the status are still served after it.
    ecrire(d_ / "aide-merlodin",
           "#!/bin/sh\n"
           "ici=\"${0%/*}\"\n"
           "echo \"$1\" >> \"$ici/appels\"\n"
           "[ -f \"$ici/$1.sh\" ] && . \"$ici/$1.sh\"\n"
           "cat \"$ici/$1.json\" 2>/dev/null\n"
           "exit $(cat \"$ici/$1.statut\" 2>/dev/null || echo 0)\n");
    ::chmod(chemin().c_str(), 0755);
    // The options point at members of this very object, so it must stay where it was built: a copy
    // would still use the clipboard and clock of the first one.
    options.presse_papiers = &pp;
    options.horloge = &horloge;
  }
  std::string chemin() const { return (d_ / "aide-merlodin").string(); }
  // Both files are rewritten on each call, so a new reply also resets the status to 0 unless one
  // is given. A script set for the same sub-command stays in place.
  void repondre(const std::string& sous_commande, const std::string& json, int statut = 0) {
    ecrire(d_ / (sous_commande + ".json"), json);
    ecrire(d_ / (sous_commande + ".statut"), std::to_string(statut));
  }
  void script(const std::string& sous_commande, const std::string& corps) {
    ecrire(d_ / (sous_commande + ".sh"), corps);
  }
  std::string appels() const { return lire(d_ / "appels"); }
  std::filesystem::path operator/(const std::string& nom) const { return d_ / nom; }

  plateforme::PressePapiersMemoire pp;
  plateforme::HorlogeVirtuelle horloge{true};
  OptionsAide options;

 private:
  DossierTemporaire d_;
};

TEST(ClientAide, HelperPathIsBesideOurExecutable) {
  auto chemin = std::filesystem::path(chemin_aide());
  EXPECT_EQ(chemin.filename(), "aide-merlodin");
  EXPECT_EQ(chemin.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(ClientAide, MissingHelper) {
  DossierTemporaire d;
  std::string chemin = (d / "aide-merlodin").string();
  plateforme::PressePapiersMemoire pp;
  plateforme::HorlogeVirtuelle horloge(true);
  OptionsAide o{LIMITE_AIDE, &pp, &horloge};
  // Rights have no error channel: a helper that cannot be started looks like one that granted
  // nothing, whereas the readings below report the path and the system's reason.
  EXPECT_EQ(lire_droits(chemin, o), (Droits{false, std::nullopt, "a-demander"}));
  std::string attendu = "aide introuvable (" + chemin + ") : No such file or directory";
  EXPECT_EQ(lire_fenetre(chemin, o).message(), attendu);
  EXPECT_EQ(appuyer_entree(chemin, o).message(), attendu);
  ASSERT_TRUE(pp.ecrire_texte("ancien", false).ok());
  EXPECT_EQ(lire_selection(chemin, o), std::nullopt);
  EXPECT_EQ(pp.lire_texte(), "ancien");
  // The text was put there by the test, and the mark shows that the client has since written it
  // back itself, even though the copy could not be started.
  EXPECT_TRUE(pp.est_masque());
}

// Each field is judged alone: one of the wrong type falls back to its default and leaves the
// others intact, and an unknown word for "micro" is kept as it is. Output that is not exactly one
// JSON object, such as an object followed by another line, yields the defaults as a whole.
TEST(ClientAide, RightsReply) {
  struct Cas {
    std::string sortie;
    int statut;
    Droits attendu;
  } cas[] = {
      {R"({"accessibilite": true, "touches": false, "micro": "refuse"})", 0, {true, false, "refuse"}},
      {R"({"accessibilite":true,"touches":"oui","micro":3})", 0, {true, std::nullopt, "a-demander"}},
      {R"({"micro":"inconnu-mais-gardé"})", 0, {false, std::nullopt, "inconnu-mais-gardé"}},
      {"  {\"touches\": true}\n", 1, {false, true, "a-demander"}},  // status not consulted
      {"{\"accessibilite\": true}\nencore une ligne\n", 0, {}},
      {"[true]", 0, {}},
      {"", 0, {}},
      {"{\"accessibilite\": tru", 0, {}},
  };
  for (const auto& c : cas) {
    FausseAide aide;
    aide.repondre("droits", c.sortie, c.statut);
    EXPECT_EQ(lire_droits(aide.chemin(), aide.options), c.attendu) << c.sortie;
  }
}

TEST(ClientAide, WindowReadingIsReadWhole) {
  FausseAide aide;
  aide.repondre("lire", R"({
    "application": "Courrier", "identifiant": "org.exemple.courrier",
    "titre_fenetre": "Nouveau message", "systeme": {"x": [1, 2]}, "noeuds_parcourus": 42,
    "champ_actif": {"role": "text", "valeur": "Bonjour", "libelle": "Corps",
                    "avant_curseur": "Bon", "apres_curseur": null, "valeur_fin": "jour"},
    "textes": [{"role": "label", "texte": "À :", "zone": "app"}, {"texte": "Paul"}]
  })");
  auto l = lire_fenetre(aide.chemin(), aide.options);
  ASSERT_TRUE(l.ok()) << l.message();
  // Unknown keys such as "noeuds_parcourus" are ignored. A null `apres_curseur` becomes an empty
  // optional, while a text lacking its role or zone gets empty strings.
  noyau::LectureBrute attendu{"Courrier",
                              "org.exemple.courrier",
                              "Nouveau message",
                              noyau::ChampActif{"text", "Bonjour", "Bon", std::nullopt, "jour"},
                              {{"label", "À :", "app"}, {"", "Paul", ""}},
                              std::nullopt};
  EXPECT_EQ(*l, attendu);
  EXPECT_EQ(aide.appels(), "lire\n");

  aide.repondre("lire", R"({"champ_actif": null, "titre_fenetre": null})");
  auto vide = lire_fenetre(aide.chemin(), aide.options);
  ASSERT_TRUE(vide.ok()) << vide.message();
  // Null for the field or the title counts as absent, and every other key may be missing: the
  // result is a default reading, not an error.
  EXPECT_EQ(*vide, noyau::LectureBrute{});
}

TEST(ClientAide, FieldReadingAsksForTheFieldOnly) {
  FausseAide aide;
  // The script only records the second argument and then returns, so the JSON reply set next is
  // still printed.
  aide.script("lire", "echo \"$2\" > \"$ici/option\"\n");
  aide.repondre("lire", R"({"application": "Courrier", "champ_actif": {"role": "text", "valeur": "Bonjour"}})");
  auto l = lire_champ(aide.chemin(), aide.options);
  ASSERT_TRUE(l.ok()) << l.message();
  ASSERT_TRUE(l->champ_actif.has_value());
  EXPECT_EQ(l->champ_actif->valeur, "Bonjour");
  EXPECT_TRUE(l->textes.empty());
  EXPECT_EQ(lire(aide / "option"), "--champ\n");

  aide.repondre("lire", R"({"erreur": "accessibilite-refusee"})", 1);
  EXPECT_EQ(lire_champ(aide.chemin(), aide.options).message(), "lecture de la fenêtre : accessibilite-refusee");
}

// Readings are parsed strictly, unlike rights: one wrong type, a duplicate key or trailing content
// refuses the whole reply. An "erreur" key wins over everything else, even with status 0 and an
// application present.
TEST(ClientAide, WindowReadingFailures) {
  const std::string illisible = "lecture de la fenêtre illisible : ";
  struct Cas {
    std::string sortie;
    int statut;
    std::string debut_erreur;  // the error starts with this
    std::string contient;      // and holds this
  } cas[] = {
      {R"({"erreur": "aucune-application"})", 1, "lecture de la fenêtre : aucune-application", ""},
      {R"({"application": "X", "erreur": "accessibilite-refusee"})", 0, "lecture de la fenêtre : accessibilite-refusee",
       ""},
      {R"({"textes": [{"role": "label"}]})", 0, illisible, "texte"},
      {"", 0, illisible, "line 1"},
      {R"({"textes": null})", 0, illisible, "null"},
      {R"({"application": "A", "application": "B"})", 0, illisible, "duplicate"},
      {R"({"application": 3})", 0, illisible, "application"},
      {R"({"champ_actif": {"valeur": null}})", 0, illisible, "valeur"},
      {"{} {}", 0, illisible, ""},
      // The reading, its field and each text are objects, never arrays.
      {"[]", 0, illisible, "sequence"},
      {R"(["Bloc-notes", "com.x"])", 0, illisible, "sequence"},
      {R"(["A", "a", null, null, [], "aucune-application"])", 0, illisible, "sequence"},
      {R"({"champ_actif": ["text", "Bonjour"]})", 0, illisible, "champ_actif"},
      {R"({"textes": [["label", "Paul"]]})", 0, illisible, "textes"},
  };
  for (const auto& c : cas) {
    FausseAide aide;
    aide.repondre("lire", c.sortie, c.statut);
    auto l = lire_fenetre(aide.chemin(), aide.options);
    ASSERT_FALSE(l.ok()) << c.sortie;
    // With a start position of 0, `rfind` can match only at the beginning, which makes this a
    // prefix test.
    EXPECT_EQ(l.message().rfind(c.debut_erreur, 0), 0u) << c.sortie << " -> " << l.message();
    // An empty `contient` is found in any message, so those cases check the prefix alone.
    EXPECT_NE(l.message().find(c.contient), std::string::npos) << c.sortie << " -> " << l.message();
  }
}

TEST(ClientAide, SelectionFromTheHelper) {
  FausseAide aide;
  aide.repondre("selection", R"({"texte": "  un mot "})");
  // The spaces around the text are returned untouched; blankness matters only for deciding whether
  // to fall back to a copy.
  EXPECT_EQ(lire_selection(aide.chemin(), aide.options), "  un mot ");
  EXPECT_EQ(aide.appels(), "selection\n");  // no copy, clipboard untouched
  EXPECT_EQ(aide.pp.ecritures, 0);
}

TEST(ClientAide, SelectionFallsBackToACopyAndPutsTheClipboardBack) {
  // The helper's answer is unusable in each way; "copier" then makes the
  // front application (played by the clipboard double) copy its selection.
  for (std::string sortie : {R"({"texte": "  \n"})", R"({"texte": 4})", "pas du json", "", R"(["texte"])"}) {
    FausseAide aide;
    aide.repondre("selection", sortie);
    aide.script("copier", "touch \"$ici/copie-faite\"\n");
    ASSERT_TRUE(aide.pp.ecrire_texte("ancien", false).ok());
    std::filesystem::path faite = aide / "copie-faite";
    int lectures_apres_copie = 0;
    // The hook runs on every read, including the one that saves the old text before the copy.
    // Counting starts once the script has left its file, so that first read is not mistaken for
    // polling.
    aide.pp.a_la_lecture = [&](plateforme::PressePapiersMemoire& p) {
      if (!std::filesystem::exists(faite)) return;
      // The copy lands on the third read after the helper ended.
      if (++lectures_apres_copie == 3) p.copie_externe(" choisi ");
    };
    auto avant = aide.horloge.maintenant();
    EXPECT_EQ(lire_selection(aide.chemin(), aide.options), " choisi ") << sortie;
    // Three reads at 60 ms each, with the sleep before the read: the copy that lands on the third
    // one is seen after 180 ms.
    EXPECT_EQ(aide.horloge.maintenant() - avant, 180ms);
    EXPECT_EQ(aide.appels(), "selection\ncopier\n");
    // This read triggers the hook as well, but its counter is already past 3, so the restored text
    // is not replaced.
    EXPECT_EQ(aide.pp.lire_texte(), "ancien");
    EXPECT_TRUE(aide.pp.est_masque());
  }
}

TEST(ClientAide, SelectionCopyThatYieldsNothing) {
  struct Cas {
    const char* nom;
    int statut_copie;
    std::optional<std::string> presse_papier_avant;  // none: an image only
    // One read saves the old content, then come eight polls of 60 ms: 9 reads and 480 ms. A
    // refused "copier" stops after the saving read, without any wait.
    int lectures;                                    // reads of the clipboard in all
    std::chrono::milliseconds attente;
  } cas[] = {
      {"copy gives nothing in 8 reads", 0, "ancien", 9, 480ms},
      {"copier refused", 1, "ancien", 1, 0ms},
      {"clipboard held an image", 0, std::nullopt, 9, 480ms},
  };
  for (const auto& c : cas) {
    FausseAide aide;
    aide.repondre("selection", R"({"texte": ""})");
    aide.repondre("copier", "", c.statut_copie);
    aide.pp.copie_externe(c.presse_papier_avant);
    // The first read must still see the original content, as it is the one the client saves. From
    // the second on, the clipboard holds only blanks.
    aide.pp.a_la_lecture = [](plateforme::PressePapiersMemoire& p) {
      // A blank copy is no selection either.
      if (p.lectures > 1) p.copie_externe(" \n");
    };
    auto avant = aide.horloge.maintenant();
    EXPECT_EQ(lire_selection(aide.chemin(), aide.options), std::nullopt) << c.nom;
    EXPECT_EQ(aide.pp.lectures, c.lectures) << c.nom;
    EXPECT_EQ(aide.horloge.maintenant() - avant, c.attente) << c.nom;
    // The hook is removed before the check, whose own read would otherwise put the blank text
    // back. The read count is compared earlier for the same reason: this read would add to it.
    aide.pp.a_la_lecture = nullptr;
    EXPECT_EQ(aide.pp.lire_texte(), c.presse_papier_avant) << c.nom;
    // Without any text beforehand there is none to write back, so the clipboard ends with no text
    // and without the client's mark.
    EXPECT_EQ(aide.pp.est_masque(), c.presse_papier_avant.has_value()) << c.nom;
  }
}

TEST(ClientAide, SelectionWithoutClipboard) {
  FausseAide aide;
  aide.repondre("selection", "{}");
  aide.pp.disponible = false;
  EXPECT_EQ(lire_selection(aide.chemin(), aide.options), std::nullopt);
  EXPECT_EQ(aide.appels(), "selection\n");  // no copy without a clipboard to read
}

TEST(ClientAide, ReturnKey) {
  FausseAide aide;
  // No reply was prepared, so the helper prints nothing and exits with 0: success rests on the
  // status, not on any output.
  EXPECT_TRUE(appuyer_entree(aide.chemin(), aide.options).ok());
  aide.repondre("entree", R"({"erreur": "x"})", 1);
  EXPECT_EQ(appuyer_entree(aide.chemin(), aide.options).message(), "touche Entrée refusée");
  // As the script is sourced, `$$` is the helper itself, which dies from a signal without an exit
  // status of its own. That must read as a refusal too.
  aide.script("entree", "kill -KILL $$\n");
  EXPECT_EQ(appuyer_entree(aide.chemin(), aide.options).message(), "touche Entrée refusée");
}

TEST(ClientAide, HelperThatNeverEndsIsKilledAtTheBound) {
  // A full reply first, then hanging with its outputs open, or after closing
  // them: what it said before the kill counts for nothing.
  struct Cas {
    const char* nom;
    // The second variant closes both outputs while the process lives on. A client that stopped
    // watching at end of file would then wait for the exit without a bound.
    const char* suite;
  } cas[] = {{"outputs open", "sleep 60\n"}, {"outputs closed", "exec >&- 2>&-; sleep 60\n"}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    FausseAide aide;
    for (const char* s : {"droits", "lire", "selection", "copier", "entree"}) {
      aide.repondre(s, R"({"accessibilite": true, "texte": "vu"})");
      aide.script(s, std::string("printf '{\"accessibilite\": true, \"texte\": \"vu\"}'; ") + c.suite);
    }
    // Long enough for the stand-in to start and log its call on a loaded
    // machine: the call log below must not depend on the race.
    aide.options.limite = 1s;
    ASSERT_TRUE(aide.pp.ecrire_texte("ancien", false).ok());
    // Real time is measured here. Five calls bounded at 1 s take about 5 s, while a single helper
    // left to finish its sleep would need 60 s and break the 50 s ceiling.
    auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(lire_droits(aide.chemin(), aide.options), Droits{});
    auto l = lire_fenetre(aide.chemin(), aide.options);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.message().rfind("lecture de la fenêtre illisible : ", 0), 0u) << l.message();
    EXPECT_EQ(appuyer_entree(aide.chemin(), aide.options).message(), "touche Entrée refusée");
    EXPECT_EQ(lire_selection(aide.chemin(), aide.options), std::nullopt);
    EXPECT_EQ(aide.pp.lire_texte(), "ancien");
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 50s);
    // "copier" follows "selection" because the text printed before the kill is discarded, which
    // sends the client to the fallback.
    EXPECT_EQ(aide.appels(), "droits\nlire\nentree\nselection\ncopier\n");
  }
}

TEST(ClientAide, RunReportsStatusAndOutput) {
  FausseAide aide;
  aide.repondre("droits", "sortie", 2);
  aide.script("droits", "echo bruit >&2\n");
  auto fin = lancer_aide(aide.chemin(), "droits");
  // A status of 2 is still a successful run at this level: `ok()` says that the helper ran to its
  // end, and judging the status is left to the caller.
  ASSERT_TRUE(fin.ok());
  EXPECT_EQ(fin->statut, 2);
  EXPECT_EQ(fin->sortie, "sortie");  // standard error is dropped
}

}  // namespace
}  // namespace moteurs
