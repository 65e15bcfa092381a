#include "app/coquille/installateur_maj.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "noyau/fichiers.h"
#include "plateforme/processus.h"

namespace app {

namespace fs = std::filesystem;
using noyau::Erreur;

namespace {

// Bounds on what an archive may unpack to: far above a real release, low
// enough that a compressed bomb cannot fill the disk.
constexpr std::size_t ENTREES_MAX = 10000;
constexpr std::uint64_t OCTETS_MAX = std::uint64_t(2) << 30;

std::string systeme(int e) { return std::strerror(e); }

// libarchive's text of its last error: some failures (a gzip stream corrupt
// after its header) leave none, and a NULL must never reach a std::string.
std::string erreur_archive(archive* a) {
  const char* texte = archive_error_string(a);
  return texte ? texte : "données corrompues";
}

// The entry's path with "." and empty components dropped; none when it is
// absolute or climbs with "..". Empty: the archive's root itself.
std::optional<std::string> chemin_sur(std::string_view brut) {
  if (brut.empty() || brut.front() == '/') return std::nullopt;
  std::string r;
  std::size_t i = 0;
  while (i <= brut.size()) {
    const auto fin = std::min(brut.find('/', i), brut.size());
    const std::string_view morceau = brut.substr(i, fin - i);
    if (morceau == "..") return std::nullopt;
    if (!morceau.empty() && morceau != ".") {
      if (!r.empty()) r += '/';
      r += morceau;
    }
    i = fin + 1;
  }
  return r;
}

struct Lecteur {
  archive* a = archive_read_new();
  ~Lecteur() { archive_read_free(a); }
};

struct Deballage {
  std::set<std::string> fichiers;  // relative to the folder
  std::set<std::string> dossiers;
};

noyau::Resultat<void> ecrire_entree(archive* a, const fs::path& cible, mode_t mode, std::uint64_t& total) {
  const int fd = ::open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Erreur{"archive de mise à jour : " + cible.filename().string() + " : " + systeme(errno)};
  std::vector<char> tampon(std::size_t(64) << 10);
  noyau::Resultat<void> r;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, tampon.data(), tampon.size());
    if (n == 0) break;
    if (n < 0) {
      r = Erreur{"archive de mise à jour illisible : " + erreur_archive(a)};
      break;
    }
    total += std::uint64_t(n);
    if (total > OCTETS_MAX) {
      r = Erreur{"archive de mise à jour trop grande une fois dépaquetée"};
      break;
    }
    if (const int code = noyau::ecrire_tout(fd, std::string_view(tampon.data(), std::size_t(n))); code != 0) {
      r = Erreur{"écriture de la mise à jour impossible : " + systeme(code)};
      break;
    }
  }
  // The mode asked at creation went through the umask: set it as meant.
  if (r && ::fchmod(fd, mode) != 0) r = Erreur{"écriture de la mise à jour impossible : " + systeme(errno)};
  if (r && ::fsync(fd) != 0) r = Erreur{"écriture de la mise à jour impossible : " + systeme(errno)};
  ::close(fd);
  return r;
}

// Unpacks `octets` into the empty folder `racine`. Only files and folders;
// every path stays under `racine` (and nothing there is a link, so none can
// lead out).
noyau::Resultat<Deballage> deballer(const std::string& octets, const fs::path& racine) {
  Lecteur l;
  archive_read_support_filter_gzip(l.a);
  archive_read_support_format_tar(l.a);
  if (archive_read_open_memory(l.a, octets.data(), octets.size()) != ARCHIVE_OK)
    return Erreur{"archive de mise à jour illisible : " + erreur_archive(l.a)};
  Deballage d;
  std::uint64_t total = 0;
  std::size_t entrees = 0;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(l.a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Erreur{"archive de mise à jour illisible : " + erreur_archive(l.a)};
    if (++entrees > ENTREES_MAX) return Erreur{"archive de mise à jour : trop d'entrées"};
    const char* nom = archive_entry_pathname(e);
    const std::string montre = nom ? nom : "?";
    auto chemin = nom ? chemin_sur(nom) : std::nullopt;
    if (!chemin) return Erreur{"archive de mise à jour refusée : chemin " + montre};
    if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr)
      return Erreur{"archive de mise à jour refusée : lien " + montre};
    const auto type = archive_entry_filetype(e);
    std::error_code ec;
    if (type == AE_IFDIR) {
      if (chemin->empty()) continue;
      fs::create_directories(racine / *chemin, ec);
      if (ec || !fs::is_directory(fs::symlink_status(racine / *chemin)))
        return Erreur{"archive de mise à jour refusée : dossier " + montre};
      d.dossiers.insert(*chemin);
    } else if (type == AE_IFREG) {
      if (chemin->empty()) return Erreur{"archive de mise à jour refusée : chemin " + montre};
      const fs::path cible = racine / *chemin;
      fs::create_directories(cible.parent_path(), ec);
      if (ec) return Erreur{"archive de mise à jour refusée : dossier de " + montre};
      // Parents the archive did not list are ours as well.
      for (fs::path p = fs::path(*chemin).parent_path(); !p.empty(); p = p.parent_path()) d.dossiers.insert(p.string());
      const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
      if (auto w = ecrire_entree(l.a, cible, mode, total); !w) return Erreur{w.message()};
      d.fichiers.insert(*chemin);
    } else {
      return Erreur{"archive de mise à jour refusée : type de " + montre};
    }
  }
  return d;
}

// The record's lines, unchanged outside the install folder; inside, the
// folder itself, the record and what the archive holds.
std::string nouvel_inventaire(const std::vector<std::string>& anciennes, const fs::path& dossier, const Deballage& d) {
  const std::string base = dossier.string() + "/";
  const std::string inventaire = base + FICHIERS_INSTALLES;
  std::vector<std::string> lignes;
  for (const auto& l : anciennes)
    if (!l.starts_with(base) || l == base || l == inventaire) lignes.push_back(l);
  for (const auto& r : d.dossiers) lignes.push_back(base + r + "/");
  for (const auto& r : d.fichiers) lignes.push_back(base + r);
  // The record lists itself last, as the installer writes it.
  std::erase(lignes, inventaire);
  lignes.push_back(inventaire);
  std::string texte;
  std::set<std::string> vues;
  for (const auto& l : lignes)
    if (vues.insert(l).second) texte += l + "\n";
  return texte;
}

// Top-level entries of the old folder that are neither ours (listed in the
// record) nor replaced by the archive: the user's, copied across.
noyau::Resultat<void> reporter_le_reste(const fs::path& dossier, const fs::path& nouveau,
                                        const std::vector<std::string>& anciennes, const Deballage& d) {
  const std::set<std::string> listes(anciennes.begin(), anciennes.end());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier, ec)) {
    const std::string nom = e.path().filename().string();
    if (nom == FICHIERS_INSTALLES || d.fichiers.count(nom) || d.dossiers.count(nom)) continue;
    const std::string absolu = (dossier / nom).string();
    if (listes.count(absolu) || listes.count(absolu + "/")) continue;
    std::error_code ec_copie;
    fs::copy(e.path(), nouveau / nom, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec_copie);
    if (ec_copie) return Erreur{"mise à jour : " + nom + " ne peut être reporté : " + ec_copie.message()};
  }
  if (ec) return Erreur{"dossier d'installation illisible : " + ec.message()};
  return {};
}

class DossierProvisoire {
 public:
  explicit DossierProvisoire(fs::path p) : chemin(std::move(p)) {}
  DossierProvisoire(const DossierProvisoire&) = delete;
  DossierProvisoire& operator=(const DossierProvisoire&) = delete;
  ~DossierProvisoire() {
    std::error_code ec;
    if (!chemin.empty()) fs::remove_all(chemin, ec);
  }
  fs::path chemin;
};

// Removes the provisional folders an earlier update left beside the install
// folder when it stopped halfway (a crash, a power cut): folders named
// ".<install folder>.maj-*" that belong to this user. Each can hold a whole
// install; nothing else would ever remove them.
void retirer_restes(const fs::path& dossier) {
  const std::string prefixe = "." + dossier.filename().string() + ".maj-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier.parent_path(), ec)) {
    if (!e.path().filename().string().starts_with(prefixe)) continue;
    struct stat info {};
    if (::lstat(e.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    std::error_code ec_retrait;
    fs::remove_all(e.path(), ec_retrait);
  }
}

// A new version that cannot run here: the user sees only the update's
// failure notice; why goes to standard error.
Erreur refuser(const std::string& raison) {
  std::fprintf(stderr, "mise à jour refusée : %s\n", raison.c_str());
  return Erreur{raison};
}

// The program files the old record lists that the unpacked folder lacks (or
// holds as something else than a regular file).
std::vector<std::string> fichiers_manquants(const std::vector<std::string>& anciennes, const fs::path& dossier,
                                            const fs::path& nouveau) {
  const std::set<std::string> listes(anciennes.begin(), anciennes.end());
  std::vector<std::string> manquants;
  for (const char* nom : FICHIERS_PROGRAMMES) {
    if (!listes.count((dossier / nom).string())) continue;
    struct stat info {};
    if (::lstat((nouveau / nom).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) manquants.emplace_back(nom);
  }
  return manquants;
}

}  // namespace

noyau::Resultat<void> verifier_programme(const fs::path& programme, const std::string& option,
                                         std::chrono::milliseconds borne) {
  const std::string nom = programme.filename().string() + " " + option;
  plateforme::OptionsProcessus options;
  options.limite = borne;
  auto fin = plateforme::executer(programme.string(), {option}, options);
  if (!fin) return Erreur{"vérification de " + nom + " : " + fin.message()};
  // Why a new version refuses to run goes to our standard error, as its own
  // would have.
  if (!fin->erreurs.empty()) std::fputs(fin->erreurs.c_str(), stderr);
  if (fin->limite_depassee) return Erreur{"vérification de " + nom + " : pas de réponse dans le temps imparti"};
  if (fin->statut == 0) return {};
  if (fin->signal) return Erreur{"vérification de " + nom + " : arrêté par le signal " + std::to_string(*fin->signal)};
  return Erreur{"vérification de " + nom + " : statut " + std::to_string(fin->statut.value_or(-1))};
}

InstallateurArchive::InstallateurArchive(fs::path dossier, Relance relancer, std::function<bool()> occupe,
                                         std::chrono::milliseconds borne)
    : dossier_(dossier.lexically_normal()), relancer_(std::move(relancer)), occupe_(std::move(occupe)), borne_(borne) {
  if (!dossier_.has_filename()) dossier_ = dossier_.parent_path();  // a trailing "/"
}

noyau::Resultat<void> InstallateurArchive::installer(const MiseAJour& maj, const std::string& archive) {
  (void)maj;
  const fs::path inventaire = dossier_ / FICHIERS_INSTALLES;
  std::ifstream lu(inventaire);
  if (!lu) return Erreur{"pas une installation de Quillora : " + dossier_.string()};
  std::vector<std::string> anciennes;
  for (std::string l; std::getline(lu, l);)
    if (!l.empty()) anciennes.push_back(l);
  lu.close();

  struct stat info {};
  if (::stat(dossier_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return Erreur{"dossier d'installation introuvable : " + dossier_.string()};

  retirer_restes(dossier_);
  // Beside the install folder, so the exchange is one rename on one disk.
  std::string modele = (dossier_.parent_path() / ("." + dossier_.filename().string() + ".maj-XXXXXX")).string();
  if (::mkdtemp(modele.data()) == nullptr)
    return Erreur{"dossier d'installation impossible à écrire : " + dossier_.parent_path().string() + " : " +
                  systeme(errno)};
  DossierProvisoire nouveau{modele};
  if (::chmod(nouveau.chemin.c_str(), info.st_mode & 07777) != 0)
    return Erreur{"dossier d'installation impossible à écrire : " + systeme(errno)};

  auto d = deballer(archive, nouveau.chemin);
  if (!d) return Erreur{d.message()};
  struct stat programme {};
  if (::lstat((nouveau.chemin / PROGRAMME_INSTALLE).c_str(), &programme) != 0 || !S_ISREG(programme.st_mode) ||
      !(programme.st_mode & S_IXUSR))
    return Erreur{std::string("archive de mise à jour sans le programme ") + PROGRAMME_INSTALLE};
  if (const auto manquants = fichiers_manquants(anciennes, dossier_, nouveau.chemin); !manquants.empty()) {
    std::string liste;
    for (const auto& m : manquants) liste += (liste.empty() ? "" : ", ") + m;
    return refuser("archive de mise à jour incomplète : il y manque " + liste);
  }
  // The new programs must start on this processor, with their files, before
  // they replace the ones that do.
  if (auto r = verifier_programme(nouveau.chemin / PROGRAMME_INSTALLE, "--verifier", borne_); !r)
    return refuser(r.message());
  if (auto r = verifier_programme(nouveau.chemin / AIDE_INSTALLEE, "--verifier-installation", borne_); !r)
    return refuser(r.message());
  if (auto r = reporter_le_reste(dossier_, nouveau.chemin, anciennes, *d); !r) return r;
  if (auto r = noyau::ecrire_fichier_prive(nouveau.chemin / FICHIERS_INSTALLES,
                                           nouvel_inventaire(anciennes, dossier_, *d));
      !r)
    return Erreur{"écriture de la mise à jour impossible : " + r.message()};

  // The unpacking took a while: a dictation or a note started meanwhile
  // must not be cut off by the restart.
  if (occupe_ && occupe_()) return Erreur{std::string(MAJ_REMISE)};
  if (::renameat2(AT_FDCWD, nouveau.chemin.c_str(), AT_FDCWD, dossier_.c_str(), RENAME_EXCHANGE) != 0)
    return Erreur{"échange du dossier d'installation impossible : " + systeme(errno)};
  // The provisional folder now holds the old install: it goes before the
  // restart, which never comes back.
  std::error_code ec;
  fs::remove_all(nouveau.chemin, ec);
  nouveau.chemin.clear();
  return relancer_(dossier_ / PROGRAMME_INSTALLE);
}

noyau::Resultat<void> relancer_programme(const fs::path& programme) {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string brut{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < brut.size();) {
    const auto fin = std::min(brut.find('\0', i), brut.size());
    arguments.emplace_back(brut.substr(i, fin - i));
    i = fin + 1;
  }
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = programme.string();
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program opens its own connections (display, session bus): none
  // of ours may leak into it.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(e.path().filename().c_str());
      if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
  }
  ::execv(programme.c_str(), argv.data());
  return Erreur{"redémarrage impossible : " + systeme(errno)};
}

std::optional<fs::path> dossier_du_programme() {
  std::error_code ec;
  const fs::path soi = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !soi.has_parent_path()) return std::nullopt;
  return soi.parent_path();
}

}  // namespace app
