// The command dispatcher: the application's own commands, by name, that the
// settings page calls through the bridge with a JSON object of arguments.
//
// A synchronous command runs on the dispatcher's own thread, one after the
// other in the order they were called (never on the event loop's thread, so
// a command that waits on the helper or a file never freezes the windows);
// a task runs on one of a few worker threads and may overlap others. The
// answer is a JSON text, or a French message the page shows.
//
// A command declares its arguments in reading order; they are checked before
// its body runs, and the first one missing or of the wrong kind decides the
// rejection ("arguments invalides", naming the key, the command and why).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "noyau/json.h"
#include "noyau/resultat.h"
#include "noyau/fils.h"

namespace app {

class Application;

enum class Execution { synchrone, tache };

// Success: the answer as JSON text; failure: the message.
using ReponseCommande = noyau::Resultat<std::string>;
using CorpsCommande = std::function<ReponseCommande(Application& app, const noyau::json::Valeur& arguments)>;

// What an argument reader accepts: a string; true or false; a non-negative
// integer; an integer without fraction or exponent; any number (kept as a
// 32-bit float); a record, checked by its own reader.
enum class SorteArgument { texte, booleen, non_signe, signe, nombre, objet };

struct Argument {
  std::string cle;
  SorteArgument sorte = SorteArgument::texte;
  // For `objet`: reads the value as its record and throws the JSON layer's
  // reading error when it is not one.
  std::function<void(const noyau::json::Valeur&)> verifier = nullptr;
};

// The reading of `arguments` by `declares`, in order: nothing when all are
// there and of their kind, else the rejection of the first that fails.
std::optional<std::string> verifier_arguments(const std::string& commande, const std::vector<Argument>& declares,
                                              const noyau::json::Valeur& arguments);

// The value of `cle` in an arguments object that has passed its reading.
const noyau::json::Valeur& argument(const noyau::json::Valeur& arguments, std::string_view cle);

class TableCommandes {
 public:
  TableCommandes();
  ~TableCommandes();
  TableCommandes(const TableCommandes&) = delete;
  TableCommandes& operator=(const TableCommandes&) = delete;

  // Before the event loop starts; a name given twice replaces the first.
  void ajouter(std::string nom, Execution execution, CorpsCommande corps);
  void ajouter(std::string nom, Execution execution, std::vector<Argument> arguments, CorpsCommande corps);
  // Gives the body of a command already declared, keeping its arguments and
  // execution kind; false when the name is unknown.
  bool remplacer_corps(const std::string& nom, CorpsCommande corps);
  bool connait(const std::string& nom) const;
  std::optional<Execution> execution(const std::string& nom) const;
  std::vector<std::string> noms() const;

  // Runs the command `nom` and answers through `repondre` (from the
  // dispatcher's thread or the task's). False, and nothing runs, when the
  // name is not one of the table's.
  bool gestionnaire_commandes(Application& app, const std::string& nom, noyau::json::Valeur arguments,
                              std::function<void(ReponseCommande)> repondre);

 private:
  struct Commande {
    Execution execution;
    std::vector<Argument> arguments;
    CorpsCommande corps;
  };
  // A queue of work and the threads that take from it.
  struct File {
    std::mutex verrou;
    std::condition_variable reveil;
    std::deque<std::function<void()>> travaux;
    bool arret = false;
    std::vector<noyau::Fil> fils;
  };
  static ReponseCommande executer(const std::string& nom, const Commande& c, Application& app,
                                  const noyau::json::Valeur& arguments);
  static void servir(File& file);
  static void poster(File& file, std::function<void()> travail);
  static void arreter(File& file);

  // Looked up by length first, then byte for byte.
  std::map<std::size_t, std::map<std::string, Commande>> commandes_;
  File synchrones_;
  File taches_;
};

}  // namespace app
