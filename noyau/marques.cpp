#include "noyau/marques.h"

#ifdef QUILLORA_AVEC_MARQUES

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace noyau {

namespace {

// The file descriptor of the marks file, opened on first use; -1 without one.
int descripteur() {
  static const int fd = [] {
    const char* chemin = std::getenv("QUILLORA_MARQUES");
    if (chemin == nullptr || *chemin == '\0') return -1;
    return ::open(chemin, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }();
  return fd;
}

}  // namespace

void marquer(std::string_view nom) {
  const int fd = descripteur();
  if (fd < 0) return;
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  std::string ligne(nom);
  ligne += ' ';
  ligne += std::to_string(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  ligne += '\n';
  // One write per line: appends from several processes do not interleave.
  [[maybe_unused]] const ssize_t n = ::write(fd, ligne.data(), ligne.size());
}

}  // namespace noyau

#else

namespace noyau {

void marquer(std::string_view) {}

}  // namespace noyau

#endif
