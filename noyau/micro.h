// One entry of the input-device list, as the engines list the devices that
// can record. The core orders the user's preferred microphones against it;
// nothing here interprets it.
#pragma once

#include <string>

namespace noyau {

struct MicroDispo {
  std::string nom;         // the device name as the system gives it
  bool bluetooth = false;  // offers input and output, or records at 24 kHz at most by default
  bool interne = false;    // input only, and not `bluetooth`
  bool systeme = false;    // its name is, byte for byte, the system default input's
  bool operator==(const MicroDispo&) const = default;
};

}  // namespace noyau
