// The general clipboard, as the paste and selection rules need it: read its
// text, empty it, write a text (optionally marked concealed, so that
// clipboard-history tools leave it out).
//
// On X11 this is the CLIPBOARD selection. A text we write stays on offer only
// while we own the selection and our process lives; a small thread of our own
// with its own X connection serves the other applications' requests, so the
// callers may be any thread and need no event loop. Another application's
// text is read within bounds: past DUREE_MAX_LECTURE, or larger than
// TAILLE_MAX_LECTURE bytes, the read answers none, as for a clipboard that
// holds no text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "noyau/resultat.h"

namespace plateforme {

inline constexpr std::chrono::seconds DUREE_MAX_LECTURE{3};
inline constexpr std::size_t TAILLE_MAX_LECTURE = 16 * 1024 * 1024;

// How a read of the clipboard's text ended.
enum class FinLecture {
  lu,          // the whole text came
  sans_texte,  // nobody offers a text, its owner refused it, or the read failed
  duree,       // given up at DUREE_MAX_LECTURE
  silence,     // the owner said nothing for a while, before its answer or between two pieces
  taille,      // the owner announced or sent more than TAILLE_MAX_LECTURE bytes
  abandon,     // the caller gave it up
};

struct LectureTexte {
  std::optional<std::string> texte;  // only when `fin` is `lu`
  FinLecture fin = FinLecture::sans_texte;
};

class PressePapiers {
 public:
  virtual ~PressePapiers() = default;
  // The clipboard's text; none when it holds no text, nobody offers it, or
  // its owner's answer goes past the bounds.
  virtual std::optional<std::string> lire_texte() = 0;
  // The same, given up as soon as `abandon` answers true (it is asked while
  // the owner's answer is awaited), with how the read ended.
  virtual LectureTexte lire_texte_sauf(const std::function<bool()>& abandon) {
    static_cast<void>(abandon);
    auto texte = lire_texte();
    const FinLecture fin = texte ? FinLecture::lu : FinLecture::sans_texte;
    return {std::move(texte), fin};
  }
  // Whether what the clipboard holds is marked concealed.
  virtual bool est_masque() = 0;
  // Whether what the clipboard holds is what we wrote last.
  virtual bool proprietaire() = 0;
  // Leaves the clipboard empty.
  virtual void vider() = 0;
  // Replaces the content by `texte`, with the concealed marker when `masque`
  // is set. A refusal is described in English, as the system would.
  virtual noyau::Resultat<void> ecrire_texte(const std::string& texte, bool masque) = 0;
};

// Hands out the general clipboard; nothing when there is none (no display).
class AccesPressePapiers {
 public:
  virtual ~AccesPressePapiers() = default;
  virtual PressePapiers* prendre() = 0;
};

// The X11 clipboard of the display in DISPLAY, for the whole process; its
// connection is opened at the first `prendre` that finds a display.
AccesPressePapiers& presse_papiers_x11();

// Test double: an in-memory clipboard with switches for "no clipboard" and
// "write refused", and `copie_externe` for another application's copy.
class PressePapiersMemoire final : public PressePapiers, public AccesPressePapiers {
 public:
  PressePapiers* prendre() override { return disponible ? this : nullptr; }
  std::optional<std::string> lire_texte() override;
  bool est_masque() override;
  bool proprietaire() override;
  void vider() override;
  noyau::Resultat<void> ecrire_texte(const std::string& texte, bool masque) override;

  // Another application copies: `texte` (none: an image or other non-text).
  void copie_externe(std::optional<std::string> texte);

  bool disponible = true;
  bool refuser_ecriture = false;
  int ecritures = 0;  // calls of ecrire_texte
  int lectures = 0;   // calls of lire_texte
  // Called at each lire_texte, before it answers (lets a test play the
  // application that answers a copy request).
  std::function<void(PressePapiersMemoire&)> a_la_lecture;

 private:
  mutable std::mutex verrou_;
  std::optional<std::string> texte_;
  bool masque_ = false;
  bool a_nous_ = false;
};

}  // namespace plateforme
