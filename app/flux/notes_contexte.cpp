/*
 * Settles the language a note is transcribed in. langue_absente tests the chosen one against the
 * model, contexte_note falls back to "auto" on its answer, and avec_avis_langue adds the matching
 * line to the success notice.
 */
#include "app/flux/notes_contexte.h"

#include <utility>

#include "noyau/reglages.h"

namespace app {

std::optional<std::string> langue_absente(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                          const std::shared_ptr<moteurs::Moteur>& moteur) {
  const std::string langue = noyau::code_langue_dictee(reglages.langue);
  // "auto" is tested first, so it is never reported as missing and the model is not asked about
  // it.
  if (langue == "auto" || langue_connue(moyens, moteur, langue)) return std::nullopt;
  return langue;
}

moteurs::ContexteNote contexte_note(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                    std::shared_ptr<moteurs::Moteur> moteur) {
  std::string langue = noyau::code_langue_dictee(reglages.langue);
  if (langue_absente(moyens, reglages, moteur)) langue = "auto";
  return {std::move(moteur), std::move(langue), reglages.remplacements, reglages.lexique};
}

std::string avec_avis_langue(Application& app, EtatFlux& flux, std::string texte,
                             const std::optional<std::string>& absente) {
  // A missing language does not always add a line: without a notice from avis_langue_absente, the
  // text is returned unchanged.
  if (absente)
    if (auto avis = avis_langue_absente(app, flux, *absente)) texte += "\n" + *avis;
  return texte;
}

}  // namespace app
