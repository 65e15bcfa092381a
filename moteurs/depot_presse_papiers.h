// The general clipboard as the end of a dictation uses it: a drafted text is
// deposited marked concealed and taken away again ten minutes later if nobody
// replaced it; a copied history entry or note stays as an ordinary copy; and
// the check that a pasted text really reached the field.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"

namespace moteurs {

inline constexpr std::chrono::seconds DELAI_EFFACEMENT{600};

// What a failure reads when there is no clipboard at all.
inline constexpr std::string_view PRESSE_PAPIER_NON_PRIS_EN_CHARGE =
    "The selected clipboard is not supported with the current system configuration.";

// --- primitives (on a clipboard taken beforehand) ---------------------------------

std::optional<std::string> lire_texte_presse_papier(plateforme::PressePapiers& pp);
void vider_presse_papier(plateforme::PressePapiers& pp);
// Replaces the content by `texte`; with `masque`, marked concealed. The
// refusal reads "Unknown error while interacting with the clipboard: " and
// the system's description.
noyau::Resultat<void> ecrire_texte_presse_papier(plateforme::PressePapiers& pp, const std::string& texte, bool masque);

// --- operations ---------------------------------------------------------------------

// Writes `texte` marked concealed and starts a detached thread that empties
// the clipboard after `delai` if it still holds that very text of ours.
// Fails with "presse-papier inaccessible : {e}".
noyau::Resultat<void> deposer_presse_papier(const std::string& texte,
                                            plateforme::AccesPressePapiers& acces = plateforme::presse_papiers_x11(),
                                            plateforme::Horloge& horloge = plateforme::horloge_systeme(),
                                            plateforme::Horloge::Duree delai = DELAI_EFFACEMENT);

// Writes `texte` as an ordinary copy: no marker, never cleared later.
noyau::Resultat<void> copier_presse_papier(const std::string& texte,
                                           plateforme::AccesPressePapiers& acces = plateforme::presse_papiers_x11());

// The clearing thread's body: sleeps `delai`, then empties the clipboard
// when it still holds exactly `texte` and that content is still ours (on X11
// another application may hold the same words; we only give up our own).
void effacer_presse_papier_plus_tard(std::string texte, plateforme::AccesPressePapiers& acces,
                                     plateforme::Horloge& horloge, plateforme::Horloge::Duree delai = DELAI_EFFACEMENT);

// Every run of white space (Unicode White_Space and U+200B) becomes one
// space; none at either end.
std::string normaliser_blancs(std::string_view texte);

// Whether the focused field shows the pasted text: `texte_avant` and
// `texte_apres` are the field's whole text before and after the paste,
// `texte_colle` what was pasted, `valeur_coupee` that the reading after the
// paste had to send the end of a long value apart.
bool collage_verifie(std::string_view texte_avant, std::string_view texte_apres, std::string_view texte_colle,
                     bool valeur_coupee);

}  // namespace moteurs
