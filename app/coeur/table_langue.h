// The table of the interface language the native texts are shown in, with
// the code it was loaded for. The application record holds the program's
// one; tests build their own. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "noyau/langues.h"

namespace app {

class TableLangue {
 public:
  // Replaces the table in use; the previous one is let go outside the lock.
  void charger(std::string code, noyau::Traductions table);

  // The code the current table was loaded for; none before the first load.
  std::optional<std::string> code() const;

  // `texte` in the interface language; the French text itself when no table
  // is loaded or nothing matches.
  std::string traduire(std::string_view texte) const;

 private:
  struct Chargee {
    std::string code;
    noyau::Traductions table;
  };
  mutable std::mutex verrou_;
  std::unique_ptr<Chargee> chargee_;
};

}  // namespace app
