// Channels: how threads of the application hand results to each other.
//
// `canal<T>()` gives a sending end and a receiving end. Senders may be copied
// (many senders, one receiver); the channel is disconnected for the receiver
// once every sender is gone, and for the senders once the receiver is gone.
// A bounded wait is measured on a `plateforme::Horloge`, the system's unless
// told: a value sent ends it at once, whatever the clock.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "plateforme/horloge.h"

namespace app {

namespace detail {
template <class T>
struct EtatCanal {
  std::mutex verrou;
  plateforme::Reveil reveil;  // the receiver's wait
  std::deque<T> file;
  int emetteurs = 0;
  bool recepteur_vivant = true;
};
}  // namespace detail

template <class T>
class Emetteur {
 public:
  explicit Emetteur(std::shared_ptr<detail::EtatCanal<T>> etat) : etat_(std::move(etat)) {
    std::lock_guard v(etat_->verrou);
    ++etat_->emetteurs;
  }
  Emetteur(const Emetteur& autre) : Emetteur(autre.etat_) {}
  Emetteur(Emetteur&& autre) noexcept = default;
  Emetteur& operator=(Emetteur autre) noexcept {
    std::swap(etat_, autre.etat_);
    return *this;
  }
  ~Emetteur() {
    if (!etat_) return;
    std::lock_guard v(etat_->verrou);
    if (--etat_->emetteurs == 0) etat_->reveil.signaler();
  }

  // False when the receiver is gone (the value is dropped).
  bool envoyer(T valeur) const {
    std::lock_guard v(etat_->verrou);
    if (!etat_->recepteur_vivant) return false;
    etat_->file.push_back(std::move(valeur));
    etat_->reveil.signaler();
    return true;
  }

 private:
  std::shared_ptr<detail::EtatCanal<T>> etat_;
};

enum class Reception { valeur, vide, deconnecte };

template <class T>
class Recepteur {
 public:
  explicit Recepteur(std::shared_ptr<detail::EtatCanal<T>> etat) : etat_(std::move(etat)) {}
  Recepteur(Recepteur&&) noexcept = default;
  Recepteur& operator=(Recepteur&&) noexcept = default;
  Recepteur(const Recepteur&) = delete;
  Recepteur& operator=(const Recepteur&) = delete;
  ~Recepteur() {
    if (!etat_) return;
    std::lock_guard v(etat_->verrou);
    etat_->recepteur_vivant = false;
    etat_->file.clear();
  }

  // Waits for a value; none once every sender is gone and nothing is left.
  std::optional<T> recevoir() {
    for (;;) {
      auto [etat, valeur] = essayer_recevoir();
      if (etat != Reception::vide) return std::move(valeur);
      (void)etat_->reveil.attendre_signal(std::nullopt);
    }
  }

  // Waits at most `delai` on `horloge`.
  std::pair<Reception, std::optional<T>> recevoir_pendant(plateforme::Horloge& horloge,
                                                          std::chrono::nanoseconds delai) {
    const auto echeance = horloge.maintenant() + delai;
    for (;;) {
      auto recu = essayer_recevoir();
      const auto reste = echeance - horloge.maintenant();
      if (recu.first != Reception::vide || reste <= reste.zero()) return recu;
      (void)horloge.attendre(reste, etat_->reveil);
    }
  }

  // Never waits.
  std::pair<Reception, std::optional<T>> essayer_recevoir() {
    std::unique_lock v(etat_->verrou);
    return etat_de(v);
  }

 private:
  std::optional<T> prendre(std::unique_lock<std::mutex>&) {
    if (etat_->file.empty()) return std::nullopt;
    T valeur = std::move(etat_->file.front());
    etat_->file.pop_front();
    return valeur;
  }
  std::pair<Reception, std::optional<T>> etat_de(std::unique_lock<std::mutex>& v) {
    if (auto valeur = prendre(v)) return {Reception::valeur, std::move(valeur)};
    return {etat_->emetteurs == 0 ? Reception::deconnecte : Reception::vide, std::nullopt};
  }
  std::shared_ptr<detail::EtatCanal<T>> etat_;
};

template <class T>
std::pair<Emetteur<T>, Recepteur<T>> canal() {
  auto etat = std::make_shared<detail::EtatCanal<T>>();
  return {Emetteur<T>(etat), Recepteur<T>(etat)};
}

}  // namespace app
