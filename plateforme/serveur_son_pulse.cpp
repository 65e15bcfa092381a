// PulseAudio through one threaded main loop for the process. Every request
// is made with the loop's lock held and waited for on the loop's condition;
// the stream callbacks run on the loop's thread with that lock held. That
// thread is the library's: each callback's body catches whatever ours throws
// (a std::bad_alloc while a long recording grows) and reports it as the
// stream's error, or the request's failure.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "noyau/fils.h"
#include "plateforme/serveur_son.h"

namespace plateforme {
namespace {

class Verrou {
 public:
  explicit Verrou(pa_threaded_mainloop* b) : b_(b) { pa_threaded_mainloop_lock(b_); }
  ~Verrou() { pa_threaded_mainloop_unlock(b_); }
  Verrou(const Verrou&) = delete;
  Verrou& operator=(const Verrou&) = delete;

 private:
  pa_threaded_mainloop* b_;
};

// Waits, lock held, until the operation is over; false when it was cancelled
// (the connection died).
bool attendre_operation(pa_threaded_mainloop* boucle, pa_operation* op) {
  if (op == nullptr) return false;
  pa_operation_state_t etat;
  while ((etat = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(boucle);
  pa_operation_unref(op);
  return etat == PA_OPERATION_DONE;
}

ConfigAudio config_de(const pa_sample_spec& spec) {
  ConfigAudio c;
  c.frequence = spec.rate;
  c.canaux = spec.channels;
  // A 16-bit source is read as it is; every other format is converted to
  // float by the server rather than refused.
  c.format = spec.format == PA_SAMPLE_S16LE ? FormatEchantillon::i16 : FormatEchantillon::f32;
  return c;
}

bool est_casque(pa_proplist* p) {
  const char* bus = pa_proplist_gets(p, PA_PROP_DEVICE_BUS);
  if (bus != nullptr && std::strcmp(bus, "bluetooth") == 0) return true;
  const char* forme = pa_proplist_gets(p, PA_PROP_DEVICE_FORM_FACTOR);
  if (forme == nullptr) return false;
  return std::strcmp(forme, "headset") == 0 || std::strcmp(forme, "hands-free") == 0 ||
         std::strcmp(forme, "handset") == 0;
}

class FluxPulse final : public FluxAudio {
 public:
  FluxPulse(pa_threaded_mainloop* boucle, pa_stream* flux, RappelsAudio rappels)
      : boucle_(boucle), flux_(flux), rappels_(std::move(rappels)) {}

  ~FluxPulse() override {
    Verrou v(boucle_);
    fini_ = true;
    pa_stream_set_state_callback(flux_, nullptr, nullptr);
    pa_stream_set_read_callback(flux_, nullptr, nullptr);
    pa_stream_set_moved_callback(flux_, nullptr, nullptr);
    pa_stream_set_event_callback(flux_, nullptr, nullptr);
    pa_stream_disconnect(flux_);
    pa_stream_unref(flux_);
  }

  // Connects corked and waits until the stream is ready.
  noyau::Resultat<void> connecter(const std::string& id, const pa_sample_spec& spec) {
    pa_stream_set_state_callback(flux_, &FluxPulse::sur_etat, this);
    pa_stream_set_read_callback(flux_, &FluxPulse::sur_lecture, this);
    pa_stream_set_moved_callback(flux_, &FluxPulse::sur_deplacement, this);
    pa_stream_set_event_callback(flux_, &FluxPulse::sur_evenement, this);
    // Short fragments: the first samples come within tens of milliseconds
    // instead of the server's default of about two seconds.
    pa_buffer_attr attributs;
    std::memset(&attributs, 0xff, sizeof attributs);
    attributs.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    auto drapeaux = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(flux_, id.c_str(), &attributs, drapeaux) != 0)
      return noyau::Erreur{pa_strerror(pa_context_errno(pa_stream_get_context(flux_)))};
    pa_stream_state_t etat;
    while ((etat = pa_stream_get_state(flux_)) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(boucle_);
    if (etat != PA_STREAM_READY) return noyau::Erreur{pa_strerror(pa_context_errno(pa_stream_get_context(flux_)))};
    pret_ = true;
    return {};
  }

  noyau::Resultat<void> demarrer() override { return bouchon(false); }
  noyau::Resultat<void> suspendre() override { return bouchon(true); }
  noyau::Resultat<void> reprendre() override { return bouchon(false); }

 private:
  noyau::Resultat<void> bouchon(bool bouche) {
    Verrou v(boucle_);
    if (pa_stream_get_state(flux_) != PA_STREAM_READY) return noyau::Erreur{"Device disconnected"};
    int succes = 0;
    struct Attente {
      pa_threaded_mainloop* boucle;
      int* succes;
    } attente{boucle_, &succes};
    auto rappel = [](pa_stream*, int ok, void* u) {
      auto* a = static_cast<Attente*>(u);
      *a->succes = ok;
      pa_threaded_mainloop_signal(a->boucle, 0);
    };
    if (!attendre_operation(boucle_, pa_stream_cork(flux_, bouche ? 1 : 0, rappel, &attente)) || !succes)
      return noyau::Erreur{pa_strerror(pa_context_errno(pa_stream_get_context(flux_)))};
    return {};
  }

  // Tells the owner, on the loop's thread; what its handler throws stops
  // here too.
  void signaler(GenreErreurAudio genre, const char* texte, const char* suite = "") {
    if (!rappels_.erreur) return;
    noyau::rappel_protege("son : erreur du flux", [&] { rappels_.erreur(genre, std::string(texte) + suite); });
  }

  static void sur_etat(pa_stream* s, void* u) {
    auto* f = static_cast<FluxPulse*>(u);
    pa_stream_state_t etat = pa_stream_get_state(s);
    if (f->pret_ && !f->fini_ && (etat == PA_STREAM_FAILED || etat == PA_STREAM_TERMINATED))
      f->signaler(GenreErreurAudio::indisponible, "Device disconnected");
    pa_threaded_mainloop_signal(f->boucle_, 0);
  }

  static void sur_deplacement(pa_stream*, void* u) {
    // The server moved us to another device: what the user chose is gone.
    static_cast<FluxPulse*>(u)->signaler(GenreErreurAudio::indisponible, "Device disconnected (stream moved)");
  }

  static void sur_evenement(pa_stream*, const char* nom, pa_proplist*, void* u) {
    auto* f = static_cast<FluxPulse*>(u);
    if (std::strcmp(nom, PA_STREAM_EVENT_FORMAT_LOST) == 0)
      f->signaler(GenreErreurAudio::config_invalide, "Device format changed");
    else f->signaler(GenreErreurAudio::autre, "stream event ", nom);
  }

  static void sur_lecture(pa_stream* s, std::size_t, void* u) {
    auto* f = static_cast<FluxPulse*>(u);
    const void* donnees = nullptr;
    std::size_t octets = 0;
    bool echec = false;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &donnees, &octets) != 0) break;
      if (octets == 0) break;
      // A hole (no data for that span) is dropped as it is; so is all that
      // comes once the owner failed to take a block: the recording has a
      // gap, and the stream says so once, as a device gone.
      if (donnees != nullptr && !f->echoue_) {
        echec = !noyau::rappel_protege("son : lecture", [&] {
          if (f->rappels_.donnees_i16) f->rappels_.donnees_i16({static_cast<const std::int16_t*>(donnees), octets / 2});
          else if (f->rappels_.donnees_f32) f->rappels_.donnees_f32({static_cast<const float*>(donnees), octets / 4});
        });
        f->echoue_ = echec;
      }
      pa_stream_drop(s);
    }
    if (echec) f->signaler(GenreErreurAudio::indisponible, "Recording stopped: the samples could not be taken");
  }

  pa_threaded_mainloop* boucle_;
  pa_stream* flux_;
  RappelsAudio rappels_;
  bool pret_ = false;
  bool fini_ = false;
  bool echoue_ = false;  // a block was lost: nothing more is delivered
};

class AudioPulse final : public Audio {
 public:
  AudioPulse() {
    boucle_ = pa_threaded_mainloop_new();
    if (boucle_ != nullptr && pa_threaded_mainloop_start(boucle_) != 0) {
      pa_threaded_mainloop_free(boucle_);
      boucle_ = nullptr;
    }
  }

  ~AudioPulse() override {
    if (boucle_ == nullptr) return;
    {
      Verrou v(boucle_);
      liberer_contexte();
    }
    pa_threaded_mainloop_stop(boucle_);
    pa_threaded_mainloop_free(boucle_);
  }

  std::optional<ListeSources> lister() override {
    if (boucle_ == nullptr) return std::nullopt;
    Verrou v(boucle_);
    if (!connecte()) return std::nullopt;
    ListeSources liste;
    auto defaut = nom_source_defaut();
    struct Collecte {
      pa_threaded_mainloop* boucle;
      ListeSources* liste;
      std::optional<std::string> id_defaut;
      bool echec = false;
    } c{boucle_, &liste, defaut};
    auto rappel = [](pa_context*, const pa_source_info* i, int fin, void* u) {
      auto* co = static_cast<Collecte*>(u);
      if (fin < 0) co->echec = true;
      if (fin != 0) {
        pa_threaded_mainloop_signal(co->boucle, 0);
        return;
      }
      if (i->monitor_of_sink != PA_INVALID_INDEX) return;
      // A list that cannot be held whole is no list: the server was not asked.
      co->echec |= !noyau::rappel_protege("son : liste des sources", [&] {
        SourceAudio s;
        s.id = i->name;
        s.description = i->description ? i->description : "";
        s.bus_bluetooth = est_casque(i->proplist);
        if (pa_sample_spec_valid(&i->sample_spec)) s.config = config_de(i->sample_spec);
        else s.erreur_config = "Invalid sample specification";
        if (co->id_defaut && *co->id_defaut == s.id) co->liste->nom_defaut = s.description;
        co->liste->sources.push_back(std::move(s));
      });
    };
    if (!attendre_operation(boucle_, pa_context_get_source_info_list(contexte_, rappel, &c)) || c.echec)
      return std::nullopt;
    return liste;
  }

  std::optional<std::string> source_defaut() override {
    if (boucle_ == nullptr) return std::nullopt;
    Verrou v(boucle_);
    if (!connecte()) return std::nullopt;
    return nom_source_defaut();
  }

  noyau::Resultat<ConfigAudio> configuration(const std::string& id) override {
    if (boucle_ == nullptr) return noyau::Erreur{"no sound server"};
    Verrou v(boucle_);
    if (!connecte()) return noyau::Erreur{pa_strerror(erreur_contexte())};
    struct Lecture {
      pa_threaded_mainloop* boucle;
      std::optional<ConfigAudio> config;
      bool spec_invalide = false;
    } l{boucle_, std::nullopt};
    auto rappel = [](pa_context*, const pa_source_info* i, int fin, void* u) {
      auto* lu = static_cast<Lecture*>(u);
      if (fin != 0) {
        pa_threaded_mainloop_signal(lu->boucle, 0);
        return;
      }
      if (pa_sample_spec_valid(&i->sample_spec)) lu->config = config_de(i->sample_spec);
      else lu->spec_invalide = true;
    };
    attendre_operation(boucle_, pa_context_get_source_info_by_name(contexte_, id.c_str(), rappel, &l));
    if (l.config) return *l.config;
    if (l.spec_invalide) return noyau::Erreur{"Invalid sample specification"};
    return noyau::Erreur{pa_strerror(erreur_contexte())};
  }

  noyau::Resultat<std::unique_ptr<FluxAudio>> construire(const std::string& id, const ConfigAudio& config,
                                                         RappelsAudio rappels) override {
    if (boucle_ == nullptr) return noyau::Erreur{"no sound server"};
    Verrou v(boucle_);
    if (!connecte()) return noyau::Erreur{pa_strerror(erreur_contexte())};
    pa_sample_spec spec;
    spec.format = config.format == FormatEchantillon::i16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    spec.rate = config.frequence;
    spec.channels = static_cast<std::uint8_t>(config.canaux);
    if (!pa_sample_spec_valid(&spec)) return noyau::Erreur{"Invalid sample specification"};
    pa_stream* s = pa_stream_new(contexte_, "Quillora", &spec, nullptr);
    if (s == nullptr) return noyau::Erreur{pa_strerror(erreur_contexte())};
    auto flux = std::make_unique<FluxPulse>(boucle_, s, std::move(rappels));
    if (auto r = flux->connecter(id, spec); !r) {
      // The destructor takes the lock itself.
      pa_threaded_mainloop_unlock(boucle_);
      flux.reset();
      pa_threaded_mainloop_lock(boucle_);
      return noyau::Erreur{r.message()};
    }
    return std::unique_ptr<FluxAudio>(std::move(flux));
  }

 private:
  int erreur_contexte() const { return contexte_ ? pa_context_errno(contexte_) : PA_ERR_CONNECTIONREFUSED; }

  // Connects on first use, and again after the server went away.
  bool connecte() {
    if (contexte_ != nullptr && pa_context_get_state(contexte_) == PA_CONTEXT_READY) return true;
    liberer_contexte();
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Quillora");
    contexte_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(boucle_), "Quillora", p);
    pa_proplist_free(p);
    if (contexte_ == nullptr) return false;
    pa_context_set_state_callback(
        contexte_, [](pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0); },
        boucle_);
    if (pa_context_connect(contexte_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0) return false;
    pa_context_state_t etat;
    for (;;) {
      etat = pa_context_get_state(contexte_);
      if (etat == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(etat)) break;
      pa_threaded_mainloop_wait(boucle_);
    }
    return etat == PA_CONTEXT_READY;
  }

  void liberer_contexte() {
    if (contexte_ == nullptr) return;
    pa_context_set_state_callback(contexte_, nullptr, nullptr);
    pa_context_disconnect(contexte_);
    pa_context_unref(contexte_);
    contexte_ = nullptr;
  }

  std::optional<std::string> nom_source_defaut() {
    struct Lecture {
      pa_threaded_mainloop* boucle;
      std::optional<std::string> nom;
    } l{boucle_, std::nullopt};
    auto rappel = [](pa_context*, const pa_server_info* i, void* u) {
      auto* lu = static_cast<Lecture*>(u);
      // Unknown when its name cannot be kept.
      if (i != nullptr && i->default_source_name != nullptr)
        noyau::rappel_protege("son : source par défaut", [&] { lu->nom = i->default_source_name; });
      pa_threaded_mainloop_signal(lu->boucle, 0);
    };
    attendre_operation(boucle_, pa_context_get_server_info(contexte_, rappel, &l));
    return l.nom;
  }

  pa_threaded_mainloop* boucle_ = nullptr;
  pa_context* contexte_ = nullptr;
};

}  // namespace

Audio& audio_pulse() {
  // Never destroyed: the microphone watcher, a detached thread, may still
  // list the devices while the process runs its exit handlers.
  static AudioPulse* const audio = new AudioPulse;
  return *audio;
}

}  // namespace plateforme
