#!/usr/bin/env bash
# Builds our code with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every unit test through CTest. Run scripts/installer.sh once before.
#
#   scripts/tests.sh [ctest arguments...]     e.g. scripts/tests.sh -R Texte
#   scripts/tests.sh -L bureau                only the tests that need the desktop session
#   scripts/tests.sh --build-only             build, run nothing
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLORA_BUILD_TESTS:-$racine/build-tests}"
jobs="$(nproc)"

# Line tables only (-g1): the sanitizers' reports and a debugger's backtraces
# keep their files and lines, and the build takes a quarter less than with
# the variables' descriptions too, which QUILLORA_DEBOGAGE_COMPLET=1 adds.
# The test programs' own files are compiled unoptimised (-O0, a third of the
# time: they are two thirds of what this build compiles); the code they test
# keeps -O2, as the program has it. The benchmarks are built here too, and
# each is started once on a small model by the tests labelled banc
# (bench/CMakeLists.txt), so that none stops building or starting unseen.
debogage=-g1
[[ -z "${QUILLORA_DEBOGAGE_COMPLET:-}" ]] || debogage=-g
cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $debogage -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debogage -DNDEBUG" \
  -DQUILLORA_SANITIZE=ON -DQUILLORA_WERROR=ON -DQUILLORA_BENCH=ON -DQUILLORA_OPTIMISATION_TESTS=-O0 >/dev/null
cmake --build "$build" -j "$jobs"
[[ "${1:-}" != "--build-only" ]] || exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# GLib, GTK, WebKit and the sound and accessibility libraries keep some
# allocations for the life of the process on purpose; those are not our leaks.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$racine/scripts/lsan.supp:print_suppressions=0}"
cd "$build"
# Two tests more at once than processors: the tests spend about half of
# their time waiting (on windows, timers, servers and children; on two
# processors, one test a processor kept them busy 54 % of the time). Not
# more: the desktop session's tests run one after another and are the
# longest chain, and every test beside them slows them down.
# QUILLORA_TESTS_JOBS sets it.
jobs_tests="${QUILLORA_TESTS_JOBS:-$((jobs + 2))}"
# Every test runs inside a private desktop session (display, buses, sound,
# keyring), unless we already are in one.
if [[ -n "${QUILLORA_BUREAU:-}" ]]; then
  ctest --output-on-failure -j "$jobs_tests" "$@"
else
  "$racine/scripts/session-bureau.sh" ctest --output-on-failure -j "$jobs_tests" "$@"
fi
