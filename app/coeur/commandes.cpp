/*
 * Looks a command up by name, queues its work and, on a worker thread, checks its arguments, runs
 * its body and passes the result to the caller's callback. A call goes from
 * `gestionnaire_commandes` through `poster` into one of two queues, where a `servir` loop picks it
 * up and calls `executer`. Each queue has its own lock, but the command table has none, so it must
 * be filled before calls begin. Destroying the table finishes the queued work before its threads
 * are joined.
 */
#include "app/coeur/commandes.h"
#include "noyau/fils.h"

#include <cstdio>
#include <exception>

namespace app {

using noyau::json::Valeur;

namespace {

// Task commands wait on the network or the helper; a few threads are enough
// for the page's handful of calls, and more calls only queue.
constexpr int FILS_TACHES = 4;

// The readers are called only for the reading error they throw on a wrong kind; the value they
// return is dropped, and the body reads it again.
void lire_selon(SorteArgument sorte, const Argument& a, const Valeur& v) {
  switch (sorte) {
    case SorteArgument::texte: (void)noyau::json::lire_texte(v); break;
    case SorteArgument::booleen: (void)noyau::json::lire_booleen(v); break;
    case SorteArgument::non_signe: (void)noyau::json::lire_u64(v); break;
    case SorteArgument::signe: (void)noyau::json::lire_i64(v); break;
    case SorteArgument::nombre: (void)noyau::json::lire_f32(v); break;
    case SorteArgument::objet:
      // Without a `verifier`, being a JSON object is enough and its members go unchecked.
      if (a.verifier) a.verifier(v);
      else if (v.sorte != Valeur::Sorte::objet) noyau::json::type_invalide(v, "an object");
      break;
  }
}

}  // namespace

std::optional<std::string> verifier_arguments(const std::string& commande, const std::vector<Argument>& declares,
                                              const Valeur& arguments) {
  // Stops at the first failing declaration, so the declared order decides which key is named. Keys
  // the page sends beyond the declared ones are not looked at.
  for (const Argument& a : declares) {
    const Valeur* v = noyau::json::membre(arguments, a.cle);
    if (v == nullptr) return "arguments invalides pour la commande " + commande + " : clé " + a.cle + " manquante";
    try {
      lire_selon(a.sorte, a, *v);
    } catch (const noyau::json::ErreurLecture& e) {
      return "arguments invalides pour la commande " + commande + ", clé " + a.cle + " : " + e.detail();
    }
  }
  return std::nullopt;
}

const Valeur& argument(const Valeur& arguments, std::string_view cle) {
  // Static because a reference is returned: an absent key yields this shared default value, which
  // outlives the call.
  static const Valeur nul;
  const Valeur* v = noyau::json::membre(arguments, cle);
  return v != nullptr ? *v : nul;
}

TableCommandes::TableCommandes() {
  // A single thread serves this queue, which is what keeps synchronous commands in call order.
  synchrones_.fils.push_back(noyau::fil_joignable("commandes", [this] { servir(synchrones_); }));
  for (int i = 0; i < FILS_TACHES; ++i)
    taches_.fils.push_back(noyau::fil_joignable("tâches des commandes", [this] { servir(taches_); }));
}

TableCommandes::~TableCommandes() {
  arreter(synchrones_);
  arreter(taches_);
}

void TableCommandes::ajouter(std::string nom, Execution execution, CorpsCommande corps) {
  ajouter(std::move(nom), execution, {}, std::move(corps));
}

void TableCommandes::ajouter(std::string nom, Execution execution, std::vector<Argument> arguments,
                             CorpsCommande corps) {
  // Taken before `nom` is moved from, as the length is the outer key: "abc" goes into group 3.
  const std::size_t longueur = nom.size();
  commandes_[longueur].insert_or_assign(std::move(nom), Commande{execution, std::move(arguments), std::move(corps)});
}

bool TableCommandes::remplacer_corps(const std::string& nom, CorpsCommande corps) {
  auto groupe = commandes_.find(nom.size());
  if (groupe == commandes_.end()) return false;
  auto it = groupe->second.find(nom);
  if (it == groupe->second.end()) return false;
  it->second.corps = std::move(corps);
  return true;
}

bool TableCommandes::connait(const std::string& nom) const { return execution(nom).has_value(); }

std::optional<Execution> TableCommandes::execution(const std::string& nom) const {
  auto groupe = commandes_.find(nom.size());
  if (groupe == commandes_.end()) return std::nullopt;
  auto it = groupe->second.find(nom);
  if (it == groupe->second.end()) return std::nullopt;
  return it->second.execution;
}

std::vector<std::string> TableCommandes::noms() const {
  std::vector<std::string> tous;
  // The names come out by length, then in byte order: "b" before "aa".
  for (const auto& [longueur, groupe] : commandes_)
    for (const auto& [nom, c] : groupe) tous.push_back(nom);
  return tous;
}

namespace {

// Any other exception out of a command is a fault of ours, not the page's:
// it is logged and answered as that command's error, never allowed to end
// the dispatcher's thread (and with it the program).
ReponseCommande echec_interne(const std::string& nom, const char* quoi) {
  std::fprintf(stderr, "quillora: command %s failed: %s\n", nom.c_str(), quoi);
  return noyau::Erreur{"la commande a échoué : " + std::string(quoi)};
}

}  // namespace

ReponseCommande TableCommandes::executer(const std::string& nom, const Commande& c, Application& app,
                                         const Valeur& arguments) {
  // A body that reads further values with the JSON readers may still throw
  // on a mistyped one: that is the page's error, answered as such.
  try {
    // The body starts only once every declared key is present and of its kind, so it can use
    // `argument` on those keys without testing for absence.
    if (auto refus = verifier_arguments(nom, c.arguments, arguments)) return noyau::Erreur{*refus};
    return c.corps(app, arguments);
  } catch (const noyau::json::ErreurLecture& e) {
    return noyau::Erreur{"arguments invalides : " + e.detail()};
  } catch (const std::exception& e) {
    return echec_interne(nom, e.what());
  } catch (...) {
    return echec_interne(nom, "exception inconnue");
  }
}

bool TableCommandes::gestionnaire_commandes(Application& app, const std::string& nom, Valeur arguments,
                                            std::function<void(ReponseCommande)> repondre) {
  auto groupe = commandes_.find(nom.size());
  if (groupe == commandes_.end()) return false;
  auto it = groupe->second.find(nom);
  if (it == groupe->second.end()) return false;
  const Commande& c = it->second;
  // The work outlives this call, so `nom` is bound to the table's own key, not the caller's
  // string. Map entries keep their address when others are added, which keeps `nom` and `c` valid;
  // `app` must last until the queues are drained.
  auto travail = [&nom = it->first, &c, &app, arguments = std::move(arguments), repondre = std::move(repondre)] {
    repondre(executer(nom, c, app, arguments));
  };
  poster(c.execution == Execution::tache ? taches_ : synchrones_, std::move(travail));
  return true;
}

void TableCommandes::poster(File& file, std::function<void()> travail) {
  {
    std::lock_guard v(file.verrou);
    file.travaux.push_back(std::move(travail));
  }
  file.reveil.notify_one();
}

void TableCommandes::arreter(File& file) {
  {
    std::lock_guard v(file.verrou);
    // Set under the lock, so a thread that has just found nothing to do cannot fall asleep between
    // its test and the notification and miss the stop.
    file.arret = true;
  }
  file.reveil.notify_all();
  for (auto& f : file.fils) f.join();
}

// Runs the queued work in order until the table is destroyed; what is still
// queued then runs first.
void TableCommandes::servir(File& file) {
  for (;;) {
    std::function<void()> travail;
    {
      std::unique_lock v(file.verrou);
      file.reveil.wait(v, [&file] { return file.arret || !file.travaux.empty(); });
      // The wait ended with nothing queued, so `arret` must be set: this is the thread's only
      // normal way out.
      if (file.travaux.empty()) return;
      travail = std::move(file.travaux.front());
      file.travaux.pop_front();
    }
    // Run with the lock released, so other threads can post or take work during a long command.
    travail();
  }
}

}  // namespace app
