// Writes the seeds of the fuzz targets, and the hostile model files the
// loader must refuse as its reproducers:
//   graines_fuzz <folder>     writes <folder>/corpus/<target>/ and
//                             <folder>/reproductions/chargeur/
// Model files come from the test fixture writer, records from their own
// writers. The committed fuzz/corpus and fuzz/reproductions are its output.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "noyau/carnet.h"
#include "noyau/historique.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "tests/fixtures/fichiers_hostiles.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/parakeet_fixture.h"

namespace fx = transcribe::fixtures;

// Takes one root folder and fills four subfolders in turn: sound models, hostile models, stored
// records, then rule texts. It returns 0 when everything is written, 2 on a wrong argument count
// and 1 on an exception. Files written before an exception stay on disk, so only a run that
// returns 0 gives a complete set.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: graines_fuzz <folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path racine = argv[1];
    const std::filesystem::path corpus = racine / "corpus" / "chargeur";
    const std::filesystem::path reproductions = racine / "reproductions" / "chargeur";
    const std::filesystem::path enregistrements = racine / "corpus" / "enregistrements";
    const std::filesystem::path regles = racine / "corpus" / "regles_texte";
    // The folders must exist before the first write. A folder that is already there is not an
    // error, so the same root can be used again.
    for (const auto& d : {corpus, reproductions, enregistrements, regles}) std::filesystem::create_directories(d);

    // The smallest model of each kind the loader knows: every head, the
    // voice-activity head, the prompt dictionary, layer normalisation,
    // half-precision and 8-bit weights.
    struct Graine {
      const char* nom;
      // Edits a default-built options object in place, so an entry names only what differs from
      // the fixture's defaults. The empty lambda of "tdt" keeps them all.
      std::function<void(fx::ParakeetFixtureOptions&)> options;
    };
    const Graine graines[] = {
        {"tdt", [](fx::ParakeetFixtureOptions&) {}},
        {"rnnt", [](fx::ParakeetFixtureOptions& o) { o.head_kind = "rnnt"; }},
        {"ctc", [](fx::ParakeetFixtureOptions& o) { o.head_kind = "ctc"; }},
        {"tdt_vad",
         [](fx::ParakeetFixtureOptions& o) {
           // The three durations stay below the one second of audio that chargeur.cpp runs, with
           // the minimum (0.2) under the maximum (0.5).
           o.vad = true;
           o.max_segment_seconds = 0.5f;
           o.min_segment_seconds = 0.2f;
           o.scan_block_seconds = 0.75f;
         }},
        {"tdt_prompt", [](fx::ParakeetFixtureOptions& o) { o.prompt = true; }},
        {"rnnt_layer_norm_f16",
         [](fx::ParakeetFixtureOptions& o) {
           o.head_kind = "rnnt";
           o.conv_norm_type = "layer_norm";
           o.use_bias = false;
           // Matrices and kernels have separate weight types. This seed sets both, while
           // "tdt_q8_0" changes the matrices alone.
           o.matrices = fx::FixtureWeights::f16;
           o.kernels = fx::FixtureWeights::f16;
         }},
        {"tdt_q8_0", [](fx::ParakeetFixtureOptions& o) { o.matrices = fx::FixtureWeights::q8_0; }},
        {"tdt_chunked",
         [](fx::ParakeetFixtureOptions& o) {
           o.att_context_style = "chunked_limited";
           o.att_context_left = 4;
           o.att_context_right = 1;
         }},
    };
    for (const Graine& g : graines) {
      // Built afresh for each seed, so that one entry's settings do not carry over into the next.
      fx::ParakeetFixtureOptions o;
      g.options(o);
      fx::make_parakeet_fixture(o).write((corpus / (std::string(g.nom) + ".gguf")).string());
    }
    for (const fx::FichierHostile& h : fx::hostile_model_files()) {
      fx::write_file((reproductions / (h.name + ".gguf")).string(), h.bytes);
    }

    // Records: the selector byte of the target, then the file as written.
    noyau::Reglages reglages;
    // The second rule has an empty replacement, so the settings' round trip covers that case too.
    reglages.remplacements = {{"lorvan", "Lorvane"}, {"signature", ""}};
    reglages.micros = {"MicroTest", "CasqueBT"};
    reglages.vitesse_lecture = 1.25f;
    noyau::Contact contact{.prenom = "Inès", .nom = "Marchal", .email = "ines@exemple.fr"};
    noyau::Carnet carnet;
    // The target requires at least one signatory and an active index below their number. With a
    // single one, only index 0 passes.
    carnet.signataires.push_back({"Moi", {}});
    carnet.signataires.back().profil.prenom = "Élise";
    carnet.signataires.back().profil.contacts = {contact};
    carnet.signataires.back().profil.styles = {{"Courriel", {"mail"}, {"Bonjour,"}, "court"}};
    const std::vector<noyau::Dictee> historique = {{"2025-03-07T14:05:09", "dicter", "Bonjour « Marc »\n"}};
    const noyau::Compteur compteur{"2025-03", 3599, false};
    // The duration must be finite, or the target skips the card's write-back.
    const noyau::Fiche fiche{"2025-03-07T14:05:09", 12.5f, "Idées « été »", "fr", 42};
    // The selector must match the target's switch, which takes the first byte modulo 5: '\3' gives
    // 3, the counter's reader. Reordering those cases means changing these bytes.
    const std::pair<char, std::string> records[] = {
        {'\0', noyau::reglages_en_json(reglages)},     {'\1', noyau::carnet_en_json(carnet)},
        {'\2', noyau::historique_en_json(historique)}, {'\3', noyau::compteur_en_json(compteur)},
        {'\4', noyau::fiche_en_json(fiche)},
    };
    // Paired with `records` by index. The loop is bounded by `records` alone, so a record added
    // there needs its name here, or the read runs past the end.
    const char* noms[] = {"reglages", "carnet", "historique", "compteur", "fiche"};
    for (std::size_t i = 0; i < std::size(records); ++i) {
      fx::write_file((enregistrements / (std::string(noms[i]) + ".json")).string(),
                     std::string(1, records[i].first) + records[i].second);
    }

    // Text rules: language byte, then rules, transcript and the text before
    // the insertion point, separated by NUL bytes.
    const std::pair<const char*, std::string> textes[] = {
        {"remplacements", std::string("\0", 1) + "istanbul => Constantinople\nΟΔΟΣ => rue\na => b => c" +
                              std::string("\0", 1) + "À İstanbul, ΟΔΟΣ a." + std::string("\0", 1) + "Je"},
        {"brut_fr", std::string("\0", 1) + std::string("\0", 1) +
                        "bonjour virgule efface ça merci point à la ligne ouvrez les guillemets oui" +
                        std::string("\0", 1) + "Fin."},
        {"brut_en", std::string("\1", 1) + std::string("\0", 1) + "hello comma new line delete that thanks period" +
                        std::string("\0", 1) + "   "},
        {"controles", std::string("\0", 1) + "IBAN FR76 3000 6000 0112 3456 7890 189" + std::string("\0", 1) +
                          "Voici : 1 500 euros, https://exemple.fr/a?b=1 et vingt-trois\r\n```\nObjet : x" +
                          std::string("\0", 1)},
    };
    // The contents are std::string because they hold NUL bytes, which a plain C string would end
    // at. In "brut_fr" the first byte, 0, selects "fr" (index 0 of the target's languages), the
    // next NUL closes an empty rules field, and the last one separates the transcript from "Fin.".
    for (const auto& [nom, contenu] : textes) fx::write_file((regles / (std::string(nom) + ".txt")).string(), contenu);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graines_fuzz: %s\n", e.what());
    return 1;
  }
  return 0;
}
