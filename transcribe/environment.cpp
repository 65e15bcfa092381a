/*
 * Reads switches from the environment, treating an empty variable like an unset one.
 */
#include "environment.h"

#include <cstdlib>

namespace transcribe {

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool env_flag(const char* name) {
  const std::optional<std::string> v = env_get(name);
  // The first character decides: "1" and "off" both count as set, "0" and "0.5" do not.
  return v && (*v)[0] != '0';
}

void apply_flash_env(bool& a, bool& b) {
  if (env_flag("TRANSCRIBE_NO_FLASH")) a = b = false;
  if (env_flag("TRANSCRIBE_FORCE_FLASH")) a = b = true;
}

}  // namespace transcribe
