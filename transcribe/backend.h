// The library's shared layer over ggml's back-ends, one header for the files
// that use several of its parts:
//
// - backend_selection.h: back-end families, the allow-mask of TRANSCRIBE_BACKENDS,
//   and which devices a model computes on (select_backends);
// - weights.h: how the weights reach the device (mapped or copied) and their
//   checked lookup;
// - cpu_threads.h: thread counts, the automatic cadence within a run, and a
//   session's own CPU workers;
// - environment.h: the environment's switches;
// - sched_alloc_log.h: the scheduler's allocation with its buffer-size log;
// - length_mask.h: the length masks fed to graphs;
// - safe_free.h: releases of ggml objects that never let an exception out.
#pragma once

#include "backend_selection.h"
#include "cpu_threads.h"
#include "environment.h"
#include "length_mask.h"
#include "safe_free.h"
#include "sched_alloc_log.h"
#include "weights.h"
