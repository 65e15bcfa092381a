#include "noyau/fichiers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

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
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int get() const { return fd_; }
  // Closes now and gives close's result.
  int fermer() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Resultat<void> ecrire_tout(int fd, std::string_view contenu, const fs::path& chemin) {
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0) {
      if (errno == EINTR) continue;
      return erreur_systeme("écriture de", chemin, errno);
    }
    if (n == 0) return erreur_systeme("écriture de", chemin, EIO);
    ecrits += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Resultat<void> ecrire_fichier_prive(const fs::path& chemin, std::string_view contenu) {
  const fs::path dossier = chemin.parent_path();
  if (!dossier.empty()) {
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) return erreur_systeme("création du dossier", dossier, ec.value());
  }

  // The new content goes to a temporary file beside the target (same file
  // system, so the rename below is atomic), created 0600 by mkstemp.
  std::string modele = (dossier / ("." + chemin.filename().string() + ".XXXXXX")).string();
  Descripteur fd(::mkstemp(modele.data()));
  if (fd.get() < 0) return erreur_systeme("création d'un fichier temporaire pour", chemin, errno);
  const fs::path temporaire = modele;
  auto abandonner = [&](Erreur e) -> Resultat<void> {
    ::unlink(temporaire.c_str());
    return e;
  };

  if (::fchmod(fd.get(), 0600) != 0) return abandonner(erreur_systeme("droits de", chemin, errno));
  if (auto r = ecrire_tout(fd.get(), contenu, chemin); !r) return abandonner(Erreur{r.message()});
  if (::fsync(fd.get()) != 0) return abandonner(erreur_systeme("écriture de", chemin, errno));
  if (fd.fermer() != 0) return abandonner(erreur_systeme("écriture de", chemin, errno));
  if (::rename(temporaire.c_str(), chemin.c_str()) != 0)
    return abandonner(erreur_systeme("remplacement de", chemin, errno));

  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  Descripteur d(::open(dossier.empty() ? "." : dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return {};
}

Resultat<std::optional<std::string>> lire_texte_utf8(const fs::path& chemin) {
  Descripteur fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return erreur_systeme("lecture de", chemin, errno);
  }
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
  if (!texte::utf8_valide(contenu))
    return Erreur{"« " + chemin.string() + " » n'est pas un texte UTF-8 valide"};
  return std::optional<std::string>{std::move(contenu)};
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
