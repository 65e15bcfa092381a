// M4A export through libavformat/libavcodec: the input's first audio stream
// decoded, resampled to planar float, encoded by the native AAC encoder and
// muxed as "ipod" (.m4a) with the iTunes tags ©nam, ©lyr and ©too.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>

#include "noyau/bornes_son.h"
#include "plateforme/export_audio.h"

namespace plateforme {
namespace {

struct FermerEntree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct LibererSortie {
  void operator()(AVFormatContext* c) const {
    if (c && c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct LibererCodec {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct LibererTrame {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct LibererPaquet {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct LibererSwr {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct LibererFifo {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct LibererDico {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// A channel layout that frees what it holds.
struct Disposition {
  AVChannelLayout l{};
  Disposition() = default;
  Disposition(const Disposition&) = delete;
  Disposition& operator=(const Disposition&) = delete;
  ~Disposition() { av_channel_layout_uninit(&l); }
};

using Entree = std::unique_ptr<AVFormatContext, FermerEntree>;
using Sortie = std::unique_ptr<AVFormatContext, LibererSortie>;
using Codec = std::unique_ptr<AVCodecContext, LibererCodec>;
using Trame = std::unique_ptr<AVFrame, LibererTrame>;
using Paquet = std::unique_ptr<AVPacket, LibererPaquet>;

// Paths are files, never URLs of another protocol.
std::string url_fichier(const std::string& chemin) { return "file:" + chemin; }

// Outside these bounds no recording has its rate: a header that claims
// more is refused before the resampler would make gigabytes of it, and one
// that claims less (1 Hz) before it makes hours of sound of a few kilobytes.
bool frequence_plausible(int taux) { return noyau::frequence_audio_plausible(taux); }

// The input's size in bytes; 0 when unknown.
std::uint64_t taille_entree(AVFormatContext* entree) {
  const std::int64_t taille = entree->pb ? avio_size(entree->pb) : -1;
  return taille > 0 ? static_cast<std::uint64_t>(taille) : 0;
}

int taux_aac(int taux, const AVCodec* codec) {
  const int* proposes = codec->supported_samplerates;
  if (!proposes) return taux;
  for (const int* t = proposes; *t; ++t)
    if (*t == taux) return taux;
  return 44100;
}

class SourceLibav final : public SourceAudio {
 public:
  SourceLibav(Entree e, Codec d, int flux) : entree_(std::move(e)), decodeur_(std::move(d)), flux_(flux) {}

  bool exporter(const std::string& chemin, const EtiquettesM4a& etiquettes,
                const std::function<void()>& progres) override {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return false;
    AVFormatContext* brut = nullptr;
    if (avformat_alloc_output_context2(&brut, nullptr, "ipod", nullptr) < 0 || !brut) return false;
    Sortie sortie(brut);

    Codec enc(avcodec_alloc_context3(aac));
    if (!enc) return false;
    int canaux = std::min(decodeur_->ch_layout.nb_channels, 2);
    if (canaux < 1) return false;
    av_channel_layout_default(&enc->ch_layout, canaux);
    enc->sample_rate = taux_aac(decodeur_->sample_rate, aac);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = canaux == 1 ? 64000 : 128000;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (sortie->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc.get(), aac, nullptr) < 0) return false;

    AVStream* flux = avformat_new_stream(sortie.get(), nullptr);
    if (!flux || avcodec_parameters_from_context(flux->codecpar, enc.get()) < 0) return false;
    flux->time_base = enc->time_base;
    av_dict_set(&sortie->metadata, "title", etiquettes.titre.c_str(), 0);
    av_dict_set(&sortie->metadata, "lyrics", etiquettes.paroles.c_str(), 0);
    // "encoder" is overwritten by the muxer's own name; this key is kept.
    av_dict_set(&sortie->metadata, "encoding_tool", etiquettes.outil.c_str(), 0);
    if (avio_open(&sortie->pb, url_fichier(chemin).c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(sortie.get(), nullptr) < 0) return false;

    // The resampler follows the decoded frames, not the stream's header: a
    // stream may change its channel layout, rate or sample format from one
    // frame to the next (an MP3 going from mono to stereo), and a resampler
    // fed frames of another layout than the one it was set up for reads past
    // their planes. It is set up from the first frame and again, once what it
    // holds has been drained, whenever a frame differs.
    std::unique_ptr<SwrContext, LibererSwr> swr;
    Disposition disposition_entree;
    int taux_entree = 0;
    int format_entree = AV_SAMPLE_FMT_NONE;
    std::unique_ptr<AVAudioFifo, LibererFifo> fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, canaux, 4096));
    if (!fifo) return false;

    Paquet paquet(av_packet_alloc());
    Paquet sorti(av_packet_alloc());
    Trame trame(av_frame_alloc());
    if (!paquet || !sorti || !trame) return false;
    std::int64_t pts = 0;
    const int taille = enc->frame_size > 0 ? enc->frame_size : 1024;
    // The sound decoded so far, against what the file's bytes can hold:
    // hours of silence in a few kilobytes are given up, not encoded.
    const std::uint64_t octets_entree = taille_entree(entree_.get());
    double secondes_decodees = 0;

    auto envoyer = [&](AVFrame* f) {
      if (avcodec_send_frame(enc.get(), f) < 0) return false;
      for (;;) {
        int e = avcodec_receive_packet(enc.get(), sorti.get());
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
        if (e < 0) return false;
        av_packet_rescale_ts(sorti.get(), enc->time_base, flux->time_base);
        sorti->stream_index = flux->index;
        if (av_interleaved_write_frame(sortie.get(), sorti.get()) < 0) return false;
        progres();
      }
    };
    auto vider_fifo = [&](bool tout) {
      while (av_audio_fifo_size(fifo.get()) >= (tout ? 1 : taille)) {
        int n = std::min(av_audio_fifo_size(fifo.get()), taille);
        Trame t(av_frame_alloc());
        if (!t) return false;
        t->nb_samples = n;
        t->format = AV_SAMPLE_FMT_FLTP;
        t->sample_rate = enc->sample_rate;
        if (av_channel_layout_copy(&t->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(t.get(), 0) < 0)
          return false;
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(t->data), n) < n) return false;
        t->pts = pts;
        pts += n;
        if (!envoyer(t.get())) return false;
      }
      return true;
    };
    auto convertir = [&](const AVFrame* f) {
      if (!swr) return true;
      int n_in = f ? f->nb_samples : 0;
      int n_max = swr_get_out_samples(swr.get(), n_in);
      if (n_max <= 0) return true;
      uint8_t** tampon = nullptr;
      if (av_samples_alloc_array_and_samples(&tampon, nullptr, canaux, n_max, AV_SAMPLE_FMT_FLTP, 0) < 0) return false;
      int n = swr_convert(swr.get(), tampon, n_max, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, n_in);
      bool ok = n >= 0 && (n == 0 || av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(tampon), n) == n);
      av_freep(&tampon[0]);
      av_freep(&tampon);
      return ok;
    };
    // Sets the resampler up for this frame when it has none yet or was set
    // up for another layout, rate or format.
    auto accorder = [&](const AVFrame* f) {
      Disposition trame_lue;
      AVChannelLayout& disposition = trame_lue.l;
      if (f->ch_layout.nb_channels <= 0 || !frequence_plausible(f->sample_rate) || f->format < 0) return false;
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&disposition, f->ch_layout.nb_channels);
      else if (av_channel_layout_copy(&disposition, &f->ch_layout) < 0) return false;
      if (swr && f->sample_rate == taux_entree && f->format == format_entree &&
          av_channel_layout_compare(&disposition, &disposition_entree.l) == 0)
        return true;
      // What the previous set-up still holds goes out first.
      if (swr && !convertir(nullptr)) return false;
      swr.reset();
      SwrContext* s = nullptr;
      if (swr_alloc_set_opts2(&s, &enc->ch_layout, AV_SAMPLE_FMT_FLTP, enc->sample_rate, &disposition,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0)
        return false;
      swr.reset(s);
      if (swr_init(swr.get()) < 0) return false;
      av_channel_layout_uninit(&disposition_entree.l);
      if (av_channel_layout_copy(&disposition_entree.l, &disposition) < 0) return false;
      taux_entree = f->sample_rate;
      format_entree = f->format;
      return true;
    };
    auto recevoir = [&]() {
      for (;;) {
        int e = avcodec_receive_frame(decodeur_.get(), trame.get());
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
        if (e < 0) return false;
        bool ok = accorder(trame.get());
        if (ok) {
          secondes_decodees += static_cast<double>(trame->nb_samples) / trame->sample_rate;
          ok = octets_entree == 0 || noyau::duree_audio_plausible(secondes_decodees, octets_entree);
        }
        ok = ok && convertir(trame.get()) && vider_fifo(false);
        av_frame_unref(trame.get());
        if (!ok) return false;
      }
    };

    for (;;) {
      int e = av_read_frame(entree_.get(), paquet.get());
      if (e == AVERROR_EOF) break;
      if (e < 0) return false;
      progres();
      bool ok = true;
      if (paquet->stream_index == flux_) ok = avcodec_send_packet(decodeur_.get(), paquet.get()) >= 0 && recevoir();
      av_packet_unref(paquet.get());
      if (!ok) return false;
    }
    if (avcodec_send_packet(decodeur_.get(), nullptr) < 0 || !recevoir()) return false;
    if (!convertir(nullptr) || !vider_fifo(true) || !envoyer(nullptr)) return false;
    if (av_write_trailer(sortie.get()) < 0) return false;
    return avio_closep(&sortie->pb) >= 0;
  }

 private:
  Entree entree_;
  Codec decodeur_;
  int flux_;
};

class ExportLibav final : public ExportAudio {
 public:
  std::unique_ptr<SourceAudio> ouvrir(const std::string& chemin, const std::function<void()>& progres) override {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::unique_ptr<AVDictionary, LibererDico> garde(options);
    AVFormatContext* brut = nullptr;
    AVDictionary* o = garde.release();
    int r = avformat_open_input(&brut, url_fichier(chemin).c_str(), nullptr, &o);
    av_dict_free(&o);
    if (r < 0) return nullptr;
    Entree entree(brut);
    progres();
    if (avformat_find_stream_info(entree.get(), nullptr) < 0) return nullptr;
    progres();
    const AVCodec* codec = nullptr;
    int flux = av_find_best_stream(entree.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (flux < 0 || !codec) return nullptr;
    Codec dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), entree->streams[flux]->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
      return nullptr;
    if (!frequence_plausible(dec->sample_rate) || dec->ch_layout.nb_channels <= 0) return nullptr;
    // A header that announces more sound than the file's bytes can hold.
    const std::uint64_t octets = taille_entree(entree.get());
    if (entree->duration > 0 && octets > 0 &&
        !noyau::duree_audio_plausible(static_cast<double>(entree->duration) / AV_TIME_BASE, octets))
      return nullptr;
    return std::make_unique<SourceLibav>(std::move(entree), std::move(dec), flux);
  }
};

}  // namespace

std::unique_ptr<ExportAudio> export_audio_libav() { return std::make_unique<ExportLibav>(); }

}  // namespace plateforme
