#!/usr/bin/env bash
# The timing marks (noyau/marques.h) stay out of the programs a user gets:
# the built merlodin and aide-merlodin of this build carry no trace of
# QUILLORA_MARQUES, and in a plain configure and in a benchmark build
# (configured in a temporary folder, nothing built) nothing that makes them
# compiles the marks, while the benchmark build's measuring programs do.
#
# Usage: essai_sans_marques.sh <source folder> <merlodin> <aide-merlodin>
set -euo pipefail

sources="$1"
shift
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echouer() { echo "FAIL: $*" >&2; exit 1; }

for programme in "$@"; do
  [[ -f "$programme" ]] || echouer "no program $programme"
  if grep -qa QUILLORA_MARQUES "$programme"; then
    echouer "$programme reads QUILLORA_MARQUES"
  fi
done

# <name> | <configure options> | <targets that carry the marks>
configurations=(
  "plain||"
  "benchmarks|-DQUILLORA_BENCH=ON|merlodin_marques aide-merlodin-marques"
)
for ligne in "${configurations[@]}"; do
  IFS='|' read -r nom options marques <<<"$ligne"
  dossier="$tmp/$nom"
  # shellcheck disable=SC2086  # the options are words
  cmake -S "$sources" -B "$dossier" -G Ninja $options >"$tmp/$nom.log" 2>&1 ||
    { cat "$tmp/$nom.log" >&2; echouer "$nom: configure failed"; }
  commandes="$(ninja -C "$dossier" -t commands merlodin aide-merlodin)"
  if grep -e '-DQUILLORA_AVEC_MARQUES' <<<"$commandes" >"$tmp/$nom.marques"; then
    echouer "$nom configure: merlodin or aide-merlodin compiles the timing marks:
$(cut -c1-300 "$tmp/$nom.marques" | head -3)"
  fi
  for cible in $marques; do
    grep -qe '-DQUILLORA_AVEC_MARQUES' <<<"$(ninja -C "$dossier" -t commands "$cible")" ||
      echouer "$nom configure: $cible does not compile the timing marks"
  done
  echo "$nom configure: the programs compile no timing marks"
done
echo "sans marques: ok"
