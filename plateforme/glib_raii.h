// Owners for GLib objects and memory: each handle frees what it holds once.
#pragma once

#include <glib-object.h>

#include <memory>

namespace plateforme {

struct LibererObjet {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct LibererMemoire {
  void operator()(gpointer p) const { g_free(p); }
};
struct LibererErreur {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct LibererVariant {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};

template <class T>
using Objet = std::unique_ptr<T, LibererObjet>;
using Chaine = std::unique_ptr<gchar, LibererMemoire>;
using Variant = std::unique_ptr<GVariant, LibererVariant>;

// A GError out-parameter that frees whatever the call left in it.
class ErreurG {
 public:
  ErreurG() = default;
  ErreurG(const ErreurG&) = delete;
  ErreurG& operator=(const ErreurG&) = delete;
  ~ErreurG() { effacer(); }
  GError** operator&() {
    effacer();
    return &e_;
  }
  explicit operator bool() const { return e_ != nullptr; }
  const GError* get() const { return e_; }

 private:
  void effacer() {
    if (e_) g_error_free(e_);
    e_ = nullptr;
  }
  GError* e_ = nullptr;
};

}  // namespace plateforme
