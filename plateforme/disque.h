// The room left on the file system that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace plateforme {

struct EspaceDisque {
  std::uint64_t libre = 0;  // bytes this user may still write
  std::uint64_t total = 0;  // size of the file system, bytes
};

class Disque {
 public:
  virtual ~Disque() = default;
  // None when the file system cannot be asked (the folder is missing).
  virtual std::optional<EspaceDisque> espace(const std::filesystem::path& dossier) = 0;
};

// statvfs: the blocks available to an unprivileged user.
std::shared_ptr<Disque> disque_systeme();

// Test double: answers what `reponse` gives, and counts the questions.
class DisqueDouble final : public Disque {
 public:
  explicit DisqueDouble(std::function<std::optional<EspaceDisque>()> reponse) : reponse(std::move(reponse)) {}
  std::optional<EspaceDisque> espace(const std::filesystem::path&) override {
    ++questions;
    return reponse();
  }
  std::function<std::optional<EspaceDisque>()> reponse;
  int questions = 0;
};

}  // namespace plateforme
