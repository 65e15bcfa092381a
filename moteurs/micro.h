// One entry of the input-device list, as the engines list the devices that
// can record. The core orders the user's preferred microphones against it;
// nothing here interprets it.
#pragma once

#include <string>

namespace moteurs {

struct MicroDispo {
  std::string nom;         // the device name as the system gives it
  bool bluetooth = false;  // a Bluetooth device, or one whose default input rate is at most 24 kHz
  bool interne = false;    // the machine's built-in microphone
  bool systeme = false;    // bears the name of the system's default input device
  bool operator==(const MicroDispo&) const = default;
};

}  // namespace moteurs
