// The command dispatcher: the application's own commands, by name, that the
// settings page calls through the bridge with a JSON object of arguments.
//
// A synchronous command runs on the dispatcher's own thread, one after the
// other in the order they were called (never on the event loop's thread, so
// a command that waits on the helper or a file never freezes the windows);
// a task runs on a thread of its own and may overlap others. The answer is a
// JSON text, or a French message the page shows.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "noyau/json.h"
#include "noyau/resultat.h"

namespace app {

class Application;

enum class Execution { synchrone, tache };

// Success: the answer as JSON text; failure: the message.
using ReponseCommande = noyau::Resultat<std::string>;
using CorpsCommande =
    std::function<ReponseCommande(Application& app, const noyau::json::Valeur& arguments)>;

class TableCommandes {
 public:
  TableCommandes();
  ~TableCommandes();
  TableCommandes(const TableCommandes&) = delete;
  TableCommandes& operator=(const TableCommandes&) = delete;

  // Before the event loop starts; a name given twice replaces the first.
  void ajouter(std::string nom, Execution execution, CorpsCommande corps);
  bool connait(const std::string& nom) const;

  // Runs the command `nom` and answers through `repondre` (from the
  // dispatcher's thread or the task's). False, and nothing runs, when the
  // name is not one of the table's.
  bool gestionnaire_commandes(Application& app, const std::string& nom,
                              noyau::json::Valeur arguments,
                              std::function<void(ReponseCommande)> repondre);

 private:
  struct Commande {
    Execution execution;
    CorpsCommande corps;
  };
  static ReponseCommande executer(const Commande& c, Application& app,
                                  const noyau::json::Valeur& arguments);
  void boucle_synchrone();

  std::map<std::string, Commande> commandes_;
  std::mutex verrou_;
  std::condition_variable reveil_;
  std::deque<std::function<void()>> file_;
  bool arret_ = false;
  std::thread fil_;
};

}  // namespace app
