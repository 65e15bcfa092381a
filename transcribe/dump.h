// Developer facility: with TRANSCRIBE_DUMP_DIR naming a directory, selected
// float32 intermediates are written there as raw .f32 files with a .json
// description beside each. Every problem is a warning on standard error;
// nothing reaches the caller.
#pragma once

#include <ggml.h>

#include <cstdint>

namespace transcribe {

// First call reads TRANSCRIBE_DUMP_DIR and decides for the process; returns whether dumping is on.
bool dump_init();
bool dump_enabled();
// Name prefix of the items that follow (e.g. "seg.3."); the innermost one applies.
void dump_push_scope(const char* prefix);
void dump_pop_scope();
// Keeps the tensor (and what it views) after the graph has run.
void dump_mark_output(ggml_tensor* tensor);
// A graph tensor, F32 only; the JSON name is the bare name.
void dump_tensor(const char* name, const ggml_tensor* tensor, const char* stage = nullptr);
// A host buffer of count floats with the given shape; the JSON name includes the scope prefix.
void dump_host_f32(const char* name, const float* data, int64_t count, const int64_t* shape, int32_t rank,
                   const char* stage = nullptr);

// Tests only: forgets the first dump_init's decision and the scopes.
void dump_reset_for_tests();

}  // namespace transcribe
