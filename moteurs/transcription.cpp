/*
 * Runs speech recognition on one shared session and turns the outcome into plain text or timed
 * segments. Both kinds of transcription go through `executer`, which holds the engine's lock for
 * the run and hands back a result that is then shaped without the lock. Segments come from the
 * word times when there are some, with coarser fallbacks after them. Beside this, recordings are
 * brought to the mono rate the engine takes, and a model file is compared with an expected digest.
 */
#include "moteurs/transcription.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "noyau/texte.h"

namespace moteurs {

namespace tb = transcribe::binding;
using noyau::Erreur;
using noyau::Resultat;

// The order of the members matters: `modele_` is taken from `session` before `session_` moves it
// away, and `langues_` is read from `modele_` once that is set.
Moteur::Moteur(tb::Session session)
    : modele_(session.model()), session_(std::move(session)), langues_(modele_.languages()) {}

Resultat<std::shared_ptr<Moteur>> Moteur::charger(const std::string& chemin) {
  auto modele = tb::Model::load(chemin);
  if (!modele) return Erreur{"modèle de transcription illisible : " + modele.error().display()};
  auto session = tb::Session::create(*modele);
  if (!session) return Erreur{"modèle de transcription illisible : " + session.error().display()};
  return std::make_shared<Moteur>(std::move(*session));
}

// The comparison is exact: a list holding "fr" does not accept "FR".
bool Moteur::connait_langue(std::string_view langue) const {
  if (langue == "auto" || langues_.empty()) return true;
  return std::find(langues_.begin(), langues_.end(), langue) != langues_.end();
}

namespace {

// The options are built before the lock is taken, to keep the wait of others short. The returned
// value is constructed before the guard is destroyed, so the result is moved out while the lock is
// still held.
Resultat<tb::TranscriptionResult> executer(const Moteur& moteur, std::span<const float> echantillons,
                                           std::string_view langue, const std::vector<std::string>& mots,
                                           uint8_t horodatage) {
  tb::RunOptions options;
  if (langue != "auto") options.language = std::string(langue);
  options.vocabulary = mots;
  options.timestamps = horodatage;
  std::lock_guard verrou(moteur.verrou());
  auto resultat = moteur.session().run(echantillons, options);
  if (!resultat) return Erreur{"transcription impossible : " + resultat.error().display()};
  return std::move(*resultat);
}

bool fin_de_phrase(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool ponctuation_de_proposition(char32_t c) { return c == U',' || c == U':' || c == U';'; }

// The text is decoded first because the ellipsis takes several bytes in UTF-8 and the last byte
// alone would not identify it. An empty text gives the null character, which neither punctuation
// test matches.
char32_t dernier_caractere(std::string_view texte) {
  const std::u32string u = noyau::texte::vers_u32(texte);
  return u.empty() ? U'\0' : u.back();
}

}  // namespace

Resultat<std::string> transcrire(const Moteur& moteur, std::span<const float> echantillons, std::string_view langue,
                                 const std::vector<std::string>& mots) {
  auto run = executer(moteur, echantillons, langue, mots, TRANSCRIBE_TIMESTAMPS_NONE);
  if (!run) return Erreur{run.message()};
  return noyau::texte::rogner(run->full_text);
}

Resultat<std::vector<Segment>> transcrire_segments(const Moteur& moteur, std::span<const float> echantillons,
                                                   std::string_view langue, const std::vector<std::string>& mots) {
  auto run = executer(moteur, echantillons, langue, mots, TRANSCRIBE_TIMESTAMPS_WORD);
  if (!run) return Erreur{run.message()};
  return segments_depuis_resultat(*run, echantillons.size());
}

std::vector<Segment> segments_depuis_resultat(const tb::TranscriptionResult& run, std::size_t n_echantillons) {
  namespace tx = noyau::texte;
  constexpr std::size_t longueur_max = 84;
  constexpr std::size_t longueur_proposition = 50;
  constexpr std::int64_t pause_ms = 700;

  std::vector<Segment> segments;
  // Kept in step with `segments`, one entry for each, so that the length need not be counted again
  // at every word.
  std::vector<std::size_t> longueurs;  // characters of each segment's text
  // Whether the next word may join the last segment; decided by how the current word ends.
  bool suite = false;
  for (const tb::Word& w : run.words) {
    std::string mot = tx::rogner(w.text);
    if (mot.empty()) continue;
    const std::int64_t debut = std::max<std::int64_t>(w.t0_ms, 0);
    const std::int64_t fin = std::max<std::int64_t>(w.t1_ms, 0);
    const std::size_t n = tx::longueur(mot);
    const char32_t dernier = dernier_caractere(mot);
    bool joint = false;
    if (!segments.empty() && suite) {
      Segment& s = segments.back();
      // Words may overlap; a start before the segment's end counts as no silence.
      const std::int64_t silence = std::max<std::int64_t>(debut - s.fin, 0);
      // The 1 is the joining space: after 80 characters a word of 3 still fits, making 84, and a
      // word of 4 opens a new segment. A pause of exactly 700 ms also opens one.
      if (longueurs.back() + 1 + n <= longueur_max && silence < pause_ms) {
        s.texte += ' ';
        s.texte += mot;
        // A word ending earlier than the one before must not pull the segment's end back.
        s.fin = std::max(s.fin, fin);
        longueurs.back() += 1 + n;
        joint = true;
      }
    }
    if (!joint) {
      // A segment lasts at least 1 ms: a word timed 500 to 500 becomes 500 to 501. `mot` is moved
      // from here, which is why its length and last character were taken above.
      segments.push_back(Segment{std::move(mot), debut, std::max(fin, debut + 1)});
      longueurs.push_back(n);
    }
    // The length tested includes the word just placed: a comma reached at 50 characters lets the
    // segment go on, at 51 it closes it.
    if (fin_de_phrase(dernier)) suite = false;
    else if (ponctuation_de_proposition(dernier)) suite = longueurs.back() <= longueur_proposition;
    else suite = true;
  }
  if (!segments.empty()) return segments;

  // Reached only when no word had any text. Entries whose end is not after their start are
  // dropped.
  for (const tb::Segment& s : run.segments) {
    std::string texte = tx::rogner(s.text);
    if (texte.empty() || s.t1_ms <= s.t0_ms) continue;
    segments.push_back(
        Segment{std::move(texte), std::max<std::int64_t>(s.t0_ms, 0), std::max<std::int64_t>(s.t1_ms, 0)});
  }
  if (!segments.empty()) return segments;

  std::string texte = tx::rogner(run.full_text);
  // 16 samples make a millisecond at 16 kHz, so 32000 samples end at 2000.
  if (!texte.empty()) segments.push_back(Segment{std::move(texte), 0, static_cast<std::int64_t>(n_echantillons / 16)});
  return segments;
}

std::vector<float> vers_mono_16k(std::span<const float> echantillons, std::uint16_t canaux, std::uint32_t frequence) {
  const std::size_t c = canaux >= 2 ? canaux : 1;
  if (echantillons.empty() || frequence == 0) return {};

  std::vector<float> trames;
  // Rounded up to count an incomplete last frame: 5 stereo samples make 3 frames.
  trames.reserve((echantillons.size() + c - 1) / c);
  for (std::size_t i = 0; i < echantillons.size(); i += c) {
    const std::size_t fin = std::min(i + c, echantillons.size());
    float somme = 0.0f;
    for (std::size_t j = i; j < fin; ++j) somme += echantillons[j];
    // Divided by the samples present, not by `c`, so an incomplete last frame is not made quieter.
    trames.push_back(somme / static_cast<float>(fin - i));
  }
  if (frequence == frequence_moteur) return trames;

  const std::size_t f = trames.size();
  // Input frames per output sample: 3 at 48 kHz, 0.5 at 8 kHz. Four frames at 8 kHz thus give 8
  // samples, while a single frame at 48 kHz rounds to none.
  const double r = static_cast<double>(frequence) / frequence_moteur;
  const auto m = static_cast<std::size_t>(std::round(static_cast<double>(f) / r));
  std::vector<float> sortie(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double p = r * static_cast<double>(j);
    const double k = std::floor(p);
    const auto ki = static_cast<std::size_t>(k);
    // Past the last frame its value is repeated: with 4 frames at 8 kHz, sample 7 falls at 3.5 and
    // both indices become 3. `f - 1` cannot wrap, as an empty input has already returned.
    const std::size_t i0 = std::min(ki, f - 1);
    const std::size_t i1 = std::min(ki + 1, f - 1);
    const auto t = static_cast<float>(p - k);
    sortie[j] = (1.0f - t) * trames[i0] + trames[i1] * t;
  }
  return sortie;
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The context is freed on every return; `EVP_MD_CTX_free` accepts the null pointer left by a
// failed allocation.
struct Condense {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Condense() { EVP_MD_CTX_free(ctx); }
};

char minuscule_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Resultat<void> verifier_modele(const std::string& chemin, std::string_view attendue) {
  const std::string illisible = "modèle de transcription illisible : ";
  Fd f{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return Erreur{illisible + std::strerror(errno)};

  Condense c;
  if (c.ctx == nullptr || EVP_DigestInit_ex(c.ctx, EVP_sha256(), nullptr) != 1)
    return Erreur{illisible + "SHA-256 indisponible"};
  std::vector<unsigned char> bloc(65536);
  for (;;) {
    const ssize_t lu = ::read(f.fd, bloc.data(), bloc.size());
    if (lu < 0) {
      // A signal interrupted the read before any byte came; the same block is asked for again.
      if (errno == EINTR) continue;
      return Erreur{illisible + std::strerror(errno)};
    }
    if (lu == 0) break;
    EVP_DigestUpdate(c.ctx, bloc.data(), static_cast<std::size_t>(lu));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> octets{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(c.ctx, octets.data(), &n);

  static constexpr char chiffres[] = "0123456789abcdef";
  std::string calcule;
  for (unsigned int i = 0; i < n; ++i) {
    calcule += chiffres[octets[i] >> 4];
    calcule += chiffres[octets[i] & 0x0f];
  }
  // The sizes are compared first, so `std::equal` cannot run past the end of a shorter `attendue`.
  // Only the expected side is lowered, since the computed digits are already lower case.
  const bool egal = calcule.size() == attendue.size() &&
                    std::equal(calcule.begin(), calcule.end(), attendue.begin(),
                               [](char a, char b) { return a == minuscule_ascii(b); });
  if (egal) return {};
  return Erreur{"fichier téléchargé refusé : empreinte inattendue (" + calcule.substr(0, 12) + "…)"};
}

}  // namespace moteurs
