// The library's shared layer over ggml's back-ends, one header for the files
// that use several of its parts:
//
// - choix_backend.h: back-end families, the allow-mask of TRANSCRIBE_BACKENDS,
//   and which devices a model computes on (select_backends);
// - poids.h: how the weights reach the device (mapped or copied) and their
//   checked lookup;
// - fils.h: thread counts, the automatic cadence within a run, and a
//   session's own CPU workers;
// - calcul.h: environment switches, the scheduler's allocation log, length
//   masks, and releases of ggml objects that never let an exception out.
#pragma once

#include "calcul.h"
#include "choix_backend.h"
#include "fils.h"
#include "poids.h"
