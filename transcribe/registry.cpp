/*
 * Resolves an architecture name to its operations table. A lookup walks a fixed array first and
 * then a list of extra tables that can grow and shrink at run time; a mutex guards that list,
 * while the constant array needs none. An array row may carry a name without a table, so a name
 * can be known here and still yield no table.
 */
#include "registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace transcribe {

namespace parakeet {
extern const ArchOps kParakeetOps;  // models/parakeet/parakeet_model.cpp
}

namespace {

struct Entry {
  const char* name;
  const ArchOps* ops;  // NULL: the name is known, but this build has no table for it
};

// Lookup order. Only architectures built into this library have a table.
const Entry kRegistry[] = {
    {"parakeet", &parakeet::kParakeetOps},
    {"cohere_asr", nullptr},
    {"canary", nullptr},
    {"qwen3_asr", nullptr},
    {"voxtral", nullptr},
    {"voxtral_realtime", nullptr},
    {"canary_qwen", nullptr},
    {"whisper", nullptr},
    {"moonshine", nullptr},
    {"moonshine_streaming", nullptr},
    {"sensevoice", nullptr},
    {"funasr_nano", nullptr},
    {"gigaam", nullptr},
    {"granite_speech", nullptr},
    {"granite_speech_nar", nullptr},
    {"medasr", nullptr},
    {"moss", nullptr},
    {"sortformer", nullptr},
    {"granite_speech5_ctc", nullptr},
    {"ecapa_tdnn", nullptr},
    {"silero_vad", nullptr},
    {"smart_turn", nullptr},
    {"sava", nullptr},
};

std::mutex g_extra_mutex;
// The function-local static is built on first use, so registration also works from another file's
// static initialiser.
std::vector<const ArchOps*>& extra_tables() {
  static std::vector<const ArchOps*> tables;
  return tables;
}

}  // namespace

const ArchOps* find_arch_ops(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Entry& e : kRegistry) {
    // Matches the table's own name, not the row's, so the two strings have to agree. A name such
    // as "canary" falls through to the extra tables.
    if (e.ops != nullptr && std::strcmp(e.ops->name, name) == 0) return e.ops;
  }
  std::lock_guard<std::mutex> lock(g_extra_mutex);
  for (const ArchOps* ops : extra_tables()) {
    if (ops->name != nullptr && std::strcmp(ops->name, name) == 0) return ops;
  }
  return nullptr;
}

bool is_known_arch_name(const char* name) {
  if (name == nullptr) return false;
  return std::any_of(std::begin(kRegistry), std::end(kRegistry),
                     [name](const Entry& e) { return std::strcmp(e.name, name) == 0; });
}

void register_extra_arch(const ArchOps* ops) {
  if (ops == nullptr) return;
  std::lock_guard<std::mutex> lock(g_extra_mutex);
  extra_tables().push_back(ops);
}

void unregister_extra_arch(const ArchOps* ops) {
  std::lock_guard<std::mutex> lock(g_extra_mutex);
  auto& tables = extra_tables();
  // Removes each occurrence of the pointer: a table registered twice is gone after one call.
  tables.erase(std::remove(tables.begin(), tables.end(), ops), tables.end());
}

}  // namespace transcribe
