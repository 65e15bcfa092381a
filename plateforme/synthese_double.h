// Test doubles of speech and export: a fake voice catalogue and engine, and
// an exporter whose outcome the test picks. Both can stall until released.
#pragma once

#include <atomic>
#include <fstream>
#include <thread>

#include "plateforme/export_audio.h"
#include "plateforme/permission_micro.h"
#include "plateforme/synthese.h"

namespace plateforme {

class SyntheseDouble final : public Synthese {
 public:
  std::vector<Voix> catalogue;
  struct Parole {
    std::string texte;
    std::optional<Voix> voix;
    float debit;
  };
  std::vector<Parole> paroles;
  // While set, `parler` gives no progress and waits until it is cleared.
  std::atomic<bool> bloque{false};
  std::atomic<bool> en_attente{false};  // set while `parler` waits

  std::vector<Voix> voix() override { return catalogue; }
  float debit_normal() const override { return 175; }
  float debit_maximal() const override { return 450; }
  bool parler(std::string_view texte, const std::optional<Voix>& v, float debit,
              const std::function<void()>& progres) override {
    paroles.push_back({std::string(texte), v, debit});
    progres();
    en_attente = bloque.load();
    while (bloque) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    en_attente = false;
    return true;
  }
};

class ExportDouble final : public ExportAudio {
 public:
  bool lisible = true;
  bool reussite = true;
  std::atomic<bool> bloque{false};
  std::atomic<bool> en_attente{false};  // set while the export waits
  EtiquettesM4a etiquettes;
  std::string ecrit_dans;

  std::unique_ptr<SourceAudio> ouvrir(const std::string&, const std::function<void()>&) override {
    if (!lisible) return nullptr;
    return std::make_unique<Source>(*this);
  }

 private:
  struct Source final : SourceAudio {
    explicit Source(ExportDouble& d) : d_(d) {}
    bool exporter(const std::string& chemin, const EtiquettesM4a& e, const std::function<void()>& progres) override {
      d_.etiquettes = e;
      d_.ecrit_dans = chemin;
      std::ofstream(chemin) << "m4a";
      progres();
      d_.en_attente = d_.bloque.load();
      while (d_.bloque) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      d_.en_attente = false;
      return d_.reussite;
    }
    ExportDouble& d_;
  };
};

class PermissionMicroDouble final : public PermissionMicro {
 public:
  EtatMicro valeur = EtatMicro::autorise;
  EtatMicro etat() override { return valeur; }
};

}  // namespace plateforme
