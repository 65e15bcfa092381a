#!/usr/bin/env bash
# The build scripts/installer.sh makes in its own build/ folder: its install
# path is run with --prevoir, which sends the build step's configure to a
# temporary folder and lists the commands its build would run there. That
# build links the two programs, the helper's media module and the tool that
# embeds the pages, and compiles nothing of the tests or the benchmarks (nor
# their timing marks).
#
# Usage: essai_construction.sh <installer.sh>
set -euo pipefail

installeur="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echouer() { echo "FAIL: $*" >&2; exit 1; }

plan="$("$installeur" --prevoir "$tmp/build")"
echo "$plan"
liens="$(sed -n 's|^installer: links ||p' <<<"$plan" | xargs -rn1 basename | sort | tr '\n' ' ')"
[[ "$liens" == "aide-merlodin aide-merlodin-media.so embarquer_pages merlodin " ]] || echouer "the install's build links: $liens"
grep -qE '^installer: [0-9]+ build steps' <<<"$plan" || echouer "no step count in: $plan"

# No test or benchmark source, no GoogleTest or Google Benchmark, anywhere
# in what that build runs.
[[ -s "$tmp/build/commandes-construction" ]] || echouer "no list of the build's commands in $tmp/build"
commandes="$(cat "$tmp/build/commandes-construction")"
if grep -E '/tests/|_test\.cpp|_bench\.cpp|gtest|gmock|libbenchmark' <<<"$commandes" >"$tmp/essais"; then
  echouer "the install's build compiles or links tests or benchmarks:
$(cut -c1-300 "$tmp/essais" | head -5)"
fi
# Nor the timing marks of the benchmark builds: the installed programs read
# no QUILLORA_MARQUES.
if grep -e '-DQUILLORA_AVEC_MARQUES' <<<"$commandes" >"$tmp/marques"; then
  echouer "the install's build compiles the timing marks:
$(cut -c1-300 "$tmp/marques" | head -3)"
fi
echo "construction: ok"
