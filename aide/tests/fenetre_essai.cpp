// A small GTK3 window for the desktop tests: a label, a password entry, a
// single-line entry with its caret at 5, a multi-line text view, and on
// request many more labels, a selection, or a long text in the text view
// (lines "ligne NNNNNNN é", the caret in the middle). Key presses and the entry's
// changes go to the journal file, one line each:
//   PRET                 the window is shown
//   TOUCHE <name> <state> a key reached the window (X modifier state)
//   LIGNE <text>         the single-line entry now holds this text
//   PRISE                the window holds the keyboard (--prise)
//
//   fenetre_essai --classe C --instance I --titre T --journal F
//                [--etiquettes N] [--selection] [--focus motdepasse|ligne|zone] [--prise]
//                [--grand N]
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FILE* journal = nullptr;

void noter(const std::string& ligne) {
  if (!journal) return;
  std::fprintf(journal, "%s\n", ligne.c_str());
  std::fflush(journal);
}

gboolean touche(GtkWidget*, GdkEventKey* ev, gpointer) {
  const char* nom = gdk_keyval_name(gdk_keyval_to_lower(ev->keyval));
  noter(std::string("TOUCHE ") + (nom ? nom : "?") + " " + std::to_string(ev->state & 0xFF));
  return FALSE;
}

void change(GtkEditable* e, gpointer) { noter(std::string("LIGNE ") + gtk_entry_get_text(GTK_ENTRY(e))); }

bool prise = false;

gboolean montree(gpointer fenetre) {
  if (prise) {
    // Holds the keyboard, as a password prompt does.
    GdkSeat* siege = gdk_display_get_default_seat(gdk_display_get_default());
    if (gdk_seat_grab(siege, gtk_widget_get_window(GTK_WIDGET(fenetre)), GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr,
                      nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS)
      noter("PRISE");
  }
  noter("PRET");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string classe = "FenetreTest", instance = "fenetre_test", titre = "Fenetre de test", focus = "ligne";
  const char* chemin_journal = nullptr;
  int etiquettes = 0;
  long grand = 0;
  bool selection = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto suivant = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--classe") classe = suivant();
    else if (a == "--instance") instance = suivant();
    else if (a == "--titre") titre = suivant();
    else if (a == "--journal") chemin_journal = argv[i + 1 < argc ? ++i : i];
    else if (a == "--etiquettes") etiquettes = std::atoi(suivant().c_str());
    else if (a == "--selection") selection = true;
    else if (a == "--focus") focus = suivant();
    else if (a == "--prise") prise = true;
    else if (a == "--grand") grand = std::atol(suivant().c_str());
  }
  if (chemin_journal) journal = std::fopen(chemin_journal, "a");
  g_set_prgname(instance.c_str());
  gtk_init(&argc, &argv);
  gdk_set_program_class(classe.c_str());

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenetre), titre.c_str());
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 400, 300);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(fenetre, "key-press-event", G_CALLBACK(touche), nullptr);

  GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(fenetre), boite);
  gtk_box_pack_start(GTK_BOX(boite), gtk_label_new("Bonjour Marie"), FALSE, FALSE, 0);

  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_entry_set_text(GTK_ENTRY(secret), "motdepasse-tres-secret");
  gtk_box_pack_start(GTK_BOX(boite), secret, FALSE, FALSE, 0);

  GtkWidget* ligne = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(ligne), "Cher client, merci");
  g_signal_connect(ligne, "changed", G_CALLBACK(change), nullptr);
  gtk_box_pack_start(GTK_BOX(boite), ligne, FALSE, FALSE, 0);

  GtkWidget* zone = gtk_text_view_new();
  GtkTextBuffer* tampon = gtk_text_view_get_buffer(GTK_TEXT_VIEW(zone));
  if (grand > 0) {
    std::string texte;
    for (long i = 0; i * 16 < grand; ++i) {  // 16 characters a line
      char numerotee[32];
      std::snprintf(numerotee, sizeof numerotee, "ligne %07ld \xC3\xA9\n", i);
      texte += numerotee;
    }
    gtk_text_buffer_set_text(tampon, texte.c_str(), -1);
    GtkTextIter milieu;
    gtk_text_buffer_get_iter_at_offset(tampon, &milieu, gtk_text_buffer_get_char_count(tampon) / 2);
    gtk_text_buffer_place_cursor(tampon, &milieu);
  } else {
    gtk_text_buffer_set_text(tampon, "Premiere ligne\nDeuxieme ligne", -1);
  }
  gtk_box_pack_start(GTK_BOX(boite), zone, FALSE, FALSE, 0);

  if (etiquettes > 0) {
    GtkWidget* defile = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* liste = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < etiquettes; ++i)
      gtk_box_pack_start(GTK_BOX(liste), gtk_label_new(("Etiquette " + std::to_string(i)).c_str()), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(defile), liste);
    gtk_box_pack_start(GTK_BOX(boite), defile, TRUE, TRUE, 0);
  }

  gtk_widget_show_all(fenetre);
  if (focus == "motdepasse") gtk_widget_grab_focus(secret);
  else if (focus == "zone") gtk_widget_grab_focus(zone);
  else gtk_widget_grab_focus(ligne);
  if (focus == "ligne") {
    if (selection) gtk_editable_select_region(GTK_EDITABLE(ligne), 5, 11);  // "client"
    else gtk_editable_set_position(GTK_EDITABLE(ligne), 5);
  }
  if (focus == "motdepasse" && selection) gtk_editable_select_region(GTK_EDITABLE(secret), 0, 8);
  g_timeout_add(200, montree, fenetre);
  gtk_main();
  if (journal) std::fclose(journal);
  return 0;
}
