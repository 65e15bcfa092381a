#!/usr/bin/env bash
# The layer check on a copy of the tree's sources: the copy as it stands
# passes, and each wrong-way include below, added to one file of the copy,
# fails it with that file named. A build tree in the copy, whatever its
# folder is called, is read neither by this check nor by the threads' check.
#
#   scripts/couches_test.sh
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
copie="$(mktemp -d)"
trap 'rm -rf "$copie"' EXIT

cd "$racine"
# The files the check reads, as the check itself lists them.
bash scripts/couches.sh --sources "$racine" | tr '\n' '\0' | xargs -0 cp --parents -t "$copie"
mkdir -p "$copie/scripts"
cp scripts/couches.sh scripts/fils.sh scripts/arbre.sh "$copie/scripts/"
# The checks read git's list of the tree's files: the copy's are untracked.
git -C "$copie" init -q

echecs=0
if ! sortie="$(bash "$copie/scripts/couches.sh" "$copie")"; then
  echo "FAIL: the copy as it stands does not pass:"
  echo "$sortie"
  exit 1
fi

# file of the copy | line added to it
cas=(
  'moteurs/client_aide.cpp|#include "app/coeur/application.h"'
  'plateforme/horloge.cpp|#include "moteurs/audio.h"'
  'transcribe/cpu.cpp|#include "app/flux/moyens.h"'
  'app/flux/collage.cpp|#include "transcribe/kernels/q8_layout.h"'
  'app/flux/collage.cpp|#include "kernels/q8_layout.h"'
  'app/coquille/menu.cpp|#include  "app/flux/moyens.h"'
  'app/coquille/menu.cpp|  #  include <app/flux/dictee.h>'
  'app/coquille/menu.cpp|#include "../flux/dictee.h"'
  'app/coeur/etat.h|#include "app/coeur/../reglages/table_commandes.h"'
  'noyau/texte.cpp|#include "plateforme/horloge.h"'
  'aide/main.cpp|#include "app/coeur/application.h"'
  'app/flux/dictee.cpp|#include "aide/aide.h"'
  'moteurs/transcription.cpp|#include "model.h"'
  'app/flux/tests/collage_test.cpp|#include "app/coquille/menu.h"'
  'app/flux/tests/collage_test.cpp|#include "transcribe/model.h"'
  'app/flux/dictee.cpp|#include "absent/nulle_part.h"'
  'app/nouveau/chose.cpp|#include "noyau/texte.h"'
  'app/flux/collage.cpp|#include "ggml.h"'
  'app/flux/collage.cpp|#include <ggml-cpu.h>'
  'app/coeur/etat.h|#include "gguf.h"'
  'moteurs/transcription.cpp|#include "gguf.h"'
  'app/flux/collage.cpp|#include "app/flux/dictee.h"'
  'app/flux/collage.cpp|#include "dictee.h"'
  'app/flux/moyens.h|#include "./dictee.h"'
  'app/flux/collage.hh|#include "noyau/texte.h"'
  'transcribe/kernels/q8_batch.ipp|#include "kernels/q8_kernel.h"'
)
for c in "${cas[@]}"; do
  fichier="${c%%|*}"
  ligne="${c#*|}"
  mkdir -p "$(dirname "$copie/$fichier")"
  touch "$copie/$fichier"
  cp "$copie/$fichier" "$copie/$fichier.avant"
  echo "$ligne" >>"$copie/$fichier"
  if sortie="$(bash "$copie/scripts/couches.sh" "$copie")"; then
    echo "FAIL: passes with $ligne in $fichier"
    echecs=$((echecs + 1))
  elif [[ "$sortie" != *"$fichier"* ]]; then
    echo "FAIL: $ligne in $fichier fails without naming the file:"
    echo "$sortie"
    echecs=$((echecs + 1))
  fi
  mv "$copie/$fichier.avant" "$copie/$fichier"
  [[ -s "$copie/$fichier" ]] || rm "$copie/$fichier"
done

# Build trees, at the top and deeper: their files fail the checks until the
# folder holds a CMakeCache.txt, and then are not read.
for build in b app/coquille/sortie; do
  mkdir -p "$copie/$build/CMakeFiles"
  echo '#include "absent/nulle_part.h"' >"$copie/$build/CMakeFiles/CMakeCXXCompilerId.cpp"
  echo '#include "noyau/texte.h"' >"$copie/$build/genere.hh"
  echo 'std::thread fil([] {});' >"$copie/$build/genere.cpp"
  verifications=(couches)
  [[ "$build" == app/* ]] && verifications+=(fils)
  for v in "${verifications[@]}"; do
    if bash "$copie/scripts/$v.sh" "$copie" >/dev/null; then
      echo "FAIL: $v.sh passes with $build/ not yet a build tree"
      echecs=$((echecs + 1))
    fi
  done
  touch "$copie/$build/CMakeCache.txt"
  for v in "${verifications[@]}"; do
    if ! sortie="$(bash "$copie/scripts/$v.sh" "$copie")"; then
      echo "FAIL: $v.sh reads the build tree $build/:"
      echo "$sortie"
      echecs=$((echecs + 1))
    fi
  done
  rm -r "${copie:?}/$build"
done
echo "couches_test: $echecs case(s) wrong out of $((${#cas[@]} + 2))"
((echecs == 0))
