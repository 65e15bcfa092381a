#!/usr/bin/env bash
# The C++ layout of the tree is the one .clang-format describes, as Debian's
# clang-format 14 lays it out (another major version formats differently, so
# it is refused). Checks every tracked C++ source (.h .hpp .cpp .cc .inc .c)
# outside the folders below, lists those clang-format would change and fails
# when there is any; with --appliquer, rewrites them in place.
#
#   scripts/format.sh               check, from anywhere in the tree
#   scripts/format.sh --appliquer   reformat the files that need it
#
# CLANG_FORMAT names another binary (still of major version 14). A block that
# must keep its own layout (a table) goes between `// clang-format off` and
# `// clang-format on`; a whole file is left out only by adding it to EXCLUS.
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VERSION_ATTENDUE=14
# Path prefixes never formatted: what the installer fetches (ggml) or installs
# (the page tests' packages). Both are untracked; listed so that they stay out
# even if someone adds them.
EXCLUS=(.deps/ dist-fenetre/tests/node_modules/)

echec() { echo "format: $*" >&2; exit 2; }

appliquer=""
case "${1:-}" in
  "") ;;
  --appliquer) appliquer=1 ;;
  *) echec "unknown option $1 (--appliquer)" ;;
esac

cf="${CLANG_FORMAT:-clang-format}"
command -v "$cf" >/dev/null \
  || echec "$cf not found: install Debian's clang-format package (scripts/installer.sh --deps does)"
version="$("$cf" --version 2>/dev/null || true)"
majeure="$(sed -nE 's/.*clang-format version ([0-9]+)\..*/\1/p' <<<"$version" | head -n 1)"
[[ "$majeure" == "$VERSION_ATTENDUE" ]] \
  || echec "$cf is \"${version:-unknown}\"; the layout is clang-format $VERSION_ATTENDUE's (Debian 12's clang-format package)"
style="$racine/.clang-format"
[[ -f "$style" ]] || echec "no .clang-format at the root of the tree"
erreur_style="$("$cf" --style="file:$style" --dump-config 2>&1 >/dev/null)" \
  || echec ".clang-format is not readable by $cf: $erreur_style"

cd "$racine"
fichiers=()
while IFS= read -r -d '' f; do
  garde=1
  for e in "${EXCLUS[@]}"; do [[ "$f" == "$e"* ]] && garde=""; done
  [[ -n "$garde" && -f "$f" ]] && fichiers+=("$f")
done < <(git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.inc' '*.c')
((${#fichiers[@]} > 0)) || echec "no C++ source found (not a git work tree?)"

# One file: prints "a-changer <file>" when clang-format would change it, and
# "erreur <file>" with clang-format's own message when it cannot format it.
verifier_fichier() {
  local f="$1" sortie statut=0
  sortie="$("$FORMAT_CF" --dry-run --Werror --style="file:$FORMAT_STYLE" -- "$f" 2>&1)" || statut=$?
  if ((statut == 0)); then return; fi
  if grep -q -- '-Wclang-format-violations' <<<"$sortie"; then
    echo "a-changer $f"
  else
    echo "erreur $f"
    sed 's/^/  /' <<<"$sortie"
  fi
}
export -f verifier_fichier
export FORMAT_CF="$cf" FORMAT_STYLE="$style"

rapport="$(printf '%s\0' "${fichiers[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'verifier_fichier "$1"' _)"
if grep -q '^erreur ' <<<"$rapport"; then
  grep -v '^a-changer ' <<<"$rapport" >&2
  echec "clang-format could not format the file(s) above"
fi
mapfile -t a_changer < <(sed -n 's/^a-changer //p' <<<"$rapport" | sort)

if ((${#a_changer[@]} == 0)); then
  echo "format: ${#fichiers[@]} files, all laid out as .clang-format says"
  exit 0
fi

if [[ -n "$appliquer" ]]; then
  printf '%s\0' "${a_changer[@]}" | xargs -0 -n 16 -P "$(nproc)" "$cf" -i --style="file:$style" -- \
    || echec "clang-format -i failed"
  printf 'format: reformatted %s\n' "${a_changer[@]}"
  echo "format: ${#a_changer[@]} of ${#fichiers[@]} files reformatted"
  exit 0
fi

printf 'format: not formatted: %s\n' "${a_changer[@]}"
echo "format: ${#a_changer[@]} of ${#fichiers[@]} files differ from .clang-format's layout;" \
  "run scripts/format.sh --appliquer (or clang-format-$VERSION_ATTENDUE -i <file>) and commit the result" >&2
exit 1
