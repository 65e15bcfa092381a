#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for a chosen time.
#
#   scripts/fuzz.sh [seconds per target] [target...]   default 60 s, every target
#   scripts/fuzz.sh 1800 chargeur                      half an hour on the model loader
#
# Targets: chargeur (model files through the C interface), enregistrements
# (stored records), regles_texte (text rules). Each starts from the committed
# seeds (fuzz/corpus/<target>, and fuzz/reproductions/<target> when there is
# one) and keeps what it learns in <build>/corpus/<target>; a finding is
# written to <build>/trouvailles/<target>/ and ends that target's run with a
# failure. QUILLORA_FUZZ_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLORA_BUILD_FUZZ:-$racine/build-fuzz}"
duree="${1:-60}"
[[ $# -gt 0 ]] && shift
cibles=("$@")
((${#cibles[@]} > 0)) || cibles=(chargeur enregistrements regles_texte)

CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORA_FUZZ=ON -DQUILLORA_SANITIZE=ON -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QUILLORA_FUZZ_JOBS:-2}" --target "${cibles[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echec=0
for cible in "${cibles[@]}"; do
  mkdir -p "$build/corpus/$cible" "$build/trouvailles/$cible"
  graines=("$racine/fuzz/corpus/$cible")
  [[ -d "$racine/fuzz/reproductions/$cible" ]] && graines+=("$racine/fuzz/reproductions/$cible")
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
