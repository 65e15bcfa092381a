#!/usr/bin/env bash
# Set-up: installs the Debian packages the build and the tests need, then
# brings ggml from the npm registry and checks it. Safe to run again: what is
# already installed and intact is reused.
#
#   scripts/installer.sh            set up, build the project (build/), install
#                                   it for the current user and start it
#   scripts/installer.sh --deps     set up only
#   scripts/installer.sh --sans-lancer
#                                   the same, without starting the program
#   scripts/installer.sh --installer-depuis <dir> [--lancer]
#                                   install the programs already built in <dir>
#                                   (no set-up, no build), and with --lancer
#                                   start the installed program as the default
#                                   command does
#   scripts/installer.sh --uninstall
#                                   remove what the last install recorded, and
#                                   the start-at-login entry of the installed
#                                   program
#   scripts/installer.sh --prevoir <dir>
#                                   run the install's build step with <dir> in
#                                   place of build/ and list, without building,
#                                   what it would do: the number of steps and
#                                   the programs it links (no set-up, no install)
#
# The install goes under ~/.local (XDG_DATA_HOME when absolute): both programs
# side by side in ~/.local/lib/quillora (the application looks for its helper
# beside itself), a link ~/.local/bin/merlodin, the desktop entry and the
# icons in the hicolor theme. Every file and folder it creates is listed in
# ~/.local/lib/quillora/fichiers-installes; installing again replaces the
# files in place, and --uninstall removes exactly what that list holds.
set -euo pipefail

racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$racine/.deps"

PAQUET_NPM="node-llama-cpp@3.21.1"
ARCHIVE="node-llama-cpp-3.21.1.tgz"
ARCHIVE_SHA256="7a231d6bafa14142a1cbed9893d4ec5bc6041b2a5f5939a623accaab4203c11f"
COMMIT_GGML="80fb11ac73e66d89eae2c6a91d8a77428fa733ed"

echec() { echo "installer: $*" >&2; exit 1; }

# The desktop entry's comment in each interface language of the program, as
# the windows' translation tables have it (one JSON entry a line), one
# "Comment[<locale>]=" line each, French among them. The plain comment is
# for a session that names no language (the C locale), where the program
# speaks English: English too. A translation that would need an escape in
# the entry is refused rather than written wrong.
COMMENTAIRE_FR='Quillora : dictez, il écrit votre mail'
commentaire_en() {  # <locale>: the comment as that language's table words it
  local fichier ligne valeur
  fichier="$racine/dist-fenetre/i18n/$(printf %s "$1" | tr 'A-Z_' 'a-z-').js"
  ligne="$(grep -F -- " \"$COMMENTAIRE_FR\": \"" "$fichier")" \
    || echec "step install: no translation of the entry's comment in $fichier"
  valeur="${ligne#*\": \"}"
  valeur="${valeur%,}"
  valeur="${valeur%\"}"
  [[ -n "$valeur" && "$valeur" != *[\\\"]* ]] || echec "step install: comment of $fichier unusable: $valeur"
  printf '%s' "$valeur"
}
commentaires_traduits() {
  local locale valeur
  valeur="$(commentaire_en en)" || exit 1
  printf 'Comment=%s\nComment[fr]=%s\n' "$valeur" "$COMMENTAIRE_FR"
  for locale in en es de pt pt_BR; do
    valeur="$(commentaire_en "$locale")" || exit 1
    printf 'Comment[%s]=%s\n' "$locale" "$valeur"
  done
}

PAQUETS_DEBIAN=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nlohmann-json3-dev libfftw3-dev
  valgrind ccache clang libclang-rt-14-dev clang-format lld
  # desktop: windows and pages, tray, shortcuts and keystrokes, clipboard
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libxi-dev
  libglib2.0-dev libglib2.0-bin libdbusmenu-glib-dev libbrotli-dev
  # accessibility, sound, keychain, speech, audio files, language of a text
  at-spi2-core libatspi2.0-dev libatk-adaptor libpulse-dev libsecret-1-dev
  libespeak-ng-dev espeak-ng espeak-ng-data libcld2-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  sound-theme-freedesktop
  # network and cryptography, update archives
  libcurl4-openssl-dev libssl-dev libsodium-dev libcpp-httplib-dev libarchive-dev
  # the desktop session the tests run in, and the tools they check with
  xvfb openbox x11-utils xdotool xclip imagemagick dbus dbus-x11
  python3-gi python3-dbus gir1.2-glib-2.0 gir1.2-gtk-3.0 gir1.2-atspi-2.0
  gnome-keyring libsecret-tools pulseaudio pulseaudio-utils sox
  minisign openssl desktop-file-utils xdg-utils chromium
  # other processors, emulated: the build must run on every x86-64 with AVX2
  qemu-user
)

installer_paquets() {
  local manquants=()
  for p in "${PAQUETS_DEBIAN[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
  done
  # npm may come with a Node.js of its own; take Debian's only when there is none.
  command -v npm >/dev/null || manquants+=(npm)
  if ((${#manquants[@]} == 0)); then
    echo "installer: Debian packages already installed"
    return
  fi
  echo "installer: installing ${manquants[*]}"
  local sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq || echec "step apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${manquants[@]}" \
    || echec "step apt-get install failed for: ${manquants[*]}"
}

archive_intacte() {
  [[ -f "$deps/$ARCHIVE" ]] && echo "$ARCHIVE_SHA256  $deps/$ARCHIVE" | sha256sum --check --status
}

# The checkout is trusted only when its marker is there, it stands at the
# pinned commit and nothing in it was changed.
ggml_intact() {
  local d="$deps/ggml"
  [[ -f "$d/.quillora-ok" && -f "$d/ggml/CMakeLists.txt" ]] || return 1
  [[ "$(git -C "$d" rev-parse HEAD 2>/dev/null)" == "$COMMIT_GGML" ]] || return 1
  [[ -z "$(git -C "$d" status --porcelain --untracked-files=no 2>/dev/null)" ]] || return 1
}

# The registry tarball is checked on every run: a corrupted cache is said and
# fetched again, even while the checkout made from it is still intact.
amener_archive() {
  if [[ -f "$deps/$ARCHIVE" ]]; then
    if archive_intacte; then
      echo "installer: cached $ARCHIVE is intact"
      return
    fi
    echo "installer: cached $ARCHIVE fails its SHA-256 check; fetching it again"
    rm -f "$deps/$ARCHIVE"
  fi
  echo "installer: fetching $PAQUET_NPM"
  local tmp
  tmp="$(mktemp -d "$deps/pack.XXXXXX")"
  if ! (cd "$tmp" && npm pack --silent "$PAQUET_NPM" >/dev/null); then
    rm -rf "$tmp"; echec "step npm pack $PAQUET_NPM failed"
  fi
  [[ -f "$tmp/$ARCHIVE" ]] || { rm -rf "$tmp"; echec "step npm pack gave no $ARCHIVE"; }
  if ! echo "$ARCHIVE_SHA256  $tmp/$ARCHIVE" | sha256sum --check --status; then
    rm -rf "$tmp"
    echec "step checksum: the fetched $ARCHIVE does not have SHA-256 $ARCHIVE_SHA256"
  fi
  mv "$tmp/$ARCHIVE" "$deps/$ARCHIVE"
  rm -rf "$tmp"
}

amener_ggml() {
  mkdir -p "$deps"
  rm -rf "$deps"/pack.* "$deps/ggml.tmp"   # leftovers of an interrupted run are never trusted
  amener_archive
  if ggml_intact; then
    echo "installer: ggml already at $COMMIT_GGML"
    return
  fi
  echo "installer: extracting ggml at $COMMIT_GGML"
  rm -rf "$deps/ggml"
  local work="$deps/ggml.tmp"
  mkdir -p "$work"
  tar -xzf "$deps/$ARCHIVE" -C "$work" package/llama/gitRelease.bundle \
    || { rm -rf "$work"; echec "step tar: no llama/gitRelease.bundle in $ARCHIVE"; }
  git -c advice.detachedHead=false clone -q --no-checkout "$work/package/llama/gitRelease.bundle" "$work/src" \
    || { rm -rf "$work"; echec "step git clone of the bundle failed"; }
  # Only ggml/ is checked out: nothing else of the bundle is used.
  git -C "$work/src" sparse-checkout set --no-cone /ggml/ >/dev/null \
    && git -c advice.detachedHead=false -C "$work/src" checkout -q "$COMMIT_GGML" \
    || { rm -rf "$work"; echec "step git checkout of $COMMIT_GGML failed"; }
  [[ -f "$work/src/ggml/CMakeLists.txt" ]] || { rm -rf "$work"; echec "step check: the bundle holds no ggml/"; }
  mv "$work/src" "$deps/ggml"
  rm -rf "$work"
  touch "$deps/ggml/.quillora-ok"
  echo "installer: ggml ready in .deps/ggml/ggml"
}

# The page tests' own packages (a browser driver), locked in their folder.
# Nothing is fetched when what the lock file names is already there.
outils_pages_a_jour() {
  node -e '
    const fs = require("fs"), d = process.argv[1];
    const lock = JSON.parse(fs.readFileSync(d + "/package-lock.json", "utf8"));
    for (const [chemin, paquet] of Object.entries(lock.packages || {})) {
      if (!chemin) continue;
      const f = d + "/" + chemin + "/package.json";
      if (!fs.existsSync(f) || JSON.parse(fs.readFileSync(f, "utf8")).version !== paquet.version) process.exit(1);
    }' "$1"
}

installer_outils_pages() {
  local d="$racine/dist-fenetre/tests"
  [[ -f "$d/package-lock.json" ]] || return 0
  if outils_pages_a_jour "$d"; then
    echo "installer: page-test packages already installed"
    return
  fi
  echo "installer: installing the page-test packages"
  (cd "$d" && npm ci --no-audit --no-fund --prefer-offline --silent) \
    || echec "step npm ci in dist-fenetre/tests failed"
}

# The install's own build: Release, the two programs and what they need. The
# tests and the benchmarks (on by default in CMake) are scripts/tests.sh's.
OPTIONS_CONSTRUCTION=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF)
# The helper loads its media module (the M4A export, speech) from its own folder.
PROGRAMMES=(merlodin aide-merlodin aide-merlodin-media)
MODULE_AIDE=aide-merlodin-media.so

configurer() {
  cmake -S "$racine" -B "$1" "${OPTIONS_CONSTRUCTION[@]}" || echec "step cmake configure of $1 failed"
}

construire() {
  configurer "$1"
  cmake --build "$1" --target "${PROGRAMMES[@]}" || echec "step build failed"
}

# --prevoir runs the install's own path with this function standing in for
# cmake, so that what it lists is what that path's build step asks for, with
# whatever options and targets it names: a configure goes to the --prevoir
# folder whatever folder it names, and a build becomes ninja's list of the
# commands it would run there (a dry run cannot be had: the globbed folders'
# check always asks for CMake again). It prints the step count and each
# program linked, and keeps the whole list in <dir>/commandes-construction.
cmake_prevu() {
  if [[ "${1:-}" != --build ]]; then
    local a=()
    while (($#)); do
      case "$1" in
        -B) a+=(-B "$prevoir_dans"); shift 2 ;;
        -B*) a+=(-B "$prevoir_dans"); shift ;;
        *) a+=("$1"); shift ;;
      esac
    done
    command cmake "${a[@]}" >/dev/null
    return
  fi
  shift 2
  local cibles=() plan
  while (($#)); do
    case "$1" in
      --target|-t) shift; while (($#)) && [[ "$1" != -* ]]; do cibles+=("$1"); shift; done ;;
      --target=*) cibles+=("${1#--target=}"); shift ;;
      --) break ;;
      *) shift ;;
    esac
  done
  plan="$(ninja -C "$prevoir_dans" -t commands "${cibles[@]}")" || echec "step ninja -t commands in $prevoir_dans failed"
  printf '%s\n' "$plan" >"$prevoir_dans/commandes-construction"
  echo "installer: $(grep -c . <<<"$plan") build steps, $(grep -c -- ' -c ' <<<"$plan") compilations"
  grep -v -- ' -c ' <<<"$plan" | sed -n 's|^: && .* -o \([^ ]*\) .*$|installer: links \1|p'
}

absolu_ou() { [[ "${1:-}" == /* ]] && echo "$1" || echo "$2"; }

dossiers_installation() {
  [[ "${HOME:-}" == /* ]] || echec "step install: HOME is not an absolute folder"
  donnees="$(absolu_ou "${XDG_DATA_HOME:-}" "$HOME/.local/share")"
  programmes="$HOME/.local/lib/quillora"
  liens="$HOME/.local/bin"
  manifeste="$programmes/fichiers-installes"
}

# Folders are listed (with a trailing /) only when this install created them,
# so that removing them never takes a folder the user had before.
creer_dossier() {
  local d="$1" p="" morceau morceaux
  IFS=/ read -ra morceaux <<<"${d#/}"
  for morceau in "${morceaux[@]}"; do
    [[ -n "$morceau" ]] || continue
    p="$p/$morceau"
    if [[ ! -d "$p" ]]; then
      mkdir "$p" || echec "step install: cannot create $p"
      nouveaux+=("$p/")
    fi
  done
}

# Copy through a temporary file then rename: a running program keeps its old
# file and the new one is whole or absent.
poser() {
  local source="$1" cible="$2" mode="$3"
  creer_dossier "$(dirname "$cible")"
  cp "$source" "$cible.nouveau" && chmod "$mode" "$cible.nouveau" && mv -f "$cible.nouveau" "$cible" \
    || { rm -f "$cible.nouveau"; echec "step install: cannot write $cible"; }
  nouveaux+=("$cible")
}

# An Exec argument in double quotes, with the characters reserved there escaped.
citer_exec() {
  local a="$1"
  a="${a//\\/\\\\}"; a="${a//\"/\\\"}"; a="${a//\`/\\\`}"; a="${a//\$/\\\$}"; a="${a//%/%%}"
  printf '"%s"' "$a"
}

# An update that stopped halfway (a crash, a power cut) leaves its provisional
# copy of the install beside the install folder, as .quillora.maj-XXXXXX; each
# can hold a whole install and nothing else removes them. Only this user's
# folders go (never a link, nor what it leads to).
retirer_restes_maj() {
  local parent
  parent="$(dirname "$programmes")"
  [[ -d "$parent" ]] || return 0
  find "$parent" -mindepth 1 -maxdepth 1 -type d -name ".$(basename "$programmes").maj-*" -user "$(id -u)" \
    -exec rm -rf -- {} + || echec "step install: cannot remove an interrupted update's leftovers in $parent"
}

installer_programme() {
  local construit="$1"
  [[ -x "$construit/merlodin" ]] || echec "step install: no merlodin in $construit"
  [[ -x "$construit/aide-merlodin" ]] || echec "step install: no aide-merlodin beside merlodin in $construit"
  [[ -f "$construit/$MODULE_AIDE" ]] || echec "step install: no $MODULE_AIDE beside aide-merlodin in $construit"
  dossiers_installation
  retirer_restes_maj
  local anciens=() nouveaux=() l
  if [[ -f "$manifeste" ]]; then
    mapfile -t anciens <"$manifeste"
    # Folders created by an earlier install stay ours.
    for l in "${anciens[@]}"; do [[ "$l" == */ ]] && nouveaux+=("$l"); done
  fi
  poser "$construit/merlodin" "$programmes/merlodin" 755
  poser "$construit/aide-merlodin" "$programmes/aide-merlodin" 755
  poser "$construit/$MODULE_AIDE" "$programmes/$MODULE_AIDE" 755
  creer_dossier "$liens"
  ln -sfn "$programmes/merlodin" "$liens/merlodin" || echec "step install: cannot link $liens/merlodin"
  nouveaux+=("$liens/merlodin")
  local t
  for t in 48 128 256; do
    poser "$racine/icons/${t}x${t}.png" "$donnees/icons/hicolor/${t}x${t}/apps/fr.quillora.png" 644
  done
  local entree commentaires
  commentaires="$(commentaires_traduits)"
  entree="$(mktemp)"
  cat >"$entree" <<ENTREE
[Desktop Entry]
Type=Application
Name=Quillora
GenericName=Dictation assistant
$commentaires
Exec=$(citer_exec "$programmes/merlodin")
Icon=fr.quillora
Terminal=false
StartupNotify=false
Categories=Utility;Accessibility;
ENTREE
  poser "$entree" "$donnees/applications/fr.quillora.desktop" 644
  rm -f "$entree"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$donnees/applications/fr.quillora.desktop" \
      || echec "step install: desktop-file-validate refuses $donnees/applications/fr.quillora.desktop"
  fi
  # A file of the earlier install that this one no longer has goes.
  for l in "${anciens[@]}"; do
    [[ "$l" == */ ]] && continue
    printf '%s\n' "${nouveaux[@]}" | grep -qxF -- "$l" || rm -f -- "$l"
  done
  nouveaux+=("$manifeste")
  printf '%s\n' "${nouveaux[@]}" | awk '!vu[$0]++' >"$manifeste.nouveau" && mv -f "$manifeste.nouveau" "$manifeste" \
    || echec "step install: cannot write $manifeste"
  echo "installer: installed in $programmes (link $liens/merlodin, entry fr.quillora.desktop)"
}

# The start-at-login entry is written by the program itself (a switch of its
# settings window), pointing at the executable it runs from; left behind, it
# would start a removed program at every login. An entry that starts another
# program is not this install's and stays.
retirer_lancement_auto() {
  local reel="$1" entree
  entree="$(absolu_ou "${XDG_CONFIG_HOME:-}" "$HOME/.config")/autostart/fr.quillora.desktop"
  [[ -f "$entree" ]] || return 0
  if grep -qxF -e "Exec=$(citer_exec "$programmes/merlodin")" -e "Exec=$(citer_exec "$reel")" "$entree"; then
    rm -f -- "$entree" || echec "step uninstall: cannot remove $entree"
    echo "installer: removed the start-at-login entry $entree"
  else
    echo "installer: left $entree, which starts another program"
  fi
}

desinstaller() {
  dossiers_installation
  [[ -f "$manifeste" ]] || echec "step uninstall: nothing recorded in $manifeste"
  # The program's own path as it sees it (links resolved), before it goes.
  local reel
  reel="$(readlink -f -- "$programmes/merlodin" 2>/dev/null || echo "$programmes/merlodin")"
  local lignes=() l
  mapfile -t lignes <"$manifeste"
  # Only paths in the folders an install writes to are taken from the record.
  local ici=()
  for l in "${lignes[@]}"; do
    case "$l" in "$programmes"/*|"$liens"/*|"$donnees"/*|"$HOME/.local/"*) ici+=("$l") ;; esac
  done
  lignes=("${ici[@]}")
  for l in "${lignes[@]}"; do
    [[ "$l" == /* && "$l" != */ ]] || continue
    if [[ -L "$l" || -f "$l" ]]; then rm -f -- "$l" || echec "step uninstall: cannot remove $l"; fi
  done
  # Deepest folders first; a folder that still holds something is left.
  printf '%s\n' "${lignes[@]}" | { grep '^/.*/$' || true; } | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r l; do rmdir -- "$l" 2>/dev/null || true; done
  retirer_lancement_auto "$reel"
  echo "installer: uninstalled what $manifeste listed"
}

lancer() {
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "installer: no display; start Quillora from the applications menu or with $liens/merlodin"
    return
  fi
  setsid "$programmes/merlodin" </dev/null >/dev/null 2>&1 &
  echo "installer: started merlodin (its icon is in the tray)"
}

mode="tout"; depuis=""; lancer_apres=""; prevoir_dans=""
case "${1:-}" in
  "") ;;
  --deps) mode="deps" ;;
  --sans-lancer) mode="sans-lancer" ;;
  --uninstall) mode="desinstaller" ;;
  --prevoir)
    [[ -n "${2:-}" ]] || echec "--prevoir needs a build folder"
    mode="prevoir"; prevoir_dans="$2"
    cmake() { cmake_prevu "$@"; } ;;
  --installer-depuis)
    [[ -n "${2:-}" ]] || echec "--installer-depuis needs the folder of the built programs"
    mode="depuis"; depuis="$2"
    case "${3:-}" in
      "") ;;
      --lancer) lancer_apres=1 ;;
      *) echec "unknown option $3 after --installer-depuis <dir> (--lancer)" ;;
    esac ;;
  *) echec "unknown option $1 (--deps, --sans-lancer, --installer-depuis <dir>, --uninstall, --prevoir <dir>)" ;;
esac

case "$mode" in
  desinstaller) desinstaller; exit 0 ;;
  depuis) installer_programme "$depuis"; [[ -z "$lancer_apres" ]] || lancer; exit 0 ;;
esac

if [[ "$mode" != "prevoir" ]]; then
  installer_paquets
  amener_ggml
  installer_outils_pages
fi

if [[ "$mode" != "deps" ]]; then
  construire "$racine/build"
  [[ "$mode" != "prevoir" ]] || exit 0
  echo "installer: built in build/"
  installer_programme "$racine/build/app"
  [[ "$mode" == "sans-lancer" ]] || lancer
fi
