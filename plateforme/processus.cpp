#include "plateforme/processus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "noyau/fichiers.h"
#include "plateforme/horloge.h"
#include "noyau/fils.h"

extern char** environ;

namespace plateforme {
namespace {

// A file descriptor closed when its owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      fermer();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { fermer(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int ceder() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec: the child only gets what the file actions
// place on 0, 1 and 2.
bool tube(Fd& lecture, Fd& ecriture) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  lecture = Fd(fds[0]);
  ecriture = Fd(fds[1]);
  return true;
}

std::string raison(int code) { return std::strerror(code); }

// Wraps the spawn attributes and file actions so that every path frees them.
struct Lancement {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  Lancement() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributs);
  }
  ~Lancement() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
  }
  Lancement(const Lancement&) = delete;
  Lancement& operator=(const Lancement&) = delete;
};

void noter_vivant(pid_t pid);

// What a child is held to from its own side, before it runs the program:
// what `posix_spawn` cannot set.
struct Bornes {
  bool mourir_avec_nous = false;
  std::optional<std::uint64_t> taille_max_fichier;
  bool aucune() const { return !mourir_avec_nous && !taille_max_fichier; }
};

// The signals a child gets with their default handling, whatever ours is;
// SIGXFSZ among them so that a child past its file-size bound ends.
constexpr int SIGNAUX_PAR_DEFAUT[] = {SIGPIPE, SIGINT,  SIGTERM, SIGQUIT, SIGHUP,
                                      SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

// The start of a child that has bounds of its own: a fork whose child makes
// only async-signal-safe calls until the exec (another thread may hold any
// lock of ours at the fork). It does what `lancer` has `posix_spawn` do, the
// bounds first; an exec that fails sends its errno on a close-on-exec pipe,
// whose end of file tells the exec went through.
std::pair<pid_t, int> lancer_borne(const char* programme, char* const* argv, const int (&fds)[5], int premier_ferme,
                                   const Bornes& bornes) {
  Fd rapport_nous, rapport_enfant;
  if (!tube(rapport_nous, rapport_enfant)) return {-1, errno};
  // Above the descriptors the child's are copied onto, which would
  // overwrite it.
  if (rapport_enfant.get() < 5) {
    rapport_enfant = Fd(::fcntl(rapport_enfant.get(), F_DUPFD_CLOEXEC, 5));
    if (!rapport_enfant) return {-1, errno};
  }
  const bool nu = std::strchr(programme, '/') == nullptr;
  const pid_t parent = ::getpid();
  rlimit taille{};
  if (bornes.taille_max_fichier)
    taille.rlim_cur = taille.rlim_max = static_cast<rlim_t>(
        std::min<std::uint64_t>(*bornes.taille_max_fichier, static_cast<std::uint64_t>(RLIM_INFINITY - 1)));
  rlimit fichiers{};
  if (::getrlimit(RLIMIT_NOFILE, &fichiers) != 0 || fichiers.rlim_cur == RLIM_INFINITY) fichiers.rlim_cur = 65536;
  const int rapport = rapport_enfant.get();
  // Every signal blocked across the fork: no handler of ours runs in the
  // child before its handling is set back to the default.
  sigset_t tous, ancien, vide;
  sigfillset(&tous);
  sigemptyset(&vide);
  pthread_sigmask(SIG_SETMASK, &tous, &ancien);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto echouer = [rapport](int code) {
      while (::write(rapport, &code, sizeof code) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    if (::setpgid(0, 0) != 0) echouer(errno);
    if (bornes.mourir_avec_nous) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) echouer(errno);
      // A parent gone before the line above has left us to another: no one
      // would ever kill us then.
      if (::getppid() != parent) echouer(ESRCH);
    }
    if (bornes.taille_max_fichier && ::setrlimit(RLIMIT_FSIZE, &taille) != 0) echouer(errno);
    for (int cible = 0; cible < premier_ferme; ++cible) {
      // A descriptor already in its place only loses its close-on-exec.
      const int r = fds[cible] == cible ? ::fcntl(cible, F_SETFD, 0) : ::dup2(fds[cible], cible);
      if (r < 0) echouer(errno);
    }
    if (::close_range(static_cast<unsigned>(premier_ferme), ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = premier_ferme; fd < static_cast<int>(fichiers.rlim_cur); ++fd)
        if (fd != rapport) ::close(fd);
    struct sigaction defaut {};
    defaut.sa_handler = SIG_DFL;
    for (int s : SIGNAUX_PAR_DEFAUT) ::sigaction(s, &defaut, nullptr);
    ::sigprocmask(SIG_SETMASK, &vide, nullptr);
    if (nu) ::execvp(programme, argv);
    else ::execv(programme, argv);
    echouer(errno);
  }
  const int erreur_fork = errno;
  pthread_sigmask(SIG_SETMASK, &ancien, nullptr);
  if (pid < 0) return {-1, erreur_fork};
  rapport_enfant.fermer();
  int code = 0;
  ssize_t lu;
  while ((lu = ::read(rapport_nous.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (lu == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, code};
  }
  noter_vivant(pid);
  return {pid, 0};
}

// Starts the child with `entree`, `sortie` and `erreurs` as its descriptors
// 0, 1 and 2 and no other descriptor of ours. It gets a process group of its
// own, so that a kill also reaches what a script started, and default
// signal handling with nothing blocked. Answers the pid or the errno.
std::pair<pid_t, int> lancer(const std::string& programme, const std::vector<std::string>& arguments, int entree,
                             int sortie, int erreurs, int troisieme = -1, int quatrieme = -1,
                             const Bornes& bornes = {}) {
  int fds[5] = {entree, sortie, erreurs, troisieme, quatrieme};
  int premier_ferme = 3;
  if (troisieme >= 0) premier_ferme = quatrieme >= 0 ? 5 : 4;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(programme.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (programme.empty()) return {-1, ENOENT};
  if (!bornes.aucune()) return lancer_borne(programme.c_str(), argv.data(), fds, premier_ferme, bornes);

  Lancement l;
  for (int cible = 0; cible < premier_ferme; ++cible) posix_spawn_file_actions_adddup2(&l.actions, fds[cible], cible);
  // Whatever another thread or library opened without close-on-exec stays
  // out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&l.actions, premier_ferme);

  sigset_t vide, defauts;
  sigemptyset(&vide);
  sigemptyset(&defauts);
  for (int s : SIGNAUX_PAR_DEFAUT) sigaddset(&defauts, s);
  posix_spawnattr_setsigmask(&l.attributs, &vide);
  posix_spawnattr_setsigdefault(&l.attributs, &defauts);
  posix_spawnattr_setpgroup(&l.attributs, 0);
  posix_spawnattr_setflags(&l.attributs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // Only a bare name is looked up on the search path; a path is taken as is.
  bool nu = programme.find('/') == std::string::npos;
  int code = nu ? posix_spawnp(&pid, programme.c_str(), &l.actions, &l.attributs, argv.data(), environ)
                : posix_spawn(&pid, programme.c_str(), &l.actions, &l.attributs, argv.data(), environ);
  if (code == 0) noter_vivant(pid);
  return {code == 0 ? pid : -1, code};
}

Fd null_device(int mode) { return Fd(::open("/dev/null", mode | O_CLOEXEC)); }

void tuer_groupe(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// The children started here and not reaped yet, so the exit can end them.
// A pid leaves the set before it is reaped (a zombie's pid is never given to
// another process), so a kill from the set never reaches a stranger.
struct Vivants {
  std::mutex verrou;
  std::set<pid_t> pids;
};

Vivants& vivants() {
  static Vivants* v = new Vivants;  // never destroyed: threads may outlive main()
  return *v;
}

void noter_vivant(pid_t pid) {
  std::lock_guard l(vivants().verrou);
  vivants().pids.insert(pid);
}

// Reaps the child that has ended, after taking it out of the set; with
// `bloquer` false, nothing when it still runs. True once reaped.
bool recolter(pid_t pid, bool bloquer, std::optional<int>& statut, std::optional<int>& signal) {
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (bloquer ? 0 : WNOHANG));
    if (r == 0) break;
    if (errno != EINTR) {
      std::lock_guard l(vivants().verrou);
      vivants().pids.erase(pid);
      return true;  // not our child any more (or never was): nothing to reap
    }
  }
  if (info.si_pid == 0) return false;  // still running
  {
    std::lock_guard l(vivants().verrou);
    vivants().pids.erase(pid);
  }
  int etat = 0;
  while (::waitpid(pid, &etat, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(etat)) statut = WEXITSTATUS(etat);
  else if (WIFSIGNALED(etat)) signal = WTERMSIG(etat);
  return true;
}

// Whether the child has ended, without reaping it.
bool a_fini(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;  // not our child any more: nothing to wait for
  }
}

// Waits for the child and notes how it ended.
void attendre(pid_t pid, std::optional<int>& statut, std::optional<int>& signal) {
  (void)recolter(pid, true, statut, signal);
}

// Writing to a child that already closed its input must fail with EPIPE
// instead of ending our process: SIGPIPE is blocked on this thread while we
// write, and a SIGPIPE we caused is taken back before unblocking.
class SansSigpipe {
 public:
  SansSigpipe() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    sigset_t attente;
    sigpending(&attente);
    deja_en_attente_ = sigismember(&attente, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &s, &ancien_);
  }
  ~SansSigpipe() {
    if (!deja_en_attente_) {
      sigset_t s;
      sigemptyset(&s);
      sigaddset(&s, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&s, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &ancien_, nullptr);
  }
  SansSigpipe(const SansSigpipe&) = delete;
  SansSigpipe& operator=(const SansSigpipe&) = delete;

 private:
  sigset_t ancien_;
  bool deja_en_attente_ = false;
};

}  // namespace

// The child of one `executer` as its stopper knows it.
class SuiviArret {
 public:
  explicit SuiviArret(Arret* arret) : arret_(arret) {}
  ~SuiviArret() { (void)oublier(); }
  SuiviArret(const SuiviArret&) = delete;
  SuiviArret& operator=(const SuiviArret&) = delete;
  void suivre(pid_t pid) {
    if (!arret_) return;
    std::lock_guard l(arret_->verrou_);
    arret_->pid_ = pid;
    if (arret_->arrete_) tuer_groupe(pid);
  }
  // Whether a stop was asked for.
  bool oublier() {
    if (!arret_) return false;
    std::lock_guard l(arret_->verrou_);
    arret_->pid_ = -1;
    return arret_->arrete_;
  }

 private:
  Arret* arret_;
};

void Arret::arreter() {
  std::lock_guard l(verrou_);
  arrete_ = true;
  if (pid_ > 0) tuer_groupe(pid_);
}

bool Arret::arrete() const {
  std::lock_guard l(verrou_);
  return arrete_;
}

noyau::Resultat<FinProcessus> executer(const std::string& programme, const std::vector<std::string>& arguments,
                                       const OptionsProcessus& options) {
  Fd entree_enfant, entree_nous, sortie_nous, sortie_enfant, erreurs_nous, erreurs_enfant;
  if (options.entree) {
    if (!tube(entree_enfant, entree_nous)) return noyau::Erreur{raison(errno)};
  } else {
    entree_enfant = null_device(O_RDONLY);
    if (!entree_enfant) return noyau::Erreur{raison(errno)};
  }
  if (!tube(sortie_nous, sortie_enfant) || !tube(erreurs_nous, erreurs_enfant)) return noyau::Erreur{raison(errno)};

  // A descriptor already on 3 or 4 would keep its close-on-exec through the
  // copy onto itself, or be overwritten by the other's copy before its own:
  // each goes through a number above them first.
  Fd troisieme, quatrieme;
  if (options.descripteur_3 >= 0) {
    troisieme = Fd(::fcntl(options.descripteur_3, F_DUPFD_CLOEXEC, 5));
    if (!troisieme) return noyau::Erreur{raison(errno)};
    if (options.descripteur_4 >= 0) {
      quatrieme = Fd(::fcntl(options.descripteur_4, F_DUPFD_CLOEXEC, 5));
      if (!quatrieme) return noyau::Erreur{raison(errno)};
    }
  }
  // Known to the stopper from its start: a stop asked meanwhile kills it at
  // once.
  SuiviArret suivi(options.arret.get());
  auto [pid, code] = lancer(programme, arguments, entree_enfant.get(), sortie_enfant.get(), erreurs_enfant.get(),
                            troisieme.get(), quatrieme.get(), {options.mourir_avec_nous, options.taille_max_fichier});
  troisieme.fermer();
  quatrieme.fermer();
  if (pid < 0) return noyau::Erreur{raison(code)};
  suivi.suivre(pid);
  entree_enfant.fermer();
  sortie_enfant.fermer();
  erreurs_enfant.fermer();

  FinProcessus fin;
  SansSigpipe garde;
  std::string_view a_ecrire;
  if (options.entree) {
    a_ecrire = *options.entree;
    ::fcntl(entree_nous.get(), F_SETFL, O_NONBLOCK);
    if (a_ecrire.empty()) entree_nous.fermer();
  }
  Horloge& horloge = options.horloge ? *options.horloge : horloge_systeme();
  std::optional<Horloge::Instant> echeance;
  if (options.limite) echeance = horloge.maintenant() + *options.limite;
  auto dernier_signe = horloge.maintenant();
  // Tells when the child has ended once its outputs are closed; without it
  // (an old kernel), the end is looked for every 10 ms of the clock.
  Fd fin_enfant(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const bool bornee = echeance || options.silence_max;

  char bloc[65536];
  for (;;) {
    const bool tubes = sortie_nous || erreurs_nous;
    // Nothing left to read and no limit: the plain wait below.
    if (!tubes && !bornee) break;
    if (!tubes && a_fini(pid)) break;
    // A child that closed its outputs gets the end of its input too, as it
    // would once waited for.
    if (!tubes) entree_nous.fermer();
    pollfd pfd[3];
    int n = 0;
    int i_sortie = -1, i_erreurs = -1, i_entree = -1;
    if (sortie_nous) {
      pfd[n] = {sortie_nous.get(), POLLIN, 0};
      i_sortie = n++;
    }
    if (erreurs_nous) {
      pfd[n] = {erreurs_nous.get(), POLLIN, 0};
      i_erreurs = n++;
    }
    if (entree_nous) {
      pfd[n] = {entree_nous.get(), POLLOUT, 0};
      i_entree = n++;
    }
    if (!tubes && fin_enfant) pfd[n++] = {fin_enfant.get(), POLLIN, 0};
    // The wait lasts until the nearest deadline on the clock.
    std::optional<Horloge::Instant> prochaine;
    const auto maintenant = horloge.maintenant();
    auto borner = [&](Horloge::Instant jusqua) {
      prochaine = prochaine ? std::min(*prochaine, jusqua) : jusqua;
      return maintenant < jusqua;
    };
    if (echeance && !borner(*echeance)) {
      fin.limite_depassee = true;
      break;
    }
    if (options.silence_max && !borner(dernier_signe + *options.silence_max)) {
      fin.silence_depasse = true;
      break;
    }
    if (!tubes && !fin_enfant) borner(maintenant + std::chrono::milliseconds(10));
    int r = horloge.attendre_descripteurs(std::span<pollfd>(pfd, static_cast<std::size_t>(n)), prochaine);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto lire = [&](int index, Fd& fd, std::string& dans, bool juge) {
      if (index < 0 || !(pfd[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t lu = ::read(fd.get(), bloc, sizeof bloc);
      if (lu > 0) {
        dans.append(bloc, static_cast<std::size_t>(lu));
        if (!options.suivre_sortie) {
          dernier_signe = horloge.maintenant();
        } else if (juge) {
          const Suite suite = options.suivre_sortie(std::string_view(bloc, static_cast<std::size_t>(lu)));
          if (suite == Suite::progres) dernier_signe = horloge.maintenant();
          if (suite == Suite::arreter) fin.arrete = true;
        }
      } else if (lu == 0 || (errno != EINTR && errno != EAGAIN)) fd.fermer();
    };
    lire(i_sortie, sortie_nous, fin.sortie, true);
    lire(i_erreurs, erreurs_nous, fin.erreurs, false);
    if (fin.arrete) break;
    if (i_entree >= 0 && pfd[i_entree].revents) {
      ssize_t ecrit = ::write(entree_nous.get(), a_ecrire.data(), a_ecrire.size());
      if (ecrit > 0) a_ecrire.remove_prefix(static_cast<std::size_t>(ecrit));
      else if (ecrit < 0 && errno != EINTR && errno != EAGAIN) a_ecrire = {};
      if (a_ecrire.empty()) entree_nous.fermer();
    }
  }
  if (fin.limite_depassee || fin.silence_depasse || fin.arrete) tuer_groupe(pid);
  entree_nous.fermer();
  // Before the reaping: once reaped, its pid may be another's.
  fin.interrompu = suivi.oublier();
  attendre(pid, fin.statut, fin.signal);
  return fin;
}

// --- Enfant ------------------------------------------------------------------------

noyau::Resultat<Enfant> Enfant::demarrer(const std::string& programme, const std::vector<std::string>& arguments,
                                         const std::optional<std::string>& entree) {
  Fd entree_enfant, entree_nous;
  if (entree) {
    if (!tube(entree_enfant, entree_nous)) return noyau::Erreur{raison(errno)};
  } else {
    entree_enfant = null_device(O_RDONLY);
  }
  Fd nul = null_device(O_WRONLY);
  if (!entree_enfant || !nul) return noyau::Erreur{raison(errno)};
  auto [pid, code] = lancer(programme, arguments, entree_enfant.get(), nul.get(), nul.get());
  if (pid < 0) return noyau::Erreur{raison(code)};
  Enfant enfant(pid);
  if (entree) {
    // The text may exceed what a pipe holds: a thread of its own feeds it so
    // that the owner goes on at once. SIGPIPE stays blocked on that thread,
    // and a pending one dies with it.
    auto ecriture = std::make_shared<Ecriture>();
    enfant.ecriture_ = ecriture;
    enfant.ecrivain_ = noyau::fil_joignable("entrée d'un enfant",
                                            [fd = entree_nous.ceder(), texte = *entree, ecriture]() {
                                              sigset_t s;
                                              sigemptyset(&s);
                                              sigaddset(&s, SIGPIPE);
                                              pthread_sigmask(SIG_BLOCK, &s, nullptr);
                                              const int erreur = noyau::ecrire_tout(fd, texte);
                                              ::close(fd);
                                              std::lock_guard v(ecriture->verrou);
                                              ecriture->termine = true;
                                              ecriture->erreur = erreur;
                                              ecriture->fini.notify_all();
                                            });
  }
  return enfant;
}

Enfant::Enfant(Enfant&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      statut_(o.statut_),
      ecrivain_(std::move(o.ecrivain_)),
      ecriture_(std::move(o.ecriture_)) {}

Enfant& Enfant::operator=(Enfant&& o) noexcept {
  if (this != &o) {
    liberer();
    pid_ = std::exchange(o.pid_, -1);
    statut_ = o.statut_;
    ecrivain_ = std::move(o.ecrivain_);
    ecriture_ = std::move(o.ecriture_);
  }
  return *this;
}

Enfant::~Enfant() { liberer(); }

void Enfant::liberer() {
  tuer();
  if (ecrivain_.joinable()) ecrivain_.join();
}

std::optional<std::string> Enfant::attendre_ecriture(std::chrono::milliseconds limite) {
  if (!ecriture_) return std::nullopt;
  {
    std::unique_lock v(ecriture_->verrou);
    if (!ecriture_->fini.wait_for(v, limite, [&] { return ecriture_->termine; })) {
      v.unlock();
      tuer();
    }
  }
  if (ecrivain_.joinable()) ecrivain_.join();
  if (ecriture_->erreur == 0) return std::nullopt;
  return raison(ecriture_->erreur);
}

bool Enfant::en_cours() {
  if (pid_ < 0) return false;
  std::optional<int> statut, signal;
  if (!recolter(pid_, false, statut, signal)) return true;
  statut_ = statut;
  pid_ = -1;
  return false;
}

void Enfant::tuer() {
  if (pid_ < 0) return;
  tuer_groupe(pid_);
  std::optional<int> statut, signal;
  attendre(pid_, statut, signal);
  statut_ = statut;
  pid_ = -1;
}

void tuer_enfants_en_cours() {
  std::lock_guard l(vivants().verrou);
  for (pid_t pid : vivants().pids) tuer_groupe(pid);
}

}  // namespace plateforme
