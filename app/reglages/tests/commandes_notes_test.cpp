// The history and notes commands through the dispatcher, on a temporary
// data folder, with doubles of the clipboard, the desktop opener, the folder
// dialog and the language model.
#include "app/reglages/commandes_notes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <thread>

#include "app/reglages/commandes_historique.h"
#include "app/reglages/tests/coeur.h"
#include "noyau/carnet.h"
#include "noyau/historique.h"
#include "noyau/notes.h"
#include "noyau/prompt.h"
#include "noyau/reglages.h"
#include "plateforme/dialogue_fichier_double.h"
#include "plateforme/presse_papiers.h"

namespace {

namespace fs = std::filesystem;
using essai::Coeur;
using moteurs::redaction::Fournisseur;
using moteurs::redaction::ReponseRedaction;
using noyau::essai::ecrire;
using noyau::essai::lire;

// Appends to an empty string, so the result is the quoted and escaped JSON form alone. It serves
// both to build arguments and to write expected answers; a tab or a quote put in raw would break
// the JSON.
std::string chaine_json(std::string_view texte) {
  std::string s;
  noyau::json::ajouter_chaine(s, texte);
  return s;
}

// ---------------------------------------------------------------------------
// History

class CommandesHistorique : public Coeur {
 protected:
  // The Coeur constructor has already installed the whole table when this runs, so the real
  // history bodies go in after it. The clipboard double is a member and is already built, so its
  // address is valid here.
  CommandesHistorique() {
    app::ServicesHistorique s;
    s.presse_papiers = &presse_papiers;
    app::brancher_commandes_historique(commandes, std::move(s));
  }
  fs::path fichier() const { return dossier / "historique.json"; }
  // Writes the file directly, newest first, without going through a command. Index 0 is therefore
  // the entry of March 2 and index 1 the one of March 1, whose quotes exercise escaping.
  void deux_dictees() {
    const std::vector<noyau::Dictee> d = {{"2026-03-02T10:00:00", "dicter", "La plus récente"},
                                          {"2026-03-01T09:00:00", "brut", "L'ancienne \"citée\""}};
    ecrire(fichier(), noyau::historique_en_json(d));
  }
  plateforme::PressePapiersMemoire presse_papiers;
};

// Goes through three states of the file: absent, valid, then cut off in the middle of an object.
// The first and last both list as empty rather than as a refusal.
TEST_F(CommandesHistorique, ListsInFileOrderAndUnusableFilesAsEmpty) {
  EXPECT_EQ(appeler("historique_lister"), "[]");  // never written
  deux_dictees();
  // The quotes of the second entry are escaped in the answer, while the copy test below expects
  // them plain on the clipboard.
  EXPECT_EQ(appeler("historique_lister"),
            R"([{"quand":"2026-03-02T10:00:00","mode":"dicter","texte":"La plus récente"},)"
            R"({"quand":"2026-03-01T09:00:00","mode":"brut","texte":"L'ancienne \"citée\""}])");
  ecrire(fichier(), "[{\"quand\":");
  EXPECT_EQ(appeler("historique_lister"), "[]");
  EXPECT_EQ(lire(fichier()), "[{\"quand\":");  // left as it is
}

TEST_F(CommandesHistorique, CopiesOneEntryAsAnOrdinaryCopy) {
  deux_dictees();
  EXPECT_EQ(appeler("historique_copier", R"({"indice":0})"), "null");
  EXPECT_EQ(presse_papiers.lire_texte(), "La plus récente");
  // A dictation copied on request must not carry the clipboard double's masked mark.
  EXPECT_FALSE(presse_papiers.est_masque());
  EXPECT_EQ(appeler("historique_copier", R"({"indice":1})"), "null");
  EXPECT_EQ(presse_papiers.lire_texte(), "L'ancienne \"citée\"");

  // Counting writes shows that a refused index leaves the clipboard alone, which comparing its
  // text could miss if the same text were written again.
  const int ecritures = presse_papiers.ecritures;
  // With two entries, 2 is the first index past the end. 18446744073709551615 is the largest
  // unsigned 64-bit value: adding 1 to it gives 0, and read as signed it is -1, so a careless
  // bound check would let it through.
  for (const char* args : {R"({"indice":2})", R"({"indice":18446744073709551615})"})
    EXPECT_EQ(appeler("historique_copier", args), "refus: dictée introuvable") << args;
  EXPECT_EQ(presse_papiers.ecritures, ecritures);

  presse_papiers.refuser_ecriture = true;
  auto refus = appeler("historique_copier", R"({"indice":0})");
  // The prefix is compared, since the system's reason follows it. Dereferencing `refus` relies on
  // the command being registered: appeler returns nothing for an unknown name.
  EXPECT_EQ(refus->rfind("refus: presse-papier inaccessible : ", 0), 0u) << *refus;
  presse_papiers.refuser_ecriture = false;
  // Write refusal is switched off first, so this second failure comes from the missing clipboard
  // alone.
  presse_papiers.disponible = false;
  refus = appeler("historique_copier", R"({"indice":0})");
  EXPECT_EQ(refus->rfind("refus: presse-papier inaccessible : ", 0), 0u) << *refus;
}

// Emptying is idempotent: with the file already gone, the second call still answers null, and
// neither call sends an event.
TEST_F(CommandesHistorique, EmptyingTwiceSucceedsAndAFailureIsTheSystemsText) {
  deux_dictees();
  EXPECT_EQ(appeler("historique_vider"), "null");
  EXPECT_FALSE(fs::exists(fichier()));
  EXPECT_EQ(appeler("historique_vider"), "null");
  EXPECT_EQ(appeler("historique_lister"), "[]");
  EXPECT_TRUE(evenements_recus().empty());

  // Something that is not a file in its place is left alone and reported.
  fs::create_directories(fichier() / "dedans");
  // historique.json is now a directory holding `dedans`, so removing it as a file fails and the
  // system's own text is the answer.
  EXPECT_EQ(appeler("historique_vider"), "refus: Is a directory");
  EXPECT_TRUE(fs::exists(fichier() / "dedans"));
}

// ---------------------------------------------------------------------------
// Notes

noyau::Fiche fiche(std::string cree, std::string titre) {
  // The length and the word count are fixed and unrelated to the note's text. 10.4f is a float, so
  // widened to double it is written as 10.399999618530273, the number the listing test expects.
  return noyau::Fiche{std::move(cree), 10.4f, std::move(titre), "fr", 42};
}

class CommandesNotes : public Coeur {
 protected:
  // Every way out to the desktop is replaced by a member of the fixture or by a lambda over one.
  // The lambdas read those members when called, so a test can change the outcome after
  // construction.
  CommandesNotes() {
    app::ServicesNotes s;
    s.presse_papiers = &presse_papiers;
    s.dialogue = &dialogue;
    s.dossiers.maison = [this] { return std::optional<fs::path>(dossier / "maison"); };
    // No documents folder is given, which leads the commands to Documents/Quillora under the home
    // above, the path notes() returns.
    s.dossiers.documents = [] { return std::optional<fs::path>(); };
    s.ouvrir = [this](const fs::path& cible) -> noyau::Resultat<void> {
      // The refusal is tested before the target is recorded, so `ouverts` holds successful
      // openings alone.
      if (refus_ouverture) return noyau::Erreur{*refus_ouverture};
      ouverts.push_back(cible);
      return {};
    };
    s.redaction = moyens();
    app::brancher_commandes_notes(commandes, std::move(s));
  }

  // The default notes folder under the test's home.
  fs::path notes() const { return dossier / "maison" / "Documents" / "Quillora"; }

  // Writes a note by hand: the folder name is its id, and the card and the text are separate
  // files. The extra files hold just "x", since the tests that use them look at names and not at
  // contents.
  void note(const std::string& id, const noyau::Fiche& f, std::string_view texte,
            std::initializer_list<const char*> autres = {}) {
    ecrire(notes() / id / "note.json", noyau::fiche_en_json(f));
    ecrire(notes() / id / "note.txt", texte);
    for (const char* nom : autres) ecrire(notes() / id / nom, "x");
  }

  // Returns the ids in the order of the answer, so comparing vectors checks sorting as well as
  // content.
  std::vector<std::string> ids(const std::string& liste) {
    auto v = noyau::json::analyser(liste, "liste");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The early return below then avoids reading a tree that was not parsed.
    EXPECT_TRUE(v) << liste;
    std::vector<std::string> r;
    if (!v) return r;
    for (const auto& n : noyau::json::membre(*v, "notes")->elements)
      r.push_back(noyau::json::lire_texte(*noyau::json::membre(n, "id")));
    return r;
  }

  // The model double: the reply it gives and the prompts it got.
  app::MoyensRedaction moyens() {
    app::MoyensRedaction m;
    m.horloge = &horloge;
    m.choisir = [this]() -> noyau::Resultat<Fournisseur> {
      // Read at each call, so a test can take the provider away and give it back without wiring
      // the commands again.
      if (sans_fournisseur) return noyau::Erreur{"aucun service de rédaction configuré"};
      return Fournisseur(moteurs::redaction::Mistral{"cle", "mistral-large"});
    };
    m.appeler = [this](const Fournisseur&, const std::string& sys,
                       const std::string& u) -> noyau::Resultat<ReponseRedaction> {
      // note_en_publication is registered as a task, so this may run on another thread than the
      // test's. The tests read the recorded prompts after appeler has returned the answer.
      std::lock_guard v(verrou_modele);
      ++appels;
      systeme = sys;
      utilisateur = u;
      return ReponseRedaction{reponse, 10, 20};
    };
    return m;
  }

  plateforme::PressePapiersMemoire presse_papiers;
  plateforme::DialogueFichierDouble dialogue;
  std::vector<fs::path> ouverts;
  // When set, the opener fails with this text, and the command is expected to pass it on word for
  // word.
  std::optional<std::string> refus_ouverture;
  plateforme::HorlogeVirtuelle horloge{true};
  std::mutex verrou_modele;
  bool sans_fournisseur = false;
  std::string reponse;
  // Still zero after a refusal, it proves that the command stopped before the model was asked.
  int appels = 0;
  std::string systeme, utilisateur;
};

// The history and notes commands reach the desktop only through what the
// start-up gave them: a mean it did not give stops the program with its
// name, where the user's home, the X11 clipboard and xdg-open used to be
// taken.
using HistoriqueEtNotesDeathTest = Coeur;

TEST_F(HistoriqueEtNotesDeathTest, AMeanTheCommandsWereNotGivenStopsWithItsName) {
  // This style runs the test binary again for the child instead of going on from a fork, which
  // matters in a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* besoin;
    // True gets a notes command past the folder lookup, so that the next missing mean is the one
    // that stops it. It is false for the first row, where the home itself is missing, and for the
    // history row, which needs no notes folder.
    bool dossiers;  // the home folder given
    const char* commande;
    const char* args;
  } cas[] = {
      {"dossiers.maison", false, "notes_lister", R"({"recherche":""})"},
      {"presse_papiers", true, "note_copier", R"({"id":"a"})"},
      {"ouvrir", true, "note_ouvrir", R"({"id":"a","quoi":"texte"})"},
      {"presse_papiers", false, "historique_copier", R"({"indice":0})"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.commande);
    // The block runs in the child process, so the files it writes and the commands it wires do not
    // touch the parent's fixture. The child must die with the missing mean's name on its error
    // output.
    EXPECT_DEATH(
        {
          app::ServicesNotes s;
          if (k.dossiers) {
            // With a home given, note "a" written below can be found, so the stop comes from the
            // clipboard or the opener and not from a missing note.
            s.dossiers.maison = [this] { return std::optional<fs::path>(dossier / "maison"); };
            s.dossiers.documents = [] { return std::optional<fs::path>(); };
          }
          const fs::path note = dossier / "maison" / "Documents" / "Quillora" / "a";
          ecrire(note / "note.json", noyau::fiche_en_json(fiche("2026-03-01T09:15:00", "Essai")));
          ecrire(note / "note.txt", "texte");
          ecrire(dossier / "historique.json",
                 noyau::historique_en_json({{"2026-03-02T10:00:00", "dicter", "La plus récente"}}));
          app::brancher_commandes_notes(commandes, std::move(s));
          app::brancher_commandes_historique(commandes, app::ServicesHistorique{});
          (void)appeler(k.commande, k.args);
        },
        std::string("moyen du bureau non fourni : ") + k.besoin);
  }
}

TEST_F(CommandesNotes, ListingAMissingFolderCreatesNothing) {
  // The answer names the folder the notes would go in even though it does not exist yet.
  EXPECT_EQ(appeler("notes_lister", R"({"recherche":""})"),
            "{\"dossier\":" + chaine_json(notes().string()) + ",\"notes\":[]}");
  EXPECT_FALSE(fs::exists(notes()));
}

TEST_F(CommandesNotes, ListsReadableNotesNewestFirstWithSortedKeys) {
  // The three notes are written in neither date nor name order. "b" and "a" share the same date,
  // and the expected list puts "b" first.
  note("2026-03-01 09h15 - Courses", fiche("2026-03-01T09:15:00", "Courses"), "Pain, lait.");
  note("b", fiche("2026-03-02T08:00:00", "Deux"), std::string(300, 'z'));
  note("a", fiche("2026-03-02T08:00:00", "Un"), "");
  // Three things that must not be listed: a folder without a card, a folder whose card is cut off,
  // and a plain file among the note folders.
  ecrire(notes() / "sans fiche" / "note.txt", "pas encore fini");
  ecrire(notes() / "fiche cassee" / "note.json", "{\"cree\":");
  ecrire(notes() / "fichier.txt", "pas un dossier");

  // A search made of spaces filters nothing, so the three readable notes come back.
  const auto liste = appeler("notes_lister", R"({"recherche":"  "})");
  EXPECT_EQ(ids(*liste), (std::vector<std::string>{"b", "a", "2026-03-01 09h15 - Courses"}));
  // Keys are in alphabetical order at both levels: extrait, fiche, id, then cree, duree_s, langue,
  // mots, titre. The 42 words come from the card; nothing counts them again in "Pain, lait.".
  EXPECT_NE(liste->find(R"({"extrait":"Pain, lait.","fiche":{"cree":"2026-03-01T09:15:00",)"
                        R"("duree_s":10.399999618530273,"langue":"fr","mots":42,"titre":"Courses"},)"
                        R"("id":"2026-03-01 09h15 - Courses"})"),
            std::string::npos)
      << *liste;
  // The excerpt is the first 240 characters.
  EXPECT_NE(liste->find("\"extrait\":\"" + std::string(240, 'z') + "\""), std::string::npos);
}

TEST_F(CommandesNotes, SearchFoldsCaseAndAccentsOverTitleThenText) {
  // The first note can match "été" by its title alone and the second by its text alone, so losing
  // either half of the search drops one of them.
  note("titre", fiche("2026-03-03T10:00:00", "Notre été"), "rien à voir");
  note("texte", fiche("2026-03-02T10:00:00", "Vacances"), "Il fait chaud cet ÉTÉ.");
  note("autre", fiche("2026-03-01T10:00:00", "Hiver"), "Il neige.");
  // A card without a text file: the note is still listed when the search is empty, and comes first
  // with the latest date.
  ecrire(notes() / "illisible" / "note.json", noyau::fiche_en_json(fiche("2026-03-04T10:00:00", "Autre")));
  const struct {
    const char* recherche;
    std::vector<std::string> ids;
  } cas[] = {
      {" Éte\t", {"titre", "texte"}},
      {"ETE", {"titre", "texte"}},
      {"neige", {"autre"}},
      {"ni titre ni texte", {}},
      {"", {"illisible", "titre", "texte", "autre"}},
  };
  for (const auto& c : cas) {
    // The first search contains a tab, which JSON does not allow raw in a string, so it has to be
    // escaped. Once trimmed and folded, " Éte\t" finds both "été" and "ÉTÉ".
    const std::string args = "{\"recherche\":" + chaine_json(c.recherche) + "}";
    EXPECT_EQ(ids(*appeler("notes_lister", args)), c.ids) << c.recherche;
  }
}

// Each id here must be refused the same way by deletion, reading and copying, and the files around
// the notes must still be there afterwards.
TEST_F(CommandesNotes, BadIdsNeverReachOutsideTheNotesFolder) {
  note("vraie", fiche("2026-03-01T10:00:00", "Vraie"), "texte");
  ecrire(notes() / "sans fiche" / "note.txt", "en cours");
  // Cards where "." and ".." would lead, a note-like folder beside the
  // notes folder, and one inside a note.
  ecrire(notes() / "note.json", noyau::fiche_en_json(fiche("x", "x")));
  // These cards matter: without them, an id that left the notes folder would be refused merely for
  // want of a card, and the test would pass for the wrong reason.
  ecrire(notes().parent_path() / "note.json", noyau::fiche_en_json(fiche("x", "x")));
  ecrire(notes().parent_path() / "voisine" / "note.json", noyau::fiche_en_json(fiche("x", "x")));
  ecrire(notes() / "vraie" / "sous" / "note.json", noyau::fiche_en_json(fiche("x", "x")));
  const char* ids[] = {"",           ".",      "..", "../voisine", "vraie/sous", "vraie\\\\sous", "vraie\\u0000",
                       "sans fiche", "absente"};
  for (const char* id : ids) {
    const std::string args = std::string("{\"id\":\"") + id + "\"}";
    EXPECT_EQ(appeler("note_supprimer", args), "refus: note introuvable") << id;
    EXPECT_EQ(appeler("note_texte", args), "refus: note introuvable") << id;
    EXPECT_EQ(appeler("note_copier", args), "refus: note introuvable") << id;
    // An empty id opens the notes folder itself (tested below).
    if (*id != '\0') {
      // Asks for "dossier", which needs no particular file in the note, so the refusal can come
      // from the id alone.
      EXPECT_EQ(appeler("note_ouvrir", std::string("{\"id\":\"") + id + "\",\"quoi\":\"dossier\"}"),
                "refus: note introuvable")
          << id;
    }
  }
  // Checked after the loop, so one deletion gone astray among all the ids would show here.
  EXPECT_TRUE(fs::exists(notes().parent_path() / "voisine" / "note.json"));
  EXPECT_TRUE(fs::exists(notes().parent_path() / "note.json"));
  EXPECT_TRUE(fs::exists(notes() / "note.json"));
  EXPECT_TRUE(fs::exists(notes() / "vraie" / "sous" / "note.json"));
  EXPECT_TRUE(fs::exists(notes() / "sans fiche"));
  EXPECT_TRUE(ouverts.empty());
  // Refused commands leave no trace either: nothing opened, nothing copied, no event to the pages.
  EXPECT_EQ(presse_papiers.ecritures, 0);
  EXPECT_TRUE(evenements_recus().empty());
}

TEST_F(CommandesNotes, OpensTheTargetChosenByWhat) {
  note("enregistree", fiche("2026-03-01T10:00:00", "A"), "t", {"note.md", "note.vtt", "note.wav"});
  // "notes.wav" is a decoy, one letter away from a recording's name: the voice of this note must
  // be note.mp3.
  note("importee", fiche("2026-03-02T10:00:00", "B"), "t", {"note.lrc", "note.mp3", "notes.wav"});
  // A name that merely begins like a subtitle file, in a note that has no sound at all.
  note("sans voix", fiche("2026-03-03T10:00:00", "C"), "t", {"note.srt.bak"});
  const fs::path n = notes();
  const struct {
    const char* id;
    // The values "voix", "texte" and "sous-titres" ask for a file; "dossier" and an unknown word
    // both open the note's folder. "enregistree" has a note.vtt but no note.srt, and its subtitles
    // are expected not to be found.
    const char* quoi;
    std::optional<fs::path> ouvert;  // none: "fichier introuvable"
  } cas[] = {
      {"enregistree", "voix", n / "enregistree" / "note.wav"},
      {"importee", "voix", n / "importee" / "note.mp3"},
      {"sans voix", "voix", std::nullopt},
      {"enregistree", "texte", n / "enregistree" / "note.txt"},
      {"enregistree", "sous-titres", std::nullopt},
      {"enregistree", "dossier", n / "enregistree"},
      {"enregistree", "n'importe quoi", n / "enregistree"},
  };
  for (const auto& c : cas) {
    // Emptied for each row, so the comparison below sees this row's opening and a refusal can be
    // shown to open nothing.
    ouverts.clear();
    const std::string args = std::string("{\"id\":\"") + c.id + "\",\"quoi\":" + chaine_json(c.quoi) + "}";
    if (c.ouvert) {
      EXPECT_EQ(appeler("note_ouvrir", args), "null") << args;
      EXPECT_EQ(ouverts, std::vector<fs::path>{*c.ouvert}) << args;
    } else {
      EXPECT_EQ(appeler("note_ouvrir", args), "refus: fichier introuvable") << args;
      EXPECT_TRUE(ouverts.empty()) << args;
    }
  }

  refus_ouverture = "No such file or directory";
  EXPECT_EQ(appeler("note_ouvrir", R"({"id":"enregistree","quoi":"texte"})"), "refus: No such file or directory");
}

TEST_F(CommandesNotes, OpeningTheFolderItselfCreatesItFirst) {
  // With an empty id, `quoi` does not count: "voix" still opens the notes folder.
  EXPECT_EQ(appeler("note_ouvrir", R"({"id":"","quoi":"voix"})"), "null");
  EXPECT_TRUE(fs::is_directory(notes()));
  EXPECT_EQ(ouverts, std::vector<fs::path>{notes()});

  // A folder that cannot be made: the system's reason.
  ecrire(dossier / "bouchon", "un fichier");
  noyau::Reglages r;
  // "bouchon" is a regular file, so no folder can be made beneath it, and the system answers "Not
  // a directory".
  r.dossier_notes = (dossier / "bouchon" / "notes").string();
  ASSERT_TRUE(noyau::enregistrer_reglages(r, dossier / "reglages.json"));
  EXPECT_EQ(appeler("note_ouvrir", R"({"id":"","quoi":"dossier"})"), "refus: Not a directory");
}

TEST_F(CommandesNotes, ARelativeNotesFolderIsOpenedByItsAbsolutePath) {
  struct Retour {
    fs::path avant = fs::current_path();
    // The working directory belongs to the whole process. Restoring it in a destructor also covers
    // an ASSERT that leaves the test early, and happens before the fixture is torn down.
    ~Retour() { fs::current_path(avant); }
  } retour;
  fs::current_path(dossier.chemin());
  noyau::Reglages r;
  // Begins with a dash, which a command-line opener could take for an option. An absolute path
  // starts with a slash and cannot be misread so.
  r.dossier_notes = "-rel";
  ASSERT_TRUE(noyau::enregistrer_reglages(r, dossier / "reglages.json"));
  EXPECT_EQ(appeler("note_ouvrir", R"({"id":"","quoi":"dossier"})"), "null");
  ASSERT_EQ(ouverts.size(), 1u);
  EXPECT_TRUE(ouverts[0].is_absolute()) << ouverts[0];
  // Compares the folders themselves rather than their spelling, so a link in the temporary path
  // does not matter. It also requires the folder to exist.
  EXPECT_TRUE(fs::equivalent(ouverts[0], dossier / "-rel"));
}

// Deleting a note removes what the program wrote there (a recording's
// files, the copy of the file it was made from, its publications, a file
// cut off while written) and the folder once that leaves it empty. What the
// user put beside them stays with the folder, byte for byte, and the answer
// names it. A note folder that is a link goes as the link, its target
// untouched.
TEST_F(CommandesNotes, DeletingANoteRemovesItsOwnFilesAndKeepsTheUsers) {
  const std::vector<std::string> siens = {"note.json",
                                          "note.txt",
                                          "note.wav",
                                          "note.srt",
                                          "note.vtt",
                                          "note.md",
                                          "note.lrc",
                                          "note.m4a",
                                          "note.mp3",
                                          "note.m4a.a-faire",
                                          ".note.md.0123456789ab",
                                          "publication - blog.txt"};
  // Each row: the user's files (content "/": a folder, "->": a link), put
  // in a whole note's folder; the names the answer gives.
  const struct {
    const char* nom;
    // A path may go down a level, as "pieces/citation.txt" does, whereas the answer names the top
    // entry, "pieces".
    std::map<std::string, std::string> du_client;
    std::vector<std::string> gardes;
  } cas[] = {
      {"nothing else", {}, {}},
      {"a photo and a folder with a quote",
       {{"tableau.jpg", "jpg"}, {"pieces/citation.txt", "« Une citation »"}},
       {"pieces", "tableau.jpg"}},
      {"a file that only looks like a copy", {{"note.pdf", "pdf"}}, {"note.pdf"}},
      {"a link and a folder under a note's names",
       {{"note.vtt", "->/etc/hostname"}, {"note.md", "/"}},
       {"note.md", "note.vtt"}},
  };
  const fs::path d = notes() / "2026-03-01 10h00 - A";
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    // The note is made whole again for each row, because the previous deletion took its files
    // away.
    for (const std::string& nom : siens)
      ecrire(d / nom, nom == "note.json" ? noyau::fiche_en_json(fiche("x", "A")) : "x");
    for (const auto& [chemin, contenu] : k.du_client) {
      // Clears the way when the user's entry has the name of one of the note's files: a folder or
      // a link cannot be created over an existing file. For a name not there, it does nothing.
      fs::remove(d / chemin);
      if (contenu == "/") fs::create_directory(d / chemin);
      else if (contenu.starts_with("->")) fs::create_symlink(contenu.substr(2), d / chemin);
      else ecrire(d / chemin, contenu);
    }

    std::string attendu = "{\"gardes\":[";
    // A comma goes before each name but the first, recognised by the bracket just before it. The
    // second row gives {"gardes":["pieces","tableau.jpg"]}, in name order.
    for (const std::string& g : k.gardes) attendu += (attendu.back() == '[' ? "" : ",") + chaine_json(g);
    const std::string id = R"({"id":"2026-03-01 10h00 - A"})";
    EXPECT_EQ(appeler("note_supprimer", id), attendu + "]}");
    // The folder survives exactly when something of the user's is kept in it.
    EXPECT_EQ(fs::exists(d), !k.gardes.empty());
    for (const auto& [chemin, contenu] : k.du_client) {
      const fs::path p = d / chemin;
      if (contenu == "/") {
        EXPECT_TRUE(fs::is_directory(p)) << chemin;
      } else if (contenu.starts_with("->")) {
        // Reads the link itself, so the check holds whether or not its target exists on this
        // machine.
        EXPECT_EQ(fs::read_symlink(p), contenu.substr(2)) << chemin;
      } else {
        EXPECT_EQ(lire(p), contenu) << chemin;
      }
    }
    for (const std::string& nom : siens) {
      if (!k.du_client.count(nom)) {
        // symlink_status does not follow links: a leftover link to a missing target would still
        // count as present, where plain exists() would overlook it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / nom))) << nom;
      }
    }
    // One event per deletion, whether the folder went or stayed.
    EXPECT_EQ(evenements_recus(), std::vector<std::string>{"notes-changees null"});
    // Even when the folder remains with the user's files, its card is gone, so it is no longer a
    // note.
    EXPECT_EQ(appeler("note_supprimer", id), "refus: note introuvable");
    fs::remove_all(d);
    // The same mutex guards the events as they arrive. It is held until the end of this pass, so
    // evenements_recus(), which locks it too, must not be called after this point in the loop.
    std::lock_guard v(verrou_evenements);
    evenements.clear();
  }

  // A note folder that is a link to a folder elsewhere.
  const fs::path ailleurs = dossier / "ailleurs";
  for (const char* nom : {"note.json", "note.txt", "note.wav", "photo.jpg"}) ecrire(ailleurs / nom, "x");
  fs::create_symlink(ailleurs, notes() / "lien");
  // The answer keeps nothing, although the target holds photo.jpg: the link goes as one entry and
  // its contents are not sorted into the program's and the user's.
  EXPECT_EQ(appeler("note_supprimer", R"({"id":"lien"})"), R"({"gardes":[]})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(notes() / "lien")));
  for (const char* nom : {"note.json", "note.txt", "note.wav", "photo.jpg"})
    EXPECT_TRUE(fs::exists(ailleurs / nom)) << nom;
}

TEST_F(CommandesNotes, TextAndCopyReadTheWholeText) {
  // 500 letters is well over the 240 characters of a listing's excerpt, so an answer made from the
  // excerpt would fail. The quotes and the line break check the escaping.
  const std::string texte = std::string(500, 'a') + " \"fin\"\n";
  note("longue", fiche("2026-03-01T10:00:00", "L"), texte);
  EXPECT_EQ(appeler("note_texte", R"({"id":"longue"})"), chaine_json(texte));
  EXPECT_EQ(appeler("note_copier", R"({"id":"longue"})"), "null");
  EXPECT_EQ(presse_papiers.lire_texte(), texte);
  EXPECT_FALSE(presse_papiers.est_masque());

  // A text removed by hand: the system's reason, and the clipboard untouched.
  fs::remove(notes() / "longue" / "note.txt");
  presse_papiers.copie_externe("d'ailleurs");
  // Taken after the outside copy, so it counts what the commands write from here on.
  const int ecritures = presse_papiers.ecritures;
  EXPECT_EQ(appeler("note_texte", R"({"id":"longue"})"), "refus: No such file or directory");
  EXPECT_EQ(appeler("note_copier", R"({"id":"longue"})"), "refus: No such file or directory");
  EXPECT_EQ(presse_papiers.ecritures, ecritures);
  EXPECT_EQ(presse_papiers.lire_texte(), "d'ailleurs");

  presse_papiers.refuser_ecriture = true;
  // A fresh note, because the first one has lost its text and would be refused before the
  // clipboard was reached.
  note("courte", fiche("2026-03-01T10:00:00", "C"), "court");
  const auto refus = appeler("note_copier", R"({"id":"courte"})");
  EXPECT_EQ(refus->rfind("refus: presse-papier inaccessible : ", 0), 0u) << *refus;
}

TEST_F(CommandesNotes, ChoosingAFolderStoresItOnceTheDialogAnswers) {
  noyau::Reglages r;
  // A value other than the folder, to show later that storing the choice rewrites the file without
  // losing the rest.
  r.langue = "de";
  ASSERT_TRUE(noyau::enregistrer_reglages(r, dossier / "reglages.json"));

  // The answer comes before the dialog even opens, on the main thread.
  EXPECT_EQ(appeler("choisir_dossier_notes"), "null");
  EXPECT_EQ(dialogue.dossiers_demandes, 0);
  // Runs what the command posted to the test loop. Until then no dialog has been asked for, which
  // is why the count above is 0.
  boucle.vider();
  EXPECT_EQ(dialogue.dossiers_demandes, 1);

  ASSERT_TRUE(dialogue.repondre(std::nullopt));  // cancelled
  EXPECT_EQ(noyau::charger_reglages(dossier / "reglages.json")->dossier_notes, "");
  EXPECT_TRUE(evenements_recus().empty());

  note("ancienne", fiche("2026-03-01T10:00:00", "A"), "t");
  const fs::path choisi = dossier / "ailleurs";
  // A note already in the chosen folder, to tell apart a listing of the new place from one of the
  // old.
  ecrire(choisi / "nouvelle" / "note.json", noyau::fiche_en_json(fiche("2026-03-01T10:00:00", "N")));
  EXPECT_EQ(appeler("choisir_dossier_notes"), "null");
  boucle.vider();
  ASSERT_TRUE(dialogue.repondre(choisi.string()));
  const auto lus = noyau::charger_reglages(dossier / "reglages.json");
  EXPECT_EQ(lus->dossier_notes, choisi.string());
  EXPECT_EQ(lus->langue, "de");  // the rest of the settings kept
  EXPECT_EQ(evenements_recus(), std::vector<std::string>{"notes-changees null"});
  // The next listing follows the saved setting at once, with no restart or new wiring.
  EXPECT_EQ(ids(*appeler("notes_lister", R"({"recherche":""})")), std::vector<std::string>{"nouvelle"});
  EXPECT_TRUE(fs::exists(notes() / "ancienne" / "note.json"));  // neither moved nor copied

  // Unreadable settings: the choice is dropped, the file left as it was.
  ecrire(dossier / "reglages.json", "{pas du json");
  // Still null: the command answers before the dialog, so trouble met when storing the choice
  // cannot appear in its answer.
  EXPECT_EQ(appeler("choisir_dossier_notes"), "null");
  boucle.vider();
  ASSERT_TRUE(dialogue.repondre((dossier / "autre").string()));
  EXPECT_EQ(lire(dossier / "reglages.json"), "{pas du json");
  // The one event is from the earlier successful choice; the dropped one added none.
  EXPECT_EQ(evenements_recus().size(), 1u);
}

// ---------------------------------------------------------------------------
// Publication

TEST(NomPublication, KeepsLettersDigitsAndSpacesTrimmed) {
  // clang-format off
  const struct {
    // Trimming comes after the filter: " Été 2024 ! " first loses its "!", then the spaces left at
    // both ends. Dots and slashes go too, so "../.." shrinks to an empty name and cannot lead out
    // of the note's folder. A tab or a line break is dropped, not turned into a space.
    const char* style;
    const char* fichier;
  } cas[] = {
      {"x.com/twitter", "publication - xcomtwitter.txt"},
      {"linkedin", "publication - linkedin.txt"},
      {" Été 2024 ! ", "publication - Été 2024.txt"},
      {"../..", "publication - .txt"},
      {"日本語 ブログ", "publication - 日本語 ブログ.txt"},
      {"a\tb\nc", "publication - abc.txt"},
  };
  // clang-format on
  for (const auto& c : cas) EXPECT_EQ(app::nom_fichier_publication(c.style), c.fichier) << c.style;
}

class CommandesPublication : public CommandesNotes {
 protected:
  CommandesPublication() {
    noyau::Carnet c;
    // Positions start at 0, so the active signatory is "Pro", the one with the style. Publishing
    // works only if the command reads the active profile and not the first.
    c.actif = 1;
    c.signataires = {{"Moi", {}}, {"Pro", {}}};
    // The name has a trailing space and capitals, yet the tests ask for "linkedin", "LINKEDIN" and
    // " LinkedIn": styles are matched without regard to case or outer spaces.
    c.signataires[1].profil.styles = {noyau::Style{"LinkedIn ", {"linkedin"}, {}, "pro"}};
    EXPECT_TRUE(noyau::ecrire_carnet(dossier / "profils.json", c));
    // Differs from the "fr" on the note's card, so the prompt shows which of the two languages was
    // used.
    reglages.langue = "en";
    reglages.lexique = {"Quillora"};
    poser_reglages();
    note("n1", fiche("2026-03-01T10:00:00", "Réunion"), "Compte rendu de la réunion de lundi.");
  }
  // The command reads the settings from disk, so a test that changes `reglages` must call this
  // again for the change to count.
  void poser_reglages() { ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier / "reglages.json")); }
  std::optional<std::string> publier(const char* id, const char* style) {
    return appeler("note_en_publication",
                   std::string("{\"id\":") + chaine_json(id) + ",\"style\":" + chaine_json(style) + "}");
  }
  std::vector<noyau::Dictee> historique() { return noyau::charger_historique(dossier / "historique.json"); }
  fs::path fichier(const char* nom) { return notes() / "n1" / nom; }
  noyau::Reglages reglages;
};

TEST_F(CommandesPublication, StoresCopiesAndRecordsThePublication) {
  reponse = "Lundi, belle réunion d'équipe.";
  // Taken just before and just after the call, the two times bracket the entry's. They are
  // compared as strings, which relies on heure_locale giving text that sorts in time order.
  const std::string avant = noyau::heure_locale(std::chrono::system_clock::now());
  EXPECT_EQ(publier("n1", "linkedin"), "null");
  const std::string apres = noyau::heure_locale(std::chrono::system_clock::now());
  EXPECT_EQ(lire(fichier("publication - linkedin.txt")), reponse);
  EXPECT_EQ(presse_papiers.lire_texte(), reponse);
  EXPECT_FALSE(presse_papiers.est_masque());
  const auto h = historique();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].mode, "publication");
  EXPECT_EQ(h[0].texte, reponse);
  EXPECT_LE(avant, h[0].quand);
  EXPECT_LE(h[0].quand, apres);
  EXPECT_EQ(evenements_recus(), std::vector<std::string>{"notes-changees null"});
  // The note's text is what was dictated; the language is the one set now;
  // the vocabulary follows the system text.
  EXPECT_NE(utilisateur.find("Compte rendu de la réunion de lundi."), std::string::npos);
  EXPECT_NE(systeme.find(noyau::langue_en_toutes_lettres("en")), std::string::npos);
  // ends_with pins the position as well as the presence: the word list must be the last thing in
  // the system text.
  EXPECT_TRUE(systeme.ends_with(noyau::bloc_mots(reglages.lexique)));

  // The same style again replaces the file.
  reponse = "Deuxième version.";
  // The file is named after the style as asked, not as stored in the profile, so "LINKEDIN" makes
  // a second file beside "linkedin".
  EXPECT_EQ(publier("n1", "LINKEDIN"), "null");
  EXPECT_EQ(lire(fichier("publication - LINKEDIN.txt")), reponse);
  EXPECT_EQ(publier("n1", "linkedin"), "null");
  EXPECT_EQ(lire(fichier("publication - linkedin.txt")), reponse);
  // Replacing a file does not replace its history entry: three publications leave three entries.
  EXPECT_EQ(historique().size(), 3u);
}

TEST_F(CommandesPublication, WithoutHistoryStillWritesFileAndClipboard) {
  reglages.garder_historique = false;
  poser_reglages();
  reponse = "Sans trace.";
  EXPECT_EQ(publier("n1", " LinkedIn"), "null");
  EXPECT_TRUE(historique().empty());
  // The file is not even created, which the empty list above would not reveal.
  EXPECT_FALSE(fs::exists(dossier / "historique.json"));
  EXPECT_EQ(lire(fichier("publication - LinkedIn.txt")), reponse);
  EXPECT_EQ(presse_papiers.lire_texte(), reponse);
}

TEST_F(CommandesPublication, ARefusedDraftIsLeftOnTheClipboardOnly) {
  // The note says nothing of 2500, so the draft holds a number that was never dictated and must be
  // refused.
  reponse = "Nous étions 2500 à la réunion de lundi.";
  EXPECT_EQ(publier("n1", "linkedin"),
            "refus: texte non collé : il contient « 2500 », que vous n'avez pas dicté et qui "
            "n'est pas à l'écran. Il est dans le presse-papier, relisez-le avant de le coller");
  // The draft is still handed over for the user to read, but no file, history entry or event
  // follows.
  EXPECT_EQ(presse_papiers.lire_texte(), reponse);
  EXPECT_FALSE(fs::exists(fichier("publication - linkedin.txt")));
  EXPECT_TRUE(historique().empty());
  EXPECT_TRUE(evenements_recus().empty());
}

TEST_F(CommandesPublication, FailuresBeforeTheModelAnswers) {
  reponse = "jamais utilisé";
  // The cases go in the order of the command's steps: the note, the style, the text, then the
  // provider. Each one repairs what stopped the case before it.
  EXPECT_EQ(publier("../n1", "linkedin"), "refus: note introuvable");
  EXPECT_EQ(publier("n1", "x.com/twitter"),
            "refus: style « x.com/twitter » introuvable : ajoutez-le dans « Votre style »");
  fs::remove(fichier("note.txt"));
  EXPECT_EQ(publier("n1", "linkedin"), "refus: No such file or directory");
  // Puts a text back, so that the missing provider is the one obstacle left.
  ecrire(fichier("note.txt"), "retrouvé");
  sans_fournisseur = true;
  EXPECT_EQ(publier("n1", "linkedin"), "refus: aucun service de rédaction configuré");
  EXPECT_EQ(appels, 0);
  sans_fournisseur = false;

  // Unreadable settings and book: defaults and an empty profile, so no style.
  ecrire(dossier / "reglages.json", "{");
  ecrire(dossier / "profils.json", "{");
  EXPECT_EQ(publier("n1", "linkedin"), "refus: style « linkedin » introuvable : ajoutez-le dans « Votre style »");
  EXPECT_EQ(appels, 0);
  // Covers all the refusals above at once: none of them wrote to the clipboard.
  EXPECT_EQ(presse_papiers.ecritures, 0);
  EXPECT_TRUE(historique().empty());

  // The clipboard refusing at the end is the answer; the file is written.
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier / "reglages.json"));
  noyau::Carnet c;
  c.signataires = {{"Moi", {}}};
  // Asked for as "blog" below. The earlier book was overwritten with broken JSON, so a valid one
  // is needed to get as far as the clipboard.
  c.signataires[0].profil.styles = {noyau::Style{"Blog", {}, {}, ""}};
  ASSERT_TRUE(noyau::ecrire_carnet(dossier / "profils.json", c));
  presse_papiers.disponible = false;
  reponse = "Un billet.";
  const auto refus = publier("n1", "blog");
  EXPECT_EQ(refus->rfind("refus: presse-papier inaccessible : ", 0), 0u) << *refus;
  // The file is written before the clipboard is tried, so a clipboard failure does not lose the
  // text the model produced.
  EXPECT_EQ(lire(fichier("publication - blog.txt")), "Un billet.");
}

}  // namespace
