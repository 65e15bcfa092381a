#include "app/flux/tache.h"

#include <mutex>

#include "app/coeur/application.h"
#include "app/coeur/lecture_carnet.h"
#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/etat_flux.h"
#include "app/flux/journal.h"
#include "app/coeur/fichier_reglages.h"
#include "moteurs/depot_presse_papiers.h"
#include "moteurs/transcription.h"
#include "noyau/carnet.h"
#include "noyau/contexte.h"
#include "noyau/ecoute.h"
#include "noyau/langues.h"
#include "noyau/marques.h"
#include "noyau/reglages.h"
#include "noyau/remplacements.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"

namespace app {

namespace {

using noyau::json::Valeur;

// Cancelled while in flight: by the job's number, or by the flag of the
// drafting under way.
bool annulee(const EntreesTache& e) {
  const EtatFlux& etat = *e.moyens->etat;
  return etat.annulee.load() || (e.numero != 0 && e.numero <= etat.taches_annulees_jusqu_a.load());
}

// The job's last look at the cancellation, right before it delivers: false
// when cancelled; otherwise the job is marked delivered, and a press from now
// on no longer claims it.
bool livrer(EntreesTache& e) {
  EtatFlux& etat = *e.moyens->etat;
  std::lock_guard verrou(etat.verrou_livraison);
  if (e.livree) return true;
  if (annulee(e)) return false;
  e.livree = true;
  ++etat.taches_livrees;
  return true;
}

const char* const TEXTE_SANS_SERVICE =
    "aucun service de rédaction configuré : la transcription est dans le presse-papiers (Ctrl+V)";
const char* const TEXTE_TROUSSEAU_VERROUILLE =
    "trousseau de session verrouillé, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)";
// Not "locked" when the keyring failed or did not answer: no unlock would
// help, and the user would look for a lock that is not there.
const char* const TEXTE_TROUSSEAU_INACCESSIBLE =
    "trousseau de session inaccessible, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)";

std::string traduit_avec_touche(const TableLangue& langue, std::string_view francais) {
  const std::vector<noyau::PaireModele> paires{{"touche", touche_coller(langue)}};
  return noyau::remplir_modele(langue.traduire(francais), paires);
}

Valeur non_signe(std::uint64_t n) {
  Valeur v;
  v.sorte = Valeur::Sorte::non_signe;
  v.non_signe = n;
  return v;
}

bool a_une_lettre_ou_un_chiffre(std::string_view texte) {
  for (char32_t c : noyau::texte::vers_u32(texte))
    if (noyau::texte::est_alphanumerique(c)) return true;
  return false;
}

// The untrimmed text before the cursor, for raw dictation to join onto
// ("Bonjour Marc, " then "merci" needs no second space). An excluded window
// or a password manager keeps its empty context.
std::string avant_pour_brut(const noyau::ContexteEcran& contexte, const std::optional<noyau::ChampActif>& champ) {
  if (!champ || contexte.avant.empty()) return contexte.avant;
  if (champ->avant_curseur) return *champ->avant_curseur;
  return noyau::texte_du_champ(*champ);
}

// --- the job's steps, each taking what the ones before gave -----------------------

// The recording, and how long the user waited: counted from the session's
// start, so it includes any wait for an earlier job.
struct Enregistree {
  Enregistrement enregistrement;
  float duree_appui_s = 0.0f;
  float duree_dictee_s = 0.0f;
};

noyau::Resultat<Enregistree> recevoir_enregistrement(EntreesTache& e) {
  const float duree_appui_s = secondes_entre(e.debut, e.app.horloge().maintenant());
  std::optional<noyau::Resultat<Enregistrement>> recu = e.resultat.recevoir();
  if (!recu) return noyau::Erreur{"enregistrement interrompu"};
  if (!*recu) return noyau::Erreur{recu->message()};
  Enregistree r{std::move(**recu), duree_appui_s, 0.0f};
  noyau::marquer("tache:enregistrement");
  const Enregistrement& enr = r.enregistrement;
  r.duree_dictee_s = static_cast<float>(enr.echantillons.size()) /
                     static_cast<float>(std::max<std::uint16_t>(enr.canaux, 1)) /
                     static_cast<float>(std::max<std::uint32_t>(enr.frequence, 1));
  if (r.duree_dictee_s < DUREE_MINIMALE_S) return noyau::Erreur{"dictée trop courte"};
  return r;
}

// The text heard, and the settings the job read for it and keeps for its
// other steps.
struct Transcrite {
  noyau::Reglages reglages;
  // Where the job leaves the history, the counter and the journal; none
  // without a data folder.
  std::optional<Suivi> suivi;
  std::string langue;  // the language the user chose
  std::string dictee;  // filtered, the replacements applied
  float transcription_s = 0.0f;
};

// The history entry of a text the user now has, when the settings keep one.
void garder_dans_historique(const EntreesTache& e, const Transcrite& transcrite, const std::string& texte) {
  if (transcrite.suivi && transcrite.reglages.garder_historique)
    garder_dictee(*transcrite.suivi, noyau::Dictee{noyau::heure_locale(e.app.horloge().date()),
                                                   std::string(noyau::nom_du_mode(e.mode)), texte});
}

noyau::Resultat<Transcrite> transcrire_dictee(EntreesTache& e, const Enregistree& enregistree) {
  const MoyensFlux& m = *e.moyens;
  const Enregistrement& enr = enregistree.enregistrement;
  const auto t = e.app.horloge().maintenant();
  const std::shared_ptr<moteurs::Moteur> moteur = e.app.etat.moteur.copie();
  if (!moteur) return noyau::Erreur{texte_moteur_absent(e.app)};

  Transcrite r;
  r.reglages = e.app.reglages.actuels();
  r.suivi = suivi_de(e.app);
  r.langue = noyau::code_langue_dictee(r.reglages.langue);
  const std::vector<float> mono = moteurs::vers_mono_16k(enr.echantillons, enr.canaux, enr.frequence);
  if (!noyau::parole_presente(mono)) return noyau::Erreur{"rien entendu"};
  // A language the model lacks would fail the run and lose what was said:
  // the model detects the language instead. The drafting and the journal
  // keep the language the user chose.
  std::string langue_du_run = r.langue;
  if (!langue_connue(m.moteur, moteur, r.langue)) {
    e.langue_absente = r.langue;
    langue_du_run = "auto";
  }
  noyau::marquer("tache:transcription_debut");
  auto brut = m.moteur.transcrire(*moteur, mono, langue_du_run, r.reglages.lexique);
  noyau::marquer("tache:transcription_fin");
  if (!brut) return noyau::Erreur{brut.message()};
  r.dictee = noyau::appliquer_remplacements(noyau::filtrer_transcription(*brut), r.reglages.remplacements);
  r.transcription_s = secondes_entre(t, e.app.horloge().maintenant());
  if (!a_une_lettre_ou_un_chiffre(r.dictee)) return noyau::Erreur{"rien entendu"};
  return r;
}

// What the screen reading that started with the dictation found.
struct ContexteDictee {
  noyau::ContexteEcran contexte;
  std::optional<noyau::ChampActif> champ;
  std::optional<std::string> champ_avant;  // the focused field's text
  std::optional<std::string> erreur_lecture;
  std::string selection;
};

// The field hidden by a held shortcut's key grab was read again by the
// reading itself, at the stop: nothing more is asked of the helper here.
noyau::Resultat<ContexteDictee> lire_contexte(std::future<LectureEcran>& lecture, const Transcrite& transcrite) {
  LectureEcran lu;
  try {
    if (!lecture.valid()) throw std::future_error(std::future_errc::no_state);
    lu = lecture.get();
    noyau::marquer("tache:lecture_ecran");
  } catch (...) {
    return noyau::Erreur{"lecture de la fenêtre plantée"};
  }
  ContexteDictee r;
  if (lu.lecture) {
    r.champ = lu.lecture->champ_actif;
    if (r.champ) r.champ_avant = noyau::texte_du_champ(*r.champ);
    r.contexte = noyau::contexte_ecran(*lu.lecture, transcrite.reglages.applications_exclues);
  } else {
    r.erreur_lecture = lu.lecture.message();
  }
  r.selection = lu.selection.value_or("");
  return r;
}

// The drafted text, and which service drafted it in how long.
struct Redigee {
  Redaction redaction;
  std::string fournisseur = FOURNISSEUR_AUCUN;
  float redaction_s = 0.0f;
};

noyau::Resultat<Redigee> rediger_dictee(EntreesTache& e, const Transcrite& transcrite, const ContexteDictee& lu,
                                        std::optional<ChoixFournisseur> choix) {
  const MoyensFlux& m = *e.moyens;
  Application& app = e.app;
  // The style chosen from the menu applies to drafted dictations only, and
  // stays for the next ones.
  noyau::Profil profil;
  if (auto carnet = charger_carnet(app)) profil = noyau::profil_actif(*carnet);
  std::optional<std::string> style;
  if (e.mode == noyau::Mode::dicter) style = app.etat.style_choisi.copie();

  Redigee r;
  noyau::ContexteEcran contexte_brut;
  if (e.mode == noyau::Mode::brut) {
    contexte_brut = lu.contexte;
    contexte_brut.avant = avant_pour_brut(lu.contexte, lu.champ);
  }
  const DemandeRedaction demande{profil,
                                 e.mode == noyau::Mode::brut ? contexte_brut : lu.contexte,
                                 lu.selection,
                                 transcrite.dictee,
                                 transcrite.langue,
                                 transcrite.reglages.lexique,
                                 style,
                                 e.mode};
  MoyensRedaction moyens_redaction = m.redaction;
  if (choix) moyens_redaction.choisir = [&choix] { return *choix; };
  auto redige = rediger(demande, r.fournisseur, r.redaction_s, moyens_redaction);
  if (auto* refus = std::get_if<EchecRedaction>(&redige)) {
    // Nothing can draft a dictation: what was said is not lost, it goes to
    // the clipboard (concealed, cleared later) and to the history.
    if (refus->sans_service && e.mode == noyau::Mode::dicter) {
      if (!livrer(e)) return noyau::Erreur{"dictée annulée"};
      const bool depose = moteurs::deposer_presse_papier(transcrite.dictee, *m.presse_papiers, e.app.horloge()).ok();
      garder_dans_historique(e, transcrite, transcrite.dictee);
      if (!depose) return noyau::Erreur{refus->message};
      if (refus->message == moteurs::redaction::trousseau_verrouille) return noyau::Erreur{TEXTE_TROUSSEAU_VERROUILLE};
      if (refus->message == moteurs::redaction::trousseau_inaccessible)
        return noyau::Erreur{TEXTE_TROUSSEAU_INACCESSIBLE};
      return noyau::Erreur{TEXTE_SANS_SERVICE};
    }
    // A refused draft is left on the clipboard for the user to look at,
    // unless the dictation was cancelled meanwhile.
    if (refus->brouillon && livrer(e))
      static_cast<void>(moteurs::deposer_presse_papier(*refus->brouillon, *m.presse_papiers, e.app.horloge()));
    return noyau::Erreur{refus->message};
  }
  r.redaction = std::get<Redaction>(std::move(redige));
  noyau::marquer("tache:regles");
  return r;
}

// How the text reached the user: pasted (the paste's report), or left on
// the clipboard.
struct Livraison {
  IssueCollage collage;
  const RapportCollage* rapport() const { return std::get_if<RapportCollage>(&collage); }
};

noyau::Resultat<Livraison> livrer_dictee(EntreesTache& e, const Transcrite& transcrite, const ContexteDictee& lu,
                                         const Redigee& redigee) {
  const MoyensFlux& m = *e.moyens;
  const std::string& texte = redigee.redaction.texte;
  // Cancelled while drafting: nothing is pasted, and the clipboard is left
  // alone.
  if (annulee(e)) return noyau::Erreur{"dictée annulée"};

  // The paste looks at the cancellation once more, right before its keys; a
  // dictation withheld there leaves nothing behind, so the history waits
  // until the text is delivered.
  std::optional<std::string> application;
  if (!lu.contexte.identifiant.empty()) application = lu.contexte.identifiant;
  Livraison r{coller_texte(
      MoyensCollage(e.app, m), texte, application, lu.champ_avant, [&e] { return livrer(e); },
      [&e] { return annulee(e); })};
  noyau::marquer("tache:collage_fin");
  if (std::holds_alternative<CollageAnnule>(r.collage)) return noyau::Erreur{"dictée annulée"};
  // Kept even when the clipboard refused the text: it is then the only copy.
  garder_dans_historique(e, transcrite, texte);
  noyau::marquer("tache:historique");
  if (auto* erreur = std::get_if<std::string>(&r.collage)) return noyau::Erreur{*erreur};

  // Return after a raw dictation the helper pasted, verified or not.
  if (e.mode == noyau::Mode::brut && transcrite.reglages.entree_apres_brut && r.rapport()) {
    e.app.horloge().dormir(ATTENTE_ENTREE);
    m.aide.appuyer_entree();
  }
  return r;
}

// What a delivered dictation leaves behind besides the history: the webhook
// (not waited for), the time saved, and the usage journal's sizes,
// durations and flags, never a text.
void consigner_dictee(const EntreesTache& e, const Enregistree& enregistree, const Transcrite& transcrite,
                      const ContexteDictee& lu, const Redigee& redigee, const Livraison& livraison) {
  const MoyensFlux& m = *e.moyens;
  const std::string mode(noyau::nom_du_mode(e.mode));
  const std::string& texte = redigee.redaction.texte;
  if (transcrite.reglages.webhook_dictees)
    m.publier_webhook(transcrite.reglages.webhook_adresse,
                      noyau::charge_webhook_dictee(noyau::heure_locale(e.app.horloge().date()), mode, texte));

  // Without a data folder there is no counter and no journal.
  if (!transcrite.suivi) return;
  const Suivi& suivi = *transcrite.suivi;
  // A retouch saves no typing time.
  if (e.mode != noyau::Mode::retoucher) compter_temps_gagne(suivi, texte, enregistree.duree_dictee_s);

  const RapportCollage vide;
  const RapportCollage& r = livraison.rapport() ? *livraison.rapport() : vide;
  const Redaction& redaction = redigee.redaction;
  journaliser(suivi,
              noyau::json::valeur_objet({
                  {"mode", noyau::json::valeur_texte(mode)},
                  {"langue", noyau::json::valeur_texte(transcrite.langue)},
                  {"contexte_caracteres", non_signe(noyau::texte::longueur(lu.contexte.ecran))},
                  {"fournisseur", noyau::json::valeur_texte(redigee.fournisseur)},
                  {"duree_dictee_s", nombre_journal(enregistree.duree_dictee_s)},
                  {"duree_appui_s", nombre_journal(enregistree.duree_appui_s)},
                  {"transcription_s", nombre_journal(transcrite.transcription_s)},
                  {"redaction_s", nombre_journal(redigee.redaction_s)},
                  {"jetons_entree", non_signe(redaction.jetons_entree.value_or(0))},
                  {"jetons_sortie", non_signe(redaction.jetons_sortie.value_or(0))},
                  {"erreur_lecture", lu.erreur_lecture ? noyau::json::valeur_texte(*lu.erreur_lecture) : Valeur{}},
                  {"collage_verifie", noyau::json::valeur_booleen(r.collage_verifie)},
                  {"app_reactivee", noyau::json::valeur_booleen(r.app_reactivee)},
                  {"touches_tenues", noyau::json::valeur_booleen(r.touches_tenues)},
                  {"saisie_securisee", noyau::json::valeur_booleen(r.saisie_securisee)},
                  {"champ_role_apres", noyau::json::valeur_texte(r.champ_role_apres)},
                  {"champ_car_avant", non_signe(r.champ_car_avant)},
                  {"champ_car_apres", non_signe(r.champ_car_apres)},
              }));
}

}  // namespace

TacheEnVol::TacheEnVol(Application& app, Moyens moyens, noyau::Mode mode)
    : app_(app),
      moyens_(std::move(moyens)),
      brute_(mode == noyau::Mode::brut),
      numero_(moyens_->etat->taches_lancees.fetch_add(1) + 1) {
  EtatFlux& flux = *moyens_->etat;
  {
    std::lock_guard verrou(flux.verrou_livraison);
    flux.redactions_en_attente.fetch_add(1);
    if (brute_) ++flux.brutes_en_attente;
  }
  app_.etat.redaction_en_cours.poser(true);
}

TacheEnVol::Sortie TacheEnVol::sortir(bool livree) {
  if (sortie_) return *sortie_;
  EtatFlux& flux = *moyens_->etat;
  Sortie s;
  {
    // Leaving the jobs in flight and the delivered ones together, so that
    // a press never counts this job as one it could still stop.
    std::lock_guard verrou(flux.verrou_livraison);
    if (livree) --flux.taches_livrees;
    if (brute_) --flux.brutes_en_attente;
    s.restantes = flux.redactions_en_attente.fetch_sub(1) - 1;
  }
  app_.etat.redaction_en_cours.poser(s.restantes != 0);
  s.enregistre = dictee_enregistre(app_);
  if (!s.enregistre && s.restantes == 0) relacher_echap(app_, moyens_->echap);
  sortie_ = s;
  return s;
}

TacheEnVol::~TacheEnVol() {
  const Sortie s = sortir(false);
  if (rapportee_) return;
  // No outcome will be shown: not the drafting notice left up for ever, and
  // a press's cancel left for the next job to take. A job that ended so
  // would otherwise leave every note, import and install refused and Escape
  // taken from every other application until a restart.
  moyens_->etat->annulee.store(false);
  const MoyensFlux& m = *moyens_;
  if (refusee_) {
    signaler_fil_impossible(app_, m);
    return;
  }
  m.son.jouer("Basso");
  if (s.enregistre) return;
  if (s.restantes == 0) m.icone.afficher_etat("✎", m.icone.texte_infobulle());
  else m.icone.afficher_etat("…", texte_taches_en_vol(app_, m));
}

std::string texte_taches_en_vol(Application& app, const MoyensFlux& m) {
  EtatFlux& flux = *m.etat;
  bool redigee = false;
  {
    std::lock_guard verrou(flux.verrou_livraison);
    redigee = flux.redactions_en_attente.load() > flux.brutes_en_attente;
  }
  return redigee ? app.langue.traduire("Rédaction en cours") : app.langue.traduire("Transcription en cours");
}

noyau::Resultat<IssueDictee> terminer_dictee(EntreesTache& e, std::optional<ChoixFournisseur> choix) {
  auto enregistree = recevoir_enregistrement(e);
  if (!enregistree) return noyau::Erreur{enregistree.message()};
  auto transcrite = transcrire_dictee(e, *enregistree);
  if (!transcrite) return noyau::Erreur{transcrite.message()};
  auto lu = lire_contexte(e.lecture, *transcrite);
  if (!lu) return noyau::Erreur{lu.message()};
  auto redigee = rediger_dictee(e, *transcrite, *lu, std::move(choix));
  if (!redigee) return noyau::Erreur{redigee.message()};
  auto livraison = livrer_dictee(e, *transcrite, *lu, *redigee);
  if (!livraison) return noyau::Erreur{livraison.message()};
  consigner_dictee(e, *enregistree, *transcrite, *lu, *redigee, *livraison);

  // The screen counts as read unless it was the missing accessibility right
  // that stopped the reading.
  const bool ecran_lu = !lu->erreur_lecture || lu->erreur_lecture->find("accessibilite-refusee") == std::string::npos;
  return avis_apres_collage(e.app.langue, e.moyens->bande, livraison->collage,
                            livraison->rapport() && livraison->rapport()->collage_verifie, e.mode, ecran_lu);
}

IssueDictee avis_apres_collage(const TableLangue& langue, const MoyensBande& bande, const IssueCollage& collage,
                               bool collage_verifie, noyau::Mode mode, bool ecran_lu) {
  if (!std::holds_alternative<RapportCollage>(collage)) {
    const char* modele = "Texte prêt : collez avec {touche}";
    if (mode == noyau::Mode::retoucher)
      modele = "Retouche prête : collez avec {touche} par-dessus le texte sélectionné";
    else if (mode == noyau::Mode::dicter && !ecran_lu)
      modele = "Texte prêt, rédigé sans lire l'écran : collez avec {touche}";
    std::string texte = traduit_avec_touche(langue, modele);
    bande.montrer_avis(texte);
    return Avis{symbole_presse_papier(langue), std::move(texte)};
  }
  if (!collage_verifie) return PressePapier{};
  if (mode == noyau::Mode::dicter && !ecran_lu)
    return Avis{"✎", langue.traduire("Texte collé, rédigé sans lire l'écran : activez le bus d'accessibilité "
                                     "du bureau, dans une session X11, pour qu'il tienne compte du mail affiché")};
  return Collee{};
}

void tache_dictee(EntreesTache entrees) {
  Application& app = entrees.app;
  const Moyens moyens = entrees.moyens;
  const MoyensFlux& m = *moyens;

  // What the dictation's stop raised is lowered however the job ends; a job
  // started on its own raises it here.
  if (!entrees.en_vol) entrees.en_vol = std::make_shared<TacheEnVol>(app, moyens, entrees.mode);
  const std::shared_ptr<TacheEnVol> en_vol = entrees.en_vol;
  struct Sortie {
    TacheEnVol& en_vol;
    const EntreesTache& e;
    ~Sortie() { (void)en_vol.sortir(e.livree); }
  } sortie{*en_vol, entrees};

  // Raw dictation never drafts, so never reads the keyring.
  std::optional<ChoixFournisseur> choix;
  if (entrees.mode != noyau::Mode::brut) choix.emplace(m.redaction.choisir());

  std::optional<noyau::Resultat<IssueDictee>> issue;
  {
    std::lock_guard verrou(m.etat->verrou_taches);
    issue.emplace(terminer_dictee(entrees, std::move(choix)));
  }

  const auto [restantes, enregistre] = en_vol->sortir(entrees.livree);
  en_vol->rapporter();
  // A delivered dictation reports its outcome whatever was pressed after:
  // the text is where the user writes. One cancelled says nothing of its
  // own, but the tray says what is still under way, or nothing any more.
  const bool drapeau = m.etat->annulee.exchange(false);
  if (!entrees.livree && (drapeau || annulee(entrees))) {
    if (enregistre) return;
    if (restantes > 0) m.icone.afficher_etat("…", texte_taches_en_vol(app, m));
    else m.icone.afficher_etat("✎", m.icone.texte_infobulle());
    return;
  }

  std::string son, symbole, message;
  if (!*issue) {
    son = "Basso";
    symbole = "⚠";
    message = app.langue.traduire(issue->message());
  } else if (std::holds_alternative<Collee>(**issue)) {
    son = "Glass";
    symbole = "✎";
    message = m.icone.texte_infobulle();
  } else if (std::holds_alternative<PressePapier>(**issue)) {
    son = "Submarine";
    symbole = symbole_presse_papier(app.langue);
    message = traduit_avec_touche(app.langue, "Texte prêt dans le presse-papier : faites {touche}");
  } else {
    const Avis& avis = std::get<Avis>(**issue);
    son = "Glass";
    symbole = avis.icone;
    message = avis.texte;
  }
  m.son.jouer(son);
  if (!enregistre) {
    if (restantes > 0) {
      m.icone.afficher_etat("…", texte_taches_en_vol(app, m));
    } else {
      // The language the model lacked is named once, on a line of its own
      // under the outcome, the first time an outcome is really shown.
      if (entrees.langue_absente)
        if (auto avis = avis_langue_absente(app, *m.etat, *entrees.langue_absente)) message += "\n" + *avis;
      m.icone.afficher_etat(symbole, message);
    }
  }
  if (!*issue)
    if (auto suivi = suivi_de(app))
      journaliser(*suivi, noyau::json::valeur_objet({{"erreur", noyau::json::valeur_texte(issue->message())}}));
}

std::string touche_coller(const TableLangue& langue) { return langue.traduire("Ctrl") + "+V"; }

std::string symbole_presse_papier(const TableLangue& langue) { return "📋 " + touche_coller(langue); }

}  // namespace app
