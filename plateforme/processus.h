// Child processes, started by path with an argument vector (never through a
// shell, so no argument is ever read as a command), standard input given or
// empty, both outputs read together to the end (a child that fills one pipe
// while we wait on the other never deadlocks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "noyau/resultat.h"
#include "noyau/fils.h"

namespace plateforme {

class Horloge;

// What a piece of a child's standard output tells (see `suivre_sortie`).
enum class Suite {
  rien,     // no sign of life
  progres,  // the child moves on
  arreter,  // end the child now
};

// Ends from another thread a child `executer` waits on (a quit that does
// not wait for a conversion): `arreter` kills the child that runs, with its
// process group, and any started with it afterwards at once. Shared between
// the waiting thread's options and whoever may stop it.
class Arret {
 public:
  void arreter();
  bool arrete() const;

 private:
  friend class SuiviArret;
  mutable std::mutex verrou_;
  pid_t pid_ = -1;  // the child running, until it is reaped
  bool arrete_ = false;
};

struct FinProcessus {
  // The exit status when the child exited; none when a signal ended it
  // (killed at its time limit included).
  std::optional<int> statut;
  std::optional<int> signal;
  bool limite_depassee = false;  // killed because the time limit passed
  bool silence_depasse = false;  // killed because it wrote nothing for too long
  bool arrete = false;           // killed because `suivre_sortie` asked
  bool interrompu = false;       // killed through `OptionsProcessus::arret`
  std::string sortie;            // standard output, whole
  std::string erreurs;           // standard error, whole
};

struct OptionsProcessus {
  // Written to the child's standard input, which is then closed; without it
  // the child reads /dev/null.
  std::optional<std::string> entree;
  // Past this the child is killed (SIGKILL, with its process group) and the
  // end reports it. It holds after the child closed its outputs too: a child
  // that closes them and goes on running is not waited for past it.
  std::optional<std::chrono::milliseconds> limite;
  // The same when this long passes without a sign of life: a child that
  // reports its progress may run as long as it progresses. A child that
  // closed its outputs gives no more signs.
  std::optional<std::chrono::milliseconds> silence_max;
  // Judges each piece read from standard output (pieces are cut anywhere,
  // not at line ends). Without it, any piece on either output is a sign of
  // life; with it, only a piece it calls `progres` is, and `arreter` kills
  // the child at once.
  std::function<Suite(std::string_view morceau)> suivre_sortie;
  // The clock both limits are measured on; the system's when none.
  Horloge* horloge = nullptr;
  // A descriptor of ours the child gets as its descriptor 3 (a file it reads
  // as /dev/fd/3, the very file we opened); none when negative.
  int descripteur_3 = -1;
  // The same as its descriptor 4 (a file it writes as /dev/fd/4); only with
  // a descriptor 3.
  int descripteur_4 = -1;
  // Lets another thread end the child.
  std::shared_ptr<Arret> arret;
  // The child is killed (SIGKILL) when we end, however we end (a kill -9, a
  // crash, the out-of-memory killer), so that nothing it does outlives us;
  // a child whose parent is already gone when this is set ends at once. The
  // kernel ties it to the thread that starts the child, the one `executer`
  // waits on. What the child starts in turn is not covered.
  bool mourir_avec_nous = false;
  // The most bytes the child, and what it starts, may make any one file
  // (RLIMIT_FSIZE, soft and hard, so it cannot raise it): a write past it
  // fails, and the SIGXFSZ it gets ends it. Set in the child itself, so the
  // bound holds whoever waits for it, or if no one does.
  std::optional<std::uint64_t> taille_max_fichier;
};

// Starts `programme` (an absolute or relative path; a bare name is looked up
// on the search path) with `arguments` (argv[1...]; argv[0] is `programme`),
// waits for it and returns how it ended. The failure text is the system's
// reason the program could not be started (for example "No such file or
// directory").
noyau::Resultat<FinProcessus> executer(const std::string& programme, const std::vector<std::string>& arguments,
                                       const OptionsProcessus& options = {});

// Kills (SIGKILL, with their process groups) every child `executer` waits
// on and every `Enfant` still running, in any thread; their owners reap them
// and see them ended by a signal. For the program's exit: no child outlives
// it.
void tuer_enfants_en_cours();

// A child that runs while its owner goes on (reading aloud): standard input
// from a text (fed by a thread of its own, so a long text never blocks the
// owner) or /dev/null, outputs discarded. The owner polls it and may kill it;
// the destructor kills and reaps a child still running.
//
// Every child gets a process group of its own: a kill (time limit, `tuer`)
// reaches what a script started too, so no grandchild keeps our pipes open.
class Enfant {
 public:
  static noyau::Resultat<Enfant> demarrer(const std::string& programme, const std::vector<std::string>& arguments,
                                          const std::optional<std::string>& entree = std::nullopt);
  Enfant(Enfant&&) noexcept;
  Enfant& operator=(Enfant&&) noexcept;
  Enfant(const Enfant&) = delete;
  Enfant& operator=(const Enfant&) = delete;
  ~Enfant();

  // Waits until the input text has been written whole and closed, or the
  // writing failed (the child closed its input or is gone: a broken pipe).
  // Past `limite` the child is killed, which ends the writing. Gives the
  // system's reason for a failed writing; none when all was written (or
  // there was no text).
  std::optional<std::string> attendre_ecriture(std::chrono::milliseconds limite);
  // Whether it is still running; reaps it when it has ended.
  bool en_cours();
  // The exit status once ended by itself; none while running or after a signal.
  std::optional<int> statut() const { return statut_; }
  // SIGKILL, then reap. Nothing when it has already ended.
  void tuer();
  pid_t pid() const { return pid_; }

 private:
  explicit Enfant(pid_t pid) : pid_(pid) {}
  void liberer();
  // What the writer thread reports: done, and the error number of a failed
  // writing (0 when all was written).
  struct Ecriture {
    std::mutex verrou;
    std::condition_variable fini;
    bool termine = false;
    int erreur = 0;
  };
  pid_t pid_ = -1;
  std::optional<int> statut_;
  noyau::Fil ecrivain_;
  std::shared_ptr<Ecriture> ecriture_;
};

}  // namespace plateforme
