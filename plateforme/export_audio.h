// Converting an audio file to M4A (AAC in an MPEG-4 audio container) with
// iTunes tags.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plateforme {

struct EtiquettesM4a {
  std::string titre;    // song name
  std::string paroles;  // lyrics
  std::string outil;    // encoding tool
};

class SourceAudio {
 public:
  virtual ~SourceAudio() = default;
  // Writes the whole conversion to `chemin`; `progres` is called as it moves
  // on. False on any decoding, encoding or writing failure.
  virtual bool exporter(const std::string& chemin, const EtiquettesM4a& etiquettes,
                        const std::function<void()>& progres) = 0;
};

class ExportAudio {
 public:
  virtual ~ExportAudio() = default;
  // The audio of that file, ready to convert; null when it holds no readable
  // audio.
  virtual std::unique_ptr<SourceAudio> ouvrir(const std::string& chemin, const std::function<void()>& progres) = 0;
};

// libavformat/libavcodec with the native AAC encoder.
std::unique_ptr<ExportAudio> export_audio_libav();

}  // namespace plateforme
