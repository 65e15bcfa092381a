// The registry of architectures: one constant operations table per
// architecture, found by the value of the file's general.architecture.
#pragma once

#include "transcribe.h"

#include <cstdint>

namespace transcribe {

struct LoadContext;
struct DiarizeOps;
struct LangidOps;
struct VadOps;
struct TurnOps;

// How an architecture plugs into the frame. Missing hooks are NULL.
struct ArchOps {
  // general.architecture value that selects the table; also the model name in messages.
  const char* name = nullptr;
  // Builds the model from the opened file. params is the frame's checked copy.
  transcribe_status (*load)(const LoadContext& ctx, const transcribe_model_load_params* params,
                            transcribe_model** out) = nullptr;
  // Opens a session (called "init_context" in the role-check messages). params is the frame's
  // checked copy, never the caller's record.
  transcribe_status (*session_init)(transcribe_model* model, const transcribe_session_params* params,
                                    transcribe_session** out) = nullptr;
  // One transcription; params is the frame's checked private copy.
  transcribe_status (*run)(transcribe_session* session, const float* samples, int32_t n,
                           const transcribe_run_params* params) = nullptr;
  // Several buffers at once; unused here.
  transcribe_status (*run_batch)(transcribe_session* session, const float* const* samples, const int32_t* n,
                                 int32_t n_buffers, const transcribe_run_params* params) = nullptr;
  // Streaming; unused here.
  transcribe_status (*stream_begin)(transcribe_session* session, const transcribe_run_params* params) = nullptr;
  transcribe_status (*stream_feed)(transcribe_session* session, const float* samples, int32_t n) = nullptr;
  transcribe_status (*stream_flush)(transcribe_session* session) = nullptr;
  transcribe_status (*stream_end)(transcribe_session* session) = nullptr;
  transcribe_status (*stream_reset)(transcribe_session* session) = nullptr;
  // Whether a run extension record of this kind is accepted at this extension point.
  bool (*accepts_ext_kind)(const transcribe_model* model, int32_t ext_point, uint32_t kind) = nullptr;
  // Optional last check before a run is dispatched.
  transcribe_status (*pre_run)(transcribe_session* session, const transcribe_run_params* params) = nullptr;
  // Tables of the non-transcription roles; the frame only tests whether they are present.
  const DiarizeOps* diarize = nullptr;
  const LangidOps* langid = nullptr;
  const VadOps* vad = nullptr;
  const TurnOps* turn = nullptr;
};

// The table registered under exactly this name (case-sensitive), or NULL.
const ArchOps* find_arch_ops(const char* name);

// Whether the name is one of the registry's names, whether or not this build
// has a table for it.
bool is_known_arch_name(const char* name);

// Seam for tests: extra tables looked up after the fixed registry. Not part of
// the public interface. The table must outlive its registration.
void register_extra_arch(const ArchOps* ops);
void unregister_extra_arch(const ArchOps* ops);

}  // namespace transcribe
