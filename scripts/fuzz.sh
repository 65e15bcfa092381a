#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for a chosen time.
#
#   scripts/fuzz.sh [seconds per target] [target...]   default 60 s, every target
#   scripts/fuzz.sh 1800 chargeur                      half an hour on the model loader
#   scripts/fuzz.sh 0                                  only replay the committed inputs
#
# Targets: chargeur (model files through the C interface), enregistrements
# (stored records), regles_texte (text rules), reponses_aide (the helper's
# replies), reponses_redaction (the relay's, the language models' and the
# token endpoint's replies, the service-account file), import_wav (WAV
# import as a voice note), export_m4a (the helper's M4A export), maj (the
# update's manifest, signature and archive), pont (the bridge's messages and
# the commands' arguments). Each first
# replays every committed input once (fuzz/corpus/<target> and
# fuzz/reproductions/<target>), then, for a non-zero time, starts from them
# and keeps what it learns in <build>/corpus/<target>; a finding is written
# to <build>/trouvailles/<target>/ and ends that target's run with a
# failure. QUILLORA_FUZZ_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLORA_BUILD_FUZZ:-$racine/build-fuzz}"
duree="${1:-60}"
[[ $# -gt 0 ]] && shift
cibles=("$@")
((${#cibles[@]} > 0)) || cibles=(chargeur enregistrements regles_texte reponses_aide reponses_redaction import_wav
                                  export_m4a maj pont)

# Release, as scripts/clang.sh's build: ggml (never instrumented) is then
# compiled as there and comes from the compiler cache; our own code gets line
# tables for the findings' reports (cmake/Quillora.cmake).
# shellcheck source=scripts/lieur.sh
source "$racine/scripts/lieur.sh"
# A replay alone (0 s) runs each input once: our code is then compiled
# unoptimised, three times faster, and a real fuzzing run gets the optimiser.
optimisation=""
((duree > 0)) || optimisation=-O0
CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${OPTIONS_LIEUR[@]}" \
  -DQUILLORA_FUZZ=ON -DQUILLORA_SANITIZE=ON -DQUILLORA_WERROR=ON -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF \
  -DQUILLORA_OPTIMISATION_FUZZ="$optimisation" >/dev/null
cmake --build "$build" -j "${QUILLORA_FUZZ_JOBS:-2}" --target "${cibles[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echec=0
for cible in "${cibles[@]}"; do
  mkdir -p "$build/corpus/$cible" "$build/trouvailles/$cible"
  graines=("$racine/fuzz/corpus/$cible")
  [[ -d "$racine/fuzz/reproductions/$cible" ]] && graines+=("$racine/fuzz/reproductions/$cible")
  # The committed inputs, each run once: a reproducer that fails again ends
  # the target's run at once.
  mapfile -t entrees < <(find "${graines[@]}" -type f | sort)
  if ! "$build/fuzz/fuzz_$cible" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      "${entrees[@]}" >"$build/trouvailles/$cible/rejouer.log" 2>&1; then
    echo "fuzz: $cible: a committed input fails (log: $build/trouvailles/$cible/rejouer.log)" >&2
    tail -n 40 "$build/trouvailles/$cible/rejouer.log" >&2
    echec=1
    continue
  fi
  echo "fuzz: $cible: ${#entrees[@]} committed inputs replayed"
  ((duree > 0)) || continue
  echo "fuzz: $cible for $duree s"
  # Ten seconds per input at most, and no single allocation of more than
  # 512 MB: a file that makes the library hang or eat the machine is a
  # finding like a crash.
  if ! "$build/fuzz/fuzz_$cible" -max_total_time="$duree" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      -print_final_stats=1 -artifact_prefix="$build/trouvailles/$cible/" \
      "$build/corpus/$cible" "${graines[@]}"; then
    echo "fuzz: $cible: finding in $build/trouvailles/$cible/" >&2
    echec=1
  fi
done
exit "$echec"
