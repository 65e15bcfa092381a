// The attention of every head in one node, after the prelude's node (F16
// keys, values and positional mask of every score): for each query the
// content scores (q + u) · k, scaled, plus the positional term, the softmax
// over the keys and the weighted sum of the values.
//
// It repeats the float operations of ggml's flash attention on F16 keys
// and values where ggml tiles it (64 queries or more): the keys and values
// widened to F32, each score a chain of fused multiply-adds over the head's
// values in order, the softmax online over tiles of 64 keys (ggml's own
// softmax step for each tile, so the same exponentials and sums), the
// values' sums as chains over each tile's keys; so its output is ggml's bit
// for bit. What it saves is ggml's work around those sums: the keys
// widened and transposed once per head rather than once per tile of
// queries, with F16C rather than a table; the mask widened 16 or 8 at a
// time; the query's bias u added in the node (no node of its own); the
// tiles whose scores are all masked skipped row by row; 512-bit registers at
// the avx512 level.
#pragma once

#include <ggml.h>

namespace transcribe::parakeet {

// The queries a tile of ggml's flash attention holds, and its keys: below
// that many queries ggml takes another order of the sums, and so does the
// caller.
inline constexpr int kAttentionTile = 64;

// From the prelude's output (keys [dh, T, H], values [dh, T, H] and mask
// [T, T, H], F16, one after the other), the queries q [dh·H, T] (F32, bias
// added) and u [dh, H], the attention's output [dh·H, T]. Null where it
// does not apply (no kernel of ours, fewer than kAttentionTile frames, heads
// whose size is not a multiple of 8): the caller builds ggml's flash
// attention.
ggml_tensor* fused_attention(ggml_context* ctx, ggml_tensor* prelude, ggml_tensor* q, ggml_tensor* u, int dh, int H,
                             int T, float scale);

}  // namespace transcribe::parakeet
