// Another X client that owns the CLIPBOARD and answers every text request
// by INCR with pieces that never end: each time the requestor has taken a
// piece, another one after `pause`, up to `total` bytes (then it goes
// silent, or with `fin` sends the empty piece that ends the transfer). Piece
// k is `morceau` times the letter 'a' + k % 26. `annonce` is the size it
// announces, followed by `bourrage` more integers: the requestor then takes
// a while to read the announcement, while its deletion reaches the owner at
// once. It gives the selection up when it goes, if it still has it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/presse_papiers.h"

namespace plateforme {

// How a read ended, by name in a failure's report.
inline void PrintTo(FinLecture fin, std::ostream* os) {
  constexpr const char* noms[] = {"lu", "sans_texte", "duree", "silence", "taille", "abandon"};
  const auto i = static_cast<std::size_t>(fin);
  *os << (i < std::size(noms) ? noms[i] : "?");
}

}  // namespace plateforme

namespace plateforme::essai {

class ProprietaireHostile {
 public:
  struct Reglage {
    std::size_t morceau = 64 * 1024;
    std::chrono::milliseconds pause{100};
    std::size_t total = static_cast<std::size_t>(-1);
    long annonce = 1000;
    bool fin = false;
    std::size_t bourrage = 0;
  };

  // What the owner sends in all, in order (`total` finite).
  static std::string texte(const Reglage& r) {
    std::string t;
    for (std::size_t k = 0; t.size() < r.total; ++k)
      t += std::string(std::min(r.morceau, r.total - t.size()), static_cast<char>('a' + k % 26));
    return t;
  }

  explicit ProprietaireHostile(Reglage r) : r_(r) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) throw std::runtime_error("pas d'affichage");
    fenetre_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XSetSelectionOwner(d_, clipboard_, fenetre_, CurrentTime);
    if (XGetSelectionOwner(d_, clipboard_) != fenetre_) throw std::runtime_error("CLIPBOARD refusé");
    XFlush(d_);
    fil_ = std::thread([this] { boucle(); });
  }
  ~ProprietaireHostile() {
    arret_ = true;
    fil_.join();
    if (XGetSelectionOwner(d_, clipboard_) == fenetre_) XSetSelectionOwner(d_, clipboard_, None, CurrentTime);
    XDestroyWindow(d_, fenetre_);
    XCloseDisplay(d_);
  }

  std::size_t octets_envoyes() const { return envoyes_; }
  int demandes() const { return demandes_; }

 private:
  struct Envoi {
    Window fenetre;
    Atom propriete;
    std::chrono::steady_clock::time_point quand;
    bool attend = false;  // the requestor has to take the last piece first
    std::size_t numero = 0;
    bool fini = false;  // the empty piece has gone
  };

  void boucle() {
    while (!arret_) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == SelectionRequest) repondre(e.xselectionrequest);
        else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
          for (auto& x : envois_)
            if (x.fenetre == e.xproperty.window && x.propriete == e.xproperty.atom && x.attend) {
              x.attend = false;
              x.quand = std::chrono::steady_clock::now() + r_.pause;
            }
        }
      }
      for (auto& x : envois_) {
        if (x.fini || x.attend || std::chrono::steady_clock::now() < x.quand) continue;
        std::size_t taille = r_.morceau;
        if (r_.fin) taille = std::min(taille, r_.total - envoyes_);
        else if (envoyes_ + taille > r_.total) continue;
        const std::string piece(taille, static_cast<char>('a' + x.numero++ % 26));
        XChangeProperty(d_, x.fenetre, x.propriete, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        envoyes_ += piece.size();
        x.attend = true;
        x.fini = piece.empty();
      }
      XFlush(d_);
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }

  void repondre(const XSelectionRequestEvent& r) {
    ++demandes_;
    XSelectionEvent reponse{};
    reponse.type = SelectionNotify;
    reponse.requestor = r.requestor;
    reponse.selection = r.selection;
    reponse.target = r.target;
    reponse.time = r.time;
    reponse.property = r.property;
    if (r.target == targets_) {
      Atom cibles[] = {targets_, utf8_};
      XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(cibles), 2);
    } else if (r.target == utf8_ || r.target == XA_STRING) {
      XSelectInput(d_, r.requestor, PropertyChangeMask);
      std::vector<long> annonce(1 + r_.bourrage, 0);
      annonce[0] = r_.annonce;
      XChangeProperty(d_, r.requestor, r.property, incr_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(annonce.data()), static_cast<int>(annonce.size()));
      envois_.push_back({r.requestor, r.property, {}, true});
    } else {
      reponse.property = None;
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reponse));
    XFlush(d_);
  }

  Reglage r_;
  Display* d_ = nullptr;
  Window fenetre_ = 0;
  Atom clipboard_, targets_, utf8_, incr_;
  std::list<Envoi> envois_;
  std::atomic<bool> arret_{false};
  std::atomic<std::size_t> envoyes_{0};
  std::atomic<int> demandes_{0};
  std::thread fil_;
};

}  // namespace plateforme::essai
