#!/usr/bin/env bash
# Every thread the program starts comes from the launcher (noyau/fils.h),
# which catches what a thread's body throws: an uncaught throw on a thread
# ends the whole process. Lists every source line of the program (tests
# excepted) that names a thread of the standard library, POSIX or GLib
# outside the launcher, and fails when there is any. A thread's identity and
# the count of processors are no start. The speech library stands apart (it
# is reached only through its C interface) and runs its own workers.
# A library call that starts a thread of the library's own, which then calls
# us back, counts too, but in the files whose every callback is guarded by
# noyau::rappel_protege (a throw there would end the process).
#
#   scripts/fils.sh [root]      the root of the tree, by default this script's
set -euo pipefail
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
racine="${1:-$scripts/..}"
cd "$racine"

motif='\bstd::j?thread\b|\bpthread_create\b|\bg_thread_(try_)?new\b|\bstd::async\b'
# PulseAudio's and PipeWire's threaded loops, GLib's pools and tasks on its
# worker threads, libcurl's multi interface, GStreamer's streaming threads,
# espeak's asynchronous output and ffmpeg's log (called from its codecs'
# threads).
motif+='|\b(pa_threaded_mainloop_start|pw_thread_loop_start|g_thread_pool_new|g_task_run_in_thread(_sync)?)\b'
motif+='|\b(g_io_scheduler_push_job|curl_multi_perform|gst_element_set_state|gst_app_sink_set_callbacks)\b'
motif+='|\b(gst_pad_add_probe|av_log_set_callback|AUDIO_OUTPUT_(PLAYBACK|RETRIEVAL))\b'
permis='std::thread::(id|hardware_concurrency)\b'
permis+='|^plateforme\/serveur_son_pulse\.cpp:[0-9]+:.*\bpa_threaded_mainloop_start\b'
# The program's sources among the tree's own files (as the layer check reads
# them), outside the tests and the launcher.
source "$scripts/arbre.sh"
liste="$(fichiers_de_l_arbre)"
mapfile -t sources < <(grep -E "$MOTIF_SOURCE" <<<"$liste" | grep -E '^(app|noyau|moteurs|plateforme|aide)/' |
  grep -vE '/tests/|^noyau/fils\.(h|cpp)$' || true)
trouves="$( ((${#sources[@]} == 0)) || grep -nHE "$motif" -- "${sources[@]}" | grep -vE "^[^:]+:[0-9]+:\s*//" |
  sed -E "s/$permis//g" | grep -E "$motif" || true)"
if [[ -n "$trouves" ]]; then
  echo "threads started around the launcher (noyau/fils.h):"
  echo "$trouves"
  exit 1
fi
