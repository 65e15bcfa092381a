// merlodin: the dictation assistant's application.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/coeur/arret.h"
#include "app/coquille/modele.h"
#include "app/demarrage/bureau_systeme.h"
#include "app/demarrage/coeur_bureau.h"
#include "app/demarrage/demarrage.h"
#include "plateforme/boucle.h"
#include "transcribe/transcribe.h"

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
void preparer_crochet_essai(Racine& c);
void installer_crochet_essai(Racine& c);
}
#endif

// A processor without AVX2, FMA and F16C cannot run the speech library's
// code: refused with status 1 and this line instead of an illegal
// instruction. The lowest priority number a program may use: this runs
// before every other static constructor, the library's own refusal (in its
// words, for its other programs) and ggml's included.
extern "C" __attribute__((constructor(101))) void merlodin_refuser_processeur_sans_avx2() {
  if (transcribe_cpu_detected_level() != TRANSCRIBE_CPU_NONE) return;
  static const char texte[] =
      "démarrage de Quillora : ce processeur n'a pas les instructions AVX2, FMA et F16C dont Quillora a besoin\n";
  [[maybe_unused]] const ssize_t n = ::write(2, texte, sizeof texte - 1);
  ::_exit(1);
}

namespace {

// What the check mode says of the library's check: the level and which
// product ran, or what failed.
bool verifier_noyaux(std::string& compte_rendu) {
  std::int32_t notre_noyau = 0;
  switch (transcribe_check_kernels(&notre_noyau)) {
    case TRANSCRIBE_CHECK_OK:
      compte_rendu = std::string("niveau processeur : ") + transcribe_cpu_level_name(transcribe_cpu_level()) +
                     ", produit Q8_0 : " + (notre_noyau ? "le nôtre" : "ggml");
      return true;
    case TRANSCRIBE_CHECK_NO_AVX2: compte_rendu = "processeur sans AVX2, FMA et F16C"; break;
    case TRANSCRIBE_CHECK_NO_CPU_BACKEND: compte_rendu = "le back-end CPU de ggml ne démarre pas"; break;
    case TRANSCRIBE_CHECK_NO_MEMORY: compte_rendu = "mémoire de ggml introuvable"; break;
    case TRANSCRIBE_CHECK_NOT_FINITE: compte_rendu = "le calcul d'essai donne une valeur non finie"; break;
    case TRANSCRIBE_CHECK_MISMATCH: compte_rendu = "le produit Q8_0 d'essai diffère de celui de ggml"; break;
    default: compte_rendu = "le calcul d'essai échoue"; break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Check mode, run by an update on the staged program before it is put in
  // place: the speech library's kernels start and compute on this processor,
  // as they would with the library's environment the application sets.
  // Nothing of the desktop is touched.
  if (argc == 2 && std::strcmp(argv[1], "--verifier") == 0) {
    app::preparer_environnement();
    std::string compte_rendu;
    const bool ok = verifier_noyaux(compte_rendu);
    std::fprintf(ok ? stdout : stderr, "merlodin : %s\n", compte_rendu.c_str());
    return ok ? 0 : 1;
  }
  app::Crochets crochets;
  // The program stands on the session's desktop.
  crochets.avant_preparation = [](app::Racine& c) { app::installer_coeur(c, app::bureau_systeme(c.app.horloge())); };
#ifdef QUILLORA_CROCHET_ESSAI
  crochets.avant_preparation = [](app::Racine& c) {
    app::installer_coeur(c, app::bureau_systeme(c.app.horloge()));
    app::preparer_crochet_essai(c);
  };
  crochets.apres_preparation = app::installer_crochet_essai;
#endif
  // The program's one record, never destroyed: the detached threads use it
  // to the end (held from a static, so that the leak check below sees it).
  static app::Racine* const racine = new app::Racine(plateforme::boucle_glib());
  const int statut = app::demarrer_application(*racine, argc, argv, crochets);
  // The event loop has ended: let go of the engine and of a reading aloud.
  app::sur_evenement_application(racine->app, app::EvenementApplication::sortie);
  // The detached threads (icon animation, microphone watcher, model) still
  // run: the process ends here without destroying the objects they use.
  std::fflush(nullptr);
#ifdef QUILLORA_FUITES
  __lsan_do_leak_check();
#endif
  std::_Exit(statut);
}
