// The command bridge between a window's page and the native side.
//
// At document start every page of our scheme gets one script (it is not
// subject to the page's content policy) that defines the global object
// `window.__QUILLORA__`:
//
//   __QUILLORA__.invoke(nom, args)       -> Promise: the command's JSON
//                                           answer; rejected with the
//                                           (French) message text
//   __QUILLORA__.listen(evenement, rappel) -> Promise<unlisten>; rappel gets
//                                           the payload itself; unlisten()
//                                           stops it
//   __QUILLORA__.emit(evenement, donnees)  -> Promise (to every window)
//   __QUILLORA__.fenetre.glisser()         moves the window with the mouse
//   __QUILLORA__.fenetre.basculerAgrandie() toggles the maximized state
//   (`core.invoke` and `event.listen` are the same functions.)
//
// Elements carrying the attribute `data-glisser` (or
// `data-drag-region`) are drag regions: a left press anywhere inside one,
// but not on a control inside it (button, link, field, list, label),
// drags the window, and a double click there toggles its maximized state.
//
// Each call is posted to the script-message handler "quillora" as a JSON
// text {"cle", "nom", "args"}; the invoke key exists only inside that
// script's closure, so a call that does not carry it did not come through
// the bridge and is refused. Names with a ":" are the bridge's built-in and
// plugin commands, checked against the window's grants; the others are the
// application's commands, handed to the dispatcher, and answer only the
// settings window "reglages". The answer is the JSON
// text {"ok":true,"valeur":…} or {"ok":false,"erreur":"…"}.
// Events reach a page through `__QUILLORA__.__recevoir(evenement, donnees)`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/coeur/commandes.h"
#include "app/coeur/configuration.h"
#include "noyau/json.h"

namespace app {

class Application;

// 16 bytes of the system's entropy source, as 20 characters of Z85.
std::string nouvelle_cle_invocation();
std::string z85(const std::array<std::uint8_t, 16>& octets);

// The script injected at document start into the page of `fenetre`.
std::string script_pont(std::string_view cle, std::string_view fenetre);

// The script that delivers an event to a page.
std::string script_evenement(std::string_view evenement, std::string_view donnees_json);

std::string reponse_succes(std::string_view valeur_json);
std::string reponse_echec(std::string_view message);

// The built-in commands themselves (events, dragging, window queries), given
// by the window layer: the JSON answer or a message.
using Integrees = std::function<ReponseCommande(std::string_view fenetre, std::string_view nom,
                                                const noyau::json::Valeur& arguments)>;

class Pont {
 public:
  Pont(std::string cle, TableAutorisations autorisations, TableCommandes& commandes, Integrees integrees)
      : cle_(std::move(cle)),
        autorisations_(std::move(autorisations)),
        commandes_(commandes),
        integrees_(std::move(integrees)) {}

  const std::string& cle() const { return cle_; }

  // One message of the page of `fenetre`; `local` when that page was served
  // from the embedded pages. `repondre` gets the answer text, perhaps from
  // another thread.
  void recevoir(Application& app, std::string_view fenetre, bool local, std::string_view message,
                std::function<void(std::string)> repondre);

 private:
  std::string cle_;
  TableAutorisations autorisations_;
  TableCommandes& commandes_;
  Integrees integrees_;
};

}  // namespace app
