// Fuzz target: a model file from the input, loaded through the library's C
// interface; a model that loads is run on a second of silence and a second
// of noise, with token timestamps, and every result is read back. Whatever
// the file holds, the load gives a status, and nothing reads out of bounds,
// overflows, hangs or eats the machine.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/entree.h"
#include "fuzz/fichier_memoire.h"
#include "transcribe/transcribe.h"

namespace {

// A broken promise of the interface: stop there, so that the fuzzer keeps it.
using quillora::fuzz::verifier;

void lire_texte(const char* s) {
  verifier(s != nullptr);
  volatile std::size_t n = std::strlen(s);
  (void)n;
}

void lire_resultats(const transcribe_session* session) {
  transcribe_timings timings;
  transcribe_timings_init(&timings);
  verifier(transcribe_get_timings(session, &timings) == TRANSCRIBE_OK);
  lire_texte(transcribe_full_text(session));
  lire_texte(transcribe_raw_text(session));
  if (const char* langue = transcribe_detected_language(session)) lire_texte(langue);
  (void)transcribe_returned_timestamp_kind(session);

  const int32_t n_segments = transcribe_n_segments(session);
  const int32_t n_words = transcribe_n_words(session);
  const int32_t n_tokens = transcribe_n_tokens(session);
  const int32_t n_speakers = transcribe_n_speaker_segments(session);
  verifier(n_segments >= 0 && n_words >= 0 && n_tokens >= 0 && n_speakers >= 0);
  // One past the end too: the record must come back cleared, status 0.
  for (int32_t i = 0; i <= n_segments; ++i) {
    transcribe_segment s;
    transcribe_segment_init(&s);
    verifier(transcribe_get_segment(session, i, &s) == TRANSCRIBE_OK);
    if (i < n_segments) {
      lire_texte(s.text);
      verifier(s.t0_ms <= s.t1_ms);
      verifier(s.first_word >= 0 && s.n_words >= 0 && s.first_word <= n_words - s.n_words);
      verifier(s.first_token >= 0 && s.n_tokens >= 0 && s.first_token <= n_tokens - s.n_tokens);
    }
  }
  for (int32_t i = 0; i <= n_words; ++i) {
    transcribe_word w;
    transcribe_word_init(&w);
    verifier(transcribe_get_word(session, i, &w) == TRANSCRIBE_OK);
    if (i < n_words) {
      lire_texte(w.text);
      verifier(w.t0_ms <= w.t1_ms);
      verifier(w.first_token >= 0 && w.n_tokens >= 0 && w.first_token <= n_tokens - w.n_tokens);
    }
  }
  for (int32_t i = 0; i <= n_tokens; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    verifier(transcribe_get_token(session, i, &t) == TRANSCRIBE_OK);
    if (i < n_tokens) {
      lire_texte(t.text);
      verifier(t.t0_ms <= t.t1_ms);
    }
  }
  for (int32_t i = 0; i <= n_speakers; ++i) {
    transcribe_speaker_segment s;
    transcribe_speaker_segment_init(&s);
    verifier(transcribe_get_speaker_segment(session, i, &s) == TRANSCRIBE_OK);
  }
}

std::vector<float> bruit(std::size_t n) {
  std::vector<float> v(n);
  std::uint32_t x = 12345;
  for (float& s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quillora::fuzz::FichierMemoire fichier("modele.gguf");
  static const bool silencieux = [] {
    // Every refusal logs; the fuzzer's output would drown in it.
    if (std::getenv("QUILLORA_FUZZ_JOURNAL") == nullptr) transcribe_log_set(nullptr, nullptr);
    return true;
  }();
  (void)silencieux;
  fichier.remplir(data, size);

  transcribe_model_load_params lp;
  transcribe_model_load_params_init(&lp);
  transcribe_model* model = nullptr;
  const transcribe_status st = transcribe_model_load_file(fichier.chemin().c_str(), &lp, &model);
  verifier((st == TRANSCRIBE_OK) == (model != nullptr));
  if (model == nullptr) return 0;

  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 1;
  transcribe_session* session = nullptr;
  if (transcribe_session_init(model, &sp, &session) == TRANSCRIBE_OK) {
    verifier(session != nullptr);
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    rp.timestamps = TRANSCRIBE_TIMESTAMPS_TOKEN;
    const std::vector<float> silence(16000, 0.0f);
    const std::vector<float> son = bruit(16000);
    for (const std::vector<float>* samples : {&silence, &son}) {
      if (transcribe_run(session, samples->data(), static_cast<int32_t>(samples->size()), &rp) == TRANSCRIBE_OK) {
        lire_resultats(session);
      }
    }
    transcribe_session_free(session);
  }
  transcribe_model_free(model);
  return 0;
}
