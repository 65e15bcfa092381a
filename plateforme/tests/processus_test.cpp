#include "plateforme/processus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/horloge.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;
using noyau::essai::DossierTemporaire;

FinProcessus sh(const std::string& script, const OptionsProcessus& options = {}) {
  auto r = executer("/bin/sh", {"-c", script}, options);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? *r : FinProcessus{};
}

TEST(Processus, ArgumentsReachTheChildAsTheyAreWithoutAShell) {
  DossierTemporaire d;
  std::string piege = "$(touch " + (d / "touche").string() + "); a  b";
  auto r = executer("/usr/bin/printf", {"[%s]\n", piege, "*"});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->sortie, "[" + piege + "]\n[*]\n");
  EXPECT_FALSE(std::filesystem::exists(d / "touche"));
  EXPECT_EQ(r->statut, 0);
}

TEST(Processus, BareNameIsLookedUpOnThePathAndAPathIsNot) {
  auto r = executer("sh", {"-c", "echo ok"});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->sortie, "ok\n");
  // A relative path with a slash is taken from the working folder, never
  // from the search path.
  auto rel = executer("./sh", {"-c", "echo non"});
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.message(), "No such file or directory");
}

TEST(Processus, MissingOrUnrunnableProgramGivesTheSystemsReason) {
  DossierTemporaire d;
  noyau::essai::ecrire(d / "pas-executable", "#!/bin/sh\necho x\n");
  ::chmod((d / "pas-executable").c_str(), 0644);
  struct Cas {
    std::string programme;
    std::string raison;
  } cas[] = {
      {"/chemin/qui/n-existe/pas", "No such file or directory"},
      {"programme-quillora-introuvable", "No such file or directory"},
      {(d / "pas-executable").string(), "Permission denied"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cas) {
    auto r = executer(c.programme, {});
    ASSERT_FALSE(r.ok()) << c.programme;
    EXPECT_EQ(r.message(), c.raison) << c.programme;
    auto e = Enfant::demarrer(c.programme, {});
    ASSERT_FALSE(e.ok()) << c.programme;
    EXPECT_EQ(e.message(), c.raison) << c.programme;
  }
}

TEST(Processus, StandardInputIsTheGivenTextOrEmpty) {
  EXPECT_EQ(sh("cat").sortie, "");  // /dev/null: end of file at once
  OptionsProcessus texte;
  texte.entree = "bonjour\nMarie";
  EXPECT_EQ(sh("cat", texte).sortie, "bonjour\nMarie");
  texte.entree = "";
  EXPECT_EQ(sh("cat; echo fin", texte).sortie, "fin\n");
}

TEST(Processus, LargeInputAndBothLargeOutputsDoNotDeadlock) {
  // The child echoes its input while writing megabytes to standard error
  // first: any order of blocking reads or writes on our side would hang.
  OptionsProcessus o;
  o.entree = std::string(3 << 20, 'e');
  o.limite = 60s;
  auto fin = sh("head -c 4000000 /dev/zero >&2; cat; head -c 2000000 /dev/zero >&2", o);
  EXPECT_FALSE(fin.limite_depassee);
  EXPECT_EQ(fin.sortie.size(), std::size_t{3} << 20);
  EXPECT_EQ(fin.sortie, *o.entree);
  EXPECT_EQ(fin.erreurs.size(), 6000000u);
  EXPECT_EQ(fin.statut, 0);
}

TEST(Processus, ChildThatStopsReadingItsInputEndsNormally) {
  OptionsProcessus o;
  o.entree = std::string(8 << 20, 'x');
  auto fin = sh("head -c 10 >/dev/null; echo lu", o);
  EXPECT_EQ(fin.sortie, "lu\n");
  EXPECT_EQ(fin.statut, 0);
}

TEST(Processus, ExitStatusAndSignalAreTold) {
  auto trois = sh("echo dit; echo mal >&2; exit 3");
  EXPECT_EQ(trois.statut, 3);
  EXPECT_EQ(trois.signal, std::nullopt);
  EXPECT_EQ(trois.sortie, "dit\n");
  EXPECT_EQ(trois.erreurs, "mal\n");
  auto tue = sh("kill -TERM $$; sleep 5");
  EXPECT_EQ(tue.statut, std::nullopt);
  EXPECT_EQ(tue.signal, SIGTERM);
  EXPECT_FALSE(tue.limite_depassee);
}

TEST(Processus, TimeLimitKillsTheChildAndWhatItStarted) {
  // The shell's own child (sleep) holds the output pipe open: killing the
  // shell alone would leave us waiting for the end of its output.
  OptionsProcessus o;
  o.limite = 300ms;
  auto debut = std::chrono::steady_clock::now();
  auto fin = sh("echo avant; sleep 60; echo apres", o);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 30s);
  EXPECT_TRUE(fin.limite_depassee);
  EXPECT_EQ(fin.signal, SIGKILL);
  EXPECT_EQ(fin.statut, std::nullopt);
  EXPECT_EQ(fin.sortie, "avant\n");
}

// A child that closes its outputs and goes on running is still ended at
// the limits, with its group.
TEST(Processus, LimitsHoldAfterTheChildClosesItsOutputs) {
  struct Cas {
    const char* nom;
    bool silence;
  } cas[] = {{"time limit", false}, {"silence limit", true}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    OptionsProcessus o;
    (c.silence ? o.silence_max : o.limite) = 300ms;
    auto debut = std::chrono::steady_clock::now();
    auto fin = sh("echo avant; exec >&- 2>&-; sleep 60", o);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 30s);
    EXPECT_EQ(fin.limite_depassee, !c.silence);
    EXPECT_EQ(fin.silence_depasse, c.silence);
    EXPECT_EQ(fin.signal, SIGKILL);
    EXPECT_EQ(fin.sortie, "avant\n");
  }
  // Without a limit, a child that closes its outputs is waited for to its end.
  auto fin = sh("exec >&- 2>&-; sleep 0.2; exit 4");
  EXPECT_EQ(fin.statut, 4);
}

// The silence limit on a clock of the test's. Each line a talkative child
// writes moves that clock 100 ms, so it never goes 500 ms without a sign
// however the machine schedules it; a quiet child's clock moves on its own
// until its silence passes.
TEST(Processus, SilenceLimitKillsOnlyAQuietChild) {
  HorlogeVirtuelle horloge;
  auto lignes = [&](std::string_view morceau) {
    horloge.avancer(100ms * std::count(morceau.begin(), morceau.end(), '\n'));
  };
  OptionsProcessus o;
  o.silence_max = 500ms;
  o.horloge = &horloge;
  o.suivre_sortie = [&](std::string_view m) {
    lignes(m);
    return Suite::progres;
  };
  auto bavard = sh("for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.01; done", o);
  EXPECT_FALSE(bavard.silence_depasse);
  EXPECT_EQ(bavard.statut, 0);
  EXPECT_EQ(horloge.maintenant() - HorlogeVirtuelle().maintenant(), 1000ms);

  // Output its judge does not call progress is no sign of life: a child that
  // writes endlessly without progressing is ended.
  o.suivre_sortie = [&](std::string_view m) {
    lignes(m);
    return Suite::rien;
  };
  auto sans_progres = sh("while :; do echo encore; sleep 0.01; done", o);
  EXPECT_TRUE(sans_progres.silence_depasse);
  EXPECT_EQ(sans_progres.signal, SIGKILL);

  // The judge may end the child itself.
  o.suivre_sortie = [](std::string_view m) {
    return m.find("assez") != std::string_view::npos ? Suite::arreter : Suite::progres;
  };
  auto arrete = sh("echo un; sleep 0.1; echo assez; sleep 60", o);
  EXPECT_TRUE(arrete.arrete);
  EXPECT_FALSE(arrete.silence_depasse);
  EXPECT_EQ(arrete.signal, SIGKILL);

  // Quiet children, while the clock moves on its own once the child has
  // spoken (a file it makes after its line says so; before, a slow start on
  // a loaded machine would pass for silence): silent after a line, or
  // speaking only on standard error while a judge reads standard output.
  DossierTemporaire dossier;
  const auto parle = dossier / "parle";
  std::atomic<bool> fini{false};
  std::thread aiguille([&] {
    while (!fini) {
      if (std::filesystem::exists(parle)) horloge.avancer(50ms);
      std::this_thread::sleep_for(5ms);
    }
  });
  o.suivre_sortie = nullptr;
  auto muet = sh("echo avant; : > '" + parle.string() + "'; sleep 60; echo apres", o);
  EXPECT_TRUE(muet.silence_depasse);
  EXPECT_FALSE(muet.limite_depassee);
  EXPECT_EQ(muet.signal, SIGKILL);
  EXPECT_EQ(muet.sortie, "avant\n");
  o.suivre_sortie = [](std::string_view) { return Suite::progres; };
  std::filesystem::remove(parle);
  auto erreurs = sh("echo avant; : > '" + parle.string() + "'; while :; do echo bruit >&2; sleep 0.01; done", o);
  EXPECT_TRUE(erreurs.silence_depasse);
  fini = true;
  aiguille.join();
}

// The program's exit ends every child still running, waited on or not; the
// owners reap them.
TEST(Processus, EveryRunningChildIsKilledAtExit) {
  auto enfant = Enfant::demarrer("/bin/sh", {"-c", "sleep 60"});
  ASSERT_TRUE(enfant.ok()) << enfant.message();
  std::optional<FinProcessus> fin;
  std::atomic<bool> fini{false};
  std::thread attente([&] {
    fin = sh("sleep 60");
    fini = true;
  });
  // Until the waited-on child has started and been killed.
  for (auto limite = std::chrono::steady_clock::now() + 30s; !fini && std::chrono::steady_clock::now() < limite;) {
    tuer_enfants_en_cours();
    std::this_thread::sleep_for(20ms);
  }
  attente.join();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->signal, SIGKILL);
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (enfant->en_cours() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(enfant->en_cours());
  // Nothing left to kill: a later call reaches no process.
  tuer_enfants_en_cours();
}

TEST(Processus, NoDescriptorOfOursReachesTheChild) {
  // One opened without close-on-exec, as a careless library might.
  int fuite = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fuite, 0);
  auto fin = sh("ls /proc/$$/fd");
  ::close(fuite);
  EXPECT_EQ(fin.sortie, "0\n1\n2\n");

  // Only the one given as descriptor 3 goes with it, whatever its number here.
  DossierTemporaire d;
  noyau::essai::ecrire(d / "lu", "contenu");
  int donne = ::open((d / "lu").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(donne, 0);
  fuite = ::open("/dev/null", O_RDONLY);
  OptionsProcessus o;
  o.descripteur_3 = donne;
  fin = sh("ls /proc/$$/fd; cat /dev/fd/3", o);
  ::close(fuite);
  ::close(donne);
  EXPECT_EQ(fin.sortie, "0\n1\n2\n3\ncontenu");

  // With a descriptor 4 beside it, both go, even when each has the other's
  // number here.
  const int ecrit = ::open((d / "ecrit").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(ecrit, 0);
  int trois = ::fcntl(ecrit, F_DUPFD_CLOEXEC, 0), quatre = ::open((d / "lu").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(trois, 0);
  ASSERT_GE(quatre, 0);
  if (trois != 3 && quatre != 4 && ::dup3(trois, 3, O_CLOEXEC) == 3 && ::dup3(quatre, 4, O_CLOEXEC) == 4) {
    ::close(trois);
    ::close(quatre);
    trois = 3;
    quatre = 4;
  }
  o.descripteur_3 = quatre;
  o.descripteur_4 = trois;
  fin = sh("ls /proc/$$/fd; cat /dev/fd/3 > /dev/fd/4", o);
  ::close(trois);
  ::close(quatre);
  ::close(ecrit);
  EXPECT_EQ(fin.sortie, "0\n1\n2\n3\n4\n");
  EXPECT_EQ(noyau::essai::lire(d / "ecrit"), "contenu");
}

// A process that runs (a zombie waiting for its reaper does not).
bool tourne(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string etat((std::istreambuf_iterator<char>(f)), {});
  return !etat.empty() && etat.find(") Z") == std::string::npos;
}

// A stop asked from another thread ends the child at once, with what it
// started; one asked before the start ends it as it starts. The end says so.
TEST(Processus, AStopFromAnotherThreadEndsTheChildAndItsGroup) {
  DossierTemporaire d;
  auto arret = std::make_shared<Arret>();
  OptionsProcessus o;
  o.arret = arret;
  const std::string pret = (d / "pret").string();
  std::thread arreter([&] {
    for (int i = 0; i < 3000 && !std::filesystem::exists(pret); ++i) std::this_thread::sleep_for(10ms);
    arret->arreter();
  });
  const auto debut = std::chrono::steady_clock::now();
  auto fin = sh("sleep 600 & echo $! > '" + pret + ".tmp'; mv '" + pret + ".tmp' '" + pret + "'; wait", o);
  arreter.join();
  EXPECT_TRUE(fin.interrompu);
  EXPECT_EQ(fin.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 300s);
  const pid_t petit_enfant = std::stoi(noyau::essai::lire(pret));
  // Killed with its group: gone, or a zombie its new parent has yet to reap.
  for (int i = 0; i < 3000 && tourne(petit_enfant); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(tourne(petit_enfant));

  fin = sh("sleep 600", o);
  EXPECT_TRUE(fin.interrompu);
  EXPECT_EQ(fin.signal, SIGKILL);

  // Without a stop, nothing says so.
  EXPECT_FALSE(sh("exit 0").interrompu);
}

// A child bound to a file size writes no byte past it, into the very file
// it was given, and what it starts neither; the rest of its start is as
// any child's: its descriptors, its signals, the reason it cannot start.
TEST(Processus, AChildBoundToAFileSizeWritesNoMore) {
  DossierTemporaire d;
  struct Cas {
    const char* nom;
    int octets;
    std::uintmax_t taille;
    std::string sortie;  // the writer's status, its descriptors
  } cas[] = {
      {"under the bound", 60000, 60000, "0\n0\n1\n2\n3\n4\n"},
      // The writer ends on its SIGXFSZ (128 + 25), the shell goes on.
      {"past the bound", 1000000, 100000, "153\n0\n1\n2\n3\n4\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const int ecrit = ::open((d / "ecrit").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int lu = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ecrit, 0);
    ASSERT_GE(lu, 0);
    OptionsProcessus o;
    o.descripteur_3 = lu;
    o.descripteur_4 = ecrit;
    o.taille_max_fichier = 100000;
    // SIGXFSZ ignored here: the child still gets it with its default.
    struct sigaction ignore {
    }, avant{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &avant);
    const auto fin = sh("(head -c " + std::to_string(c.octets) + " /dev/zero >&4); echo $?; ls /proc/$$/fd", o);
    ::sigaction(SIGXFSZ, &avant, nullptr);
    ::close(ecrit);
    ::close(lu);
    EXPECT_EQ(fin.sortie, c.sortie) << fin.erreurs;
    EXPECT_EQ(fin.statut, 0);
    EXPECT_EQ(std::filesystem::file_size(d / "ecrit"), c.taille);
  }
  OptionsProcessus o;
  o.taille_max_fichier = 1;
  for (const std::string programme : {"/chemin/qui/n-existe/pas", "programme-quillora-introuvable"}) {
    auto r = executer(programme, {}, o);
    ASSERT_FALSE(r.ok()) << programme;
    EXPECT_EQ(r.message(), "No such file or directory") << programme;
  }
  // A bare name is still looked up on the search path.
  auto r = executer("sh", {"-c", "echo ok"}, o);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->sortie, "ok\n");
}

// A child told to die with us is gone the moment we are killed (kill -9):
// here "we" are a copy of this test's process that starts it and is killed
// while it runs.
TEST(Processus, AChildToldToDieWithUsEndsWhenWeAreKilled) {
  DossierTemporaire d;
  const std::string note = (d / "pid").string();
  const pid_t nous = ::fork();
  ASSERT_GE(nous, 0);
  if (nous == 0) {
    OptionsProcessus o;
    o.mourir_avec_nous = true;
    (void)executer("/bin/sh",
                   {"-c", "echo $$ > '" + note + ".tmp'; mv '" + note + ".tmp' '" + note + "'; exec sleep 600"}, o);
    ::_exit(0);
  }
  for (int i = 0; i < 3000 && !std::filesystem::exists(note); ++i) std::this_thread::sleep_for(10ms);
  const pid_t enfant = std::stoi(noyau::essai::lire(note));
  EXPECT_TRUE(tourne(enfant));
  ::kill(nous, SIGKILL);
  while (::waitpid(nous, nullptr, 0) < 0 && errno == EINTR) {
  }
  for (int i = 0; i < 3000 && tourne(enfant); ++i) std::this_thread::sleep_for(10ms);
  const bool orphelin = tourne(enfant);
  EXPECT_FALSE(orphelin);
  if (orphelin) ::kill(enfant, SIGKILL);
}

TEST(Enfant, PollsKillsAndReaps) {
  auto dormeur = Enfant::demarrer("/bin/sh", {"-c", "sleep 60"});
  ASSERT_TRUE(dormeur.ok()) << dormeur.message();
  EXPECT_TRUE(dormeur->en_cours());
  dormeur->tuer();
  EXPECT_FALSE(dormeur->en_cours());
  EXPECT_EQ(dormeur->statut(), std::nullopt);
  dormeur->tuer();  // nothing left to kill

  auto quatre = Enfant::demarrer("/bin/sh", {"-c", "exit 4"});
  ASSERT_TRUE(quatre.ok());
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (quatre->en_cours() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(quatre->en_cours());
  EXPECT_EQ(quatre->statut(), 4);
}

TEST(Enfant, DestructorKillsAndReapsARunningChild) {
  pid_t pid;
  {
    auto e = Enfant::demarrer("/bin/sh", {"-c", "sleep 60"});
    ASSERT_TRUE(e.ok());
    pid = e->pid();
    Enfant deplace = std::move(*e);  // the moved-from one owns nothing
    EXPECT_TRUE(deplace.en_cours());
  }
  // Reaped: not even a zombie is left under that pid.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Enfant, FeedsALongInputWithoutHoldingTheOwner) {
  DossierTemporaire d;
  std::string texte(1 << 20, 'a');
  texte += "fin";
  auto e = Enfant::demarrer("/bin/sh", {"-c", "cat > \"$0\"", (d / "lu").string()}, texte);
  ASSERT_TRUE(e.ok());
  auto limite = std::chrono::steady_clock::now() + 60s;
  while (e->en_cours() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(e->statut(), 0);
  EXPECT_EQ(noyau::essai::lire(d / "lu"), texte);
}

TEST(Enfant, KilledWhileItsInputIsStillBeingFed) {
  // A child that never reads: the feeding thread must not keep us waiting
  // once the child is gone.
  auto e = Enfant::demarrer("/bin/sh", {"-c", "sleep 60"}, std::string(4 << 20, 'z'));
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->en_cours());
}

}  // namespace
}  // namespace plateforme
