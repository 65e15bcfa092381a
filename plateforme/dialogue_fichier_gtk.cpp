#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "noyau/fils.h"
#include "plateforme/dialogue_fichier.h"

namespace plateforme {

namespace {

using Reponse = std::function<void(std::optional<std::string>)>;

// The chooser is opened from the tray or the settings while another
// program has the focus: left alone, the window manager would map it behind
// that window. Every chooser window of ours is kept above the others and
// given the focus with the X server's present time, which the window
// manager's focus-stealing rule accepts.
// Control+L (or a typed "/") shows the chooser's location field and gives it
// the focus before it is realized: the releases of those keys then reach a
// field GTK cannot hand them to, and GTK prints a critical line for each. The
// window drops a key while its focus has no window yet, as GTK would after
// its complaint.
gboolean cle_sans_destinataire(GtkWidget* fenetre, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(fenetre));
  return focus != nullptr && !gtk_widget_get_realized(focus);
}

void au_premier_plan() {
  GList* fenetres = gtk_window_list_toplevels();
  for (GList* l = fenetres; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (!GTK_IS_FILE_CHOOSER(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (g_object_get_data(G_OBJECT(w), "quillora-touches") == nullptr) {
      g_object_set_data(G_OBJECT(w), "quillora-touches", w);
      g_signal_connect(w, "key-press-event", G_CALLBACK(cle_sans_destinataire), nullptr);
      g_signal_connect(w, "key-release-event", G_CALLBACK(cle_sans_destinataire), nullptr);
    }
    gtk_window_set_keep_above(w, TRUE);
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    const guint32 instant = g != nullptr && GDK_IS_X11_WINDOW(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w, instant);
  }
  g_list_free(fenetres);
}

// Shows `dialogue` above the other windows and hands its answer to
// `reponse` once, then lets the dialog go.
void montrer(GtkFileChooserNative* dialogue, Reponse reponse) {
  auto* reponse_gardee = new Reponse(std::move(reponse));
  g_signal_connect(dialogue, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint r, gpointer p) {
                     auto* rappel = static_cast<Reponse*>(p);
                     gchar* c = r == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
                     noyau::rappel_protege("choix de fichier", [&] {
                       (*rappel)(c != nullptr ? std::optional<std::string>(c) : std::nullopt);
                     });
                     g_free(c);
                     delete rappel;
                     g_object_unref(d);
                   }),
                   reponse_gardee);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogue));
  au_premier_plan();
}

class DialogueGtk final : public DialogueFichier {
 public:
  void choisir_dossier(Reponse reponse) override {
    montrer(gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr),
            std::move(reponse));
  }

  void ouvrir(const FiltreFichiers& filtre, std::function<void(std::optional<std::string>)> reponse) override {
    GtkFileChooserNative* dialogue = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                 nullptr, nullptr);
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
