// One need that the start-up fills (of the flow, the shell, the commands),
// the desktop objects they reach through an interface, and the values they
// are given. None has a value of its own: a use that nobody filled stops
// the program with the need's name, so that a test bench which forgets a
// double fails at once instead of reaching the real desktop.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace app {

// Writes "moyen du bureau non fourni : {nom}" on the error output and aborts.
[[noreturn]] void besoin_absent(const char* nom);

template <class Signature>
class Besoin;

template <class R, class... A>
class Besoin<R(A...)> {
 public:
  explicit Besoin(const char* nom) : nom_(nom) {}

  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Besoin> && std::is_invocable_r_v<R, F&, A...>) Besoin& operator=(F&& f) {
    corps_ = std::forward<F>(f);
    return *this;
  }

  R operator()(A... a) const {
    if (!corps_) besoin_absent(nom_);
    return corps_(std::forward<A>(a)...);
  }

 private:
  const char* nom_;
  std::function<R(A...)> corps_;
};

// A desktop object behind an interface of `plateforme/` (the clock, the
// clipboard).
template <class T>
class ObjetBureau {
 public:
  explicit ObjetBureau(const char* nom) : nom_(nom) {}

  ObjetBureau& operator=(T* objet) {
    objet_ = objet;
    return *this;
  }

  T& operator*() const {
    if (objet_ == nullptr) besoin_absent(nom_);
    return *objet_;
  }
  T* operator->() const { return &**this; }

 private:
  const char* nom_;
  T* objet_ = nullptr;
};

// A value of the desktop the start-up gives (a program's path, the disk
// watched).
template <class T>
class Donnee {
 public:
  explicit Donnee(const char* nom) : nom_(nom) {}

  Donnee& operator=(T valeur) {
    valeur_ = std::move(valeur);
    return *this;
  }

  const T& operator*() const {
    if (!valeur_) besoin_absent(nom_);
    return *valeur_;
  }
  const T* operator->() const { return &**this; }

 private:
  const char* nom_;
  std::optional<T> valeur_;
};

}  // namespace app
