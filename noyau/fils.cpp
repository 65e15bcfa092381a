/*
 * Runs thread bodies behind a catch-all, so that one that throws costs a line on the standard
 * error and not the process. Detached, joinable, stoppable and custom-stack threads each pass
 * their body through `executer_fil`. `lancer_fil` alone first consults the list of failures posted
 * by `provoquer_panne_fil`, which a mutex guards and an atomic flag lets it skip while empty.
 */
#include "noyau/fils.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace noyau {

void executer_fil(const char* nom, const std::function<void()>& corps) noexcept {
  try {
    corps();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quillora : fil « %s » arrêté : %s\n", nom, e.what());
  } catch (...) {
    std::fprintf(stderr, "Quillora : fil « %s » arrêté\n", nom);
  }
}

namespace {

struct Panne {
  std::string nom;
  PanneFil panne;
  unsigned fois;
};

// The failures a test asked for; `pannes_posees` spares every launch the
// lock while there are none.
std::mutex verrou_pannes;
// Guarded by `verrou_pannes`. No entry stays with `fois` at zero: posting ignores zero, and taking
// erases the entry that reaches it.
std::vector<Panne> pannes;
std::atomic<bool> pannes_posees{false};

// Uses up one failure of the earliest entry for `nom`: one posted with `fois` 2 serves two
// launches and is erased at the second.
std::optional<PanneFil> prendre_panne(const char* nom) {
  if (!pannes_posees.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard v(verrou_pannes);
  for (auto it = pannes.begin(); it != pannes.end(); ++it) {
    if (it->nom != nom) continue;
    // Read out before the erase below, which invalidates the iterator.
    const PanneFil panne = it->panne;
    if (--it->fois == 0) pannes.erase(it);
    pannes_posees.store(!pannes.empty(), std::memory_order_release);
    return panne;
  }
  return std::nullopt;
}

}  // namespace

void provoquer_panne_fil(std::string_view nom, PanneFil panne, unsigned fois) {
  if (fois == 0) return;
  std::lock_guard v(verrou_pannes);
  pannes.push_back(Panne{std::string(nom), panne, fois});
  pannes_posees.store(true, std::memory_order_release);
}

unsigned pannes_fil_a_venir(std::string_view nom) {
  std::lock_guard v(verrou_pannes);
  unsigned n = 0;
  for (const Panne& p : pannes)
    if (p.nom == nom) n += p.fois;
  return n;
}

bool lancer_fil(const char* nom, std::function<void()> corps) noexcept {
  try {
    if (const auto panne = prendre_panne(nom)) {
      if (*panne == PanneFil::refus)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      // The body's captures are held as long as a thread of its own would hold them.
      corps = [corps = std::move(corps)] {
        (void)corps;
        throw std::runtime_error("panne provoquée");
      };
    }
    // Only the pointer `nom` is captured, so its string must outlive the detached thread, as a
    // literal does.
    std::thread([nom, corps = std::move(corps)]() mutable { executer_fil(nom, corps); }).detach();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quillora : fil « %s » impossible : %s\n", nom, e.what());
    return false;
  }
}

Fil fil_joignable(const char* nom, std::function<void()> corps) {
  return Fil(std::thread([nom, corps = std::move(corps)] { executer_fil(nom, corps); }));
}

FilArretable fil_arretable(const char* nom, std::function<void(std::stop_token)> corps) {
  // std::jthread passes its own stop token because this lambda accepts one; the inner lambda gives
  // `executer_fil` the argument-free body it takes.
  return FilArretable(std::jthread(
      [nom, corps = std::move(corps)](std::stop_token arret) { executer_fil(nom, [&] { corps(std::move(arret)); }); }));
}

namespace {

struct Tache {
  const char* nom;
  const std::function<void()>* corps;
};

void* corps_sur_pile(void* p) {
  const Tache& t = *static_cast<Tache*>(p);
  executer_fil(t.nom, *t.corps);
  return nullptr;
}

}  // namespace

// True means that the thread ran and was joined, even if the body threw, since `executer_fil`
// absorbs the exception.
bool executer_sur_pile(const char* nom, std::size_t pile, const std::function<void()>& corps) noexcept {
  pthread_attr_t attributs;
  if (pthread_attr_init(&attributs) != 0) return false;
  // Lives in this frame and holds only pointers; the join below keeps it valid until the thread
  // ends.
  Tache tache{nom, &corps};
  pthread_t fil;
  const bool lance = pthread_attr_setstacksize(&attributs, pile) == 0 &&
                     pthread_create(&fil, &attributs, corps_sur_pile, &tache) == 0;
  pthread_attr_destroy(&attributs);
  if (!lance) {
    std::fprintf(stderr, "Quillora : fil « %s » impossible\n", nom);
    return false;
  }
  pthread_join(fil, nullptr);
  return true;
}

}  // namespace noyau
