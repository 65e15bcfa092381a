// merlodin: the dictation assistant's application.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/coeur/arret.h"
#include "app/coquille/modele.h"
#include "app/demarrage/coeur_bureau.h"
#include "app/demarrage/demarrage.h"
#include "transcribe/verification.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLORA_FUITES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLORA_FUITES 1
#endif
#endif
#ifdef QUILLORA_FUITES
#include <sanitizer/lsan_interface.h>
#endif

#ifdef QUILLORA_CROCHET_ESSAI
namespace app {
void preparer_crochet_essai(Coquille& c);
void installer_crochet_essai(Coquille& c);
}
#endif

int main(int argc, char** argv) {
  // Check mode, run by an update on the staged program before it is put in
  // place: the speech library's kernels start and compute on this processor,
  // as they would with the library's environment the application sets.
  // Nothing of the desktop is touched.
  if (argc == 2 && std::strcmp(argv[1], "--verifier") == 0) {
    app::preparer_environnement();
    std::string compte_rendu;
    const bool ok = transcribe::verifier_noyaux(compte_rendu);
    std::fprintf(ok ? stdout : stderr, "merlodin : %s\n", compte_rendu.c_str());
    return ok ? 0 : 1;
  }
  app::Crochets crochets;
  crochets.avant_preparation = [](app::Coquille& c) { app::installer_coeur(c); };
#ifdef QUILLORA_CROCHET_ESSAI
  crochets.avant_preparation = [](app::Coquille& c) {
    app::installer_coeur(c);
    app::preparer_crochet_essai(c);
  };
  crochets.apres_preparation = app::installer_crochet_essai;
#endif
  const int statut = app::demarrer_application(argc, argv, crochets);
  // The event loop has ended: let go of the engine and of a reading aloud.
  app::sur_evenement_application(app::coquille().app, app::EvenementApplication::sortie);
  // The detached threads (icon animation, microphone watcher, model) still
  // run: the process ends here without destroying the objects they use.
  std::fflush(nullptr);
#ifdef QUILLORA_FUITES
  __lsan_do_leak_check();
#endif
  std::_Exit(statut);
}
