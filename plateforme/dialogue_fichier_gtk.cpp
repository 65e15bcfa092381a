#include <gtk/gtk.h>

#include "plateforme/dialogue_fichier.h"

namespace plateforme {

namespace {

using Reponse = std::function<void(std::optional<std::string>)>;

// Shows `dialogue` and hands its answer to `reponse` once, then lets the
// dialog go.
void montrer(GtkFileChooserNative* dialogue, Reponse reponse) {
  auto* reponse_gardee = new Reponse(std::move(reponse));
  g_signal_connect(dialogue, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint r, gpointer p) {
                     auto* rappel = static_cast<Reponse*>(p);
                     std::optional<std::string> chemin;
                     if (r == GTK_RESPONSE_ACCEPT) {
                       if (gchar* c = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         chemin = c;
                         g_free(c);
                       }
                     }
                     (*rappel)(std::move(chemin));
                     delete rappel;
                     g_object_unref(d);
                   }),
                   reponse_gardee);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogue));
}

class DialogueGtk final : public DialogueFichier {
 public:
  void choisir_dossier(Reponse reponse) override {
    montrer(gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        nullptr, nullptr),
            std::move(reponse));
  }

  void ouvrir(const FiltreFichiers& filtre,
              std::function<void(std::optional<std::string>)> reponse) override {
    GtkFileChooserNative* dialogue =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filtre.nom.c_str());
    for (const auto& ext : filtre.extensions) {
      // Extensions match whatever their letter case.
      std::string motif = "*.";
      for (char ch : ext) {
        const char bas = static_cast<char>(g_ascii_tolower(ch));
        const char haut = static_cast<char>(g_ascii_toupper(ch));
        motif += bas == haut ? std::string(1, ch) : std::string("[") + bas + haut + "]";
      }
      gtk_file_filter_add_pattern(f, motif.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialogue), f);  // takes the filter
    montrer(dialogue, std::move(reponse));
  }
};

}  // namespace

std::unique_ptr<DialogueFichier> dialogue_fichier_gtk() { return std::make_unique<DialogueGtk>(); }

}  // namespace plateforme
