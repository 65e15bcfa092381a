// Global shortcuts as passive key grabs on the X11 root window.
//
// Each combination is grabbed four times, with and without Caps Lock and Num
// Lock, so that it works whatever their state. While a grabbed key is down
// the X server grabs the whole keyboard, so releases of other keys arrive
// too: a release is matched by its key code alone (its modifiers may
// already be up). A press while the key is already down is auto-repeat.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <mutex>

#include "noyau/fils.h"
#include "plateforme/boucle.h"
#include "plateforme/raccourcis.h"

namespace plateforme {

namespace {

// Expects the canonical names made by analyser_raccourci. Letters map to the lowercase symbols,
// and function keys are counted from XK_F1, whose symbols are consecutive: "F12" gives XK_F1 + 11.
// A name outside the table gives NoSymbol.
KeySym symbole(const std::string& touche) {
  if (touche.size() == 1) {
    const char c = touche[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
  }
  if (touche.size() >= 2 && touche[0] == 'F') return XK_F1 + (std::stoi(touche.substr(1)) - 1);
  static const std::map<std::string, KeySym> noms{
      {"Escape", XK_Escape},  {"Space", XK_space},         {"Return", XK_Return},
      {"Tab", XK_Tab},        {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert},  {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Page_Up}, {"PageDown", XK_Page_Down},  {"Up", XK_Up},
      {"Down", XK_Down},      {"Left", XK_Left},           {"Right", XK_Right}};
  auto it = noms.find(touche);
  return it == noms.end() ? NoSymbol : it->second;
}

// A passive grab matches the modifier state exactly, so each lock state needs its own grab;
// Mod2Mask is taken to be Num Lock.
constexpr unsigned VARIANTES[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers compared on a press. Without the lock bits, Control+Alt (4 + 8 = 12) pressed with
// Num Lock on (16), a state of 28, still compares as 12.
constexpr unsigned MODIFICATEURS = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// The display and the map are used only from tasks given to boucle_glib() and from the GDK filter,
// which is why no member has a lock.
class RaccourcisX11 final : public Raccourcis {
 public:
  RaccourcisX11() {
    boucle_glib().executer([this] {
      affichage_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      racine_ = DefaultRootWindow(affichage_);
      Bool pris = False;
      // Asks that a held key send repeated presses with no release between them; a release and
      // press at each repeat would reach the callback as new gestures.
      XkbSetDetectableAutoRepeat(affichage_, True, &pris);
      gdk_window_add_filter(gdk_get_default_root_window(), &RaccourcisX11::filtre, this);
    });
  }
  // The filter holds a raw pointer to this object, so it has to be removed before the members go
  // away.
  ~RaccourcisX11() override {
    boucle_glib().executer([this] {
      for (auto& [texte, e] : enregistres_) lacher(e);
      gdk_window_remove_filter(gdk_get_default_root_window(), &RaccourcisX11::filtre, this);
    });
  }

  // The task writes r by reference, so this relies on executer returning only once the task has
  // run; desenregistrer and enregistre do too.
  noyau::Resultat<void> enregistrer(const std::string& texte, std::function<void(Geste)> rappel) override {
    noyau::Resultat<void> r;
    boucle_glib().executer([&] { r = enregistrer_ici(texte, std::move(rappel)); });
    return r;
  }

  // The text must be spelled as it was registered: "Ctrl+D" is not found under "Control+D".
  noyau::Resultat<void> desenregistrer(const std::string& texte) override {
    noyau::Resultat<void> r;
    boucle_glib().executer([&] {
      auto it = enregistres_.find(texte);
      if (it == enregistres_.end()) {
        r = noyau::Erreur{"raccourci non enregistré : " + texte};
        return;
      }
      lacher(it->second);
      enregistres_.erase(it);
    });
    return r;
  }

  bool enregistre(const std::string& texte) const override {
    bool oui = false;
    boucle_glib().executer([&] { oui = enregistres_.count(texte) > 0; });
    return oui;
  }

 private:
  struct Enregistre {
    KeyCode code = 0;
    unsigned masque = 0;
    // True from the reported press to its release. It tells auto-repeat from a new press, and
    // picks the shortcut a release belongs to when several share a key code, such as Ctrl+D and
    // Alt+D.
    bool enfonce = false;
    std::function<void(Geste)> rappel;
  };

  noyau::Resultat<void> enregistrer_ici(const std::string& texte, std::function<void(Geste)> rappel) {
    auto c = analyser_raccourci(texte);
    if (!c) return noyau::Erreur{"raccourci illisible : " + texte};
    if (enregistres_.count(texte)) return noyau::Erreur{"raccourci déjà enregistré : " + texte};
    const KeySym s = symbole(c->touche);
    const KeyCode code = s == NoSymbol ? 0 : XKeysymToKeycode(affichage_, s);
    if (code == 0) return noyau::Erreur{"touche absente du clavier : " + texte};
    const unsigned masque = (c->controle ? ControlMask : 0) | (c->alt ? Mod1Mask : 0) | (c->majuscule ? ShiftMask : 0) |
                            (c->super ? Mod4Mask : 0);
    // Another spelling can name the same combination, so the code and mask are compared too. The
    // server would not refuse it: a client may grab again what it already holds.
    for (const auto& [autre, e] : enregistres_)
      if (e.code == code && e.masque == masque) return noyau::Erreur{"raccourci déjà enregistré : " + texte};
    GdkDisplay* d = gdk_display_get_default();
    gdk_x11_display_error_trap_push(d);
    for (unsigned v : VARIANTES) XGrabKey(affichage_, code, masque | v, racine_, False, GrabModeAsync, GrabModeAsync);
    // Grab errors come back asynchronously; the sync brings them in while the trap is still open.
    XSync(affichage_, False);
    if (gdk_x11_display_error_trap_pop(d) != 0) {
      // Some of the four grabs may have succeeded. Ungrabbing them all leaves none behind, and
      // does not touch those of the other program.
      gdk_x11_display_error_trap_push(d);
      for (unsigned v : VARIANTES) XUngrabKey(affichage_, code, masque | v, racine_);
      XSync(affichage_, False);
      gdk_x11_display_error_trap_pop_ignored(d);
      return noyau::Erreur{"raccourci déjà pris par une autre application : " + texte};
    }
    enregistres_.emplace(texte, Enregistre{code, masque, false, std::move(rappel)});
    return {};
  }

  void lacher(const Enregistre& e) {
    GdkDisplay* d = gdk_display_get_default();
    gdk_x11_display_error_trap_push(d);
    for (unsigned v : VARIANTES) XUngrabKey(affichage_, e.code, e.masque | v, racine_);
    XSync(affichage_, False);
    gdk_x11_display_error_trap_pop_ignored(d);
  }

  static GdkFilterReturn filtre(GdkXEvent* brut, GdkEvent*, gpointer donnees) {
    auto* self = static_cast<RaccourcisX11*>(donnees);
    auto* ev = static_cast<XEvent*>(brut);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& k = ev->xkey;
    for (auto& [texte, e] : self->enregistres_) {
      if (e.code != k.keycode) continue;
      if (ev->type == KeyPress) {
        if ((k.state & MODIFICATEURS) != e.masque) continue;
        if (e.enfonce) return GDK_FILTER_REMOVE;  // auto-repeat
        // Set before the handler runs, since the handler may remove this very entry and leave e
        // dangling.
        e.enfonce = true;
        // A copy: the handler may replace the shortcuts. What it throws
        // ends that press alone.
        noyau::rappel_protege("raccourci : appui", [&enregistre = e.rappel] {
          auto rappel = enregistre;
          rappel(Geste::appui);
        });
      } else {
        if (!e.enfonce) continue;
        e.enfonce = false;
        noyau::rappel_protege("raccourci : relâche", [&enregistre = e.rappel] {
          auto rappel = enregistre;
          rappel(Geste::relache);
        });
      }
      // Returns without advancing the loop: the handler may have erased the current entry, which
      // would invalidate the iterator.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* affichage_ = nullptr;
  Window racine_ = 0;
  std::map<std::string, Enregistre> enregistres_;
};

}  // namespace

std::unique_ptr<Raccourcis> raccourcis_x11() { return std::make_unique<RaccourcisX11>(); }

}  // namespace plateforme
