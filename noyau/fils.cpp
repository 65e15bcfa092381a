#include "noyau/fils.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>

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

bool lancer_fil(const char* nom, std::function<void()> corps) noexcept {
  try {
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

bool executer_sur_pile(const char* nom, std::size_t pile, const std::function<void()>& corps) noexcept {
  pthread_attr_t attributs;
  if (pthread_attr_init(&attributs) != 0) return false;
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
