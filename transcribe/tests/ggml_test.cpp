// The tensor library is linked and initialised: its registry lists the CPU
// device, and a small graph computes on it.
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <string>

// Searches the registered devices for a CPU, opens a backend on it and adds two vectors of four
// floats there. ggml_add only records the operation; the values exist once the graph has been
// computed, and read back as 10 to 13.
TEST(Ggml, LeRegistreListeLeProcesseur) {
  ggml_backend_dev_t cpu = nullptr;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    if (ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU) cpu = dev;
  }
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(std::string(ggml_backend_dev_name(cpu)), "CPU");

  ggml_backend_t backend = ggml_backend_dev_init(cpu, nullptr);
  ASSERT_NE(backend, nullptr);

  // With no_alloc false, tensor data lives in this 16 MiB arena, so inputs can be written
  // directly, and results must be read before ggml_free.
  ggml_init_params params{16 * 1024 * 1024, nullptr, false};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* a = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 4);
  ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 4);
  for (int i = 0; i < 4; ++i) {
    ggml_set_f32_1d(a, i, float(i));
    ggml_set_f32_1d(b, i, 10.0f);
  }
  ggml_tensor* somme = ggml_add(ctx, a, b);
  ggml_cgraph* graphe = ggml_new_graph(ctx);
  ggml_build_forward_expand(graphe, somme);
  ASSERT_EQ(ggml_backend_graph_compute(backend, graphe), GGML_STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(ggml_get_f32_1d(somme, i), 10.0f + float(i));

  ggml_free(ctx);
  ggml_backend_free(backend);
}
