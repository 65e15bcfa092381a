// Reading aloud: the shortcut of mode `lire` reads the selected text through
// the helper's `dire`; pressing it again, or the cancel shortcut, stops it.
//
//   if (!arreter_lecture_voix(app, moyens.son, moyens.icone, moyens.echap))
//     moyens.fils.lancer([&] { fil_lecture_voix(app, moyens); });
//
// The running child lives in `Etat::lecture_en_cours` with its number; the
// watching thread acts only while the slot still holds its own number, so a
// stop and the child's own end never both touch the tray.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"

namespace app {

inline constexpr std::size_t LECTURE_MAX_CARACTERES = 20000;

// The text as it is read: lines trimmed, blank lines at either end dropped,
// each run of blank lines between paragraphs made one empty line, at most
// 20,000 characters.
std::string preparer_texte_lecture(std::string_view selection);

// The speed argument: 1.00 for a value that is not finite, else clamped to
// 0.50–2.00, two decimals.
std::string texte_vitesse(float vitesse);

// Thread body of one reading.
void fil_lecture_voix(Application& app, const MoyensFlux& moyens);

// Stops the reading under way ("Bottle"); true when there was one.
bool arreter_lecture_voix(Application& app, const MoyensSon& son, const MoyensIcone& icone, const MoyensEchap& echap);

}  // namespace app
