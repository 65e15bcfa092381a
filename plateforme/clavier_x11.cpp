// Key presses through XTest. XTest events take the keyboard's current
// modifier state, so held modifier keys are released first and pressed again
// afterwards.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "plateforme/clavier.h"

namespace plateforme {
namespace {

class ClavierX11 final : public Clavier {
 public:
  // Takes over the display connection, which the destructor closes.
  explicit ClavierX11(Display* d) : d_(d) {
    int evenement, erreur, majeur, mineur;
    xtest_ = XTestQueryExtension(d_, &evenement, &erreur, &majeur, &mineur);
  }
  ~ClavierX11() override { XCloseDisplay(d_); }

  bool disponible() override { return xtest_; }

  bool modificateurs_tenus() override {
    Window racine, enfant;
    int rx, ry, x, y;
    unsigned int masque = 0;
    // The mask holds pointer buttons as well as modifiers, hence the filter below. When the
    // pointer is on another screen the call returns False, and the answer is "none held".
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &racine, &enfant, &rx, &ry, &x, &y, &masque)) return false;
    return (masque & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
  }

  bool saisie_securisee() override {
    // Trying to take the keyboard shows whether another client has it: a grab that succeeds is
    // undone at once.
    int r = XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) {
      XUngrabKeyboard(d_, CurrentTime);
      // Nothing here waits for a reply, so without the flush the ungrab could sit in the output
      // buffer while this connection keeps the keyboard.
      XFlush(d_);
      return false;
    }
    return r == AlreadyGrabbed || r == GrabFrozen;
  }

  void enfoncer(Touche t, bool commande) override {
    if (!xtest_) return;
    // Remembered until `relacher`, which presses these same keys again.
    tenues_ = modificateurs_enfonces();
    for (KeyCode k : tenues_) XTestFakeKeyEvent(d_, k, False, CurrentTime);
    if (commande) XTestFakeKeyEvent(d_, code(XK_Control_L), True, CurrentTime);
    XTestFakeKeyEvent(d_, code(symbole(t)), True, CurrentTime);
    XFlush(d_);
  }

  void relacher(Touche t, bool commande) override {
    if (!xtest_) return;
    // Undoes `enfoncer` in reverse: the key comes up while Control is still down, and the user's
    // modifiers return last.
    XTestFakeKeyEvent(d_, code(symbole(t)), False, CurrentTime);
    if (commande) XTestFakeKeyEvent(d_, code(XK_Control_L), False, CurrentTime);
    for (KeyCode k : tenues_) XTestFakeKeyEvent(d_, k, True, CurrentTime);
    tenues_.clear();
    XSync(d_, False);
  }

 private:
  static KeySym symbole(Touche t) {
    switch (t) {
      case Touche::c: return XK_c;
      case Touche::v: return XK_v;
      case Touche::retour: return XK_Return;
    }
    return XK_Return;
  }
  KeyCode code(KeySym s) { return XKeysymToKeycode(d_, s); }

  // Pressed keys bound to Shift, Control, Alt, Super or AltGr (not the
  // lock modifiers, whose state a release does not change).
  std::vector<KeyCode> modificateurs_enfonces() {
    std::vector<KeyCode> r;
    char carte[32];
    // One bit per keycode, 256 in all: keycode 37 is bit 5 of byte 4.
    XQueryKeymap(d_, carte);
    XModifierKeymap* m = XGetModifierMapping(d_);
    if (!m) return r;
    for (int mod = 0; mod < 8; ++mod) {
      if (mod == LockMapIndex || mod == Mod2MapIndex) continue;
      for (int i = 0; i < m->max_keypermod; ++i) {
        // The map is eight rows of `max_keypermod` slots: with 4 per row, slot 1 of Control (row
        // 2) is entry 9. Unused slots hold 0.
        KeyCode k = m->modifiermap[mod * m->max_keypermod + i];
        if (k && (carte[k / 8] & (1 << (k % 8)))) r.push_back(k);
      }
    }
    XFreeModifiermap(m);
    return r;
  }

  Display* d_;
  bool xtest_ = false;
  std::vector<KeyCode> tenues_;
};

}  // namespace

std::unique_ptr<Clavier> clavier_x11() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  return std::make_unique<ClavierX11>(d);
}

}  // namespace plateforme
