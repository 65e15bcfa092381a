// The environment's switches the library reads, flash attention among them.
#pragma once

#include <optional>
#include <string>

namespace transcribe {

// The variable's value, or nothing when unset or empty.
std::optional<std::string> env_get(const char* name);
// Set, not empty, and not beginning with "0".
bool env_flag(const char* name);

// TRANSCRIBE_NO_FLASH clears both flags; TRANSCRIBE_FORCE_FLASH then sets both.
void apply_flash_env(bool& a, bool& b);

}  // namespace transcribe
