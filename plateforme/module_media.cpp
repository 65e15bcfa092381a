// Loading the media module from the helper's own folder.
#include "plateforme/module_media.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace plateforme {
namespace {

// The module's handle, opened once per process and never closed.
void* ouvrir(const std::string& chemin, std::string& erreur) {
  // A failed load leaves this null, so a later call tries again; after a success, the path passed
  // in is no longer looked at.
  static void* poignee = nullptr;
  if (poignee) return poignee;
  // Given a name without a slash, dlopen would search the library paths. The empty string
  // module_media_du_programme returns on failure stops here too.
  if (chemin.empty() || chemin.front() != '/') {
    erreur = "no absolute path for the media module";
    return nullptr;
  }
  poignee = ::dlopen(chemin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!poignee) {
    const char* d = ::dlerror();
    erreur = d ? d : "cannot load " + chemin;
  }
  return poignee;
}

template <class Interface>
std::unique_ptr<Interface> fabriquer(const std::string& chemin, const char* entree, std::string& erreur) {
  void* poignee = ouvrir(chemin, erreur);
  if (!poignee) return nullptr;
  ::dlerror();
  // The dlerror call just before drops any older message, so the one read below belongs to this
  // lookup.
  void* symbole = ::dlsym(poignee, entree);
  if (!symbole) {
    const char* d = ::dlerror();
    erreur = d ? d : std::string(entree) + " missing from " + chemin;
    return nullptr;
  }
  auto fabrique = reinterpret_cast<Interface* (*)()>(symbole);
  std::unique_ptr<Interface> r(fabrique());
  if (!r) erreur = std::string(entree) + " could not start its engine";
  return r;
}

}  // namespace

std::string module_media_du_programme() {
  char tampon[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", tampon, sizeof tampon);
  // readlink cuts a long path silently and adds no terminating null, so a result that fills the
  // buffer counts as truncated.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof tampon) return {};
  std::string soi(tampon, static_cast<std::size_t>(n));
  const auto barre = soi.rfind('/');
  if (barre == std::string::npos) return {};
  // The slash is kept: /opt/x/prog gives /opt/x/ followed by the module's name.
  return soi.substr(0, barre + 1) + MODULE_MEDIA;
}

std::unique_ptr<ExportAudio> export_audio_du_module(const std::string& chemin, std::string& erreur) {
  return fabriquer<ExportAudio>(chemin, ENTREE_EXPORT_AUDIO, erreur);
}

std::unique_ptr<Synthese> synthese_du_module(const std::string& chemin, std::string& erreur) {
  return fabriquer<Synthese>(chemin, ENTREE_SYNTHESE, erreur);
}

}  // namespace plateforme
