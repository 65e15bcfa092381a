#!/usr/bin/env bash
# The user install of scripts/installer.sh in a temporary home: the files it
# puts, the desktop entry's validity, an install over an install, an
# uninstall that leaves exactly what was there before, and the start-at-login
# entry gone with the program.
#
# Usage: essai_installation.sh <installer.sh> <folder of merlodin, aide-merlodin and its module>
set -euo pipefail

installeur="$1"; construit="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/maison"
export XDG_DATA_HOME="$HOME/donnees"
unset XDG_BIN_HOME
echouer() { echo "FAIL: $*" >&2; exit 1; }

# What the user had before: it must come through untouched.
mkdir -p "$HOME/.local/bin" "$XDG_DATA_HOME/applications"
echo autre >"$HOME/.local/bin/autre"
echo "[Desktop Entry]" >"$XDG_DATA_HOME/applications/autre.desktop"
avant="$(cd "$HOME" && find . | sort)"

"$installeur" --installer-depuis "$construit"

lib="$HOME/.local/lib/quillora"
entree="$XDG_DATA_HOME/applications/fr.quillora.desktop"
module=aide-merlodin-media.so
for f in merlodin aide-merlodin "$module"; do
  [[ -x "$lib/$f" ]] || echouer "$lib/$f is not installed as a program"
  cmp -s "$construit/$f" "$lib/$f" || echouer "installed $f differs from the build"
done
# The installed helper finds its media module beside it: a broken export
# answers its own error, not that of a helper without its module.
echo ok >"$tmp/paroles.txt"
echo "pas du son" >"$tmp/pas-du-son.wav"
if "$lib/aide-merlodin" incruster "$tmp/pas-du-son.wav" "$tmp/paroles.txt" t "$tmp/n.m4a" >"$tmp/reponse" 2>"$tmp/erreurs"; then
  echouer "the installed helper exported a file that is not audio"
fi
[[ "$(cat "$tmp/reponse")" == '{"erreur":"audio-illisible"}' ]] || echouer "installed helper: $(cat "$tmp/reponse")"
if grep -q "media module" "$tmp/erreurs"; then echouer "the installed helper lacks its module: $(cat "$tmp/erreurs")"; fi
[[ "$(readlink "$HOME/.local/bin/merlodin")" == "$lib/merlodin" ]] || echouer "no link ~/.local/bin/merlodin"
for t in 48 128 256; do
  icone="$XDG_DATA_HOME/icons/hicolor/${t}x${t}/apps/fr.quillora.png"
  [[ "$(identify -format '%wx%h' "$icone")" == "${t}x${t}" ]] || echouer "icon $icone is not ${t}x${t}"
done
desktop-file-validate "$entree" || echouer "desktop-file-validate refuses the entry"
grep -qxF "Exec=\"$lib/merlodin\"" "$entree" || echouer "the entry does not start the installed program"
# Its comment in each interface language, as the windows word it.
# The plain one is English, as the program speaks in the C locale.
for ligne in "Comment=Quillora: dictate, it writes your email" "Comment[fr]=Quillora : dictez, il écrit votre mail" \
  "Comment[en]=Quillora: dictate, it writes your email" \
  "Comment[de]=Quillora: Sie diktieren, es schreibt Ihre E-Mail" "Comment[pt_BR]=Quillora: dite, ele escreve seu e-mail"; do
  grep -qxF "$ligne" "$entree" || echouer "the entry lacks $ligne"
done
[[ "$(grep -c '^Comment=' "$entree")" == 1 ]] || echouer "the entry's comments: $(grep '^Comment' "$entree")"
[[ "$(grep -c '^Comment\[' "$entree")" == 6 ]] || echouer "the entry's translated comments: $(grep '^Comment' "$entree")"

# Every file put is recorded.
manifeste="$lib/fichiers-installes"
apres="$(cd "$HOME" && find . -mindepth 1 ! -type d | sed "s|^\.|$HOME|" | sort)"
attendus="$({ printf '%s\n' "$HOME/.local/bin/autre" "$XDG_DATA_HOME/applications/autre.desktop"
  grep -v '/$' "$manifeste"; } | sort)"
[[ "$apres" == "$attendus" ]] || echouer "files on disk and recorded differ:
$(diff <(echo "$apres") <(echo "$attendus"))"

# Installing again replaces in place and records the same. The copy an
# interrupted update left beside the install goes; a link of that name (and
# what it leads to) and another program's folder stay.
premier="$(sort "$manifeste")"
echo vieux >"$lib/aide-merlodin"
echo vieux >"$lib/$module"
reste="$HOME/.local/lib/.quillora.maj-Ab12Cd"
mkdir -p "$reste/voix" "$tmp/ailleurs" "$HOME/.local/lib/.autre.maj-1"
echo vieux >"$reste/merlodin"; echo voix >"$reste/voix/fr.onnx"; echo garder >"$tmp/ailleurs/f"
ln -s "$tmp/ailleurs" "$HOME/.local/lib/.quillora.maj-lien"
"$installeur" --installer-depuis "$construit"
for f in aide-merlodin "$module"; do
  cmp -s "$construit/$f" "$lib/$f" || echouer "a second install did not replace $f"
done
[[ "$(sort "$manifeste")" == "$premier" ]] || echouer "a second install recorded other files"
[[ ! -e "$reste" ]] || echouer "an interrupted update's copy is still beside the install"
[[ -L "$HOME/.local/lib/.quillora.maj-lien" && -f "$tmp/ailleurs/f" && -d "$HOME/.local/lib/.autre.maj-1" ]] \
  || echouer "the install removed what was not an update's leftover"
rm -r "$HOME/.local/lib/.quillora.maj-lien" "$HOME/.local/lib/.autre.maj-1"

# A file the user put in one of our folders is not ours: it stays, with its folder.
echo note >"$lib/note-utilisateur"
"$installeur" --uninstall
[[ -f "$lib/note-utilisateur" ]] || echouer "uninstall removed a file it did not install"
# Only what it held went: the folder is there, empty once the note goes.
rm "$lib/note-utilisateur"
rmdir "$lib" "$HOME/.local/lib" || echouer "uninstall left more than the user's note"
"$installeur" --installer-depuis "$construit"
"$installeur" --uninstall
[[ "$(cd "$HOME" && find . | sort)" == "$avant" ]] || echouer "uninstall did not leave the home as it was:
$(diff <(echo "$avant") <(cd "$HOME" && find . | sort))"

# Folders the user already had are not the install's: they stay.
dossiers=("$lib" "$HOME/.local/bin" "$XDG_DATA_HOME/applications")
for t in 48 128 256; do dossiers+=("$XDG_DATA_HOME/icons/hicolor/${t}x${t}/apps"); done
mkdir -p "${dossiers[@]}"
deja="$(cd "$HOME" && find . | sort)"
"$installeur" --installer-depuis "$construit"
"$installeur" --uninstall
[[ "$(cd "$HOME" && find . | sort)" == "$deja" ]] || echouer "uninstall took folders the user had:
$(diff <(echo "$deja") <(cd "$HOME" && find . | sort))"

# Start at login: the installed program's settings switch writes its entry,
# pointing at the program's own path, under XDG_CONFIG_HOME (else ~/.config).
# Uninstall removes it, or it would start a removed program at every login;
# an entry that starts another program is not the install's and stays.
entree_lancement() {  # <config folder> <program>: the entry as the program writes it
  mkdir -p "$1/autostart"
  printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Quillora" "Comment=Quillora: dictate, it writes your email" \
    "Comment[fr]=Quillora : dictez, il écrit votre mail" "Exec=\"$2\"" "Icon=fr.quillora" "Terminal=false" "X-GNOME-Autostart-enabled=true" >"$1/autostart/fr.quillora.desktop"
}
for config in "$HOME/config-xdg" ""; do
  if [[ -n "$config" ]]; then export XDG_CONFIG_HOME="$config"; else unset XDG_CONFIG_HOME; config="$HOME/.config"; fi
  "$installeur" --installer-depuis "$construit"
  entree_lancement "$config" "$lib/merlodin"
  "$installeur" --uninstall
  [[ ! -e "$config/autostart/fr.quillora.desktop" ]] || echouer "uninstall left the start-at-login entry in $config"
done
"$installeur" --installer-depuis "$construit"
entree_lancement "$HOME/.config" "/opt/autre/merlodin"
"$installeur" --uninstall
grep -qxF 'Exec="/opt/autre/merlodin"' "$HOME/.config/autostart/fr.quillora.desktop" \
  || echouer "uninstall removed a start-at-login entry that starts another program"
rm -r "$HOME/config-xdg" "$HOME/.config"

# A build folder whose helper lacks its module: refused before anything is put.
mkdir "$tmp/incomplet"
cp "$construit/merlodin" "$construit/aide-merlodin" "$tmp/incomplet/"
deja="$(cd "$HOME" && find . | sort)"
if "$installeur" --installer-depuis "$tmp/incomplet" 2>"$tmp/erreur"; then echouer "installed without the helper's module"; fi
grep -q "no $module beside aide-merlodin" "$tmp/erreur" || echouer "unexpected message: $(cat "$tmp/erreur")"
[[ "$(cd "$HOME" && find . | sort)" == "$deja" ]] || echouer "a refused install changed the home"

# Nothing recorded: a clear refusal.
if "$installeur" --uninstall 2>"$tmp/erreur"; then echouer "uninstall without a record succeeded"; fi
grep -q "nothing recorded" "$tmp/erreur" || echouer "unexpected message: $(cat "$tmp/erreur")"
echo "installation: ok"
