// Shared by the Parakeet load tests: writes a fixture to a temporary file
// and loads it through the library's entry point.
#pragma once

#include <memory>
#include <string>

#include "models/parakeet/parakeet_model.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/parakeet_fixture.h"
#include "transcribe.h"

namespace transcribe::parakeet::testing {

struct ModelFree {
  void operator()(transcribe_model* m) const { transcribe_model_free(m); }
};
struct SessionFree {
  void operator()(transcribe_session* s) const { transcribe_session_free(s); }
};
using ModelPtr = std::unique_ptr<transcribe_model, ModelFree>;
using SessionPtr = std::unique_ptr<transcribe_session, SessionFree>;

struct LoadResult {
  transcribe_status status = -1;
  ModelPtr model;
  ParakeetModel* parakeet() const { return dynamic_cast<ParakeetModel*>(model.get()); }
};

inline LoadResult load_fixture(const fixtures::GgufFixture& f, const transcribe_model_load_params* params = nullptr) {
  fixtures::TempDir dir;
  const std::string path = dir.file("model.gguf");
  f.write(path);
  transcribe_model* raw = nullptr;
  LoadResult r;
  r.status = transcribe_model_load_file(path.c_str(), params, &raw);
  r.model.reset(raw);
  return r;
}

inline LoadResult load_options(const fixtures::ParakeetFixtureOptions& o) {
  return load_fixture(fixtures::make_parakeet_fixture(o));
}

// Values of an F32 tensor (any back-end buffer).
inline std::vector<float> values_of(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

}  // namespace transcribe::parakeet::testing
