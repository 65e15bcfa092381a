#include "noyau/fichiers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "noyau/texte.h"

namespace noyau {

namespace fs = std::filesystem;

namespace {

Erreur erreur_systeme(std::string_view etape, const fs::path& chemin, int code) {
  return Erreur{std::string(etape) + " « " + chemin.string() + " » : " + std::strerror(code)};
}

// Closes the descriptor it holds unless told otherwise.
class Descripteur {
 public:
  explicit Descripteur(int fd) : fd_(fd) {}
  ~Descripteur() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descripteur(Descripteur&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over, no longer closed here.
  int ceder() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result.
  int fermer() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Takes the file's exclusive advisory lock (flock), waiting for it unless
// `sans_attendre`; 0 or -1 with errno set.
int verrouiller(int fd, bool sans_attendre) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (sans_attendre ? LOCK_NB : 0)) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int ecrire_tout(int fd, std::string_view contenu) {
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    ecrits += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string EchecEcriture::raison() const { return std::strerror(code); }

std::string EchecEcriture::message(const fs::path& chemin) const { return erreur_systeme(etape, chemin, code).message; }

namespace {

// A temporary file beside `chemin` (same file system, so a rename to it is
// atomic), created like any new file so that the umask gives it the default
// permissions, and locked; its path in `temporaire`.
std::variant<Descripteur, EchecEcriture> creer_temporaire(const fs::path& chemin, std::optional<mode_t> mode,
                                                          fs::path& temporaire) {
  const fs::path dossier = chemin.parent_path();
  for (int essai = 0; essai < 100; ++essai) {
    std::uint64_t alea = 0;
    if (::getrandom(&alea, sizeof alea, 0) != static_cast<ssize_t>(sizeof alea))
      alea = static_cast<std::uint64_t>(::getpid()) * 1000003u + static_cast<std::uint64_t>(essai);
    char suffixe[24];
    std::snprintf(suffixe, sizeof suffixe, ".%012llx", static_cast<unsigned long long>(alea & 0xffffffffffffull));
    temporaire = dossier / ("." + chemin.filename().string() + suffixe);
    const int f = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (f < 0) {
      if (errno != EEXIST) return EchecEcriture{"création d'un fichier temporaire pour", errno};
      continue;
    }
    Descripteur ouvert(f);
    // The lock keeps another run's clean-up away until the rename. That
    // clean-up removes only what it has locked, so a file still linked once
    // the lock is ours stays ours; one it removed in the instant between
    // the creation and the lock is given up for a new name. Where the file
    // system has no such locks, neither side takes one and the clean-up
    // removes nothing.
    struct stat etat {};
    if (verrouiller(f, false) == 0 && ::fstat(f, &etat) == 0 && etat.st_nlink == 0) continue;
    return Descripteur(ouvert.ceder());
  }
  return EchecEcriture{"création d'un fichier temporaire pour", EEXIST};
}

// Makes the rename into `dossier` durable; a failure here loses nothing
// already written, so it is not reported.
void synchroniser_dossier(const fs::path& dossier) {
  Descripteur d(::open(dossier.empty() ? "." : dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

// Gives `temporaire` the name `chemin` unless a file has it already: EEXIST
// then. 0 or the error number.
int nommer_sans_remplacer(const fs::path& temporaire, const fs::path& chemin) {
  if (::renameat2(AT_FDCWD, temporaire.c_str(), AT_FDCWD, chemin.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a new link fails the same way on a
  // name already taken.
  if (::link(temporaire.c_str(), chemin.c_str()) != 0) return errno;
  ::unlink(temporaire.c_str());
  return 0;
}

}  // namespace

std::optional<EchecEcriture> ecrire_fichier_entier(const fs::path& chemin, std::string_view contenu,
                                                   std::optional<mode_t> mode) {
  fs::path temporaire;
  auto cree = creer_temporaire(chemin, mode, temporaire);
  if (auto* echec = std::get_if<EchecEcriture>(&cree)) return *echec;
  Descripteur& fd = std::get<Descripteur>(cree);
  auto abandonner = [&](std::string_view etape, int code) -> std::optional<EchecEcriture> {
    ::unlink(temporaire.c_str());
    return EchecEcriture{etape, code};
  };

  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandonner("droits de", errno);
  if (int code = ecrire_tout(fd.get(), contenu); code != 0) return abandonner("écriture de", code);
  if (::fsync(fd.get()) != 0) return abandonner("écriture de", errno);
  // Renamed while still open and locked; the flush above has already told
  // whether the bytes reached the disk, so the close that follows has
  // nothing left to report.
  if (::rename(temporaire.c_str(), chemin.c_str()) != 0) return abandonner("remplacement de", errno);
  (void)fd.fermer();
  synchroniser_dossier(chemin.parent_path());
  return std::nullopt;
}

std::optional<EchecEcriture> copier_fichier_nouveau(int source, const fs::path& chemin) {
  fs::path temporaire;
  auto cree = creer_temporaire(chemin, std::nullopt, temporaire);
  if (auto* echec = std::get_if<EchecEcriture>(&cree)) return *echec;
  Descripteur& fd = std::get<Descripteur>(cree);
  auto abandonner = [&](std::string_view etape, int code) -> std::optional<EchecEcriture> {
    ::unlink(temporaire.c_str());
    return EchecEcriture{etape, code};
  };
  char bloc[65536];
  for (off_t position = 0;;) {
    const ssize_t lu = ::pread(source, bloc, sizeof bloc, position);
    if (lu < 0 && errno == EINTR) continue;
    if (lu < 0) return abandonner("écriture de", errno);
    if (lu == 0) break;
    position += lu;
    if (int code = ecrire_tout(fd.get(), std::string_view(bloc, static_cast<std::size_t>(lu))); code != 0)
      return abandonner("écriture de", code);
  }
  if (::fsync(fd.get()) != 0) return abandonner("écriture de", errno);
  if (int code = nommer_sans_remplacer(temporaire, chemin); code != 0) return abandonner("remplacement de", code);
  (void)fd.fermer();
  synchroniser_dossier(chemin.parent_path());
  return std::nullopt;
}

Resultat<void> ecrire_fichier_prive(const fs::path& chemin, std::string_view contenu) {
  const fs::path dossier = chemin.parent_path();
  if (!dossier.empty()) {
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) return erreur_systeme("création du dossier", dossier, ec.value());
  }
  if (auto echec = ecrire_fichier_entier(chemin, contenu, 0600)) return Erreur{echec->message(chemin)};
  return {};
}

namespace {

// The whole file's bytes; none when it does not exist. Only a regular file:
// a FIFO or a device in a file's place must not hold the reader for good,
// so the opening never waits.
Resultat<std::optional<std::string>> lire_octets(const fs::path& chemin) {
  Descripteur fd(::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return erreur_systeme("lecture de", chemin, errno);
  }
  struct stat etat {};
  if (::fstat(fd.get(), &etat) != 0) return erreur_systeme("lecture de", chemin, errno);
  if (!S_ISREG(etat.st_mode))
    return Erreur{"lecture de « " + chemin.string() + " » : " + std::string(pas_un_fichier_ordinaire)};
  std::string contenu;
  char tampon[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      return erreur_systeme("lecture de", chemin, errno);
    }
    if (n == 0) break;
    contenu.append(tampon, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(contenu)};
}

Erreur pas_du_texte(const fs::path& chemin) {
  return Erreur{"« " + chemin.string() + " » n'est pas un texte UTF-8 valide"};
}

// Whether `s` is well-formed UTF-8 but for its last character, cut short:
// the start of a multi-byte sequence that bytes of continuation would make
// whole.
bool caractere_coupe_a_la_fin(std::string_view s) {
  std::size_t debut = s.size();
  while (debut > 0 && s.size() - debut < 3 && (static_cast<unsigned char>(s[debut - 1]) & 0xC0) == 0x80) --debut;
  if (debut == 0) return false;
  --debut;
  const auto tete = static_cast<unsigned char>(s[debut]);
  const std::size_t longueur = tete >= 0xF0 ? 4 : tete >= 0xE0 ? 3 : tete >= 0xC0 ? 2 : 1;
  const std::size_t present = s.size() - debut;
  if (present >= longueur || !texte::utf8_valide(s.substr(0, debut))) return false;
  // Either end of the continuation range makes whole every sequence that
  // can be: E0 and F0 need a high second byte, ED and F4 a low one.
  for (const char suite : {'\x80', '\xBF'}) {
    std::string entier(s.substr(debut));
    entier.append(longueur - present, suite);
    if (texte::utf8_valide(entier)) return true;
  }
  return false;
}

}  // namespace

Resultat<std::optional<std::string>> lire_texte_utf8(const fs::path& chemin) {
  auto lu = lire_octets(chemin);
  if (!lu || !*lu) return lu;
  if (!texte::utf8_valide(**lu)) return pas_du_texte(chemin);
  return lu;
}

Resultat<std::optional<std::string>> lire_ajouts(const fs::path& chemin, std::string_view fin) {
  auto lu = lire_octets(chemin);
  if (!lu || !*lu || fin.empty()) return lu;
  const std::string_view tout = **lu;
  std::string gardes;
  gardes.reserve(tout.size());
  for (std::size_t debut = 0;;) {
    const std::size_t bout = tout.find(fin, debut);
    if (bout == std::string_view::npos) break;  // a last record without its end
    const std::string_view corps = tout.substr(debut, bout - debut);
    if (texte::utf8_valide(corps)) gardes.append(tout.substr(debut, bout + fin.size() - debut));
    else if (!caractere_coupe_a_la_fin(corps)) return pas_du_texte(chemin);
    debut = bout + fin.size();
  }
  return std::optional<std::string>{std::move(gardes)};
}

int ajouter_a_la_suite(int fd, std::string_view octets, std::string_view fin) {
  struct stat etat {};
  if (::fstat(fd, &etat) != 0) return errno;
  std::string tout;
  if (etat.st_size > 0 && !fin.empty()) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(fin.size()), etat.st_size));
    std::string queue(n, '\0');
    ssize_t lu;
    do lu = ::pread(fd, queue.data(), n, etat.st_size - static_cast<off_t>(n));
    while (lu < 0 && errno == EINTR);
    if (lu < 0) return errno;
    queue.resize(static_cast<std::size_t>(lu));
    // The longest start of `fin` the file already ends with.
    std::size_t k = fin.size();
    while (k > 0 && !std::string_view(queue).ends_with(fin.substr(0, k))) --k;
    tout = fin.substr(k);
  }
  // One write: the end of the cut record and the new one never part.
  tout += octets;
  return ecrire_tout(fd, tout);
}

Resultat<int> ouvrir_fichier_ordinaire(const fs::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Erreur{std::strerror(errno)};
  Descripteur garde(fd);
  struct stat etat {};
  if (::fstat(fd, &etat) != 0) return Erreur{std::strerror(errno)};
  if (!S_ISREG(etat.st_mode)) return Erreur{std::string(pas_un_fichier_ordinaire)};
  const int drapeaux = ::fcntl(fd, F_GETFL);
  if (drapeaux < 0 || ::fcntl(fd, F_SETFL, drapeaux & ~O_NONBLOCK) != 0) return Erreur{std::strerror(errno)};
  return garde.ceder();
}

std::optional<std::string_view> cible_temporaire(std::string_view nom) {
  auto chiffres = [](std::string_view t, bool hexa) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [hexa](char c) {
      return (c >= '0' && c <= '9') || (hexa && c >= 'a' && c <= 'f');
    });
  };
  if (nom.size() > 15 && nom[0] == '.' && nom[nom.size() - 13] == '.' && chiffres(nom.substr(nom.size() - 12), true))
    return nom.substr(1, nom.size() - 14);
  const auto marque = nom.rfind(marque_partiel);
  if (marque != std::string_view::npos && marque > 0 && chiffres(nom.substr(marque + marque_partiel.size()), false))
    return nom.substr(0, marque);
  return std::nullopt;
}

bool est_reste_temporaire(std::string_view nom) { return cible_temporaire(nom).has_value(); }

FichierEnCours::FichierEnCours(const fs::path& chemin, bool sans_attendre) : chemin_(chemin) {
  // Whatever holds the name (a FIFO, a device) must not hold the opening:
  // it never waits, and only a regular file is kept.
  Descripteur fd(::open(chemin.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
  if (fd.get() < 0) return;
  struct stat etat {};
  if (::fstat(fd.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) return;
  const int drapeaux = ::fcntl(fd.get(), F_GETFL);
  if (drapeaux < 0 || ::fcntl(fd.get(), F_SETFL, drapeaux & ~O_NONBLOCK) != 0) return;
  if (verrouiller(fd.get(), sans_attendre) != 0) return;
  fd_ = fd.ceder();
}

FichierEnCours::FichierEnCours(FichierEnCours&& autre) noexcept
    : fd_(std::exchange(autre.fd_, -1)), chemin_(std::move(autre.chemin_)) {}

FichierEnCours::~FichierEnCours() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr std::size_t lettres_uniques = 6;

bool lettre_unique(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Resultat<FichierEnCours> FichierEnCours::creer_unique(const fs::path& dossier, std::string_view debut,
                                                      std::string_view fin) {
  for (int essai = 0; essai < 100; ++essai) {
    std::string modele = (dossier / (std::string(debut) + std::string(lettres_uniques, 'X') + std::string(fin)))
                             .string();
    const int fd = ::mkostemps(modele.data(), static_cast<int>(fin.size()), O_CLOEXEC);
    if (fd < 0) return Erreur{std::strerror(errno)};
    Descripteur ouvert(fd);
    // Another run's clean-up removes only what it has locked: a file still
    // linked once the lock is ours stays ours, and one removed in the
    // instant between its creation and the lock is given up for a new name.
    struct stat etat {};
    if (verrouiller(fd, false) != 0 || ::fstat(fd, &etat) != 0) {
      const int code = errno;
      ::unlink(modele.c_str());
      return Erreur{std::strerror(code)};
    }
    if (etat.st_nlink == 0) continue;
    FichierEnCours f;
    f.fd_ = ouvert.ceder();
    f.chemin_ = std::move(modele);
    return f;
  }
  return Erreur{std::strerror(EEXIST)};
}

bool est_nom_unique(std::string_view nom, std::string_view debut, std::string_view fin) {
  if (nom.size() != debut.size() + lettres_uniques + fin.size() || !nom.starts_with(debut) || !nom.ends_with(fin))
    return false;
  const std::string_view lettres = nom.substr(debut.size(), lettres_uniques);
  return std::all_of(lettres.begin(), lettres.end(), lettre_unique);
}

namespace {

// The regular file of this user `nom` in `dossier`, last changed before
// `avant`, removed once its lock is ours; a file someone is writing (its
// lock held) or that another took the place of meanwhile stays.
bool retirer_si_libre(int dossier, const std::string& nom, std::chrono::system_clock::time_point avant) {
  struct stat etat {};
  if (::fstatat(dossier, nom.c_str(), &etat, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const auto modifie = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(etat.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(etat.st_mtim.tv_nsec)));
  if (!S_ISREG(etat.st_mode) || etat.st_uid != ::getuid() || modifie >= avant) return false;
  Descripteur fd(::openat(dossier, nom.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || verrouiller(fd.get(), true) != 0) return false;
  struct stat ouvert {
  }, encore{};
  if (::fstat(fd.get(), &ouvert) != 0 || ::fstatat(dossier, nom.c_str(), &encore, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (ouvert.st_dev != encore.st_dev || ouvert.st_ino != encore.st_ino || !S_ISREG(encore.st_mode)) return false;
  return ::unlinkat(dossier, nom.c_str(), 0) == 0;
}

std::vector<std::string> noms_dans(int dossier) {
  std::vector<std::string> noms;
  const int copie = ::fcntl(dossier, F_DUPFD_CLOEXEC, 0);
  if (copie < 0) return noms;
  DIR* flux = ::fdopendir(copie);
  if (!flux) {
    ::close(copie);
    return noms;
  }
  while (const dirent* e = ::readdir(flux)) {
    const std::string_view nom = e->d_name;
    if (nom != "." && nom != "..") noms.emplace_back(nom);
  }
  ::closedir(flux);
  return noms;
}

std::size_t retirer_dans(int dossier, std::chrono::system_clock::time_point avant,
                         const std::function<bool(std::string_view)>& est_reste) {
  std::size_t retires = 0;
  for (const std::string& nom : noms_dans(dossier))
    if (est_reste(nom) && retirer_si_libre(dossier, nom, avant)) ++retires;
  return retires;
}

// Whether the folder holds one of `marques` as a regular file.
bool porte_une_marque(int dossier, std::span<const std::string_view> marques) {
  for (std::string_view marque : marques) {
    struct stat etat {};
    if (::fstatat(dossier, std::string(marque).c_str(), &etat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(etat.st_mode))
      return true;
  }
  return false;
}

}  // namespace

std::size_t retirer_restes_temporaires(const fs::path& dossier, std::chrono::system_clock::time_point avant,
                                       const std::function<bool(std::string_view)>& est_reste,
                                       std::span<const std::string_view> marques) {
  Descripteur d(::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return 0;
  if (marques.empty()) return retirer_dans(d.get(), avant, est_reste);
  std::size_t retires = 0;
  for (const std::string& nom : noms_dans(d.get())) {
    struct stat etat {};
    if (::fstatat(d.get(), nom.c_str(), &etat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(etat.st_mode)) continue;
    Descripteur sous(::openat(d.get(), nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sous.get() >= 0 && porte_une_marque(sous.get(), marques)) retires += retirer_dans(sous.get(), avant, est_reste);
  }
  return retires;
}

std::optional<fs::path> dossier_donnees(std::string_view identifiant) {
  auto absolu = [](const char* v) -> std::optional<fs::path> {
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
  };
  if (auto xdg = absolu(std::getenv("XDG_DATA_HOME"))) return *xdg / identifiant;
  if (auto maison = absolu(std::getenv("HOME"))) return *maison / ".local" / "share" / identifiant;
  return std::nullopt;
}

}  // namespace noyau
