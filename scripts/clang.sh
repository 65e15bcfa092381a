#!/usr/bin/env bash
# The build with the clang that Debian 12 ships, so that it cannot rot: the
# whole project (Release, tests off) into build-clang/, then the libFuzzer
# targets (AddressSanitizer, UndefinedBehaviorSanitizer) into build-fuzz/,
# each of which replays its committed corpus and reproducers once (no
# fuzzing). That build is a Release one too, so ggml, which neither build
# instruments, is compiled once and taken from the compiler cache the second
# time. CI runs it; ccache keeps the second run short. Last, in the same
# Release build, the tests labelled qemu: the programs and a few of the
# library's tests on emulated processors (AddressSanitizer cannot run under
# qemu-user, so the sanitizer build only skips them).
#
#   scripts/clang.sh            build both, replay every target
#
# QUILLORA_CLANG_JOBS sets the parallel jobs (default: the processors).
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLORA_BUILD_CLANG:-$racine/build-clang}"
jobs="${QUILLORA_CLANG_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$racine}"

# shellcheck source=scripts/lieur.sh
source "$racine/scripts/lieur.sh"

debut=$(date +%s)
CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "${OPTIONS_LIEUR[@]}" -DQUILLORA_WERROR=ON -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
echo "clang: whole project built in $(( $(date +%s) - debut )) s"

# The fuzz targets, built and replayed by the fuzz script with no fuzzing time.
debut=$(date +%s)
QUILLORA_FUZZ_JOBS="$jobs" "$racine/scripts/fuzz.sh" 0
echo "clang: fuzz targets built and replayed in $(( $(date +%s) - debut )) s"

debut=$(date +%s)
CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -DQUILLORA_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target merlodin aide-merlodin transcribe_tests
ctest --test-dir "$build" -L qemu --output-on-failure
# Back to the plain build, so that a later whole build stays without tests.
cmake -S "$racine" -B "$build" -DQUILLORA_TESTS=OFF >/dev/null
echo "clang: processors emulated in $(( $(date +%s) - debut )) s"
