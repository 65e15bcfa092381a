// Fuzz target: the M4A export of a note's audio, the two calls the helper
// makes (`ouvrir` on the input file, then `exporter` to the output), on an
// input of any format libavformat recognises, from local files only.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <string>

#include "fuzz/entree.h"
#include "fuzz/fichier_memoire.h"
#include "plateforme/export_audio.h"

using quillora::fuzz::FichierMemoire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silence = (av_log_set_level(AV_LOG_QUIET), true);
  (void)silence;
  static FichierMemoire entree("note.audio");
  static FichierMemoire sortie("note.m4a");
  static const auto export_audio = plateforme::export_audio_libav();
  entree.remplir(data, size);
  sortie.remplir("", 0);
  auto rien = [] {};
  auto source = export_audio->ouvrir(entree.chemin(), rien);
  if (source)
    (void)source->exporter(sortie.chemin(), {"Titre", "1\n00:00:00,000 --> 00:00:01,000\nParoles\n", "Quillora"}, rien);
  return 0;
}
