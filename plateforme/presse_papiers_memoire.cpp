/*
 * Keeps the text, its concealed mark and its ownership under one mutex, so that a write, a
 * clearing or an outside copy changes them together.
 */
#include "plateforme/presse_papiers.h"

namespace plateforme {

std::optional<std::string> PressePapiersMemoire::lire_texte() {
  // Runs before the lock is taken: the hook may call copie_externe, which locks the same
  // non-recursive mutex.
  if (a_la_lecture) a_la_lecture(*this);
  std::lock_guard v(verrou_);
  ++lectures;
  return texte_;
}

bool PressePapiersMemoire::est_masque() {
  std::lock_guard v(verrou_);
  return masque_;
}

bool PressePapiersMemoire::proprietaire() {
  std::lock_guard v(verrou_);
  return a_nous_;
}

void PressePapiersMemoire::vider() {
  std::lock_guard v(verrou_);
  texte_.reset();
  masque_ = false;
  a_nous_ = false;
}

noyau::Resultat<void> PressePapiersMemoire::ecrire_texte(const std::string& texte, bool masque) {
  std::lock_guard v(verrou_);
  ++ecritures;
  texte_.reset();
  masque_ = masque;
  // A refused write still drops the old text, leaving the clipboard empty and not ours.
  a_nous_ = !refuser_ecriture;
  if (refuser_ecriture) return noyau::Erreur{"the clipboard refused the write"};
  texte_ = texte;
  return {};
}

void PressePapiersMemoire::copie_externe(std::optional<std::string> texte) {
  std::lock_guard v(verrou_);
  texte_ = std::move(texte);
  masque_ = false;
  a_nous_ = false;
}

}  // namespace plateforme
