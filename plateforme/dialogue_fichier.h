// The desktop's dialog for choosing one file to open, or one folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateforme {

struct FiltreFichiers {
  std::string nom;                      // shown to the user
  std::vector<std::string> extensions;  // without the dot, in order
};

class DialogueFichier {
 public:
  virtual ~DialogueFichier() = default;
  // Shows the dialog (main thread) and returns at once; `reponse` gets the
  // chosen file's path, or none when the dialog was cancelled, on the main
  // thread.
  virtual void ouvrir(const FiltreFichiers& filtre, std::function<void(std::optional<std::string>)> reponse) = 0;
  // The same for one folder: `reponse` gets the chosen folder's path, or
  // none when cancelled. A dialog that cannot choose folders answers none.
  virtual void choisir_dossier(std::function<void(std::optional<std::string>)> reponse) { reponse(std::nullopt); }
};

// GTK's file chooser, no title and no starting folder (one file, or one
// folder).
std::unique_ptr<DialogueFichier> dialogue_fichier_gtk();

}  // namespace plateforme
