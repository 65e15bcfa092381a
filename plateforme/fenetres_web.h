// Windows holding one web view each, their pages served from our own URI
// scheme with the content policy as a response header, and a script-message
// bridge from the page.
//
// Navigation away from the scheme is refused. The script given at creation
// is injected at document start of every page; messages the page posts to
// the handler "quillora" reach `sur_message` with a reply callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plateforme {

struct ConfigWeb {
  std::string schema;     // "quillora"
  std::string hote;       // pages at <schema>://<hote>/<path>
  std::string politique;  // Content-Security-Policy of every page
  // The page at a path ("/index.html"): its bytes and media type.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)> servir;
};

struct ProprietesFenetre {
  std::string label, titre, page;
  int largeur = 0, hauteur = 0;
  std::optional<std::pair<int, int>> taille_min;
  bool redimensionnable = true;
  bool focus_a_la_creation = true;
  bool sur_tous_les_bureaux = false;
  bool hors_barre_des_taches = false;
  bool accepte_le_focus = true;
  // A title bar of the window's own, laid over the page: the window manager
  // draws none, no title text shows, the page's drag regions move the window
  // and its close, maximize and minimize buttons sit over the page's top
  // right corner.
  bool barre_superposee = false;
};

// A monitor as the desktop reports it: its full frame in physical pixels
// (not its work area) and its scale factor.
struct Moniteur {
  std::string nom;
  std::uint32_t largeur = 0, hauteur = 0;
  std::int32_t x = 0, y = 0;
  double echelle = 1.0;
};

// A point in physical pixels of the screen.
struct PointEcran {
  double x = 0, y = 0;
};

// The names of the buttons of a window's own title bar, in the interface
// language: each button's accessible name and tooltip. The maximize button
// takes `restaurer` while the window is maximized, `agrandir` otherwise.
struct NomsBoutonsTitre {
  std::string reduire, agrandir, restaurer, fermer;
};

// A title button as it stands: its accessible name and its tooltip.
struct BoutonTitre {
  std::string nom, infobulle;
};

class FenetreWeb {
 public:
  virtual ~FenetreWeb() = default;
  virtual const std::string& label() const = 0;
  // All on the main thread.
  virtual void montrer(bool donner_le_focus) = 0;
  virtual void cacher() = 0;
  virtual bool visible() const = 0;
  // Shown in the task bar and the switcher, or left out of them.
  virtual void dans_la_barre(bool oui) = 0;
  virtual void charger(const std::string& page) = 0;
  // The page came from our scheme.
  virtual bool page_locale() const = 0;
  // Runs `corps` as the body of an async function (so it may `await` and
  // must `return` its value); `rappel` gets the JSON of the value, or none
  // when it threw or the page is gone.
  virtual void evaluer(const std::string& corps, std::function<void(std::optional<std::string>)> rappel) = 0;
  virtual void glisser() = 0;
  virtual void basculer_agrandie() = 0;
  virtual bool agrandie() const = 0;
  virtual std::pair<int, int> taille_interieure() const = 0;
  virtual std::pair<int, int> position() const = 0;

  // For windows that float over the others (the live strip). A window that
  // cannot do one of them ignores it.
  // The top-left corner in logical pixels.
  virtual void deplacer(double /*x*/, double /*y*/) {}
  // The top-left corner in logical pixels; none when it cannot be had.
  virtual std::optional<PointEcran> position_logique() const { return std::nullopt; }
  virtual void sur_tous_les_bureaux(bool /*oui*/) {}
  virtual void toujours_devant(bool /*oui*/) {}
  // Clicks go through the window to what is under it.
  virtual void ignorer_souris(bool /*oui*/) {}
  virtual void focusable(bool /*oui*/) {}
  // A click or a drag on the window leaves the keyboard focus where it is.
  virtual void sans_activation() {}
  virtual void decorations(bool /*oui*/) {}
  // The monitors of the window's display, in the display's order.
  virtual std::vector<Moniteur> moniteurs() const { return {}; }
  // The mouse pointer on the window's display; none when it cannot be had.
  virtual std::optional<PointEcran> curseur() const { return std::nullopt; }

  // For a window with its own title bar: names its buttons; the buttons as
  // they stand, left to right (none for a window without them).
  virtual void nommer_boutons_titre(const NomsBoutonsTitre& /*noms*/) {}
  virtual std::vector<BoutonTitre> boutons_titre() const { return {}; }
};

struct RappelsFenetre {
  // A message of the page; `repondre` may be called later, from any thread.
  std::function<void(FenetreWeb&, const std::string& message, std::function<void(std::string)> repondre)> sur_message;
  // The close button: true keeps the window (it is then up to the callee).
  std::function<bool(FenetreWeb&)> sur_fermeture;
  std::string script_debut;
};

// Registers the scheme once per process (first call wins). Needs GTK.
std::unique_ptr<FenetreWeb> creer_fenetre_web(const ConfigWeb& web, const ProprietesFenetre& p, RappelsFenetre rappels);

}  // namespace plateforme
