// merlodin: the dictation assistant's application.
#include "app/lib/demarrage.h"

#ifdef QUILLORA_CROCHET_ESSAI
namespace app {
void installer_crochet_essai(Coquille& c);
}
#endif

int main(int argc, char** argv) {
#ifdef QUILLORA_CROCHET_ESSAI
  // The empty braces leave the first member at its default, so the installer is the only hook
  // passed.
  return app::demarrer_application(argc, argv, {{}, app::installer_crochet_essai});
#else
  return app::demarrer_application(argc, argv);
#endif
}
