#!/usr/bin/env bash
# The application's folders are layers, in the order of app/README.md's
# table: each may include only the folders in the rows before it. Lists every
# `#include "app/…"` line that points from a folder to a later one, and every
# include of the core records
# library `noyau/` outside itself (it stands on ICU and its JSON layer only),
# and fails when there is any.
#
#   scripts/couches.sh            from the root of the tree
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
couches=(coeur flux coquille reglages demarrage)

rang() {
  local i
  for i in "${!couches[@]}"; do [[ "${couches[$i]}" == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}

montees=0
cd "$racine"
while IFS= read -r ligne; do
  fichier="${ligne%%:*}"
  cible="${ligne#*#include \"app/}"
  cible="${cible%%/*}"
  depuis="${fichier#app/}"
  depuis="${depuis%%/*}"
  r_depuis=$(rang "$depuis")
  r_cible=$(rang "$cible")
  if (( r_depuis < 0 || r_cible < 0 )); then
    echo "outside the layers: $ligne"
    montees=$((montees + 1))
  elif (( r_cible > r_depuis )); then
    echo "upward: $ligne"
    montees=$((montees + 1))
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.in' '#include "app/' app | grep -v '^app/outils/')
while IFS= read -r ligne; do
  echo "noyau reaches out: $ligne"
  montees=$((montees + 1))
done < <(grep -rnE --include='*.h' --include='*.cpp' '#include "(app|moteurs|plateforme|transcribe|aide)/' noyau || true)
echo "couches: $montees upward include(s)"
(( montees == 0 ))
