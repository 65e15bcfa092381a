#!/usr/bin/env bash
# The built programs on this processor, and on emulated ones (Debian's
# qemu-user): their check modes answer, a processor with AVX2 and without
# AVX-512 runs them and a few of the library's tests, and one without AVX2
# gets the refusal (status 1 and its message), never an illegal instruction.
#
#   essai_processeurs.sh ici   <merlodin> <aide-merlodin>
#   essai_processeurs.sh qemu  <merlodin> <aide-merlodin> <transcribe_tests> <gtest filter>
#
# Exit 77 (CTest's skip) when qemu-x86_64 is missing.
set -uo pipefail
mode="$1" merlodin="$2" aide="$3"
# The application's refusal, and the speech library's for its other programs.
REFUS="démarrage de Quillora : ce processeur n'a pas les instructions AVX2, FMA et F16C dont Quillora a besoin"
REFUS_BIBLIOTHEQUE="transcribe: this processor lacks the AVX2, FMA and F16C instructions the library needs"
echecs=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# lancer <name> <expected status> <command...>: runs with a bound, keeps its
# output in $tmp/<name>.out / .err.
lancer() {
  local nom="$1" attendu="$2"
  shift 2
  timeout -s KILL 600 "$@" >"$tmp/$nom.out" 2>"$tmp/$nom.err" </dev/null
  local rc=$?
  if [[ "$rc" != "$attendu" ]]; then
    echo "ÉCHEC $nom: status $rc, expected $attendu ($*)"
    sed 's/^/  | /' "$tmp/$nom.err" | tail -n 20
    echecs=$((echecs + 1))
    return 1
  fi
  echo "ok $nom (status $rc)"
}

attendre() {  # attendre <name> <what> <condition...>
  local nom="$1" quoi="$2"
  shift 2
  if ! "$@"; then
    echo "ÉCHEC $nom: $quoi"
    echecs=$((echecs + 1))
  fi
}

sortie_niveau() {  # the check mode's line, at the given level
  grep -Eqx "merlodin : niveau processeur : $2, produit Q8_0 : (ggml|le nôtre)" "$tmp/$1.out"
}

case "$mode" in
  ici)
    lancer merlodin 0 "$merlodin" --verifier &&
      attendre merlodin "its line names the level" sortie_niveau merlodin '(avx2|avxvnni|avx512|amx)'
    lancer aide 0 "$aide" --verifier-installation &&
      attendre aide "nothing on standard output" test ! -s "$tmp/aide.out"
    # Any other argument list is still not a sub-command: the usage text (as
    # with no argument at all), status 2.
    lancer "aide sans argument" 2 "$aide"
    USAGE="$(cat "$tmp/aide sans argument.err")"
    for args in "--verifier" "--verifier-installation x" "--Verifier-installation"; do
      # shellcheck disable=SC2086
      lancer "aide $args" 2 "$aide" $args &&
        attendre "aide $args" "the usage text" test "$(cat "$tmp/aide $args.err")" = "$USAGE"
    done
    # Without its media module beside it, the helper's check fails.
    mkdir "$tmp/seule" && cp "$aide" "$tmp/seule/"
    lancer "aide sans module" 1 "$tmp/seule/$(basename "$aide")" --verifier-installation
    ;;
  qemu)
    tests="$4" filtre="$5"
    if ! command -v qemu-x86_64 >/dev/null; then
      echo "qemu-x86_64 is missing (Debian's qemu-user, installed by scripts/installer.sh --deps): skipped"
      exit 77
    fi
    # AVX2, FMA, F16C, no AVX-512 (QEMU's Haswell model).
    avec="qemu-x86_64 -cpu Haswell"
    lancer "merlodin Haswell" 0 $avec "$merlodin" --verifier &&
      attendre "merlodin Haswell" "level avx2" sortie_niveau "merlodin Haswell" avx2
    lancer "aide Haswell" 0 $avec "$aide" --verifier-installation
    lancer "tests Haswell" 0 $avec "$tests" --gtest_filter="$filtre" &&
      attendre "tests Haswell" "some tests ran" grep -Eq '^\[  PASSED  \] [1-9]' "$tmp/tests Haswell.out"
    # No AVX at all (QEMU's Nehalem model): refused, status 1, the message.
    sans="qemu-x86_64 -cpu Nehalem"
    for programme in merlodin tests; do
      chemin="$merlodin" args="--verifier" refus="$REFUS"
      [[ "$programme" == tests ]] && chemin="$tests" args="--gtest_filter=$filtre" refus="$REFUS_BIBLIOTHEQUE"
      lancer "$programme Nehalem" 1 $sans "$chemin" "$args" &&
        attendre "$programme Nehalem" "the refusal, alone" test "$(cat "$tmp/$programme Nehalem.err")" = "$refus"
    done
    # The helper is built for baseline x86-64: it runs there.
    lancer "aide Nehalem" 0 $sans "$aide" --verifier-installation
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
((echecs == 0)) || { echo "$echecs failure(s)"; exit 1; }
