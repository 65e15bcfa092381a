// RIFF/WAVE files of voice notes: the writer of a note's 16-bit mono voice,
// kept playable after every block, and the reader of WAV files to import.
//
// Writer: the canonical 44-byte header, then 16-bit signed little-endian
// samples through an 8 KiB buffer; `mettre_a_jour` rewrites both sizes and
// flushes. The 32-bit sizes saturate at 0xFFFFFFFF past 4 GiB.
//
// Reader: plain PCM, IEEE-float and extensible format chunks; other chunks
// are skipped. Its failures are English descriptions: "Ill-formed WAVE file: "
// and a reason for a malformed header, a layout text for an unsupported
// sample layout, the system's text for an I/O error. A rate outside 8 kHz to
// 768 kHz is refused with the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/resultat.h"

namespace moteurs {

inline constexpr std::size_t taille_entete_wav = 44;

// The header of a mono 16-bit PCM file at `frequence` Hz holding
// `octets_donnees` bytes of samples.
std::array<std::uint8_t, taille_entete_wav> entete_wav(std::uint32_t frequence, std::uint64_t octets_donnees);

class EcrivainWav {
 public:
  // Creates or truncates the file (write only). Nothing reaches it before the
  // first flush. The failure is the system's text.
  static noyau::Resultat<EcrivainWav> creer(const std::filesystem::path& chemin, std::uint32_t frequence);

  EcrivainWav(EcrivainWav&&) noexcept;
  EcrivainWav& operator=(EcrivainWav&&) noexcept;
  // Brings the header up to date, flushes and closes; errors ignored.
  ~EcrivainWav();

  // Buffers one sample; a sample that cannot be written is lost, silently.
  void ecrire(std::int16_t echantillon);
  // Flushes, then rewrites the RIFF and data sizes; errors ignored.
  void mettre_a_jour();
  // Brings the header up to date, flushes the file to the disk (fsync) and
  // closes it; errors ignored. Nothing more is written after it.
  void terminer();

  // Sample bytes in the file or the buffer.
  std::uint64_t octets_donnees() const;

 private:
  EcrivainWav(int fd, std::uint32_t frequence);
  void vider();
  void fermer();

  int fd_ = -1;
  std::uint32_t frequence_ = 0;
  std::vector<std::uint8_t> tampon_;  // bytes due at `position_`
  std::uint64_t position_ = 0;        // file offset of the buffer's first byte
  bool entete_ecrit_ = false;         // the first 44 bytes have reached the file
};

struct FormatWav {
  std::uint16_t etiquette = 0;  // format tag (the sub-format's for an extensible chunk)
  std::uint16_t canaux = 0;
  std::uint32_t frequence = 0;
  std::uint16_t bits = 0;    // significant bits of a sample
  std::uint16_t octets = 0;  // bytes a sample takes in a frame
};

// The reader's reason for a header whose sample rate no recording has
// (outside `noyau::frequence_min_audio` to `noyau::frequence_max_audio`),
// after "Ill-formed WAVE file: ".
inline constexpr std::string_view frequence_hors_bornes = "sample rate out of range";

class LecteurWav {
 public:
  // Opens the file and reads its header up to the data chunk.
  static noyau::Resultat<LecteurWav> ouvrir(const std::filesystem::path& chemin);

  const FormatWav& format() const { return format_; }

  // Up to `sortie.size()` next samples as floats in [-1, 1] (interleaved);
  // 0 at the end of the data. Fails on an unsupported layout, a file cut
  // short inside its data chunk, or a read error.
  noyau::Resultat<std::size_t> lire(std::span<float> sortie);

 private:
  struct Fermeture {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  LecteurWav() = default;

  std::unique_ptr<char[]> tampon_;  // the stream's buffer: outlives it
  std::unique_ptr<std::FILE, Fermeture> fichier_;
  FormatWav format_;
  std::uint64_t restant_ = 0;  // bytes of the data chunk not read yet
};

}  // namespace moteurs
