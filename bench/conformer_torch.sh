#!/usr/bin/env bash
# The framework comparison row: bench/conformer_torch.py under the settings
# that are fair to PyTorch on this machine (Debian's python3-torch with
# libopenblas0-pthread and libjemalloc2):
#
#   bench/conformer_torch.sh THREADS SECONDS [RUNS] [--float]
#
# n intra-op threads, as many OpenBLAS threads, OpenMP workers that sleep
# when idle, jemalloc keeping the pages it has (with the default decay it
# hands them back between operations and a 30 s clip ran four times slower,
# mostly in page faults: our buffers are allocated once per session), and
# the process pinned to the first n allowed cores (unpinned, its idle
# workers spin on the other cores and borrow them).
set -euo pipefail
n="${1:?threads}"
ici="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
coeurs="$(python3 -c 'import os,sys; c=sorted(os.sched_getaffinity(0)); n=int(sys.argv[1]); print(",".join(map(str,c[:n])))' "$n")"
jemalloc=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2
[[ -e "$jemalloc" ]] || { echo "libjemalloc2 is not installed" >&2; exit 1; }
exec env OMP_NUM_THREADS="$n" OPENBLAS_NUM_THREADS="$n" OMP_WAIT_POLICY=PASSIVE LD_PRELOAD="$jemalloc" \
  MALLOC_CONF="dirty_decay_ms:-1,muzzy_decay_ms:-1" \
  taskset -c "$coeurs" /usr/bin/python3 "$ici/conformer_torch.py" "$@"
