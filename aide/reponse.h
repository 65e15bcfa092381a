// The helper's reply line: one JSON object, compact, the keys of every object
// in ascending byte order, "/" written as "\/", followed by a line feed.
// Only the helper speaks this form; nothing else shares this writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace aide {

struct Reponse;
using Objet = std::map<std::string, Reponse>;  // std::less<std::string>: byte order
using Liste = std::vector<Reponse>;

struct Reponse {
  std::variant<std::string, bool, std::int64_t, Liste, Objet> valeur;

  Reponse(std::string s) : valeur(std::move(s)) {}
  Reponse(const char* s) : valeur(std::string(s)) {}
  Reponse(bool b) : valeur(b) {}
  Reponse(std::int64_t n) : valeur(n) {}
  Reponse(Liste l) : valeur(std::move(l)) {}
  Reponse(Objet o) : valeur(std::move(o)) {}
};

// The compact text of `r`, without the line feed.
std::string ecrire(const Reponse& r);

// The reply of an error: {"erreur":code}.
Objet erreur(const std::string& code);

}  // namespace aide
