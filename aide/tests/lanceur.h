// The tests' way of running a program and waiting for it: an argument
// vector, standard input given, both outputs whole.
#pragma once

#include <string>
#include <vector>

#include "plateforme/processus.h"

namespace aide::essai {

struct Sortie {
  // The exit status; 128 plus the signal after a signal; 127 when the
  // program could not be started (its reason in `err`).
  int statut = -1;
  std::string out, err;
};

inline Sortie executer_programme(const std::vector<std::string>& args, const std::string& entree = "") {
  if (args.empty()) return {};
  plateforme::OptionsProcessus options;
  if (!entree.empty()) options.entree = entree;
  auto fin = plateforme::executer(args.front(), {args.begin() + 1, args.end()}, options);
  if (!fin) return Sortie{127, "", fin.message()};
  return Sortie{fin->statut ? *fin->statut : 128 + fin->signal.value_or(0), std::move(fin->sortie),
                std::move(fin->erreurs)};
}

}  // namespace aide::essai
