// Whether this user may record from the microphone. The desktop has no
// per-application permission: the sound server decides.
#pragma once

#include <memory>

namespace plateforme {

enum class EtatMicro { autorise, refuse, a_demander };

class PermissionMicro {
 public:
  virtual ~PermissionMicro() = default;
  // Connected: allowed; access denied: refused; no server: not decided yet.
  virtual EtatMicro etat() = 0;
};

std::unique_ptr<PermissionMicro> permission_micro_pulse();

}  // namespace plateforme
