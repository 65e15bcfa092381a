/*
 * Runs update archives through the installer on a temporary home, then tests the check run of a
 * program, the restart by exec, and the whole path from a signed manifest on a loopback server to
 * the replaced folder. Archives are built in memory, and the programs inside them are small shell
 * scripts whose exit status decides whether the new version is accepted. The test install records
 * restarts in a list instead of performing them. Refusals are proved by comparing a snapshot of
 * the home taken before with one taken after. The last tests wire the same installer to a real
 * HTTP client and a signing key, and observe the notices shown to the user.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/coquille/installateur_maj.h"
#include "app/coquille/tests/signataire_minisign.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/http.h"
#include "plateforme/tests/serveur_test.h"

namespace {

namespace fs = std::filesystem;
using noyau::essai::ecrire;
using noyau::essai::lire;

// Describes one archive entry before it is written. The defaults make an executable regular file,
// so a path and a content are enough to describe a program.
struct Entree {
  enum class Sorte { fichier, dossier, lien, lien_dur };
  Entree(std::string chemin_, std::string contenu_, unsigned mode_ = 0755, Sorte sorte_ = Sorte::fichier,
         std::string cible_ = {})
      : chemin(std::move(chemin_)),
        contenu(std::move(contenu_)),
        mode(mode_),
        sorte(sorte_),
        cible(std::move(cible_)) {}
  std::string chemin;
  std::string contenu;
  unsigned mode;
  Sorte sorte;
  std::string cible;  // of a link
};

// A tar.gz written by libarchive, entries exactly as given (nothing cleaned).
std::string tar_gz(const std::vector<Entree>& entrees) {
  std::string sortie;
  // The callback below appends to sortie through a raw pointer, so the string has to stay in place
  // until the archive is closed.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the gzip stream
  archive_write_open(
      a, &sortie, nullptr,
      [](archive*, void* d, const void* octets, size_t n) -> la_ssize_t {
        // Returning n tells libarchive that the whole block was taken; zero or a negative count
        // would be treated as a failed write.
        static_cast<std::string*>(d)->append(static_cast<const char*>(octets), n);
        return la_ssize_t(n);
      },
      nullptr);
  for (const auto& e : entrees) {
    archive_entry* h = archive_entry_new();
    archive_entry_set_pathname(h, e.chemin.c_str());
    archive_entry_set_perm(h, e.mode);
    switch (e.sorte) {
      case Entree::Sorte::fichier:
        archive_entry_set_filetype(h, AE_IFREG);
        // Tar stores the size in the header, ahead of the data, so it must be known before the
        // header is written; data beyond it would be cut.
        archive_entry_set_size(h, la_int64_t(e.contenu.size()));
        break;
      case Entree::Sorte::dossier: archive_entry_set_filetype(h, AE_IFDIR); break;
      case Entree::Sorte::lien:
        archive_entry_set_filetype(h, AE_IFLNK);
        archive_entry_set_symlink(h, e.cible.c_str());
        break;
      case Entree::Sorte::lien_dur:
        // Tar has no file type of its own for a hard link in libarchive's model: the entry is a
        // regular file whose hardlink field names an earlier path. It carries no data, hence no
        // size.
        archive_entry_set_filetype(h, AE_IFREG);
        archive_entry_set_hardlink(h, e.cible.c_str());
        break;
    }
    archive_write_header(a, h);
    if (!e.contenu.empty()) archive_write_data(a, e.contenu.data(), e.contenu.size());
    archive_entry_free(h);
  }
  // Closing pushes the last compressed bytes through the callback; sortie is a complete gzip
  // stream only after this.
  archive_write_close(a);
  archive_write_free(a);
  return sortie;
}

// The new programs answer their check modes (and only with the option each
// is given) as the real ones do.
const std::string MERLODIN_2 = "#!/bin/sh\n# merlodin 0.2.0\n[ \"$#\" = 1 ] && [ \"$1\" = --verifier ]\n";
// The script's status is that of its last test, so it exits 0 only when called with this single
// option. Since merlodin expects another one, a check that mixed up the two options would refuse a
// good version.
const std::string AIDE_2 = "#!/bin/sh\n# aide 0.2.0\n[ \"$#\" = 1 ] && [ \"$1\" = --verifier-installation ]\n";

// A valid version that also covers two spellings the installer must cope with: a path starting
// with "./", and a file in a subfolder that has no entry of its own.
const std::vector<Entree> NOUVELLE_VERSION = {
    {"merlodin", MERLODIN_2},
    {"./aide-merlodin", AIDE_2},
    {"aide-merlodin-media.so", "module 0.2.0", 0755},
    {"voix/fr.onnx", "voix", 0644},  // its folder is not listed
};

// NOUVELLE_VERSION with `nom` replaced by `contenu`, or left out without one.
std::vector<Entree> version_ou(const std::string& nom, std::optional<std::string> contenu) {
  std::vector<Entree> r;
  for (const auto& e : NOUVELLE_VERSION) {
    // Normalising makes "./aide-merlodin" match the plain name "aide-merlodin". A replacement
    // takes the place of the old entry but gets the default mode 0755, which suits the scripts
    // given here.
    if (fs::path(e.chemin).lexically_normal() != fs::path(nom)) r.push_back(e);
    else if (contenu) r.emplace_back(nom, *contenu);
  }
  return r;
}

// An install as scripts/installer.sh leaves it in a temporary home, with a
// file of the user's in the install folder.
class Installation {
 public:
  Installation() {
    // The install folder does not exist yet at this point, so the helper has to create the parents
    // of the file too.
    ecrire(dossier / "merlodin", "merlodin 0.1.0");
    ecrire(dossier / "aide-merlodin", "aide 0.1.0");
    ecrire(dossier / "aide-merlodin-media.so", "module 0.1.0");
    ecrire(dossier / "ancien-greffon", "greffon 0.1.0");
    ecrire(dossier / "note-utilisateur", "à garder");
    fs::create_directories(racine / "bin");
    fs::create_symlink(dossier / "merlodin", racine / "bin" / "merlodin");
    fs::permissions(dossier / "merlodin", fs::perms(0755));
    // A trailing slash marks a folder. The link in bin lies outside the install folder but is
    // listed, whereas note-utilisateur is in the folder but not listed: that absence is what makes
    // it the user's file.
    inventaire = {dossier.string() + "/",
                  racine.string() + "/bin/merlodin",
                  (dossier / "merlodin").string(),
                  (dossier / "aide-merlodin").string(),
                  (dossier / "aide-merlodin-media.so").string(),
                  (dossier / "ancien-greffon").string(),
                  (dossier / "fichiers-installes").string()};
    std::string texte;
    for (const auto& l : inventaire) texte += l + "\n";
    ecrire(dossier / "fichiers-installes", texte);
  }

  // Every file and link under the home, with its content.
  std::map<std::string, std::string> instantane() const {
    // Keys are paths relative to the home, so two snapshots of one install can be compared
    // directly. Folders get a trailing slash and an empty value, which makes an added or lost
    // empty folder show up as well. Permissions are not recorded.
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(racine)) {
      const auto rel = fs::relative(e.path(), racine).string();
      // Links are tested first because is_regular_file() follows them: bin/merlodin would
      // otherwise be stored as the program's content, and a change of its target could go unseen.
      if (e.is_symlink()) r[rel] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file()) r[rel] = lire(e.path());
      else r[rel + "/"] = "";
    }
    return r;
  }

  std::vector<std::string> lignes_inventaire() const {
    std::vector<std::string> r;
    // Lines keep their order in the file, since one test checks which comes last.
    std::ifstream f(dossier / "fichiers-installes");
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
  }

  // The installer's restart callback holds a pointer to this object, so the Installation must
  // outlive it and stay where it is. By default the application is never busy.
  app::InstallateurArchive installateur(std::function<bool()> occupe = [] { return false; }) {
    return app::InstallateurArchive(
        dossier,
        [this](const fs::path& p) -> noyau::Resultat<void> {
          // Reporting success without an exec lets the test process go on and inspect the folder
          // after the update.
          relances.push_back(p);
          return {};
        },
        std::move(occupe), std::chrono::seconds(5));
  }

  noyau::essai::DossierTemporaire maison;
  // Members are initialised in this order: racine needs maison, and dossier needs racine. Moving
  // one above the other would read a path that is not built yet.
  fs::path racine = maison.chemin();
  fs::path dossier = racine / "lib" / "quillora";
  std::vector<std::string> inventaire;
  std::vector<fs::path> relances;
};

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Names starting with a dot are included, which is how leftover provisional folders are noticed.
std::vector<std::string> noms(const fs::path& d) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(d)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

const app::MiseAJour MAJ{"0.2.0", "https://maj.essai/quillora-0.2.0.tar.gz", ""};

TEST(InstallateurArchive, RemplaceLeDossierEtRelanceLeNouveauProgramme) {
  Installation inst;
  auto installateur = inst.installateur();
  auto r = installateur.installer(MAJ, tar_gz(NOUVELLE_VERSION));
  ASSERT_TRUE(r) << r.message();

  // One restart only, and by the path in the install folder rather than one in a provisional
  // folder.
  ASSERT_EQ(inst.relances, std::vector<fs::path>{inst.dossier / "merlodin"});
  EXPECT_EQ(lire(inst.dossier / "merlodin"), MERLODIN_2);
  EXPECT_EQ(lire(inst.dossier / "aide-merlodin"), AIDE_2);
  EXPECT_EQ(lire(inst.dossier / "aide-merlodin-media.so"), "module 0.2.0");
  EXPECT_EQ(lire(inst.dossier / "voix" / "fr.onnx"), "voix");
  // The modes given in the archive must survive the installation: 0755 for a program, 0644 for
  // data.
  EXPECT_EQ(noyau::essai::mode_de(inst.dossier / "aide-merlodin"), 0755u);
  EXPECT_EQ(noyau::essai::mode_de(inst.dossier / "voix" / "fr.onnx"), 0644u);
  // Ours but gone from the new version: removed; the user's: kept.
  EXPECT_FALSE(fs::exists(inst.dossier / "ancien-greffon"));
  EXPECT_EQ(lire(inst.dossier / "note-utilisateur"), "à garder");
  // Nothing left beside the install folder; the link still leads to the program.
  EXPECT_EQ(noms(inst.racine / "lib"), std::vector<std::string>{"quillora"});
  EXPECT_EQ(lire(inst.racine / "bin" / "merlodin"), MERLODIN_2);

  // The record now lists the new files (so an uninstall removes them) and
  // keeps what lies outside the folder.
  const std::string d = inst.dossier.string();
  auto lignes = inst.lignes_inventaire();
  ASSERT_FALSE(lignes.empty());
  // Checked before the sort below, which loses the order: the record must name itself last.
  EXPECT_EQ(lignes.back(), d + "/fichiers-installes");
  std::sort(lignes.begin(), lignes.end());
  // Compared with the old record, ancien-greffon is gone and voix/ appears although the archive
  // has no entry for that folder. The user's note stays unlisted, so it is still not counted as
  // ours after an update.
  std::vector<std::string> attendues = {d + "/",
                                        inst.racine.string() + "/bin/merlodin",
                                        d + "/merlodin",
                                        d + "/aide-merlodin",
                                        d + "/aide-merlodin-media.so",
                                        d + "/voix/",
                                        d + "/voix/fr.onnx",
                                        d + "/fichiers-installes"};
  std::sort(attendues.begin(), attendues.end());
  EXPECT_EQ(lignes, attendues);
}

TEST(InstallateurArchive, ArchiveRefuseeNeRemplaceRien) {
  const std::string bonne = tar_gz(NOUVELLE_VERSION);
  struct Cas {
    const char* nom;
    std::string archive;
    // With this default, a case that needs no change to the install can leave the third field out.
    std::function<void(Installation&)> preparer = [](Installation&) {};
  };
  // Adds entries to an otherwise valid version, so that the refusal can only come from what was
  // added.
  auto avec = [](std::vector<Entree> en_plus) {
    auto e = NOUVELLE_VERSION;
    e.insert(e.end(), en_plus.begin(), en_plus.end());
    return tar_gz(e);
  };
  // Each case must be refused as a whole, even when the bad entry comes after good ones. For
  // example "voix/../../evade" begins inside the folder, but one ".." undoes voix and the next
  // climbs out, leaving "../evade".
  const Cas cas[] = {
      {"remonte par ..", avec({{"../evade", "x"}})},
      {".. au milieu", avec({{"voix/../../evade", "x"}})},
      {"chemin absolu", avec({{"/tmp/quillora-evade", "x"}})},
      {"lien symbolique", avec({{"raccourci", "", 0777, Entree::Sorte::lien, "/bin/sh"}})},
      {"lien dur", avec({{"double", "", 0755, Entree::Sorte::lien_dur, "merlodin"}})},
      {"entrée en double", avec({{"merlodin", "encore"}})},
      {"sans merlodin", tar_gz({{"aide-merlodin", "aide 0.2.0"}})},
      {"merlodin non exécutable", tar_gz({{"merlodin", "merlodin 0.2.0", 0644}})},
      {"pas une archive", "ceci n'est pas un tar.gz"},
      {"archive tronquée", bonne.substr(0, bonne.size() / 2)},
      // A gzip header then garbage: libarchive fails with no error text.
      {"gzip corrompu après l'en-tête", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x00"
                                                    "\x03\x80\xf8\xfd\xcd\x06\x34",
                                                    17)},
      {"dossier sans inventaire", bonne, [](Installation& i) { fs::remove(i.dossier / "fichiers-installes"); }},
      // A new version that cannot run here, or lacks one of its files.
      {"sans le module de l'aide", tar_gz(version_ou("aide-merlodin-media.so", std::nullopt))},
      {"module de l'aide en dossier",
       [] {
         // The name is present but is a folder, so a check for mere existence would let this
         // version through.
         auto e = version_ou("aide-merlodin-media.so", std::nullopt);
         e.emplace_back("aide-merlodin-media.so", "", 0755, Entree::Sorte::dossier);
         return tar_gz(e);
       }()},
      {"sans l'aide", tar_gz(version_ou("aide-merlodin", std::nullopt))},
      {"merlodin qui ne démarre pas", tar_gz(version_ou("merlodin", "#!/bin/sh\nexit 1\n"))},
      {"merlodin tué par un signal", tar_gz(version_ou("merlodin", "#!/bin/sh\nkill -ILL $$\n"))},
      {"merlodin qui ne répond pas", tar_gz(version_ou("merlodin", "#!/bin/sh\nsleep 600\n"))},
      {"merlodin qui n'est pas un programme", tar_gz(version_ou("merlodin", "merlodin 0.2.0"))},
      {"aide qui ne démarre pas", tar_gz(version_ou("aide-merlodin", "#!/bin/sh\nexit 1\n"))},
  };
  for (const auto& c : cas) {
    // Every case gets its own install, so one that did change something cannot disturb the next.
    Installation inst;
    c.preparer(inst);
    // Taken after preparer, so that the record removed by one case belongs to the starting state
    // and is not counted as a change.
    const auto avant = inst.instantane();
    auto installateur = inst.installateur();
    EXPECT_FALSE(installateur.installer(MAJ, c.archive)) << c.nom;
    EXPECT_EQ(inst.instantane(), avant) << c.nom;
    EXPECT_TRUE(inst.relances.empty()) << c.nom;
    // The snapshot covers only the temporary home, so the absolute path needs a check of its own.
    EXPECT_FALSE(fs::exists("/tmp/quillora-evade")) << c.nom;
    EXPECT_EQ(noms(inst.racine / "lib"), std::vector<std::string>{"quillora"}) << c.nom;
  }
}

// A crash halfway through an update leaves its provisional folder beside the
// install; the next update removes it before it starts. Only that: a link of
// the same name (and what it leads to) and another folder's leftovers stay.
TEST(InstallateurArchive, RestesDUneMiseAJourInterrompueRetires) {
  Installation inst;
  const fs::path lib = inst.racine / "lib";
  // Two leftovers must go, one with nested files and one that is empty. The other names each
  // differ in one respect: a link instead of a folder, another folder's prefix, or no leading dot.
  ecrire(lib / ".quillora.maj-Ab12Cd" / "merlodin", "merlodin 0.1.5");
  ecrire(lib / ".quillora.maj-Ab12Cd" / "voix" / "fr.onnx", "voix");
  fs::create_directories(lib / ".quillora.maj-Zz9999");
  // This file is reachable through the link created next; a removal that followed links would
  // delete it.
  ecrire(inst.racine / "ailleurs" / "garder", "garder");
  fs::create_directory_symlink(inst.racine / "ailleurs", lib / ".quillora.maj-lien");
  fs::create_directories(lib / ".autre.maj-Ab12Cd");
  ecrire(lib / "quillora.maj-visible", "pas un reste");

  // Removed even when the update then fails.
  auto installateur = inst.installateur();
  EXPECT_FALSE(installateur.installer(MAJ, "pas une archive"));
  EXPECT_EQ(noms(lib),
            (std::vector<std::string>{".autre.maj-Ab12Cd", ".quillora.maj-lien", "quillora", "quillora.maj-visible"}));
  EXPECT_EQ(lire(inst.racine / "ailleurs" / "garder"), "garder");
  EXPECT_EQ(lire(inst.dossier / "merlodin"), "merlodin 0.1.0");

  // The same installer is used again after its failure: an earlier refusal must not stop a later
  // good archive, and a successful update must spare the same neighbours.
  auto r = installateur.installer(MAJ, tar_gz(NOUVELLE_VERSION));
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(noms(lib),
            (std::vector<std::string>{".autre.maj-Ab12Cd", ".quillora.maj-lien", "quillora", "quillora.maj-visible"}));
}

TEST(InstallateurArchive, DossierInterditEnEcriture) {
  Installation inst;
  const auto avant = inst.instantane();
  const std::string archive = tar_gz(NOUVELLE_VERSION);
  // Root writes anywhere: the child gives up its rights first (and must
  // still reach the install to read it).
  fs::permissions(inst.racine, fs::perms(0755));
  // Without write permission on lib, nothing can be created or renamed beside the install folder,
  // though the folder itself stays writable. For root the mode is left alone, because the child's
  // new user has no write access to a folder owned by root.
  if (::geteuid() != 0) fs::permissions(inst.racine / "lib", fs::perms(0555));
  // Runs in a child process, so giving up root does not affect the remaining tests. The group is
  // changed before the user, since after setuid the process would no longer have the right to do
  // it. Status 3 means the rights could not be dropped, 1 a wrong outcome, 0 the expected message.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        auto installateur = inst.installateur();
        auto r = installateur.installer(MAJ, archive);
        std::_Exit(!r && r.message().find("impossible à écrire") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without this, an ordinary user could not remove what lies in lib once the test is over.
  fs::permissions(inst.racine / "lib", fs::perms(0755));
  EXPECT_EQ(inst.instantane(), avant);
}

// The check's run: its own option only, its verdict from its status, and why
// it refused on our standard error.
TEST(VerifierProgramme, StatutEtRaison) {
  struct Cas {
    const char* nom;
    std::string script;
    std::optional<std::string> erreur;  // none: the check passes
    std::string sur_stderr;
  };
  // The message keeps a normal exit with a failing status apart from a death by signal: exit 3
  // gives "statut 3", and SIGILL, number 4 on Linux, gives "arrêté par le signal 4".
  const Cas cas[] = {
      {"passe", "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = --verifier ]\n", std::nullopt, ""},
      {"refuse", "#!/bin/sh\necho 'processeur sans AVX2' >&2\nexit 3\n", "statut 3", "processeur sans AVX2\n"},
      {"signal", "#!/bin/sh\nkill -ILL $$\n", "arrêté par le signal 4", ""},
  };
  for (const auto& c : cas) {
    noyau::essai::DossierTemporaire d;
    ecrire(d / "merlodin", c.script);
    fs::permissions(d / "merlodin", fs::perms(0755));
    ::testing::internal::CaptureStderr();
    const auto r = app::verifier_programme(d / "merlodin", "--verifier", std::chrono::seconds(30));
    // The capture is ended before any assertion: ASSERT_FALSE below may leave the test, and
    // googletest allows only one stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.sur_stderr) << c.nom;
    if (!c.erreur) {
      EXPECT_TRUE(r) << c.nom << ": " << r.message();
    } else {
      ASSERT_FALSE(r) << c.nom;
      EXPECT_EQ(r.message(), "vérification de merlodin --verifier : " + *c.erreur) << c.nom;
    }
  }
}

// Past its bound the check is killed with what it started: a process it left
// running goes too.
TEST(VerifierProgramme, SansReponseTueAvecSesEnfants) {
  noyau::essai::DossierTemporaire d;
  const fs::path note = d / "pid";
  // The script starts a long sleep, notes its pid, and then waits, so it outlives the bound
  // itself. The pid goes to a temporary name first and is then renamed, so the final file never
  // exists half written.
  ecrire(d / "merlodin", "#!/bin/sh\nsleep 600 &\necho $! > '" + note.string() + ".tmp'\nmv '" + note.string() +
                             ".tmp' '" + note.string() + "'\nwait\n");
  fs::permissions(d / "merlodin", fs::perms(0755));
  const auto r = app::verifier_programme(d / "merlodin", "--verifier", std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "vérification de merlodin --verifier : pas de réponse dans le temps imparti");
  ASSERT_TRUE(fs::exists(note));
  // The echo ends the pid with a newline, which is cut off before building the path.
  const std::string stat = "/proc/" + lire(note).substr(0, lire(note).find('\n')) + "/stat";
  // Killed: gone, or a zombie until its new parent reaps it.
  auto mort = [&] {
    // The first three fields of the stat file are the pid, the name in parentheses and the state
    // letter. Splitting on spaces works because "(sleep)" has none. If the file cannot be read,
    // the process is gone.
    std::ifstream f(stat);
    std::string pid, nom, etat;
    return !(f >> pid >> nom >> etat) || etat == "Z";
  };
  // The kill may take a moment to show, so the state is polled every 20 ms, up to 500 times, about
  // 10 seconds in all.
  for (int i = 0; i < 500 && !mort(); ++i) ::usleep(20000);
  EXPECT_TRUE(mort()) << lire(stat);
}

// The restart is a real exec: same arguments after argv[0], none of our
// descriptors left open in the new program.
TEST(RelancerProgramme, RemplaceLeProcessus) {
  noyau::essai::DossierTemporaire d;
  const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  // Above the three standard streams, which the new program is meant to inherit.
  ASSERT_GE(fd, 3);
  // The script writes its arguments one per line, then exits 3 if the descriptor opened above is
  // still present in its own process, and 7 if not.
  ecrire(d / "nouveau", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (d / "arguments").string() + "'\n[ -e /proc/$$/fd/" +
                            std::to_string(fd) + " ] && exit 3\nexit 7\n");
  fs::permissions(d / "nouveau", fs::perms(0755));
  // A successful exec never returns, so it has to happen in the child of a death test. Status 7
  // shows both that the script took over and that the descriptor was closed.
  EXPECT_EXIT((void)app::relancer_programme(d / "nouveau"), ::testing::ExitedWithCode(7), "");
  ::close(fd);

  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string brut{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::string attendus;
  // The kernel separates arguments with NUL bytes. Starting after the first one skips argv[0], and
  // each later argument becomes a line as printf wrote it: "test\0--a\0" gives "--a\n". Without
  // arguments the expected text stays empty and the prefix check still holds.
  for (std::size_t i = brut.find('\0') + 1; i < brut.size();) {
    const auto fin = brut.find('\0', i);
    attendus += brut.substr(i, fin - i) + "\n";
    i = fin + 1;
  }
  // The death test's child may add its own flag; ours come first.
  EXPECT_TRUE(lire(d / "arguments").starts_with(attendus)) << lire(d / "arguments");

  // A failed exec does come back, with an error, so this call can run in the test process itself.
  auto r = app::relancer_programme(d / "absent");
  EXPECT_FALSE(r);
}

// "Install now" against a loopback HTTPS server, the real client, a
// throw-away signing key and the real installer on a test install folder.
class InstallerMaintenant : public ::testing::Test {
 public:
  InstallerMaintenant() : serveur(&autorite), client(plateforme::client_http_curl(autorite.fichier_ca())) {
    serveur.repondeur([this](const plateforme::essai::RequeteRecue& r) {
      // The answers read manifeste and archive while publier() may replace them, so both sides
      // hold the same mutex.
      std::lock_guard verrou(v);
      if (r.chemin == "/maj/latest.json") return plateforme::essai::ReponseScriptee(200, manifeste);
      if (r.chemin == "/quillora-0.2.0.tar.gz") return plateforme::essai::ReponseScriptee(200, archive);
      return plateforme::essai::ReponseScriptee(404);
    });
  }

  // The signature is made over signee while the server delivers servie; passing two different
  // archives yields a signature that does not fit the download. The comment is signed with it and
  // carries the version.
  void publier(const std::string& version, const std::string& commentaire, const std::string& signee,
               const std::string& servie, const std::string& url_archive) {
    std::lock_guard verrou(v);
    archive = servie;
    // The signature is encoded in base64 so that it fits in a JSON string without escaping.
    manifeste = R"({"version":")" + version +
                R"(","notes":"","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" + url_archive +
                R"(","signature":")" + app::essai::base64(signataire.signer(signee, commentaire)) + "\"}}}";
  }

  // Runs the thread's body on a fresh install; its notices.
  std::vector<std::string> installer(Installation& inst, const std::string& adresse) {
    std::vector<std::string> notices;
    // The services hold raw pointers and references to these locals, which is sound only because
    // the call below finishes its work before it returns.
    auto installateur = inst.installateur();
    app::ServicesMaj s;
    s.http = client.get();
    s.installateur = &installateur;
    s.cle_publique = signataire.cle_publique;
    s.version_courante = "0.1.0";
    s.occupe = [] { return false; };
    // The brackets make translation visible: a text shown without going through traduire would
    // lack them and fail the comparison.
    s.traduire = [](std::string_view t) { return "[" + std::string(t) + "]"; };
    s.afficher_etat = [&](std::string_view sym, std::string_view texte) {
      notices.push_back(std::string(sym) + " " + std::string(texte));
    };
    s.afficher_repos = [&] { notices.push_back("repos"); };
    app::fil_installer_maintenant(s, adresse);
    return notices;
  }

  // Declared first because the server takes its address and the client its certificate file, and
  // members are built in this order.
  plateforme::essai::AutoriteTest autorite;
  plateforme::essai::ServeurTest serveur;
  std::unique_ptr<plateforme::ClientHttp> client;
  app::essai::Signataire signataire;
  std::mutex v;
  std::string manifeste, archive;
};

// The symbol stands outside the brackets, as only the text goes through traduire.
const std::string EN_COURS = "\u2B07 [Mise à jour en cours… Quillora va redémarrer]";
const std::string IMPOSSIBLE = "\u26A0 [Mise à jour impossible pour l'instant : réessayez plus tard]";

TEST_F(InstallerMaintenant, BonneArchiveInstalleeEtRelancee) {
  const std::string bonne = tar_gz(NOUVELLE_VERSION);
  publier("0.2.0", "version:0.2.0", bonne, bonne, serveur.url() + "/quillora-0.2.0.tar.gz");
  Installation inst;
  // One notice and no closing one: after a success the restart takes over, so nothing returns the
  // icon to idle.
  EXPECT_EQ(installer(inst, serveur.url() + "/maj/latest.json"), std::vector<std::string>{EN_COURS});
  EXPECT_EQ(inst.relances, std::vector<fs::path>{inst.dossier / "merlodin"});
  EXPECT_EQ(lire(inst.dossier / "merlodin"), MERLODIN_2);
}

TEST_F(InstallerMaintenant, EchecsMontrentLAvertissementEtNeRemplacentRien) {
  const std::string bonne = tar_gz(NOUVELLE_VERSION);
  const std::string url = serveur.url() + "/quillora-0.2.0.tar.gz";
  const std::string adresse = serveur.url() + "/maj/latest.json";
  struct Cas {
    const char* nom;
    std::function<void()> publier;
    std::string adresse;
    std::vector<std::string> notices;
  };
  // The refused publications each have one thing wrong. In the second, for instance, the manifest
  // announces 0.2.0 and the archive matches its signature, but the signed comment says 0.1.5.
  const Cas cas[] = {
      {"signature d'une autre archive",
       [&] {
         publier("0.2.0", "version:0.2.0", tar_gz({{"merlodin", "autre"}}), bonne, url);
       },
       adresse,
       {EN_COURS, IMPOSSIBLE}},
      {"version signée différente",
       [&] { publier("0.2.0", "version:0.1.5", bonne, bonne, url); },
       adresse,
       {EN_COURS, IMPOSSIBLE}},
      {"manifeste en http",
       [&] { publier("0.2.0", "version:0.2.0", bonne, bonne, url); },
       "http://127.0.0.1:" + std::to_string(serveur.port()) + "/maj/latest.json",
       {EN_COURS, IMPOSSIBLE}},
      {"archive en http",
       [&] {
         publier("0.2.0", "version:0.2.0", bonne, bonne,
                 "http://127.0.0.1:" + std::to_string(serveur.port()) + "/quillora-0.2.0.tar.gz");
       },
       adresse,
       {EN_COURS, IMPOSSIBLE}},
      {"serveur injoignable", [] {}, "https://127.0.0.1:1/maj/latest.json", {EN_COURS, IMPOSSIBLE}},
      // Nothing newer after all: back to idle rather than "⬇" for ever.
      {"pas de version plus récente",
       [&] { publier("0.1.0", "version:0.1.0", bonne, bonne, url); },
       adresse,
       {EN_COURS, "repos"}},
  };
  for (const auto& c : cas) {
    // Published here and not while the table is built, because the fixture holds a single manifest
    // and archive, and each publication overwrites the previous one.
    c.publier();
    Installation inst;
    const auto avant = inst.instantane();
    EXPECT_EQ(installer(inst, c.adresse), c.notices) << c.nom;
    EXPECT_EQ(inst.instantane(), avant) << c.nom;
    EXPECT_TRUE(inst.relances.empty()) << c.nom;
  }
  // Only https requests ever reached the server, and no archive unless
  // announced newer over https.
  for (const auto& r : serveur.requetes())
    EXPECT_TRUE(r.chemin == "/maj/latest.json" || r.chemin == "/quillora-0.2.0.tar.gz") << r.chemin;
}

// A dictation or a note that starts while the update downloads (or while
// it is unpacked) is never cut off by the restart: nothing is replaced, the
// archive goes, the version stays offered, and choosing it later downloads
// and verifies it again.
TEST_F(InstallerMaintenant, UneDicteeCommenceeEntreTempsNEstPasCoupee) {
  const std::string bonne = tar_gz(NOUVELLE_VERSION);
  const std::string adresse = serveur.url() + "/maj/latest.json";
  publier("0.2.0", "version:0.2.0", bonne, bonne, serveur.url() + "/quillora-0.2.0.tar.gz");
  // The two rounds reach two separate busy checks: the one in the services, asked around the
  // download, and the installer's own, asked later.
  const struct {
    const char* nom;
    bool pendant_telechargement;  // else only once the archive is unpacked
  } cas[] = {{"pendant le téléchargement", true}, {"pendant le déballage", false}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    std::atomic<bool> occupe{false};
    std::atomic<int> archives{0};
    // Replaces the fixture's responder for this round, so that requests for the archive are
    // counted and the first can turn occupe on while the download is in progress.
    serveur.repondeur([&](const plateforme::essai::RequeteRecue& r) {
      std::lock_guard verrou(v);
      if (r.chemin == "/maj/latest.json") return plateforme::essai::ReponseScriptee(200, manifeste);
      if (r.chemin == "/quillora-0.2.0.tar.gz") {
        // The first download: the shortcut pressed meanwhile.
        if (++archives == 1 && c.pendant_telechargement) occupe = true;
        return plateforme::essai::ReponseScriptee(200, archive);
      }
      return plateforme::essai::ReponseScriptee(404);
    });
    Installation inst;
    const auto avant = inst.instantane();
    bool deballee = false;
    // Setting deballee records that the installer got as far as asking. In the second round the
    // answer is always busy although occupe stays false, so the services let the download through
    // and only the installer refuses.
    auto installateur = inst.installateur([&] {
      deballee = true;
      return occupe.load() || !c.pendant_telechargement;
    });
    std::vector<std::string> offertes, notices;
    app::ServicesMaj s;
    s.http = client.get();
    s.installateur = &installateur;
    s.cle_publique = signataire.cle_publique;
    s.version_courante = "0.1.0";
    s.occupe = [&] { return occupe.load(); };
    s.offrir = [&](const std::string& version) { offertes.push_back(version); };
    s.traduire = [](std::string_view t) { return std::string(t); };
    s.afficher_repos = [&] { notices.push_back("repos"); };
    s.afficher_etat = [&](std::string_view sym, std::string_view texte) {
      notices.push_back(std::string(sym) + " " + std::string(texte));
    };

    app::passe_mise_a_jour(s, adresse, true);
    EXPECT_EQ(archives.load(), 1);
    // In the first round the update must stop before the installer asks its question; in the
    // second it must get that far.
    EXPECT_EQ(deballee, !c.pendant_telechargement);
    EXPECT_TRUE(inst.relances.empty());
    EXPECT_EQ(inst.instantane(), avant);
    EXPECT_EQ(noms(inst.racine / "lib"), std::vector<std::string>{"quillora"});
    EXPECT_EQ(offertes, std::vector<std::string>{"0.2.0"});

    // "maj" chosen while the recording still runs: refused the same way.
    app::fil_installer_maintenant(s, adresse);
    // The refusal is shown to the user here, and still nothing is replaced or restarted.
    EXPECT_EQ(notices.back(), "\u26A0 Mise à jour impossible pour l'instant : réessayez plus tard");
    EXPECT_TRUE(inst.relances.empty());
    EXPECT_EQ(inst.instantane(), avant);

    // Once idle, the choice downloads and verifies the archive again.
    occupe = false;
    // The first installer would go on answering busy in the second round whatever occupe says, so
    // a free one takes its place.
    auto libre = inst.installateur();
    s.installateur = &libre;
    app::fil_installer_maintenant(s, adresse);
    // One download for the automatic pass, one for the refused choice and one for this last
    // attempt: the archive is not kept from one attempt to the next.
    EXPECT_EQ(archives.load(), 3);
    EXPECT_EQ(inst.relances, std::vector<fs::path>{inst.dossier / "merlodin"});
    EXPECT_EQ(lire(inst.dossier / "merlodin"), MERLODIN_2);
  }
}

}  // namespace
