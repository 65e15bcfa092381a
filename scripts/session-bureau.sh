#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session, as a user's X11 desktop
# would offer it: an X server (Xvfb), a window manager, a D-Bus session bus,
# the accessibility bus (enabled), an unlocked keyring and a sound server with
# a speaker, a virtual microphone and a narrow-band (16 kHz) headset.
#
#   scripts/session-bureau.sh <command> [arguments...]
#
# Inside, the command finds DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR
# and a private HOME, and QUILLORA_BUREAU=1. Sound devices:
#   sink   "haut"        (default output, description "HautParleur")
#   sink   "micsink"     what is played there is heard by the microphone
#   source "micro_test"  (default input, description "MicroTest")
#   sink   "casque_out"  16 kHz, heard by the source "casque" ("CasqueBT")
# Feed the microphone with: paplay -d micsink file.wav
# The sinks that feed the microphones keep a fixed latency of 50 ms, without
# rewinds, so that the microphones hear as real ones do: a null sink left to
# itself renders up to two seconds ahead while nothing records, and a
# recording that starts then gets its first samples more than a second late,
# and afterwards more frames than the time it lasted, or fewer.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi

for outil in Xvfb openbox dbus-run-session pulseaudio pactl gnome-keyring-daemon xprop; do
  command -v "$outil" >/dev/null || { echo "session-bureau: $outil missing: run scripts/installer.sh --deps" >&2; exit 1; }
done

RT="$(mktemp -d /tmp/quillora-bureau.XXXXXX)"
chmod 700 "$RT"
mkdir -p "$RT/home"
XVFB=""; WM=""
nettoyer() {
  [[ -n "$WM" ]] && kill "$WM" 2>/dev/null || true
  [[ -n "$XVFB" ]] && kill "$XVFB" 2>/dev/null || true
  rm -rf "$RT"
}
trap nettoyer EXIT

export XDG_RUNTIME_DIR="$RT" HOME="$RT/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# The X server picks a free display and tells it through a file descriptor.
exec 3<>"$RT/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$RT/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 100); do [[ -s "$RT/displayfd" ]] && break; sleep 0.05; done
[[ -s "$RT/displayfd" ]] || { echo "session-bureau: Xvfb did not start" >&2; cat "$RT/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$RT/displayfd")"
exec 3>&-

# Without a window manager there is no active window and no activation.
openbox >"$RT/openbox.log" 2>&1 &
WM=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

export QUILLORA_BUREAU=1 QUILLORA_BUREAU_RT="$RT"
set +e
dbus-run-session -- bash -c '
  set -u
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$XDG_RUNTIME_DIR/atspi.log" 2>&1 & ATSPI=$!
  eval "$(printf %s quillora-ci | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL 2>/dev/null || true
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --log-target=file:"$XDG_RUNTIME_DIR/pa.log" \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=haut sink_properties=device.description=HautParleur" \
    -L "module-null-sink sink_name=micsink norewinds=1 sink_properties=device.description=MicFeed" \
    -L "module-remap-source source_name=micro_test master=micsink.monitor source_properties=device.description=MicroTest" \
    -L "module-null-sink sink_name=casque_out rate=16000 norewinds=1 sink_properties=device.description=CasqueFeed" \
    -L "module-remap-source source_name=casque master=casque_out.monitor rate=16000 source_properties=device.description=CasqueBT" \
    >/dev/null 2>&1 & PA=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl set-default-sink haut >/dev/null 2>&1
  pactl set-default-source micro_test >/dev/null 2>&1
  # A user with assistive technologies on has the accessibility bus enabled.
  for _ in $(seq 100); do
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<true>" >/dev/null 2>&1 && break
    sleep 0.05
  done
  "$@"; rc=$?
  kill $PA $ATSPI 2>/dev/null
  wait $PA 2>/dev/null
  exit $rc
' session-bureau "$@" 2> >(grep -v "Failed to set fd limit" >&2)
rc=$?
set -e
exit $rc
