#!/usr/bin/env bash
# The house stands as one table of floors: the core records library at the
# bottom, the desktop layer on it, the engines on both, then the
# application's core, the flow and the shell side by side on the core, the
# settings commands on those three and the start-up on top of everything.
# The flow's entry (`app/flux/dictee.h`) stands above the flow's steps: no
# step includes it, only its own source, the flow's tests and the floors
# above the flow. The speech library stands apart: outside itself it is
# reached only through its C interface `transcribe.h`, its binding
# `binding.h` and the records of results that the binding hands out
# (`result_records.h`). ggml (its headers `ggml*.h` and `gguf.h`) is the
# speech library's own: only the library, its tests and model writers, the
# benchmarks and the fuzzers include it. The helper stands apart too (two
# programs, neither built from the other's files). Each folder's tests may
# reach what their folder may, the tests' helpers of those folders, and the
# speech library's model writers; the benchmarks read the library's
# internals on purpose.
#
# The files read are the tree's own (`scripts/arbre.sh`: git's list, never
# a build tree's, whatever its folder is called). Every include line of every
# source file is read as the preprocessor reads
# it (spaces anywhere around `#` and `include`, quotes or angle brackets)
# and resolved as the compiler does: a quoted name against the including
# file's folder first, then against the include path (the root of the tree,
# and the speech library's folder, which its own files, tests and benchmarks
# have); a ggml header that resolves nowhere in the tree is ggml's. Lists
# every include that reaches a floor its own floor may not, every source
# file or included file that has no row, every quoted include that resolves
# nowhere, every file with include lines whose extension this check does
# not read, and fails when there is any.
#
#   scripts/couches.sh [root]            the root of the tree, by default this script's
#   scripts/couches.sh --sources [root]  the files the check reads, one a line
set -euo pipefail
lister=false
if [[ "${1:-}" == --sources ]]; then
  lister=true
  shift
fi
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
racine="$(cd "${1:-$scripts/..}" && pwd)"

# The tree's own files (never a build tree's), and the sources among them.
source "$scripts/arbre.sh"
if $lister; then
  cd "$racine"
  liste="$(fichiers_de_l_arbre)"
  grep -E "$MOTIF_SOURCE" <<<"$liste" || true
  exit 0
fi

interface="transcribe/transcribe.h transcribe/binding.h transcribe/result_records.h"
bibliotheques="noyau plateforme moteurs $interface"
# The flow with its entry, for the floors above it.
flux="app/flux app/flux/dictee.h"
# What each floor may include besides itself. A key is a folder or a file of
# the tree; a file belongs to the longest key that starts its path.
declare -A etages=(
  [noyau]=""
  [plateforme]="noyau"
  [moteurs]="noyau plateforme $interface"
  [transcribe]="$interface ggml"
  [transcribe/transcribe.h]=""
  [transcribe/binding.h]="transcribe/transcribe.h transcribe/result_records.h"
  [transcribe/result_records.h]=""
  [transcribe/tests/fixtures]="transcribe $interface ggml"
  [ggml]=""
  [app/coeur]="$bibliotheques"
  [app/flux]="$bibliotheques app/coeur"
  [app/flux/dictee.h]="$bibliotheques app/coeur app/flux"
  [app/flux/dictee.cpp]="$bibliotheques app/coeur $flux"
  [app/coquille]="$bibliotheques app/coeur"
  [app/reglages]="$bibliotheques app/coeur $flux app/coquille"
  [app/demarrage]="$bibliotheques app/coeur $flux app/coquille app/reglages"
  [app/outils]=""
  [aide]="noyau plateforme"
  [bench]="$bibliotheques transcribe ggml app/coeur $flux app/flux/tests transcribe/tests/fixtures"
  [fuzz]="$bibliotheques ggml app/coeur $flux app/coquille app/reglages app/flux/tests transcribe/tests/fixtures"
)
# A test file that reaches one floor more than its folder's tests, and why.
declare -A exceptions=(
  # the helper's voice choice against the real speech engine's catalogue
  [plateforme/tests/synthese_test.cpp]="aide"
)

# The floor of a path of the tree in REPLY (a file under a floor's `tests/`
# belongs to that floor's tests), empty when it has none.
etage_de() {
  local chemin="$1" cle="" k
  for k in "${!etages[@]}"; do
    if [[ "$chemin" == "$k" || "$chemin" == "$k"/* ]] && ((${#k} > ${#cle})); then cle="$k"; fi
  done
  [[ -n "$cle" && "${chemin#"$cle"}" == */tests/* ]] && cle="$cle/tests"
  REPLY="$cle"
}

# What a floor may include: its row, and for a floor's tests, the floor and
# the files of it that have rows of their own, its row and the tests of each
# of them, and the speech library's model writers.
permis_de() {
  local etage="$1" base e k
  if [[ "$etage" == */tests && ! -v "etages[$etage]" ]]; then
    base="${etage%/tests}"
    local liste="$base ${etages[$base]} transcribe/tests/fixtures"
    for k in "${!etages[@]}"; do [[ "$k" == "$base"/* ]] && liste+=" $k"; done
    for e in $base ${etages[$base]}; do liste+=" $e/tests"; done
    echo "$liste"
  else
    echo "${etages[$etage]}"
  fi
}

# `a/./b/../c` → `a/c` in REPLY; empty when the path leaves the tree.
normaliser() {
  REPLY=""
  if [[ "$1" != *./* ]]; then
    REPLY="$1"
    return
  fi
  local IFS=/ morceau
  local -a pile=()
  for morceau in $1; do
    case "$morceau" in
      "" | .) ;;
      ..)
        ((${#pile[@]} > 0)) || return 0
        unset 'pile[${#pile[@]}-1]'
        ;;
      *) pile+=("$morceau") ;;
    esac
  done
  REPLY="${pile[*]}"
}

fautes=0
faute() {
  echo "$1"
  fautes=$((fautes + 1))
}

declare -A etage_fichier=() permis_fichier=()
cd "$racine"
liste="$(fichiers_de_l_arbre)"
mapfile -t fichiers <<<"$liste"
mapfile -t sources < <(printf '%s\n' "${fichiers[@]}" | grep -E "$MOTIF_SOURCE" || true)
# A file of another extension with include lines (`.hh`, `.ipp`, ...) would
# escape the check: it fails until the check reads its extension. The
# documentation's examples are not sources.
while IFS= read -r f; do
  faute "$f: a source file of an extension this check does not read"
done < <(printf '%s\n' "${fichiers[@]}" | grep -vE "$MOTIF_SOURCE|\.md$" | tr '\n' '\0' |
  xargs -0 -r grep -lIE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' -- || true)
for f in "${sources[@]}"; do
  etage_de "$f"
  if [[ -z "$REPLY" ]]; then
    faute "$f: a source file with no row"
    continue
  fi
  etage_fichier[$f]="$REPLY"
  permis_fichier[$f]=" $REPLY $(permis_de "$REPLY") ${exceptions[$f]:-} "
done

# The file names of `#define NAME "file"`, for the includes written `#include NAME`.
declare -A definitions=()
motif_define='^[[:space:]]*#[[:space:]]*define[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]+(["<][^">]*[">])'
while IFS= read -r ligne; do
  texte="${ligne#*:*:}"
  [[ "$texte" =~ $motif_define ]] && definitions[${BASH_REMATCH[1]}]+="${BASH_REMATCH[2]}"$'\n'
done < <(grep -nHE '^[[:space:]]*#[[:space:]]*define[[:space:]]+[A-Za-z_0-9]+[[:space:]]+["<]' -- "${sources[@]}" || true)

# Checks one include of `fichier` (line `numero`, text `texte`): `nom`
# between quotes (`forme` ") or angle brackets (`forme` <).
verifier() {
  local fichier="$1" numero="$2" texte="$3" forme="$4" nom="$5" cible="" c
  local -a candidats=()
  [[ "$forme" == '"' ]] && candidats+=("${fichier%/*}/$nom")
  candidats+=("$nom" "transcribe/$nom")
  for c in "${candidats[@]}"; do
    normaliser "$c"
    c="$REPLY"
    [[ -n "$c" ]] || continue
    if [[ -f "$c" ]]; then
      cible="$c"
      break
    elif [[ -f "$c.in" ]]; then
      cible="$c.in"
      break
    fi
  done
  if [[ -z "$cible" && ("$nom" == ggml*.h || "$nom" == gguf.h) ]]; then
    # ggml's headers, outside the tree: a floor of their own.
    cible="ggml"
  elif [[ -z "$cible" ]]; then
    # A system header.
    [[ "$forme" == '<' ]] && return
    faute "$fichier:$numero: resolves nowhere: $texte"
    return
  fi
  etage_de "$cible"
  if [[ -z "$REPLY" ]]; then
    faute "$fichier:$numero: reaches $cible, which has no row: $texte"
  elif [[ "${permis_fichier[$fichier]}" != *" $REPLY "* ]]; then
    faute "$fichier:$numero: ${etage_fichier[$fichier]}/ may not include $REPLY ($cible): $texte"
  fi
}

motif='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]*)[">]'
motif_macro='^[[:space:]]*#[[:space:]]*include[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*(//.*)?$'
while IFS= read -r ligne; do
  fichier="${ligne%%:*}"
  reste="${ligne#*:}"
  numero="${reste%%:*}"
  texte="${reste#*:}"
  [[ -v "etage_fichier[$fichier]" ]] || continue
  if [[ "$texte" =~ $motif ]]; then
    verifier "$fichier" "$numero" "$texte" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  elif [[ "$texte" =~ $motif_macro && -n "${definitions[${BASH_REMATCH[1]}]:-}" ]]; then
    # Each file name the macro is defined as, anywhere in the tree.
    while IFS= read -r valeur; do
      [[ -n "$valeur" ]] && verifier "$fichier" "$numero" "$texte" "${valeur:0:1}" "${valeur:1:${#valeur}-2}"
    done <<<"${definitions[${BASH_REMATCH[1]}]}"
  else
    faute "$fichier:$numero: an include this check cannot read: $texte"
  fi
done < <(grep -nHE '^[[:space:]]*#[[:space:]]*include' -- "${sources[@]}" || true)
echo "couches: $fautes include(s) out of place"
((fautes == 0))
