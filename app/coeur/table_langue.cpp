/*
 * Keeps a table and its code in one object swapped under a mutex, so the two always change
 * together.
 */
#include "app/coeur/table_langue.h"

#include <utility>

namespace app {

void TableLangue::charger(std::string code, noyau::Traductions table) {
  auto nouvelle = std::make_unique<Chargee>(Chargee{std::move(code), std::move(table)});
  // Declared outside the locked block so that the old table is destroyed after the mutex is
  // released, without holding up translations.
  std::unique_ptr<Chargee> ancienne;
  {
    std::lock_guard verrou(verrou_);
    ancienne = std::exchange(chargee_, std::move(nouvelle));
  }
}

std::optional<std::string> TableLangue::code() const {
  std::lock_guard verrou(verrou_);
  if (!chargee_) return std::nullopt;
  return chargee_->code;
}

std::string TableLangue::traduire(std::string_view texte) const {
  std::lock_guard verrou(verrou_);
  if (!chargee_) return std::string(texte);
  return noyau::chercher_traduction(chargee_->table, texte, 0);
}

}  // namespace app
