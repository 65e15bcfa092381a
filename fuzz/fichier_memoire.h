// An anonymous file in memory, reachable by a path (/proc/self/fd/N), that a
// fuzz target fills with each input before handing the path to a reader.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quillora::fuzz {

class FichierMemoire {
 public:
  explicit FichierMemoire(const char* nom) : fd_(memfd_create(nom, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    chemin_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~FichierMemoire() { ::close(fd_); }
  FichierMemoire(const FichierMemoire&) = delete;
  FichierMemoire& operator=(const FichierMemoire&) = delete;

  // Replaces the content with `size` bytes.
  void remplir(const void* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    const auto* octets = static_cast<const char*>(data);
    std::size_t ecrits = 0;
    while (ecrits < size) {
      const ssize_t n = ::pwrite(fd_, octets + ecrits, size - ecrits, static_cast<off_t>(ecrits));
      if (n <= 0) std::abort();
      ecrits += static_cast<std::size_t>(n);
    }
  }
  void remplir(const std::string& texte) { remplir(texte.data(), texte.size()); }

  const std::string& chemin() const { return chemin_; }

 private:
  int fd_;
  std::string chemin_;
};

}  // namespace quillora::fuzz
