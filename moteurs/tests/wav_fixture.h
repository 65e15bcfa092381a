// WAV files built byte by byte for the reader and import tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moteurs::essais {

struct DescriptionWav {
  std::uint16_t etiquette = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  std::uint16_t canaux = 1;
  std::uint32_t frequence = 16000;
  std::uint16_t bits = 16;
  std::uint16_t octets = 2;        // bytes a sample takes
  std::uint16_t sous_format = 1;   // extensible only
  std::uint16_t bits_valides = 0;  // extensible only
  bool chunk_avant = false;        // a "LIST" chunk before "fmt "
};

inline void ajouter_16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline void ajouter_32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The file's bytes; `taille_donnees` is what the data chunk claims (the
// length of `donnees` unless given).
inline std::string fichier_wav(const DescriptionWav& d, const std::string& donnees, std::int64_t taille_donnees = -1) {
  std::string fmt;
  ajouter_16(fmt, d.etiquette);
  ajouter_16(fmt, d.canaux);
  ajouter_32(fmt, d.frequence);
  ajouter_32(fmt, d.frequence * d.canaux * d.octets);
  ajouter_16(fmt, static_cast<std::uint16_t>(d.canaux * d.octets));
  ajouter_16(fmt, d.bits);
  if (d.etiquette == 0xFFFE) {
    ajouter_16(fmt, 22);
    ajouter_16(fmt, d.bits_valides);
    ajouter_32(fmt, 0);
    ajouter_16(fmt, d.sous_format);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string corps = "WAVE";
  if (d.chunk_avant)
    corps += std::string(
        "LIST\x03\x00\x00\x00"
        "abc"
        "\x00",
        12);
  corps += "fmt ";
  ajouter_32(corps, static_cast<std::uint32_t>(fmt.size()));
  corps += fmt;
  corps += "data";
  ajouter_32(corps, static_cast<std::uint32_t>(taille_donnees < 0 ? donnees.size() : taille_donnees));
  corps += donnees;
  std::string f = "RIFF";
  ajouter_32(f, static_cast<std::uint32_t>(corps.size()));
  return f + corps;
}

}  // namespace moteurs::essais
