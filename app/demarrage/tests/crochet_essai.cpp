// The test build's hook: the name fr.quillora.Essai on the session bus lets
// the desktop tests drive the running program (evaluate script in a window,
// load a page, show a window, report a state, arm the cancel shortcuts,
// answer the audio-file dialog) and
// read what its shortcuts received. Only merlodin_test holds it.
//
// Before the start-up hook runs, the test build wires the dictation flow
// with its own model (a constructed one whose transcript is known, placed in
// the data folder), a loopback drafting relay trusted through a test
// authority, and a sound log; the shell's mode action reaches the flow only
// once a test asks for it (BrancherFlux), a stand-in answering it until then.
#include <gio/gio.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/coeur/session_dictee.h"
#include "app/demarrage/bande_bureau.h"
#include "app/coquille/icone.h"
#include "app/coquille/langue.h"
#include "app/demarrage/branchement.h"
#include "app/demarrage/bureau_systeme.h"
#include "app/demarrage/demarrage.h"
#include "app/coquille/raccourcis_modes.h"
#include "moteurs/notes_disque.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "moteurs/tests/modele_bon.h"
#include "noyau/fichiers.h"
#include "noyau/marques.h"
#include "plateforme/sons.h"
#include "plateforme/tests/serveur_test.h"
#include "plateforme/trousseau.h"

namespace app {

namespace {

constexpr const char* INTROSPECTION = R"XML(
<node>
  <interface name="fr.quillora.Essai">
    <method name="Evaluer"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Charger"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Montrer"><arg type="s" direction="in"/></method>
    <method name="BoutonsTitre"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <method name="AfficherEtat"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="PoserEtatIcone"><arg type="y" direction="in"/></method>
    <method name="Evenements"><arg type="as" direction="out"/></method>
    <method name="ArmerEchap"/>
    <method name="DesarmerEchap"/>
    <method name="LancerLecture"><arg type="i" direction="out"/></method>
    <method name="BrancherFlux"/>
    <method name="EtatModele"><arg type="b" direction="out"/><arg type="s" direction="out"/></method>
    <method name="AvisBande"><arg type="s" direction="in"/></method>
    <method name="TranscrireFichier"><arg type="s" direction="in"/></method>
    <method name="RetenirTranscriptions"><arg type="y" direction="in"/></method>
  </interface>
</node>)XML";

std::mutex verrou_evenements;
std::vector<std::string> evenements;

void noter(std::string e) {
  std::lock_guard v(verrou_evenements);
  evenements.push_back(std::move(e));
}

// How the transcriptions of notes and audio files are held, as a test asks:
// 0 let through, 1 held until the exit has been asked for, 2 held for good.
std::atomic<int> retenue{0};

// The mode action the real wiring bound, and the one the shell's
// press-or-hold rule reaches: the stand-in's until BrancherFlux gives it the
// real one.
std::function<void(noyau::Mode)> action_reelle;
std::function<void(noyau::Mode)> action_suivante;

// Every sound the flow plays, logged, then played.
class SonsJournal final : public plateforme::Sons {
 public:
  void jouer_son(std::string_view nom) override {
    noter("son:" + std::string(nom));
    plateforme::sons_systeme().jouer_son(nom);
  }
};

// The draft the loopback relay answers with.
constexpr const char* BROUILLON = "Bonjour Marc, à demain.";

std::string sha256(const std::vector<std::uint8_t>& octets) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(octets.data(), octets.size(), d, &n, EVP_sha256(), nullptr);
  static const char* chiffres = "0123456789abcdef";
  std::string r;
  for (unsigned int i = 0; i < n; ++i) {
    r += chiffres[d[i] >> 4];
    r += chiffres[d[i] & 15];
  }
  return r;
}

std::string geste(plateforme::Geste g) { return g == plateforme::Geste::appui ? "appui" : "relache"; }

// The desktop's shortcuts, each gesture of a mode's shortcut noted ("appui:0")
// and marked before the program's own handler gets it.
class RaccourcisNotes final : public plateforme::Raccourcis {
 public:
  RaccourcisNotes(plateforme::Raccourcis& bureau, const EtatCoquille& coquille)
      : bureau_(bureau), coquille_(coquille) {}
  noyau::Resultat<void> enregistrer(const std::string& texte, std::function<void(plateforme::Geste)> rappel) override {
    return bureau_.enregistrer(texte, [this, texte, rappel = std::move(rappel)](plateforme::Geste g) {
      for (const noyau::Mode mode : noyau::tous_les_modes)
        if (raccourci_du_mode(coquille_, mode) == texte) {
          const std::string indice = std::to_string(noyau::indice_du_mode(mode));
          noyau::marquer("raccourci:" + geste(g) + ":" + indice);
          noter(geste(g) + ":" + indice);
        }
      rappel(g);
    });
  }
  noyau::Resultat<void> desenregistrer(const std::string& texte) override { return bureau_.desenregistrer(texte); }
  bool enregistre(const std::string& texte) const override { return bureau_.enregistre(texte); }

 private:
  plateforme::Raccourcis& bureau_;
  const EtatCoquille& coquille_;
};

// The flow's stand-in: each action of a dictation mode starts or stops a
// recording in the core's state, as the flow's mode action does (a session
// with no capture behind it), so that the shell's press-or-hold rule sees
// it; the other modes record nothing.
void lancer_suppleant(Application& app, noyau::Mode mode) {
  bool fin = false;
  if (mode == noyau::Mode::dicter || mode == noyau::Mode::brut || mode == noyau::Mode::retoucher) {
    fin = app.etat.dictee_en_cours.echanger(std::nullopt).has_value();
    if (!fin) {
      auto commande = canal<Arret>();
      auto resultat = canal<ResultatCapture>();
      SessionDictee session{
          mode, std::chrono::steady_clock::now(), std::move(commande.first), std::move(resultat.second), {}};
      (void)app.etat.dictee_en_cours.echanger(std::move(session));
    }
  }
  noter("lancer:" + std::to_string(noyau::indice_du_mode(mode)) + (fin ? ":fin" : ":debut"));
}

void methode(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GVariant* parametres,
             GDBusMethodInvocation* invocation, gpointer donnees) {
  auto& c = *static_cast<Racine*>(donnees);
  const std::string m = nom;
  auto fenetre = [&](const char* label) -> plateforme::FenetreWeb* {
    auto it = c.fenetres.find(label);
    return it == c.fenetres.end() ? nullptr : it->second.get();
  };
  if (m == "Evaluer") {
    const gchar* label = nullptr;
    const gchar* corps = nullptr;
    g_variant_get(parametres, "(&s&s)", &label, &corps);
    auto* f = fenetre(label);
    if (!f) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ""));
      return;
    }
    g_object_ref(invocation);
    f->evaluer(corps, [invocation](std::optional<std::string> json) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json.value_or("").c_str()));
      g_object_unref(invocation);
    });
    return;
  }
  if (m == "Charger") {
    const gchar* label = nullptr;
    const gchar* page = nullptr;
    g_variant_get(parametres, "(&s&s)", &label, &page);
    if (auto* f = fenetre(label)) f->charger(page);
  } else if (m == "BoutonsTitre") {
    // The title buttons' accessible names and tooltips, in pairs.
    const gchar* label = nullptr;
    g_variant_get(parametres, "(&s)", &label);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    if (auto* f = fenetre(label))
      for (const auto& bouton : f->boutons_titre()) {
        g_variant_builder_add(&b, "s", bouton.nom.c_str());
        g_variant_builder_add(&b, "s", bouton.infobulle.c_str());
      }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
    return;
  } else if (m == "Montrer") {
    const gchar* label = nullptr;
    g_variant_get(parametres, "(&s)", &label);
    if (std::string(label) == "reglages") ouvrir_fenetre_reglages(c);
    else if (auto* f = fenetre(label)) f->montrer(false);
  } else if (m == "AfficherEtat") {
    const gchar* symbole = nullptr;
    const gchar* message = nullptr;
    g_variant_get(parametres, "(&s&s)", &symbole, &message);
    afficher_etat(c.app, symbole, message);
  } else if (m == "PoserEtatIcone") {
    guchar etat = 0;
    g_variant_get(parametres, "(y)", &etat);
    c.app.etat.etat_icone.store(etat);
  } else if (m == "Evenements") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    {
      std::lock_guard v(verrou_evenements);
      for (const auto& e : evenements) g_variant_builder_add(&b, "s", e.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
    return;
  } else if (m == "LancerLecture") {
    // A child standing for the helper reading aloud, as a reading leaves it
    // in the state; the exit must kill it.
    auto enfant = plateforme::Enfant::demarrer("/bin/sleep", {"300"});
    const int pid = enfant ? enfant->pid() : -1;
    if (enfant) c.app.etat.lecture_en_cours.poser(LectureEnCours{1, std::move(*enfant)});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", pid));
    return;
  } else if (m == "AvisBande") {
    // A notice on the strip, from a worker thread as the flow sends it.
    const gchar* texte = nullptr;
    g_variant_get(parametres, "(&s)", &texte);
    std::thread([&c, t = std::string(texte)] { montrer_avis_bande(c.app, services_bande(c), t); }).detach();
  } else if (m == "TranscrireFichier") {
    // The file dialog's answer, as the dialog gives it.
    const gchar* chemin = nullptr;
    g_variant_get(parametres, "(&s)", &chemin);
    std::thread([&c, p = std::string(chemin)] { c.fichier_audio_choisi(p); }).detach();
  } else if (m == "RetenirTranscriptions") {
    guchar mode = 0;
    g_variant_get(parametres, "(y)", &mode);
    retenue.store(mode);
  } else if (m == "ArmerEchap") {
    for (const char* texte : {noyau::ECHAP, noyau::ECHAP_CONTROLE}) {
      std::string t = texte;
      (void)c.raccourcis->enregistrer(t, [t](plateforme::Geste g) { noter(geste(g) + ":" + t); });
    }
  } else if (m == "DesarmerEchap") {
    desarmer_echap(c.etat_coquille);
  } else if (m == "BrancherFlux") {
    // What the stand-in left recording goes first.
    (void)c.app.etat.dictee_en_cours.echanger(std::nullopt);
    action_suivante = action_reelle;
  } else if (m == "EtatModele") {
    const bool pret = c.app.etat.moteur.copie() != nullptr;
    const std::string erreur = c.app.etat.chargement_modele.copie().erreur.value_or("");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(bs)", pret, erreur.c_str()));
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

void preparer_crochet_essai(Racine& c) {
  // The session's desktop, but for the sounds, the model's source, the
  // drafting relay, the converter and the transcription of notes.
  Bureau bureau = bureau_systeme(c.app.horloge());
  // Never destroyed: the flow's threads outlive the exit's static destructors.
  static auto* sons = new SonsJournal;
  bureau.son.jouer = [](std::string_view nom) { sons->jouer_son(nom); };

  const auto octets = transcribe::fixtures::make_parakeet_fixture(moteurs::essais::modele_bon()).bytes();
  SourceModele modele = source_modele_integree();
  modele.adresse = "https://127.0.0.1:9/modele-absent.gguf";
  modele.empreinte = sha256(octets);
  bureau.modele = modele;
  const auto dossier = c.app.dossier_donnees();
  if (dossier) {
    const auto chemin = chemin_modele(*dossier);
    std::error_code e;
    std::filesystem::create_directories(chemin.parent_path(), e);
    (void)noyau::ecrire_fichier_prive(chemin, std::string(octets.begin(), octets.end()));
  }

  // The authority's files go in the data folder the desktop test makes and
  // removes: the program ends by a signal or by exit, and neither runs the
  // authority's destructor, which would have removed them from /tmp.
  static auto* autorite = dossier ? new plateforme::essai::AutoriteTest(*dossier) : new plateforme::essai::AutoriteTest;
  static auto* relais = new plateforme::essai::ServeurTest(autorite);
  relais->repondeur([](const plateforme::essai::RequeteRecue& r) {
    if (r.chemin != "/v1/rediger") return plateforme::essai::ReponseScriptee(404, "{}");
    std::string corps = "{\"texte\":";
    noyau::json::ajouter_chaine(corps, BROUILLON);
    return plateforme::essai::ReponseScriptee(200, corps + ",\"jetons_entree\":12,\"jetons_sortie\":5}");
  });
  static auto* trousseau = new plateforme::TrousseauMemoire;
  trousseau->elements["relais"] = "cle-de-essai";
  static auto* jeton = new moteurs::redaction::EmplacementJeton;
  static auto* moyens = new moteurs::redaction::Moyens([] {
    moteurs::redaction::Moyens m;
    m.trousseau = trousseau;
    m.variable = [](const std::string&) { return std::optional<std::string>(); };
    m.client = [] { return plateforme::client_http_curl(autorite->fichier_ca()); };
    m.horloge = &plateforme::horloge_systeme();
    m.jeton = jeton;
    m.url_relais = relais->url();
    return m;
  }());
  bureau.redaction = redaction_du_systeme(*moyens, c.app.horloge());

  // A stand-in for ffmpeg, for the tests of what a conversion leaves behind.
  if (const char* convertisseur = std::getenv("QUILLORA_ESSAI_CONVERTISSEUR"))
    bureau.conversion.programme = std::string(convertisseur);

  // Each transcription of a note or an audio file says when it starts, and
  // waits as long as a test holds it.
  bureau.moteur.transcrire_note = [&c](const moteurs::ContexteNote& contexte, std::span<const float> echantillons) {
    noter("transcription:debut");
    while (retenue.load() == 2 || (retenue.load() == 1 && !c.app.etat.sortie_demandee.load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return moteurs::transcrire_segments_note(contexte, echantillons);
  };

  brancher_flux(c, std::make_shared<Bureau>(std::move(bureau)));
  // The start's clean-up says when it is done.
  c.retirer_restes = [retirer = c.retirer_restes] {
    retirer();
    noter("restes:retires");
  };
  action_reelle = [reelle = c.etat_coquille.lancer_action](noyau::Mode mode) { reelle(mode); };
  // Every gesture of a mode shortcut is noted on its way to the shell.
  static auto* notes = new RaccourcisNotes(*c.raccourcis, c.etat_coquille);
  c.etat_coquille.raccourcis = notes;
}

void installer_crochet_essai(Racine& c) {
  // The language the start-up built the first menu in, before the event loop
  // (and with it the settings page) has run.
  noter("langue-depart:" + c.app.langue.code().value_or("") + ":" + c.app.langue.traduire("Quitter Quillora"));
  // The end of the event loop writes how many voice notes were still under
  // way into "fin-boucle" of the data folder, for the test to read once the
  // program has ended.
  c.finir_boucle = [&c, finir = c.finir_boucle] {
    if (auto dossier = c.app.dossier_donnees())
      (void)noyau::ecrire_fichier_prive(*dossier / "fin-boucle", std::to_string(c.app.etat.notes_en_vol.nombre()));
    finir();
  };
  // The shell's one entry into the flow: the stand-in's until BrancherFlux.
  action_suivante = [&app = c.app](noyau::Mode mode) { lancer_suppleant(app, mode); };
  c.etat_coquille.lancer_action = [](noyau::Mode mode) { action_suivante(mode); };
  c.commandes.ajouter("essai_echo", Execution::synchrone,
                      [](Application&, const noyau::json::Valeur& args) -> ReponseCommande {
                        for (auto& [k, v] : args.membres)
                          if (k == "texte") {
                            std::string s;
                            noyau::json::ajouter_chaine(s, noyau::json::lire_texte(v));
                            return s;
                          }
                        return noyau::Erreur{"texte manquant"};
                      });
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  static const GDBusInterfaceVTable table{&methode, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/fr/quillora/Essai", noeud->interfaces[0], &table, &c, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "fr.quillora.Essai", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
}

}  // namespace app
