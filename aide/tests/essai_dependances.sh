#!/usr/bin/env bash
# The helper starts on every paste: it must not need libavformat, libavcodec,
# libswresample, libavutil or libespeak-ng, neither directly (its ELF dynamic
# section) nor through another library (what the loader maps). Its media
# module, which needs them, sits beside it.
#
# Usage: essai_dependances.sh <aide-merlodin> <aide-merlodin-media.so>
set -euo pipefail

aide="$1"; module="$2"
echouer() { echo "FAIL: $*" >&2; exit 1; }
media='lib(avformat|avcodec|swresample|avutil|espeak-ng)\.so'

besoins() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

directs="$(besoins "$aide")"
grep -q '^libc\.so' <<<"$directs" || echouer "no NEEDED entry read from $aide: $directs"
if grep -E "^$media" <<<"$directs"; then echouer "$aide needs a media library directly"; fi
if ldd "$aide" | grep -E "$media"; then echouer "$aide maps a media library through another one"; fi

[[ "$(dirname "$module")" == "$(dirname "$aide")" ]] || echouer "the module $module is not beside $aide"
for b in libavformat libavcodec libswresample libavutil libespeak-ng; do
  besoins "$module" | grep -q "^$b\.so" || echouer "the module does not need $b"
done
echo "dependances: ok"
