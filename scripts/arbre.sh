# The tree's own files, for the checks that read them (sourced, not run).
#
# `fichiers_de_l_arbre`, run at the root of the tree, lists its files one a
# line, sorted: git's tracked files and its untracked ones that are not
# ignored, so that a new file counts before it is added. Neither the
# dependencies nor the page tests' packages are in it (git ignores them),
# nor any build tree, whatever its folder is called: a folder holding a
# `CMakeCache.txt` below the root is a build tree, and none of its files is
# listed.
# `MOTIF_SOURCE` matches the names of the C++ sources among them.

MOTIF_SOURCE='\.(h|hpp|c|cc|cpp|inc|h\.in)$'

fichiers_de_l_arbre() {
  local liste
  if ! liste="$(git ls-files --cached --others --exclude-standard 2>/dev/null)"; then
    echo "$(pwd): not a git work tree, whose files these checks read" >&2
    return 1
  fi
  local -a builds=()
  local f
  while IFS= read -r f; do
    [[ "$f" == */CMakeCache.txt ]] && builds+=("${f%/CMakeCache.txt}/")
  done < <(grep -E '(^|/)CMakeCache\.txt$' <<<"$liste" || true)
  while IFS= read -r f; do
    [[ -n "$f" && -f "$f" ]] || continue
    local dans_un_build=false b
    for b in "${builds[@]}"; do
      if [[ "$f" == "$b"* ]]; then
        dans_un_build=true
        break
      fi
    done
    $dans_un_build || printf '%s\n' "$f"
  done <<<"$liste" | LC_ALL=C sort
}
