// GTK's file chooser on the desktop session: Escape cancels it, and the
// answer is none.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "plateforme/dialogue_fichier.h"

namespace {

using namespace std::chrono_literals;

// Runs the main loop until `condition` holds or `limite` has passed.
template <class F>
bool tourner_jusqu_a(F condition, std::chrono::seconds limite = 60s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  return true;
}

// The chooser's window once it is shown and has the keyboard focus.
GtkWindow* chooser_actif() {
  GtkWindow* trouve = nullptr;
  GList* fenetres = gtk_window_list_toplevels();
  for (GList* l = fenetres; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w))
      trouve = w;
  }
  g_list_free(fenetres);
  return trouve;
}

TEST(DialogueFichierGtk, EscapeCancelsWithNoAnswer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);

  auto dialogue = plateforme::dialogue_fichier_gtk();
  bool repondu = false;
  std::optional<std::string> reponse = std::string("(rien)");
  dialogue->ouvrir({"Fichiers audio", {"wav", "m4a"}}, [&](std::optional<std::string> chemin) {
    repondu = true;
    reponse = std::move(chemin);
  });
  ASSERT_TRUE(tourner_jusqu_a([] { return chooser_actif() != nullptr; })) << "the chooser never got the focus";

  const KeyCode echap = XKeysymToKeycode(x, XK_Escape);
  XTestFakeKeyEvent(x, echap, True, CurrentTime);
  XTestFakeKeyEvent(x, echap, False, CurrentTime);
  XFlush(x);

  ASSERT_TRUE(tourner_jusqu_a([&] { return repondu; })) << "no answer after Escape";
  EXPECT_EQ(reponse, std::nullopt);
  EXPECT_TRUE(tourner_jusqu_a([] { return chooser_actif() == nullptr; }));
  XCloseDisplay(x);
}

}  // namespace
