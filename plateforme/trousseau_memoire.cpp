/*
 * Keeps secrets in a map and plays a keyring daemon that is silent, slow, locked or refusing, as
 * the public flags say. Each operation first goes through attendre_reponse, which returns at once
 * unless `muet`, and a failing flag ends the call before the map is read or changed. Locking is
 * only simulated: the secret stays in `elements` while its account is listed in `verrouilles`.
 */
#include "plateforme/trousseau.h"

namespace plateforme {

void TrousseauMemoire::repondre() {
  {
    std::lock_guard v(verrou_);
    // Never reset: once answered, later calls no longer wait, though they still fail while `muet`
    // is set.
    repondu_ = true;
  }
  reveil_.notify_all();
}

bool TrousseauMemoire::attendre_reponse(std::stop_token arret) {
  if (!muet) return false;
  std::unique_lock v(verrou_);
  reveil_.wait(v, arret, [this] { return repondu_; });
  // An answer wins over a stop: if both came, this is false.
  return !repondu_;
}

noyau::Resultat<void> TrousseauMemoire::ecrire(const std::string& compte, const std::string& secret,
                                               std::stop_token arret) {
  ++ecritures;
  // After repondre() the wait gives false, so `muet` is tested as well to make the call fail.
  if (attendre_reponse(arret) || muet) return noyau::Erreur{"no reply"};
  if (ecriture_refusee) return noyau::Erreur{"write refused"};
  elements[compte] = secret;
  return {};
}

noyau::Resultat<void> TrousseauMemoire::supprimer(const std::string& compte, std::stop_token arret) {
  if (attendre_reponse(arret) || muet) return noyau::Erreur{"no reply"};
  if (ecriture_refusee) return noyau::Erreur{"write refused"};
  elements.erase(compte);
  return {};
}

noyau::Resultat<ElementTrouve> TrousseauMemoire::chercher(const std::string& compte) {
  attendre_reponse({});
  if (muet) return noyau::Erreur{"no reply"};
  if (lecture_echoue) return noyau::Erreur{"the Secret Service failed"};
  auto it = elements.find(compte);
  if (it == elements.end()) return ElementTrouve{};
  if (verrouilles.count(compte)) return ElementTrouve{ElementTrouve::Etat::verrouille, {}};
  return ElementTrouve{ElementTrouve::Etat::lisible, it->second};
}

noyau::Resultat<std::map<std::string, ElementTrouve>> TrousseauMemoire::chercher_tous(
    const std::vector<std::string>& comptes, std::stop_token arret) {
  if (attendre_reponse(arret) || muet) return noyau::Erreur{"no reply"};
  if (delai_recherche.count() > 0) {
    std::unique_lock v(verrou_);
    // The predicate is never true, so a notify from repondre() cannot shorten the delay; only its
    // end or `arret` does.
    reveil_.wait_for(v, arret, delai_recherche, [] { return false; });
    if (arret.stop_requested()) return noyau::Erreur{"no reply"};
  }
  std::map<std::string, ElementTrouve> trouves;
  for (const auto& c : comptes) {
    auto t = chercher(c);
    if (!t) return noyau::Erreur{t.message()};
    if (t->etat != ElementTrouve::Etat::absent) trouves[c] = std::move(*t);
  }
  return trouves;
}

noyau::Resultat<bool> TrousseauMemoire::deverrouiller(const std::vector<std::string>& comptes, std::stop_token arret) {
  attendre_reponse({});
  if (muet) return noyau::Erreur{"no reply"};
  // With no account, any locked item counts, since all share one keyring.
  bool verrouille = comptes.empty() && !verrouilles.empty();
  for (const auto& c : comptes) verrouille = verrouille || verrouilles.count(c);
  if (!verrouille) return true;
  ++invites;
  if (invite_sans_reponse) {
    // Nobody answers: only the caller's withdrawal ends the prompt.
    std::mutex m;
    std::unique_lock v(m);
    std::condition_variable_any jamais;
    jamais.wait(v, arret, [] { return false; });
    return noyau::Erreur{"prompt withdrawn"};
  }
  if (invite_refusee) return false;
  // Accepting opens the whole keyring, including accounts not asked for.
  verrouilles.clear();
  return true;
}

noyau::Resultat<bool> TrousseauMemoire::ecriture_verrouillee(std::stop_token arret) {
  if (attendre_reponse(arret) || muet) return noyau::Erreur{"no reply"};
  if (lecture_echoue) return noyau::Erreur{"the Secret Service failed"};
  return !verrouilles.empty();
}

}  // namespace plateforme
