/*
 * Writes 16-bit mono PCM files and reads several PCM and float layouts as float samples. The
 * writer queues the header and then the samples in one buffer, flushes it at a tracked position,
 * and goes back to correct the two size fields at each update and on closing. The reader walks the
 * chunks when it opens the file and stops at the first data byte. Each later read continues from
 * there, counting down the bytes the data chunk claimed, so the stream must not be moved in
 * between.
 */
#include "moteurs/wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "noyau/bornes_son.h"
#include "noyau/fichiers.h"

namespace moteurs {

using noyau::Erreur;
using noyau::Resultat;

namespace {

// Serves both as the limit of the writer's buffer and as the size of the reader's stream buffer.
constexpr std::size_t taille_tampon = 8192;
constexpr std::uint64_t maximum_32 = 0xFFFFFFFFu;

// Shifting the value out byte by byte gives the little-endian order of WAV files on any host.
void poser_16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void poser_32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t lire_16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would not fit when shifted by 24.
std::uint32_t lire_32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t sature(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, maximum_32)); }

// Writes all of `n` bytes at `position`; false on failure.
bool ecrire_tout(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t position) {
  // One `pwrite` may take only part of the bytes, so the loop goes on from where it stopped.
  // Giving the position each time lets header corrections and appended samples share the
  // descriptor without any seeking.
  while (n > 0) {
    const ssize_t e = ::pwrite(fd, p, n, static_cast<off_t>(position));
    if (e < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress counts as a failure; otherwise the loop might never end.
    if (e == 0) return false;
    p += e;
    n -= static_cast<std::size_t>(e);
    position += static_cast<std::uint64_t>(e);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, taille_entete_wav> entete_wav(std::uint32_t frequence, std::uint64_t octets_donnees) {
  std::array<std::uint8_t, taille_entete_wav> e{};
  std::uint8_t* p = e.data();
  std::memcpy(p, "RIFF", 4);
  // The sum is made in 64 bits and only then capped, so a long recording gets the largest size
  // rather than a small wrapped one.
  poser_32(p + 4, sature(36 + octets_donnees));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  poser_32(p + 16, 16);
  poser_16(p + 20, 1);
  poser_16(p + 22, 1);
  poser_32(p + 24, frequence);
  // Bytes per second, at 2 bytes a sample: 48000 gives 96000. The next two fields are the bytes of
  // a frame and the bits of a sample.
  poser_32(p + 28, static_cast<std::uint32_t>(2ull * frequence));
  poser_16(p + 32, 2);
  poser_16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  poser_32(p + 40, sature(octets_donnees));
  return e;
}

// --- writer -------------------------------------------------------------------------------

EcrivainWav::EcrivainWav(int fd, std::uint32_t frequence) : fd_(fd), frequence_(frequence) {
  // The header waits in the buffer ahead of the samples, with sizes of zero, so the file stays
  // empty until the first flush.
  tampon_.reserve(taille_tampon);
  const auto entete = entete_wav(frequence, 0);
  tampon_.assign(entete.begin(), entete.end());
}

// A file already at this path is emptied.
Resultat<EcrivainWav> EcrivainWav::creer(const std::filesystem::path& chemin, std::uint32_t frequence) {
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Erreur{std::strerror(errno)};
  return EcrivainWav(fd, frequence);
}

// The source is left with -1, which makes its destructor and its later calls do nothing; the
// descriptor has one owner at a time.
EcrivainWav::EcrivainWav(EcrivainWav&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      frequence_(o.frequence_),
      tampon_(std::move(o.tampon_)),
      position_(o.position_),
      entete_ecrit_(o.entete_ecrit_) {}

EcrivainWav& EcrivainWav::operator=(EcrivainWav&& o) noexcept {
  if (this != &o) {
    // The file held so far is completed and closed before the other is taken over. Without the
    // test above, assigning a writer to itself would close its own file.
    fermer();
    fd_ = std::exchange(o.fd_, -1);
    frequence_ = o.frequence_;
    tampon_ = std::move(o.tampon_);
    position_ = o.position_;
    entete_ecrit_ = o.entete_ecrit_;
  }
  return *this;
}

EcrivainWav::~EcrivainWav() { fermer(); }

void EcrivainWav::fermer() {
  if (fd_ < 0) return;
  // Must come before the close: it flushes the last samples and corrects the sizes.
  mettre_a_jour();
  ::close(fd_);
  fd_ = -1;
}

// Like `fermer`, but also asks the system to put the file on the disk. The sync comes after the
// update so that the final sizes are covered by it. Calling either one again does nothing.
void EcrivainWav::terminer() {
  if (fd_ < 0) return;
  mettre_a_jour();
  (void)::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
}

void EcrivainWav::ecrire(std::int16_t echantillon) {
  if (fd_ < 0) return;
  // Flushing before adding keeps the buffer within its limit. With the 44 header bytes in it, the
  // first buffer takes 4074 samples and the next one triggers the flush.
  if (tampon_.size() + 2 > taille_tampon) vider();
  const auto v = static_cast<std::uint16_t>(echantillon);
  tampon_.push_back(static_cast<std::uint8_t>(v));
  tampon_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void EcrivainWav::vider() {
  if (tampon_.empty()) return;
  // The position advances only when the whole buffer was written, so after a failure the next
  // flush starts at the same place and covers any part that got through. Until the header has been
  // written, the buffer's first 44 bytes are the header, which is what shrinking to that size
  // keeps.
  if (ecrire_tout(fd_, tampon_.data(), tampon_.size(), position_)) {
    position_ += tampon_.size();
    entete_ecrit_ = true;
    tampon_.clear();
    return;
  }
  // The samples are lost; an unwritten header stays due, so that the file
  // never starts with sample bytes.
  tampon_.resize(entete_ecrit_ ? 0 : taille_entete_wav);
}

// Counts the samples already written and those still waiting. The test keeps the unsigned
// subtraction from wrapping when there is nothing beyond the header.
std::uint64_t EcrivainWav::octets_donnees() const {
  const std::uint64_t fin = position_ + tampon_.size();
  return fin > taille_entete_wav ? fin - taille_entete_wav : 0;
}

void EcrivainWav::mettre_a_jour() {
  if (fd_ < 0) return;
  vider();
  // Without a header in the file, the corrections below would leave stray size bytes in it.
  if (!entete_ecrit_) return;
  // The buffer is empty by now, so the sizes cover only what reached the file. Of the new header
  // only the bytes at 4 and 40 are written, as the other fields do not change.
  const auto entete = entete_wav(frequence_, octets_donnees());
  (void)ecrire_tout(fd_, entete.data() + 4, 4, 4);
  (void)ecrire_tout(fd_, entete.data() + 40, 4, 40);
}

// --- reader -------------------------------------------------------------------------------

namespace {

const std::string mal_forme = "Ill-formed WAVE file: ";
const std::string trop_de_bits = "The sample has more bits than the destination type.";
const std::string non_pris_en_charge = "The wave format of the file is not supported.";

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_flottant = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of PCM and IEEE float.
constexpr std::uint8_t queue_guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads exactly `n` bytes; the failure is the system's text, or `fin` at
// the end of the file.
Resultat<void> lire_exact(std::FILE* f, void* p, std::size_t n, const std::string& fin) {
  if (n == 0) return {};
  if (std::fread(p, 1, n, f) == n) return {};
  // A short read is either an error or the end of the file, and only the stream can tell. `EIO`
  // stands in when no error number was set, so the message never reports a success.
  if (std::ferror(f)) return Erreur{std::strerror(errno != 0 ? errno : EIO)};
  return Erreur{fin};
}

// Reads the bytes instead of seeking, because a seek past the end would succeed and hide a chunk
// that claims more than the file holds.
Resultat<void> sauter(std::FILE* f, std::uint64_t n, const std::string& fin) {
  std::uint8_t poubelle[512];
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof poubelle));
    auto r = lire_exact(f, poubelle, k, fin);
    if (!r) return r;
    n -= k;
  }
  return {};
}

}  // namespace

Resultat<LecteurWav> LecteurWav::ouvrir(const std::filesystem::path& chemin) {
  LecteurWav l;
  // Only a regular file: a FIFO or a device could keep the reading waiting
  // or going without end.
  auto fd = noyau::ouvrir_fichier_ordinaire(chemin);
  if (!fd) return Erreur{fd.message()};
  errno = 0;
  l.fichier_.reset(::fdopen(*fd, "rb"));
  if (!l.fichier_) {
    // Kept before the close, which may change `errno`. Once `fdopen` succeeds the stream owns the
    // descriptor, and closing it by hand is needed only here.
    const int code = errno;
    ::close(*fd);
    return Erreur{std::strerror(code)};
  }
  // The stream uses this memory until it is closed, so the reader keeps it alongside. `setvbuf`
  // has to come before the first read.
  l.tampon_ = std::make_unique<char[]>(taille_tampon);
  std::setvbuf(l.fichier_.get(), l.tampon_.get(), _IOFBF, taille_tampon);
  std::FILE* f = l.fichier_.get();

  std::uint8_t riff[12];
  // The first tag is read alone so that a file under 4 bytes is reported as having no RIFF tag,
  // and one under 12 as having no WAVE tag. The size between the tags is not checked.
  if (auto r = lire_exact(f, riff, 4, mal_forme + "no RIFF tag found"); !r) return Erreur{r.message()};
  if (std::memcmp(riff, "RIFF", 4) != 0) return Erreur{mal_forme + "no RIFF tag found"};
  if (auto r = lire_exact(f, riff + 4, 8, mal_forme + "no WAVE tag found"); !r) return Erreur{r.message()};
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Erreur{mal_forme + "no WAVE tag found"};

  bool fmt_lu = false;
  for (;;) {
    std::uint8_t tete[8];
    // Running out of file at a chunk header means a different missing chunk depending on what has
    // been seen.
    const std::string sans_donnees = mal_forme + (fmt_lu ? "missing data chunk" : "missing fmt chunk");
    if (auto r = lire_exact(f, tete, 8, sans_donnees); !r) return Erreur{r.message()};
    const std::uint32_t taille = lire_32(tete + 4);
    if (std::memcmp(tete, "fmt ", 4) == 0) {
      if (taille < 16) return Erreur{mal_forme + "invalid fmt chunk size"};
      // The fields read lie in the first 40 bytes; the rest is skipped, so a
      // chunk claiming gigabytes costs no memory.
      std::vector<std::uint8_t> c(std::min<std::uint32_t>(taille, 40));
      const std::string coupe = mal_forme + "fmt chunk cut short";
      if (auto r = lire_exact(f, c.data(), c.size(), coupe); !r) return Erreur{r.message()};
      // Chunks are padded to an even length: a size of 41 leaves 1 byte after the first 40, plus 1
      // of padding.
      if (auto r = sauter(f, taille - c.size() + (taille % 2ull), coupe); !r) return Erreur{r.message()};
      FormatWav& fm = l.format_;
      fm.etiquette = lire_16(c.data());
      fm.canaux = lire_16(c.data() + 2);
      fm.frequence = lire_32(c.data() + 4);
      const std::uint16_t alignement = lire_16(c.data() + 12);
      fm.bits = lire_16(c.data() + 14);
      // Must precede the division by the number of channels below.
      if (fm.canaux == 0) return Erreur{mal_forme + "file contains zero channels"};
      // No recording has a rate outside these bounds: a second's block of a
      // higher claim would take gigabytes, and a lower one would make hours
      // of speech engine work of a few kilobytes.
      if (!noyau::frequence_audio_plausible(fm.frequence))
        return Erreur{mal_forme + std::string(frequence_hors_bornes)};
      // The room a sample takes comes from the frame size, not from the bit count: 24-bit stereo
      // in frames of 8 bytes gives 4.
      fm.octets = static_cast<std::uint16_t>(alignement / fm.canaux);
      if (fm.etiquette == format_extensible) {
        if (taille < 40) return Erreur{mal_forme + "extensible fmt chunk too short"};
        const std::uint16_t valides = lire_16(c.data() + 18);
        // Zero leaves the container's bit count in place.
        if (valides != 0) fm.bits = valides;
        const std::uint8_t* guid = c.data() + 24;
        // The first two bytes of the GUID carry the real format code if the other 14 match the
        // shared tail. Otherwise the code becomes 0, which opening accepts and `lire` refuses as
        // unsupported.
        fm.etiquette = std::memcmp(guid + 2, queue_guid, sizeof queue_guid) == 0 ? lire_16(guid) : 0;
      }
      fmt_lu = true;
    } else if (std::memcmp(tete, "data", 4) == 0) {
      if (!fmt_lu) return Erreur{mal_forme + "missing fmt chunk"};
      // This is the claimed size, not compared with the file's length; a truncated file shows up
      // in `lire`.
      l.restant_ = taille;
      return l;
    } else {
      // The 64-bit remainder widens the sum, so that a size of 0xFFFFFFFF plus its padding does
      // not wrap to 0.
      if (auto r = sauter(f, taille + (taille % 2ull), sans_donnees); !r) return Erreur{r.message()};
    }
  }
}

// Fills `sortie` with up to its size in samples, channels interleaved, and returns how many were
// set; 0 marks the end of the data.
Resultat<std::size_t> LecteurWav::lire(std::span<float> sortie) {
  const FormatWav& fm = format_;
  const std::size_t n_octets = fm.octets;
  // Bytes too few for a whole sample are ignored: 5 bytes of 16-bit data give 2 samples, then the
  // end. A sample size of zero is an error only while data remains.
  if (restant_ < n_octets || n_octets == 0 || sortie.empty()) {
    if (restant_ > 0 && n_octets == 0) return Erreur{non_pris_en_charge};
    return std::size_t{0};
  }
  enum class Disposition { u8, s16, s24, s24_32, s32, f32 } d;
  // Tested ahead of the layouts so that a wide sample, such as a 64-bit float, gets its own
  // message.
  if (n_octets > 4) return Erreur{trop_de_bits};
  if (fm.etiquette == format_pcm && n_octets == 1 && fm.bits == 8) d = Disposition::u8;
  else if (fm.etiquette == format_pcm && n_octets == 2 && fm.bits == 16) d = Disposition::s16;
  else if (fm.etiquette == format_pcm && n_octets == 3 && fm.bits == 24) d = Disposition::s24;
  else if (fm.etiquette == format_pcm && n_octets == 4 && fm.bits == 24) d = Disposition::s24_32;
  else if (fm.etiquette == format_pcm && n_octets == 4 && fm.bits == 32) d = Disposition::s32;
  else if (fm.etiquette == format_flottant && n_octets == 4 && fm.bits == 32) d = Disposition::f32;
  else return Erreur{non_pris_en_charge};

  const std::size_t n = std::min<std::uint64_t>(sortie.size(), restant_ / n_octets);
  std::vector<std::uint8_t> octets(n * n_octets);
  // All or nothing: if the file ends within the block, none of its samples are returned.
  if (auto r = lire_exact(fichier_.get(), octets.data(), octets.size(), mal_forme + "data chunk cut short"); !r)
    return Erreur{r.message()};
  restant_ -= octets.size();
  const std::uint8_t* p = octets.data();
  for (std::size_t i = 0; i < n; ++i, p += n_octets) {
    float v = 0.0f;
    switch (d) {
      // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives 127 / 128.
      case Disposition::u8: v = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f; break;
      case Disposition::s16: v = static_cast<float>(static_cast<std::int16_t>(lire_16(p))) / 32768.0f; break;
      case Disposition::s24:
      case Disposition::s24_32: {
        // Bit 23 is the sign; a fourth container byte is ignored.
        std::int32_t s = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign by hand: 0xFFFFFF less 0x1000000 is -1, and 0x800000 becomes -8388608,
        // hence -1.0 once scaled.
        if (s & 0x800000) s -= 0x1000000;
        v = static_cast<float>(s) / 8388608.0f;
        break;
      }
      case Disposition::s32: v = static_cast<float>(static_cast<std::int32_t>(lire_32(p))) / 2147483648.0f; break;
      // The bits are taken as they are, with neither scaling nor clamping, so values beyond 1.0
      // pass through.
      case Disposition::f32: {
        const std::uint32_t bits = lire_32(p);
        std::memcpy(&v, &bits, 4);
        break;
      }
    }
    sortie[i] = v;
  }
  return n;
}

}  // namespace moteurs
