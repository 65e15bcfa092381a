/*
 * Runs a recording from the opened microphone to the one result sent back, either the samples or
 * the error of the opening. Between the two, a loop wakes every 100 ms, brings the stream in line
 * with the pause flag, reports a lost microphone and, when due, hands a copy of the latest sound
 * to a separate thread for a partial text. The same three steps serve recordings looped elsewhere,
 * through a class that keeps their state between ticks. Threads share the sample buffer under its
 * lock and the flags as atomics, so a slow transcription never holds up a tick.
 */
#include "app/flux/capture.h"

#include "app/flux/etat_flux.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "app/coeur/application.h"
#include "app/coeur/fichier_reglages.h"
#include "app/flux/bande.h"
#include "noyau/ecoute.h"
#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/langues.h"
#include "noyau/marques.h"

namespace app {

namespace {

const char* const TEXTE_MICRO_MUET =
    "Le micro « {nom} » ne répond plus. Ce que vous avez dit est gardé : rappuyez sur le "
    "raccourci pour terminer.";

// The live strip of one recording.
struct SessionDirect {
  // Read from the settings once, at opening: a change during the recording does not touch this
  // strip.
  bool actif = false;
  std::optional<PositionBande> position_depart;
  plateforme::Horloge::Instant dernier_partiel;
  // Shared with the partial's thread, which can outlive this session.
  std::shared_ptr<std::atomic<bool>> partiel_en_cours = std::make_shared<std::atomic<bool>>(false);
};

// One wait of the control loop: true when the recording must end. The
// command ends the wait at once.
bool attendre_commande(Recepteur<Arret>& commande, plateforme::Horloge& horloge) {
  // A message and the loss of all senders both end the recording; only a wait that ran out answers
  // `vide`.
  return commande.recevoir_pendant(horloge, PERIODE_TIC).first != Reception::vide;
}

SessionDirect ouvrir_bande(Application& app, const MoyensBande& fenetre, plateforme::Horloge& horloge) {
  SessionDirect bande;
  bande.actif = app.reglages.actuels().texte_en_direct;
  if (bande.actif) {
    bande.position_depart = fenetre.placer();
  } else if (fenetre.avancer_generation() != 0) {
    // Voids a pending hide of an earlier notice; a strip never placed since
    // start-up is still hidden and is left alone.
    fenetre.masquer();
  }
  // Counting from the opening puts the first partial at least 1.2 s into the recording.
  bande.dernier_partiel = horloge.maintenant();
  bande.partiel_en_cours->store(false);
  return bande;
}

void memoriser_position_bande(Application& app, const MoyensBande& fenetre, const SessionDirect& bande) {
  if (!bande.actif) return;
  auto position = fenetre.position();
  if (!position) return;
  // Only a strip the user really moved is saved: placed at x = 400, it is left alone at 402 (a gap
  // of 2) and saved at 403. Without a starting position there is nothing to compare, so nothing is
  // saved.
  if (bande.position_depart &&
      (std::abs(position->x - bande.position_depart->x) > 2 || std::abs(position->y - bande.position_depart->y) > 2)) {
    enregistrer_position_bande(app, *position);
  }
  fenetre.masquer();
}

// `applique` is what the stream really does, `en_pause` what was asked. It changes only once the
// stream has obeyed, so a refused call leaves them different and the next tick tries again, with
// no sound or icon change before success.
void appliquer_pause(Application& app, const MoyensFlux& m, moteurs::Capture& capture, bool& applique) {
  const MoyensSon& son = m.son;
  const bool voulu = m.etat->en_pause.load();
  if (voulu == applique) return;
  if (voulu) {
    // The level travels as the bits of a float in an integer atomic, so zero is written in that
    // form too.
    capture.niveau->store(std::bit_cast<std::uint32_t>(0.0f));
    if (!capture.suspendre()) return;  // tried again next tick
    applique = true;
    app.etat.etat_icone.store(static_cast<std::uint8_t>(AspectIcone::pause));
    son.retablir_volume();
    son.jouer("Pop");
  } else {
    if (!capture.reprendre()) return;
    applique = false;
    app.etat.etat_icone.store(static_cast<std::uint8_t>(AspectIcone::enregistrement));
    son.baisser_volume(app.reglages.actuels().baisser_son);
    son.jouer("Tink");
  }
}

void signaler_micro_muet(Application& app, const MoyensSon& son, const MoyensIcone& icone, moteurs::Capture& capture) {
  // Taking the flag down while reading it gives one notice per loss instead of one every tick. The
  // recording itself goes on.
  if (!capture.perdu->exchange(false)) return;
  son.jouer("Funk");
  icone.partager_niveau(nullptr);
  const noyau::PaireModele nom{"nom", capture.nom};
  icone.afficher_etat("⚠", noyau::remplir_modele(app.langue.traduire(TEXTE_MICRO_MUET), {&nom, 1}));
}

void fil_transcription_directe(Application& app, const MoyensFlux& s, std::shared_ptr<moteurs::Moteur> moteur,
                               std::vector<float> copie, std::shared_ptr<std::atomic<bool>> partiel_en_cours,
                               std::uint32_t frequence, std::uint16_t canaux) {
  const noyau::Reglages reglages = app.reglages.actuels();
  const std::vector<float> mono = moteurs::vers_mono_16k(copie, canaux, frequence);
  // Without speech nothing is sent, so the strip keeps the text it last received.
  if (noyau::parole_presente(mono)) {
    auto texte = s.moteur.transcrire(*moteur, mono, noyau::code_langue_dictee(reglages.langue), reglages.lexique);
    if (texte) {
      std::string json;
      noyau::json::ajouter_chaine(json, noyau::filtrer_transcription(*texte));
      s.bande.emettre_direct("texte-direct", json);
    }
  }
  partiel_en_cours->store(false);
}

void tic_direct(Application& app, const Moyens& moyens, moteurs::Capture& capture, SessionDirect& bande) {
  const MoyensFlux& s = *moyens;
  if (!bande.actif) return;
  const auto maintenant = app.horloge().maintenant();
  if (maintenant - bande.dernier_partiel < ECART_PARTIELS) return;
  // When a partial is still running, this leaves without touching `dernier_partiel`: one that
  // takes 2 s is followed by the next on the first tick after it ends, not 1.2 s later.
  if (bande.partiel_en_cours->exchange(true)) return;
  bande.dernier_partiel = maintenant;
  std::shared_ptr<moteurs::Moteur> moteur = app.etat.moteur.copie();
  if (!moteur) {
    // `FinPartiel` does not exist yet on this path, so the mark is lowered by hand.
    bande.partiel_en_cours->store(false);
    return;
  }
  std::vector<float> copie;
  {
    // The window points into the live buffer, so it is copied before the lock is released; the
    // transcription then works without the lock.
    std::lock_guard verrou(capture.echantillons->verrou);
    auto fenetre = derniere_fenetre(capture.echantillons->echantillons, capture.frequence, capture.canaux);
    copie.assign(fenetre.begin(), fenetre.end());
  }
  auto partagee = std::make_shared<std::vector<float>>(std::move(copie));
  // The mark of a partial under way goes down however its thread ends, or
  // when it never comes: left up, it would stop the live text for the rest
  // of the recording.
  struct FinPartiel {
    explicit FinPartiel(std::shared_ptr<std::atomic<bool>> e) : en_cours(std::move(e)) {}
    FinPartiel(const FinPartiel&) = delete;
    FinPartiel& operator=(const FinPartiel&) = delete;
    ~FinPartiel() { en_cours->store(false); }
    std::shared_ptr<std::atomic<bool>> en_cours;
  };
  auto fin = std::make_shared<FinPartiel>(bande.partiel_en_cours);
  (void)s.fils.lancer(
      "texte en direct", [&app, moyens, moteur, partagee, fin, frequence = capture.frequence, canaux = capture.canaux] {
        fil_transcription_directe(app, *moyens, moteur, std::move(*partagee), fin->en_cours, frequence, canaux);
      });
}

}  // namespace

// Worked example: at 48000 Hz in stereo, 20 s is 1,920,000 samples. Out of 2,000,001, the excess
// of 80,001 is rounded down to 80,000, so the window starts on a left-hand sample and holds one
// sample more than 20 s.
std::span<const float> derniere_fenetre(std::span<const float> echantillons, std::uint32_t frequence,
                                        std::uint16_t canaux) {
  // Zero channels count as one, which keeps the division below defined.
  const std::size_t w = std::max<std::size_t>(canaux, 1);
  const auto trames = static_cast<std::size_t>(static_cast<float>(frequence) * static_cast<float>(SECONDES_PARTIEL));
  const std::size_t n = w * trames;
  const std::size_t longueur = echantillons.size();
  const std::size_t debut = longueur > n ? w * ((longueur - n) / w) : 0;
  return echantillons.subspan(debut);
}

// Wraps a type private to this source file, so that the header need only declare the name.
struct TicsEnregistrement::Bande {
  SessionDirect session;
};

TicsEnregistrement::TicsEnregistrement(Application& app, Moyens moyens)
    : app_(app), moyens_(std::move(moyens)), bande_(std::make_unique<Bande>()) {
  bande_->session = ouvrir_bande(app_, moyens_->bande, app_.horloge());
}

TicsEnregistrement::~TicsEnregistrement() = default;

void TicsEnregistrement::tic(moteurs::Capture& capture) {
  const MoyensFlux& m = *moyens_;
  appliquer_pause(app_, m, capture, pause_appliquee_);
  signaler_micro_muet(app_, m.son, m.icone, capture);
  tic_direct(app_, moyens_, capture, bande_->session);
}

// The destructor does not do this: whoever runs the recording calls it at the end.
void TicsEnregistrement::fermer() { memoriser_position_bande(app_, moyens_->bande, bande_->session); }

LectureEcran fil_lecture_ecran(const MoyensAide& aide, std::optional<std::string> selection, std::future<void> arret) {
  LectureEcran r{aide.lire_fenetre(), std::move(selection)};
  if (!r.lecture || r.lecture->champ_actif || !arret.valid()) return r;
  try {
    // Blocks until the stop. A promise destroyed without a value throws here instead.
    arret.get();
  } catch (const std::future_error&) {
    return r;  // dropped unstopped: no job will read it
  }
  noyau::marquer("lecture:champ_debut");
  auto relu = aide.lire_champ();
  noyau::marquer("lecture:champ_fin");
  noyau::LectureBrute& lu = *r.lecture;
  // Both identifiers must match the first reading, otherwise that reading is returned without a
  // field.
  if (relu && relu->champ_actif && relu->application == lu.application && relu->identifiant == lu.identifiant)
    lu.champ_actif = std::move(relu->champ_actif);
  return r;
}

void fil_capture(Application& app, Moyens moyens, Recepteur<Arret> commande, Emetteur<ResultatCapture> resultat,
                 ParametresCapture parametres) {
  const MoyensFlux& s = *moyens;
  auto ouverte = s.son.ouvrir_micro(parametres.micros);
  if (!ouverte) {
    (void)resultat.envoyer(noyau::Erreur{ouverte.message()});
    return;
  }
  moteurs::Capture capture = std::move(ouverte).valeur();

  moteurs::attendre_premiers_echantillons(*capture.echantillons, app.horloge());
  bool annoncee = false;
  {
    // The stop sets `finie` and shows its own notice under this same lock, so the start's notice
    // can never come after it and cover it.
    std::lock_guard fin(parametres.fin->verrou);
    if (!parametres.fin->finie) {
      s.icone.partager_niveau(capture.niveau);
      s.son.jouer("Tink");
      s.icone.afficher_etat(parametres.symbole, parametres.texte);
      annoncee = true;
    }
  }
  // Stays inactive when the recording was not announced, which turns the live text and the closing
  // of the strip into no-ops.
  SessionDirect bande;
  if (annoncee) {
    s.son.baisser_volume(parametres.baisser_son);
    bande = ouvrir_bande(app, s.bande, app.horloge());
  }

  bool pause_appliquee = false;
  while (!attendre_commande(commande, app.horloge())) {
    appliquer_pause(app, s, capture, pause_appliquee);
    signaler_micro_muet(app, s.son, s.icone, capture);
    tic_direct(app, moyens, capture, bande);
  }

  noyau::marquer("capture:arret_recu");
  memoriser_position_bande(app, s.bande, bande);
  if (annoncee) {
    s.icone.partager_niveau(nullptr);
    s.son.retablir_volume();
  }
  // Must come before the samples are taken, so that the stream is no longer adding to them.
  capture.flux.reset();  // stops the stream and closes the microphone
  Enregistrement enregistrement{moteurs::prendre_echantillons(capture), capture.frequence, capture.canaux};
  noyau::marquer("capture:fin");
  // Refused when the session was cancelled: the recording is discarded.
  (void)resultat.envoyer(std::move(enregistrement));
}

}  // namespace app
