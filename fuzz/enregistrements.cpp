// Fuzz target: the readers of the stored records. The first byte chooses the
// record (settings, profile book, history, time-saved counter, note card),
// the rest is the file. A record that loads is written again, read back and
// compared: the second reading must give the same record, and writing it
// once more the same text.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/entree.h"
#include "fuzz/fichier_memoire.h"
#include "noyau/carnet.h"
#include "noyau/historique.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"

namespace {

using quillora::fuzz::FichierMemoire;

using quillora::fuzz::verifier;

FichierMemoire& fichier() {
  static FichierMemoire f("enregistrement.json");
  return f;
}

// A path that never exists: the profile book's legacy file.
const std::filesystem::path kAbsent = "/nonexistent/quillora-fuzz/profil.json";

template <class T, class Charger, class Ecrire>
void aller_retour(const T& premier, Charger charger, Ecrire ecrire) {
  const std::string texte = ecrire(premier);
  fichier().remplir(texte);
  auto second = charger();
  verifier(second.ok());
  verifier(ecrire(second.valeur()) == texte);
  if constexpr (requires { premier == second.valeur(); }) verifier(premier == second.valeur());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view texte(reinterpret_cast<const char*>(data) + 1, size - 1);
  fichier().remplir(texte.data(), texte.size());
  const std::filesystem::path chemin = fichier().chemin();

  switch (data[0] % 5) {
    case 0: {
      auto charger = [&] { return noyau::charger_reglages(chemin); };
      auto r = charger();
      if (r.ok()) aller_retour(r.valeur(), charger, noyau::reglages_en_json);
      break;
    }
    case 1: {
      auto charger = [&] { return noyau::lire_carnet(chemin, kAbsent); };
      auto r = charger();
      if (r.ok()) {
        verifier(!r.valeur().signataires.empty() && r.valeur().actif < r.valeur().signataires.size());
        aller_retour(r.valeur(), charger, noyau::carnet_en_json);
      }
      break;
    }
    case 2: {
      // The history reads as empty on any failure.
      const auto dictees = noyau::charger_historique(chemin);
      const std::string ecrit = noyau::historique_en_json(dictees);
      fichier().remplir(ecrit);
      verifier(noyau::charger_historique(chemin) == dictees);
      break;
    }
    case 3: {
      auto charger = [&] { return noyau::charger_compteur(chemin); };
      auto r = charger();
      if (r.ok()) aller_retour(r.valeur(), charger, noyau::compteur_en_json);
      break;
    }
    case 4: {
      auto r = noyau::lire_fiche(texte);
      // A length beyond the float's range reads as infinite, which the
      // format writes as null: such a card cannot be written back.
      if (r.ok() && std::isfinite(r.valeur().duree_s)) {
        const std::string ecrit = noyau::fiche_en_json(r.valeur());
        auto relue = noyau::lire_fiche(ecrit);
        verifier(relue.ok());
        verifier(relue.valeur() == r.valeur());
        verifier(noyau::fiche_en_json(relue.valeur()) == ecrit);
      }
      break;
    }
  }
  return 0;
}
