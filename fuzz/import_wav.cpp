// Fuzz target: the import of a WAV file as a voice note, through
// `importer_wav_en_note` (the reader of the header and the samples, the
// conversion to 16 kHz mono, the pieces and the note's files) with a
// transcription double that hears a word in any piece holding a loud
// sample. The note's folder is made in a folder of the process (in memory
// when /dev/shm is there) and removed after each input. The samples it is
// handed never outnumber what the input's bytes can hold.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/dossier_temporaire.h"
#include "fuzz/entree.h"
#include "fuzz/fichier_memoire.h"
#include "moteurs/notes_disque.h"

namespace {

namespace fs = std::filesystem;
using quillora::fuzz::FichierMemoire;

using quillora::fuzz::verifier;

// The 16 kHz samples handed to the transcription for the current input.
std::size_t entendus = 0;

noyau::Resultat<std::vector<moteurs::Segment>> entendre(const moteurs::ContexteNote&, std::span<const float> s) {
  entendus += s.size();
  for (float v : s) {
    verifier(!std::isnan(v) && v >= -1.0f && v <= 1.0f);
    if (std::fabs(v) > 0.5f) return std::vector<moteurs::Segment>{{"bonjour", 0, 500}};
  }
  return std::vector<moteurs::Segment>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FichierMemoire fichier("import.wav");
  static quillora::fuzz::DossierTemporaire dossier;
  fichier.remplir(data, size);
  const fs::path notes = dossier.chemin / "Notes";
  moteurs::ContexteNote contexte;
  entendus = 0;
  auto r = moteurs::importer_wav_en_note(notes, "2026-03-01 09h15", fichier.chemin(), contexte, &entendre,
                                         "2026-03-01T09:15:00", "fr");
  // The work is bounded by the input's bytes, whatever its header claims:
  // at the lowest rate read (8 kHz, one byte a sample) a byte is two
  // samples at 16 kHz, and each second's block may round up by one.
  verifier(entendus <= 2 * size + size / 4000 + 64);
  std::error_code ec;
  if (r.ok()) {
    verifier(r->fiche.mots >= 1 && std::isfinite(r->fiche.duree_s) && r->fiche.duree_s >= 0.0f);
    verifier(fs::is_regular_file(notes / r->id / "note.json", ec));
  } else {
    // A refused import leaves no note behind.
    verifier(fs::is_empty(notes, ec) || !fs::exists(notes, ec));
  }
  fs::remove_all(notes, ec);
  return 0;
}
