// The media module's entry points: the libav export and the espeak-ng
// synthesis, handed to the helper that loaded the module.
#include "plateforme/module_media.h"

extern "C" {

__attribute__((visibility("default"))) plateforme::ExportAudio* quillora_media_export_audio() {
  try {
    return plateforme::export_audio_libav().release();
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) plateforme::Synthese* quillora_media_synthese() {
  try {
    return plateforme::synthese_espeak().release();
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
