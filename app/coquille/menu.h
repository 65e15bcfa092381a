// The tray item's menu. It is never edited in place: whatever may have
// changed, the whole menu is built again from the profile book, the
// settings, the input devices, the known permissions, a found update and the
// chosen style, and set on the item.
//
// From the top, with every optional part present: "Écrire au nom de"
// (several profiles), "maj" (an update found), "acces" (a permission
// missing), "annuler", "recoller", "fichier", "Écrire comme" (the active
// profile has styles), "Micro", "Langue que vous dictez", "reglages",
// "quitter". Labels are French and translated when built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/table_langue.h"
#include "app/coquille/etat_coquille.h"
#include "noyau/micro.h"
#include "noyau/carnet.h"
#include "noyau/reglages.h"
#include "plateforme/zone_notification.h"

namespace app {

class Application;

// One check item of a generated submenu.
struct ElementMenu {
  std::string id;
  std::string libelle;
  bool coche = false;
  bool operator==(const ElementMenu&) const = default;
};

// What one build reads besides the book.
struct ContexteMenu {
  noyau::Reglages reglages;
  std::vector<noyau::MicroDispo> micros_presents;
  std::optional<std::string> style_choisi;
};

// The version of an update found and not installed; only ever replaced.
std::optional<std::string> version_disponible(const EtatCoquille& coquille);
void poser_version_trouvee(EtatCoquille& coquille, std::string version);

std::string nom_langue_dictee(const TableLangue& langue, std::string_view code);
std::string texte_installer_version(const TableLangue& langue, std::string_view version);
std::string texte_infobulle(Application& app, const EtatCoquille& coquille);

// The eight dictation languages fr, en, de, es, it, nl, pt, auto.
std::vector<ElementMenu> elements_langue(const TableLangue& langue, std::string_view code);
// Appends the styles whose name is not blank.
void elements_style(std::vector<ElementMenu>& elements, const std::vector<noyau::Style>& styles,
                    const std::optional<std::string>& choisi);

plateforme::NoeudMenu sous_menu_micro(const TableLangue& langue, const ContexteMenu& contexte);

// The "acces" item, or none when both permissions are granted. While the
// permissions are unknown it gives none and asks the helper on a worker
// thread (one question at a time); the menu is rebuilt once it answers.
std::optional<plateforme::NoeudMenu> element_acces(Application& app, EtatCoquille& coquille);

plateforme::Menu construire_menu(Application& app, EtatCoquille& coquille, const noyau::Carnet& carnet,
                                 const ContexteMenu& contexte);

// The inputs of a build as they are now: the settings file (defaults when it
// cannot be read), the devices listed now, the chosen style.
ContexteMenu contexte_menu(Application& app);

// Builds the menu from fresh inputs and sets it on the tray item, on the main
// thread (posted from any other). Nothing changes when the item is missing or
// the book cannot be read.
void rafraichir_menu(Application& app, EtatCoquille& coquille);

}  // namespace app
