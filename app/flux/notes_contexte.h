// What a note is transcribed with (the engine, the dictation language, the
// replacements and the lexicon), and the tray's line naming a language the
// model lacked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "moteurs/notes_disque.h"
#include "noyau/reglages.h"

namespace app {

// A language the model lacks is run with automatic detection, so that the
// note or the file is transcribed all the same.
// The chosen language when the model lacks it.
std::optional<std::string> langue_absente(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                          const std::shared_ptr<moteurs::Moteur>& moteur);

// The engine, the language (detected when the model lacks the chosen one),
// the replacements and the lexicon of the settings.
moteurs::ContexteNote contexte_note(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                    std::shared_ptr<moteurs::Moteur> moteur);

// A success's tray text, with the line naming a language the model lacked
// the first time it is shown.
std::string avec_avis_langue(Application& app, EtatFlux& flux, std::string texte,
                             const std::optional<std::string>& absente);

}  // namespace app
