// What a start of the flow answers while the program ends.
#pragma once

#include "app/flux/moyens.h"

namespace app {

class Application;

// The program is ending (its quit waits for what is under way): whatever
// would start now would be cut off. Then plays the refusal's sound, says
// why on the tray and answers true.
bool refuser_pendant_sortie(Application& app, const MoyensSon& son, const MoyensIcone& icone);

}  // namespace app
