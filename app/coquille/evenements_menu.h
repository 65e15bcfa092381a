// What a click in the tray menu does. The handler decides and hands the work
// over; nothing slow runs on the event loop's thread here. Every failure on
// this road (unreadable settings, a failed save, a malformed identifier) is
// silent and leaves things as they were.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "noyau/carnet.h"

namespace app {

class Application;

// The work the menu hands over to the parts that own it.
struct ActionsMenu {
  std::function<void()> ouvrir_reglages;
  std::function<void()> recoller;
  std::function<void()> annuler;
  std::function<void()> choisir_fichier;
  std::function<void()> quitter;
  // A dictation or a note records, or a drafting or file transcription runs.
  std::function<bool()> occupe;
  // Starts the installation of an update now, on a thread of its own.
  std::function<void(const std::string& adresse_manifeste)> installer_maj;
  // Stores the book, rebuilds the menu and tells the pages.
  std::function<void(const noyau::Carnet&)> enregistrer_carnet;
};

// The handler of the tray menu (main thread), with the clicked item's id.
void sur_menu(Application& app, const std::string& id, const ActionsMenu& actions);

// The index of a "profil:" item: decimal digits, a leading "+" allowed;
// none for an empty rest, any other character or a value past 64 bits.
std::optional<std::uint64_t> index_profil(std::string_view reste);

}  // namespace app
