/*
 * Measures a folder's file system by turning the block counts of statvfs into bytes.
 */
#include <sys/statvfs.h>

#include "plateforme/disque.h"

namespace plateforme {
namespace {

class DisqueStatvfs final : public Disque {
 public:
  std::optional<EspaceDisque> espace(const std::filesystem::path& dossier) override {
    struct statvfs s {};
    if (::statvfs(dossier.c_str(), &s) != 0) return std::nullopt;
    // Counts are in `f_frsize` units, with `f_bsize` used when that is zero: 1000 blocks of 4096
    // make 4096000 bytes.
    const std::uint64_t bloc = s.f_frsize ? s.f_frsize : s.f_bsize;
    return EspaceDisque{static_cast<std::uint64_t>(s.f_bavail) * bloc, static_cast<std::uint64_t>(s.f_blocks) * bloc};
  }
};

}  // namespace

std::shared_ptr<Disque> disque_systeme() { return std::make_shared<DisqueStatvfs>(); }

}  // namespace plateforme
