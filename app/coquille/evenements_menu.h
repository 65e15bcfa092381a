// What a click in the tray menu does. The handler decides and hands the work
// over; nothing slow runs on the event loop's thread here. Every failure on
// this road (unreadable settings, a failed save, a malformed identifier) is
// silent and leaves things as they were.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/besoin.h"
#include "noyau/carnet.h"

namespace app {

class Application;
struct EtatCoquille;

// The work the menu hands over to the parts that own it, each a need: one
// the caller did not give stops the program with its name when its item is
// chosen.
struct ActionsMenu {
  Besoin<void()> ouvrir_reglages{"menu.ouvrir_reglages"};
  Besoin<void()> recoller{"menu.recoller"};
  Besoin<void()> annuler{"menu.annuler"};
  Besoin<void()> choisir_fichier{"menu.choisir_fichier"};
  Besoin<void()> quitter{"menu.quitter"};
  // A dictation or a note records, or a drafting or file transcription runs.
  Besoin<bool()> occupe{"menu.occupe"};
  // Starts the installation of an update now, on a thread of its own.
  Besoin<void(const std::string& adresse_manifeste)> installer_maj{"menu.installer_maj"};
  // Stores the book, rebuilds the menu and tells the pages.
  Besoin<void(const noyau::Carnet& carnet)> enregistrer_carnet{"menu.enregistrer_carnet"};
};

// The handler of the tray menu (main thread), with the clicked item's id.
void sur_menu(Application& app, EtatCoquille& coquille, const std::string& id, const ActionsMenu& actions);

// The index of a "profil:" item: decimal digits, a leading "+" allowed;
// none for an empty rest, any other character or a value past 64 bits.
std::optional<std::uint64_t> index_profil(std::string_view reste);

}  // namespace app
