#!/usr/bin/env bash
# The application's folders stand as app/README.md's table draws them: the
# core at the bottom, the flow and the shell side by side on it (neither
# knows the other), the settings commands on those three, the start-up on
# top of everything. Lists every `#include "app/…"` line that reaches a
# folder its own folder may not include, every include of the helper's
# sources `aide/` from the application (and of `app/` from the helper: two
# programs, neither built from the other's files), every include of the core
# records library `noyau/` outside itself (it stands on ICU and its JSON
# layer only), and fails when there is any.
#
#   scripts/couches.sh            from the root of the tree
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What each folder of app/ may include of app/, besides itself.
declare -A permis=(
  [coeur]=""
  [flux]="coeur"
  [coquille]="coeur"
  [reglages]="coeur flux coquille"
  [demarrage]="coeur flux coquille reglages"
)

fautes=0
faute() {
  echo "$1"
  fautes=$((fautes + 1))
}

cd "$racine"
while IFS= read -r ligne; do
  fichier="${ligne%%:*}"
  cible="${ligne#*#include \"app/}"
  cible="${cible%%/*}"
  depuis="${fichier#app/}"
  depuis="${depuis%%/*}"
  if [[ ! -v "permis[$depuis]" || ! -v "permis[$cible]" ]]; then
    faute "outside the folders: $ligne"
  elif [[ "$cible" != "$depuis" && " ${permis[$depuis]} " != *" $cible "* ]]; then
    faute "not allowed from $depuis/: $ligne"
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.in' '#include "app/' app | grep -v '^app/outils/' || true)
while IFS= read -r ligne; do
  faute "the helper's sources from the application: $ligne"
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.in' '#include "aide/' app || true)
while IFS= read -r ligne; do
  faute "the application's sources from the helper: $ligne"
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.in' '#include "app/' aide || true)
while IFS= read -r ligne; do
  faute "noyau reaches out: $ligne"
done < <(grep -rnE --include='*.h' --include='*.cpp' '#include "(app|moteurs|plateforme|transcribe|aide)/' noyau || true)
echo "couches: $fautes include(s) out of place"
((fautes == 0))
