#include "noyau/fichiers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <csignal>
#include <cstring>
#include <optional>

#include "noyau/tests/dossier_temporaire.h"

namespace noyau {
namespace {

using essai::DossierTemporaire;
namespace fs = std::filesystem;

// Entries of a folder, to show that no temporary file is left behind.
std::vector<std::string> noms_dans(const fs::path& dossier) {
  std::vector<std::string> noms;
  for (const auto& e : fs::directory_iterator(dossier)) noms.push_back(e.path().filename().string());
  std::sort(noms.begin(), noms.end());
  return noms;
}

TEST(FichierPrive, CreeLesDossiersManquantsEtEcritEnModeProprietaire) {
  DossierTemporaire d;
  const fs::path cible = d / "a/b/reglages.json";
  ASSERT_TRUE(ecrire_fichier_prive(cible, "{}\n").ok());
  EXPECT_EQ(essai::lire(cible), "{}\n");
  EXPECT_EQ(essai::mode_de(cible), 0600u);
  EXPECT_EQ(noms_dans(d / "a/b"), std::vector<std::string>{"reglages.json"});
}

TEST(FichierPrive, RemplaceUnFichierPlusLongEtResserreSesDroits) {
  DossierTemporaire d;
  const fs::path cible = d / "compteur.json";
  essai::ecrire(cible, "un contenu ancien bien plus long");
  ::chmod(cible.c_str(), 0644);
  ASSERT_TRUE(ecrire_fichier_prive(cible, "neuf").ok());
  EXPECT_EQ(essai::lire(cible), "neuf");
  EXPECT_EQ(essai::mode_de(cible), 0600u);
  ASSERT_TRUE(ecrire_fichier_prive(cible, "").ok());
  EXPECT_EQ(essai::lire(cible), "");
}

TEST(FichierPrive, UnDossierImpossibleACreerDonneLErreurSansRienEcrire) {
  DossierTemporaire d;
  essai::ecrire(d / "fichier", "je suis un fichier");
  auto r = ecrire_fichier_prive(d / "fichier/sous/reglages.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("création du dossier"), std::string::npos) << r.message();
  EXPECT_EQ(essai::lire(d / "fichier"), "je suis un fichier");
}

// A write that fails half-way (here the file-size limit, which holds even
// for root) must leave the old file whole and no temporary file behind.
TEST(FichierPrive, UneEcritureInterrompueLaisseLAncienContenuIntact) {
  DossierTemporaire d;
  const fs::path cible = d / "profils.json";
  essai::ecrire(cible, "ancien");

  struct rlimit avant {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &avant), 0);
  auto signal_avant = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit petite = avant;
  petite.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &petite), 0);
  auto r = ecrire_fichier_prive(cible, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &avant);
  std::signal(SIGXFSZ, signal_avant);

  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("écriture de"), std::string::npos) << r.message();
  EXPECT_EQ(essai::lire(cible), "ancien");
  EXPECT_EQ(noms_dans(d.chemin()), std::vector<std::string>{"profils.json"});
}

// A folder its owner may not write into: the write is refused before the
// old file is touched. Root's override of the permission bits would let it
// write anyway, so the write runs in a child that gives that override up
// (nothing changes for another user).
TEST(FichierPrive, UnDossierEnLectureSeuleEstRefuse) {
  DossierTemporaire d;
  const fs::path cible = d / "historique.json";
  essai::ecrire(cible, "[]");
  ::chmod(cible.c_str(), 0666);
  ::chmod(d.chemin().c_str(), 0500);
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    ::close(tube[0]);
    __user_cap_header_struct entete{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct droits[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &entete, droits) != 0) ::_exit(2);
    droits[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &entete, droits) != 0) ::_exit(2);
    auto r = ecrire_fichier_prive(cible, "[{}]");
    const std::string rapport = r.ok() ? "ok" : r.message();
    [[maybe_unused]] const ssize_t n = ::write(tube[1], rapport.data(), rapport.size());
    ::_exit(0);
  }
  ::close(tube[1]);
  std::string rapport;
  char tampon[512];
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) rapport.append(tampon, size_t(n));
  ::close(tube[0]);
  int statut = 0;
  ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
  ::chmod(d.chemin().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "the child could not give up the override";
  EXPECT_NE(rapport.find("création d'un fichier temporaire pour"), std::string::npos) << rapport;
  EXPECT_EQ(essai::lire(cible), "[]");
  EXPECT_EQ(noms_dans(d.chemin()), std::vector<std::string>{"historique.json"});
}

TEST(FichierPrive, UnDossierALaPlaceDuFichierEstUneErreur) {
  DossierTemporaire d;
  fs::create_directories(d / "reglages.json/plein");
  auto r = ecrire_fichier_prive(d / "reglages.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("remplacement de"), std::string::npos) << r.message();
  EXPECT_EQ(noms_dans(d.chemin()), std::vector<std::string>{"reglages.json"});
}

// The permission bits: the default ones of a new file (the umask's), or
// exactly the given ones whatever the umask; an existing file's mode never
// carries over.
TEST(FichierEntier, DroitsParDefautOuExactsEtContenuEntier) {
  struct Cas {
    mode_t umask;
    std::optional<mode_t> mode;
    unsigned attendu;
  };
  const Cas cas[] = {{022, std::nullopt, 0644},
                     {002, std::nullopt, 0664},
                     {077, std::nullopt, 0600},
                     {077, 0640, 0640},
                     {022, 0600, 0600}};
  for (const Cas& c : cas) {
    DossierTemporaire d;
    const fs::path cible = d / "note.json";
    essai::ecrire(cible, "un ancien contenu plus long que le nouveau");
    ::chmod(cible.c_str(), 0606);
    const mode_t avant = ::umask(c.umask);
    auto echec = ecrire_fichier_entier(cible, std::string("{}\0\n", 4), c.mode);
    ::umask(avant);
    ASSERT_FALSE(echec) << echec->message(cible);
    EXPECT_EQ(essai::lire(cible), std::string("{}\0\n", 4));
    EXPECT_EQ(essai::mode_de(cible), c.attendu) << std::oct << c.umask;
    EXPECT_EQ(noms_dans(d.chemin()), std::vector<std::string>{"note.json"});
  }
}

// Failures give the step and the system's number, leave no temporary file
// and the old content as it was: a folder in the target's place, a missing
// folder, a write cut short by the file-size limit.
TEST(FichierEntier, UnEchecNeLaisseNiTemporaireNiFichierEntame) {
  DossierTemporaire d;
  fs::create_directories(d / "note.md/plein");
  auto dossier = ecrire_fichier_entier(d / "note.md", "x", std::nullopt);
  ASSERT_TRUE(dossier);
  EXPECT_EQ(dossier->etape, "remplacement de");
  EXPECT_EQ(dossier->raison(), std::strerror(dossier->code));

  auto absent = ecrire_fichier_entier(d / "absent/note.txt", "x", std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->code, ENOENT);
  EXPECT_FALSE(fs::exists(d / "absent"));

  essai::ecrire(d / "note.txt", "ancien");
  struct rlimit avant {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &avant), 0);
  auto signal_avant = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit petite = avant;
  petite.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &petite), 0);
  auto coupe = ecrire_fichier_entier(d / "note.txt", std::string(4096, 'n'), std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &avant);
  std::signal(SIGXFSZ, signal_avant);
  ASSERT_TRUE(coupe);
  EXPECT_EQ(coupe->etape, "écriture de");
  EXPECT_EQ(essai::lire(d / "note.txt"), "ancien");
  EXPECT_EQ(noms_dans(d.chemin()), (std::vector<std::string>{"note.md", "note.txt"}));
}

// A copy lands whole under a new name, or not at all: a name already taken,
// by a file, a link (to a file, or dangling) or a folder, keeps what it
// was, and no temporary file stays.
TEST(CopieNouvelle, NeRemplaceRienEtNeLaisseRien) {
  DossierTemporaire d;
  std::string contenu(200000, 'a');
  contenu += "fin";
  essai::ecrire(d / "source", contenu);
  const int source = ::open((d / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  ASSERT_EQ(::lseek(source, 10, SEEK_SET), 10);
  fs::create_directory(d / "note");
  EXPECT_FALSE(copier_fichier_nouveau(source, d / "note/note.mp3"));
  EXPECT_EQ(essai::lire(d / "note/note.mp3"), contenu);
  EXPECT_EQ(::lseek(source, 0, SEEK_CUR), 10);

  essai::ecrire(d / "note/note.json", "{\"titre\":\"Réunion\"}");
  essai::ecrire(d / "ailleurs", "à l'utilisateur");
  fs::create_symlink(d / "ailleurs", d / "note/note.txt");
  fs::create_symlink(d / "absent", d / "note/note.srt");
  fs::create_directory(d / "note/note.md");
  for (const char* nom : {"note.mp3", "note.json", "note.txt", "note.srt", "note.md"}) {
    SCOPED_TRACE(nom);
    const auto avant = fs::symlink_status(d / "note" / nom).type();
    const auto echec = copier_fichier_nouveau(source, d / "note" / nom);
    ASSERT_TRUE(echec);
    EXPECT_EQ(echec->etape, "remplacement de");
    EXPECT_EQ(echec->code, EEXIST);
    EXPECT_EQ(fs::symlink_status(d / "note" / nom).type(), avant);
  }
  ::close(source);
  EXPECT_EQ(essai::lire(d / "note/note.mp3"), contenu);
  EXPECT_EQ(essai::lire(d / "note/note.json"), "{\"titre\":\"Réunion\"}");
  EXPECT_EQ(essai::lire(d / "ailleurs"), "à l'utilisateur");
  EXPECT_FALSE(fs::exists(d / "absent"));
  EXPECT_EQ(noms_dans(d / "note"),
            (std::vector<std::string>{"note.json", "note.md", "note.mp3", "note.srt", "note.txt"}));
}

// At start the program removes what a killed run left beside its files: a
// save's temporary file and a partial export, and nothing else; in the notes
// folder, only inside the folders that are notes (a user's own folder there
// keeps names that look like leftovers).
TEST(RestesTemporaires, SeulsLesRestesDuProgrammeSontRetires) {
  DossierTemporaire d;
  const fs::path donnees = d / "donnees", notes = d / "notes", note = notes / "2026-03-01 09h15 - Bonjour";
  fs::create_directories(note);
  // A save killed while writing (by the file size limit's signal) leaves
  // its temporary file under the name the save gave it.
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    struct rlimit petite {
      16, 16
    };
    ::setrlimit(RLIMIT_FSIZE, &petite);
    std::signal(SIGXFSZ, SIG_DFL);
    (void)ecrire_fichier_prive(donnees / "profils.json", std::string(4096, 'p'));
    ::_exit(0);
  }
  int etat = 0;
  ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
  ASSERT_TRUE(WIFSIGNALED(etat) && WTERMSIG(etat) == SIGXFSZ);
  ASSERT_EQ(noms_dans(donnees).size(), 1u);
  const std::string sauvegarde = noms_dans(donnees)[0];

  const std::vector<fs::path> restes = {donnees / sauvegarde, note / ".note.json.00000000abcd",
                                        note / "note.m4a.partiel-4242"};
  const std::vector<fs::path> gardes = {donnees / ".profils.json.bak",
                                        donnees / ".profils.json.0123456789abc",
                                        donnees / "profils.json.0123456789ab",
                                        donnees / ".profils.json.0123456789AB",
                                        note / "note.m4a.partiel-",
                                        note / "note.m4a.partiel-12a",
                                        note / "note.m4a.partiel",
                                        notes / "note.m4a.partiel-77",
                                        note / "plus bas" / "note.m4a.partiel-1",
                                        d / "ailleurs" / "note.m4a.partiel-5",
                                        d / "ailleurs" / ".cible.0123456789ab",
                                        d / "ailleurs" / "note.json",
                                        note / "note.json",
                                        notes / "Cours" / "examen.partiel-2025",
                                        notes / "Cours" / ".these.odt.0123456789ab",
                                        notes / "Cours" / "note.txt"};
  for (const auto& p : gardes) essai::ecrire(p, "x");
  for (const auto& p : restes)
    if (!fs::exists(p)) essai::ecrire(p, "x");
  fs::create_symlink(d / "ailleurs", notes / "lien vers un dossier");
  fs::create_symlink(d / "ailleurs" / ".cible.0123456789ab", donnees / ".lien.0123456789ab");
  fs::create_directory(donnees / ".dossier.0123456789ab");
  std::vector<fs::path> tous = gardes;
  tous.insert(tous.end(), restes.begin(), restes.end());
  const auto autrefois = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : tous) fs::last_write_time(p, autrefois);
  // One this run is writing right now, and, when the test may give files
  // away, one of another user.
  const auto debut = std::chrono::system_clock::now() - std::chrono::minutes(1);
  essai::ecrire(note / ".note.md.0000000000ff", "en cours");
  std::vector<fs::path> autres = {note / ".note.md.0000000000ff", donnees / ".lien.0123456789ab"};
  if (::geteuid() == 0) {
    essai::ecrire(note / ".note.vtt.0000000000ee", "x");
    fs::last_write_time(note / ".note.vtt.0000000000ee", autrefois);
    ASSERT_EQ(::chown((note / ".note.vtt.0000000000ee").c_str(), 12345, 12345), 0);
    autres.push_back(note / ".note.vtt.0000000000ee");
  }

  static constexpr std::string_view marques[] = {"note.json"};
  EXPECT_EQ(retirer_restes_temporaires(donnees, debut), 1u);
  EXPECT_EQ(retirer_restes_temporaires(notes, debut, est_reste_temporaire, marques), 2u);
  for (const auto& p : restes) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : gardes) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : autres) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::is_directory(donnees / ".dossier.0123456789ab"));
}

// Two desktop sessions of one user share the data folder: a save of one
// that is still being written when the other starts (here held inside its
// write) keeps its temporary file, and so does a file the converter or the
// helper is writing; once the writer is gone, the same files are leftovers.
TEST(RestesTemporaires, UnFichierEnCoursDEcritureResteAuDemarrageDUnAutre) {
  DossierTemporaire d;
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    // The second write of the save passes the file size limit; the signal's
    // handler holds the save there until the parent lets it go.
    static int lecture = tube[0];
    ::close(tube[1]);
    struct sigaction action {};
    action.sa_handler = [](int) {
      char c;
      (void)!::read(lecture, &c, 1);
    };
    ::sigaction(SIGXFSZ, &action, nullptr);
    struct rlimit petite {
      16, RLIM_INFINITY
    };
    ::setrlimit(RLIMIT_FSIZE, &petite);
    const FichierEnCours converti(d / "transcription-en-cours.wav");
    (void)ecrire_fichier_prive(d / "reglages.json", std::string(4096, 'r'));
    ::_exit(0);
  }
  ::close(tube[0]);
  auto attendus = [&] {
    const auto noms = noms_dans(d.chemin());
    return noms.size() == 2 && fs::file_size(d / noms[0]) == 16;
  };
  for (int i = 0; i < 2000 && !attendus(); ++i) ::usleep(5000);
  ASSERT_TRUE(attendus()) << ::testing::PrintToString(noms_dans(d.chemin()));

  auto retirer = [&] {
    return retirer_restes_temporaires(
        d.chemin(), std::chrono::system_clock::now() + std::chrono::hours(1),
        [](std::string_view nom) { return est_reste_temporaire(nom) || nom == "transcription-en-cours.wav"; });
  };
  EXPECT_EQ(retirer(), 0u);
  EXPECT_EQ(noms_dans(d.chemin()).size(), 2u);

  // The writer is killed in its write: nothing holds the files any more.
  ::kill(enfant, SIGKILL);
  int etat = 0;
  ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
  ::close(tube[1]);
  EXPECT_EQ(retirer(), 2u);
  EXPECT_TRUE(noms_dans(d.chemin()).empty());
}

TEST(LectureUtf8, DistingueAbsentIllisibleEtInvalide) {
  DossierTemporaire d;
  auto absent = lire_texte_utf8(d / "absent.json");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  essai::ecrire(d / "bon.json", "é");
  auto bon = lire_texte_utf8(d / "bon.json");
  ASSERT_TRUE(bon.ok());
  EXPECT_EQ(**bon, "é");

  essai::ecrire(d / "latin1.json", "\xE9t\xE9");
  EXPECT_FALSE(lire_texte_utf8(d / "latin1.json").ok());
  EXPECT_FALSE(lire_texte_utf8(d.chemin()).ok());  // a folder
}

// An appended file a full disk cut midway stays readable: its whole
// records are kept, a cut one is dropped (the last one, or one the next
// append ended inside a character); only bytes that no cut explains are
// refused, as by the plain reader.
TEST(LectureAjouts, GardeLesEnregistrementsEntiersEtLaisseLeCoupe) {
  const struct {
    const char* nom;
    std::string contenu, fin;
    std::optional<std::string> lu;  // none: refused
  } cas[] = {
      {"whole lines", "{\"a\":\"é\"}\n{}\n", "\n", "{\"a\":\"é\"}\n{}\n"},
      {"last line cut inside a character", "{}\n{\"a\":\"\xC3", "\n", "{}\n"},
      {"last line cut at a byte of its own", "{}\n{\"a\":", "\n", "{}\n"},
      {"cut inside a character, then ended", "{}\n{\"a\":\"\xE2\x82\n{\"b\":1}\n", "\n", "{}\n{\"b\":1}\n"},
      {"cut inside a four-byte character", "x\xF0\x9F\n{}\n", "\n", "{}\n"},
      {"a byte no cut explains", "{}\n\xFF\n{}\n", "\n", std::nullopt},
      {"a bad byte before the cut", "\xE9t\xC3\n", "\n", std::nullopt},
      {"whole cues", "1\nT\nbon\n\n2\nT\nété\n\n", "\n\n", "1\nT\nbon\n\n2\nT\nété\n\n"},
      {"last cue without its blank line", "1\nT\nbon\n\n2\nT\nété\n", "\n\n", "1\nT\nbon\n\n"},
      {"a cue cut inside a character, then ended", "1\nT\n\xC3\n\n2\nT\nbon\n\n", "\n\n", "2\nT\nbon\n\n"},
  };
  DossierTemporaire d;
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    essai::ecrire(d / "ajouts", k.contenu);
    const auto lu = lire_ajouts(d / "ajouts", k.fin);
    if (!k.lu) {
      EXPECT_FALSE(lu.ok());
      continue;
    }
    ASSERT_TRUE(lu.ok()) << lu.message();
    ASSERT_TRUE(lu->has_value());
    EXPECT_EQ(**lu, *k.lu);
  }
  const auto absent = lire_ajouts(d / "absent", "\n");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

// The next append after a cut starts on a fresh line, or after a blank one
// for cues: what it adds never runs into the cut record.
TEST(LectureAjouts, LAjoutSuivantCommenceSurUneLigneNeuve) {
  const struct {
    std::string avant, fin, apres;
  } cas[] = {
      {"", "\n", "N\n"},
      {"a\n", "\n", "a\nN\n"},
      {"a\n{\"x\":\"\xC3", "\n", "a\n{\"x\":\"\xC3\nN\n"},
      {"1\nT\nbon\n\n", "\n\n", "1\nT\nbon\n\nN\n"},
      {"1\nT\nbon\n", "\n\n", "1\nT\nbon\n\nN\n"},
      {"1\nT\nbo", "\n\n", "1\nT\nbo\n\nN\n"},
  };
  DossierTemporaire d;
  for (const auto& k : cas) {
    SCOPED_TRACE(k.avant);
    essai::ecrire(d / "ajouts", k.avant);
    const int fd = ::open((d / "ajouts").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ajouter_a_la_suite(fd, "N\n", k.fin), 0);
    ::close(fd);
    EXPECT_EQ(essai::lire(d / "ajouts"), k.apres);
  }
}

// Something other than a regular file under a name the program reads or
// holds (a FIFO with no one at its other end, a device, a folder) is refused
// at once: neither the reading nor the hold waits for a writer or a reader
// that never comes. Each call gets a bound; past it the test opens the
// FIFO's other end so that it ends anyway.
TEST(FichiersSpeciaux, UneFifoOuUnPeripheriqueNeRetientNiLaLectureNiLaTenue) {
  DossierTemporaire d;
  const fs::path fifo = d / "note.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(d / "dossier");
  const struct {
    const char* nom;
    std::function<bool(const fs::path&)> refuse;
  } lecteurs[] = {
      {"lire_texte_utf8", [](const fs::path& p) { return !lire_texte_utf8(p).ok(); }},
      {"FichierEnCours", [](const fs::path& p) { return !FichierEnCours(p).ouvert(); }},
      {"FichierEnCours sans attendre", [](const fs::path& p) { return !FichierEnCours(p, true).ouvert(); }},
  };
  for (const auto& l : lecteurs)
    for (const fs::path& chemin : {fifo, fs::path("/dev/null"), d / "dossier"}) {
      SCOPED_TRACE(std::string(l.nom) + " " + chemin.string());
      auto appel = std::async(std::launch::async, [&] { return l.refuse(chemin); });
      if (appel.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting";
        ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      }
      EXPECT_TRUE(appel.get());
    }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "left as it was";
}

TEST(DossierDonnees, SuitXdgPuisHome) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string xdg_avant = xdg ? xdg : "", home_avant = home ? home : "";

  ::setenv("XDG_DATA_HOME", "/donnees", 1);
  ::setenv("HOME", "/maison", 1);
  EXPECT_EQ(dossier_donnees("fr.quillora"), fs::path("/donnees/fr.quillora"));
  ::setenv("XDG_DATA_HOME", "relatif", 1);  // only absolute values count
  EXPECT_EQ(dossier_donnees("fr.quillora"), fs::path("/maison/.local/share/fr.quillora"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(dossier_donnees("fr.quillora"), std::nullopt);

  if (xdg) ::setenv("XDG_DATA_HOME", xdg_avant.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  if (home) ::setenv("HOME", home_avant.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace noyau
