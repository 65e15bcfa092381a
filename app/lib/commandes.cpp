/*
 * Looks a command up by name and runs its body off the caller's thread, either on a detached
 * thread or through a locked queue drained by one worker. Both paths go through the same wrapper,
 * which turns JSON read errors into an answer. The command map takes no lock, so it must not
 * change while another thread may be using it.
 */
#include "app/lib/commandes.h"

#include <exception>

namespace app {

TableCommandes::TableCommandes() : fil_([this] { boucle_synchrone(); }) {}

TableCommandes::~TableCommandes() {
  {
    // Set under the lock, so the worker cannot test its condition, miss the wake-up and sleep on
    // while join waits.
    std::lock_guard v(verrou_);
    arret_ = true;
  }
  reveil_.notify_all();
  fil_.join();
}

void TableCommandes::ajouter(std::string nom, Execution execution, CorpsCommande corps) {
  commandes_.insert_or_assign(std::move(nom), Commande{execution, std::move(corps)});
}

bool TableCommandes::connait(const std::string& nom) const { return commandes_.count(nom) > 0; }

ReponseCommande TableCommandes::executer(const Commande& c, Application& app,
                                         const noyau::json::Valeur& arguments) {
  // A body reads its arguments with the JSON readers, which throw on a
  // missing or mistyped value: that is the page's error, answered as such.
  try {
    return c.corps(app, arguments);
  } catch (const noyau::json::ErreurLecture& e) {
    return noyau::Erreur{"arguments invalides : " + e.detail()};
  }
}

bool TableCommandes::gestionnaire_commandes(Application& app, const std::string& nom,
                                            noyau::json::Valeur arguments,
                                            std::function<void(ReponseCommande)> repondre) {
  auto it = commandes_.find(nom);
  if (it == commandes_.end()) return false;
  const Commande& c = it->second;
  auto travail = [&c, &app, arguments = std::move(arguments), repondre = std::move(repondre)] {
    repondre(executer(c, app, arguments));
  };
  if (c.execution == Execution::tache) {
    std::thread(std::move(travail)).detach();
  } else {
    {
      std::lock_guard v(verrou_);
      file_.push_back(std::move(travail));
    }
    reveil_.notify_one();
  }
  return true;
}

void TableCommandes::boucle_synchrone() {
  for (;;) {
    std::function<void()> travail;
    {
      std::unique_lock v(verrou_);
      reveil_.wait(v, [this] { return arret_ || !file_.empty(); });
      // Stop alone does not end the loop: commands already queued still run first.
      if (file_.empty()) return;
      travail = std::move(file_.front());
      file_.pop_front();
    }
    travail();
  }
}

}  // namespace app
