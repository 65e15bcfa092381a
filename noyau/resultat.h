// A value or a failure text, for every core operation that can fail.
//
// The texts are what the callers show (often after a French prefix of their
// own): an I/O failure, a JSON reader message with its line and column, or a
// French refusal. `Resultat<void>` is "nothing or a failure".
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace noyau {

struct Erreur {
  std::string message;
  bool operator==(const Erreur&) const = default;
};

template <class T>
class [[nodiscard]] Resultat {
 public:
  Resultat(T valeur) : etat_(std::in_place_index<0>, std::move(valeur)) {}
  Resultat(Erreur erreur) : etat_(std::in_place_index<1>, std::move(erreur)) {}

  bool ok() const { return etat_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success.
  T& valeur() & { return std::get<0>(etat_); }
  const T& valeur() const& { return std::get<0>(etat_); }
  T&& valeur() && { return std::get<0>(std::move(etat_)); }
  T& operator*() & { return valeur(); }
  const T& operator*() const& { return valeur(); }
  T* operator->() { return &valeur(); }
  const T* operator->() const { return &valeur(); }

  // Only on failure.
  const std::string& message() const { return std::get<1>(etat_).message; }

 private:
  std::variant<T, Erreur> etat_;
};

template <>
class [[nodiscard]] Resultat<void> {
 public:
  Resultat() = default;
  Resultat(Erreur erreur) : erreur_(std::move(erreur.message)), echec_(true) {}

  bool ok() const { return !echec_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return erreur_; }

 private:
  std::string erreur_;
  bool echec_ = false;
};

}  // namespace noyau
