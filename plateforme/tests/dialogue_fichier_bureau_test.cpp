// GTK's file chooser on the desktop session: Escape cancels it, a typed
// path is the answer, and it stays above the window of another program.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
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
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // time.
    if (std::chrono::steady_clock::now() > fin) return false;
    // A blocking iteration could sleep past the deadline when no event comes. This one returns at
    // once, and the 5 ms pause keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  return true;
}

// The chooser's window once it is shown and has the keyboard focus.
GtkWindow* chooser_actif() {
  // Null means no chooser is both mapped and focused, so the tests use this to wait for the
  // opening as well as for the closing.
  GtkWindow* trouve = nullptr;
  GList* fenetres = gtk_window_list_toplevels();
  for (GList* l = fenetres; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w)) trouve = w;
  }
  // The list belongs to the caller, the windows in it do not: only the list is freed.
  g_list_free(fenetres);
  return trouve;
}

TEST(DialogueFichierGtk, EscapeCancelsWithNoAnswer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  // A connection apart from GTK's own. Keys faked on it pass through the X server to whichever
  // window has the focus, as real ones do.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);

  auto dialogue = plateforme::dialogue_fichier_gtk();
  bool repondu = false;
  // A starting value that is neither a path nor empty, so the final comparison with nullopt proves
  // the callback stored it.
  std::optional<std::string> reponse = std::string("(rien)");
  dialogue->ouvrir({"Fichiers audio", {"wav", "m4a"}}, [&](std::optional<std::string> chemin) {
    repondu = true;
    reponse = std::move(chemin);
  });
  ASSERT_TRUE(tourner_jusqu_a([] { return chooser_actif() != nullptr; })) << "the chooser never got the focus";

  const KeyCode echap = XKeysymToKeycode(x, XK_Escape);
  XTestFakeKeyEvent(x, echap, True, CurrentTime);
  XTestFakeKeyEvent(x, echap, False, CurrentTime);
  // Xlib buffers requests, and nothing else here would send them before the wait begins.
  XFlush(x);

  ASSERT_TRUE(tourner_jusqu_a([&] { return repondu; })) << "no answer after Escape";
  EXPECT_EQ(reponse, std::nullopt);
  EXPECT_TRUE(tourner_jusqu_a([] { return chooser_actif() == nullptr; }));
  XCloseDisplay(x);
}

// Presses the keys in order and releases them in reverse, which makes a chord: {Control_L, l}
// gives Control down, l down, l up, Control up.
void taper(Display* x, std::initializer_list<KeySym> touches) {
  for (KeySym k : touches) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
  for (auto k = std::rbegin(touches); k != std::rend(touches); ++k)
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
  XFlush(x);
}

// Types `texte` (letters, digits and "/._-") on the keyboard.
void ecrire(Display* x, const std::string& texte) {
  for (char c : texte) {
    // Faked events carry key codes, not characters, so a capital needs Shift held. '_' is taken as
    // Shift with the minus key, which assumes a layout such as the US one.
    const bool maj = (c >= 'A' && c <= 'Z') || c == '_';
    // XStringToKeysym expects keysym names: a letter or digit is its own name, but '/' is called
    // "slash", so punctuation is mapped by hand.
    KeySym k = c == '/'               ? XK_slash
               : c == '.'             ? XK_period
               : c == '-' || c == '_' ? XK_minus
                                      : XStringToKeysym(std::string(1, c).c_str());
    if (maj) taper(x, {XK_Shift_L, k});
    else taper(x, {k});
  }
}

// Control+L opens the location field, as a user who types a path does: no
// critical line from GTK, at any opening, and the typed path is the answer.
TEST(DialogueFichierGtk, TypingAPathPrintsNoCriticalLine) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  // Static because the log handler must be a plain function pointer, and a lambda that captures
  // cannot become one.
  static int critiques = 0;
  const guint gestionnaire = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
        ++critiques;
        ADD_FAILURE() << message;
      },
      nullptr);
  // The process id keeps simultaneous runs out of each other's folder.
  const std::filesystem::path dossier = std::filesystem::temp_directory_path() /
                                        ("quillora-dialogue-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  const std::string fichier = (dossier / "essai.wav").string();
  std::ofstream(fichier) << "RIFF";
  auto dialogue = plateforme::dialogue_fichier_gtk();
  // The same dialogue object is opened three times, so state left over from one opening would show
  // in the next.
  for (int ouverture = 0; ouverture < 3; ++ouverture) {
    bool repondu = false;
    std::optional<std::string> reponse = std::string("(rien)");
    dialogue->ouvrir({"Fichiers audio", {"wav"}}, [&](std::optional<std::string> chemin) {
      repondu = true;
      reponse = std::move(chemin);
    });
    ASSERT_TRUE(tourner_jusqu_a([] { return chooser_actif() != nullptr; })) << ouverture;
    GtkWindow* chooser = chooser_actif();
    taper(x, {XK_Control_L, XK_l});
    // The field appears only once the loop has handled Control+L; characters sent earlier could
    // land in another widget.
    ASSERT_TRUE(tourner_jusqu_a([&] {
      GtkWidget* f = gtk_window_get_focus(chooser);
      return f != nullptr && GTK_IS_ENTRY(f) && gtk_widget_get_mapped(f);
    })) << "no location field after Control+L";
    ecrire(x, fichier);
    // Faked keys reach the entry as the loop turns. Return has to wait for the whole path, or it
    // would confirm a truncated one.
    ASSERT_TRUE(tourner_jusqu_a([&] {
      return gtk_entry_get_text(GTK_ENTRY(gtk_window_get_focus(chooser))) == fichier;
    })) << gtk_entry_get_text(GTK_ENTRY(gtk_window_get_focus(chooser)));
    taper(x, {XK_Return});
    ASSERT_TRUE(tourner_jusqu_a([&] { return repondu; })) << ouverture;
    EXPECT_EQ(reponse, fichier);
    // Without this wait, the next round could take the closing window for the new one.
    ASSERT_TRUE(tourner_jusqu_a([] { return chooser_actif() == nullptr; }));
  }
  EXPECT_EQ(critiques, 0);
  g_log_remove_handler("Gtk", gestionnaire);
  std::filesystem::remove_all(dossier);
  XCloseDisplay(x);
}

// The root window's _NET_ACTIVE_WINDOW.
Window fenetre_active(Display* x) {
  Atom type;
  int format;
  unsigned long n, reste;
  unsigned char* donnees = nullptr;
  Window w = 0;
  // One item is read. Xlib returns 32-bit properties as an array of longs, which is why the buffer
  // can be read as a Window. A missing property leaves the result at 0.
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &n, &reste, &donnees) == Success &&
      donnees != nullptr && n == 1)
    w = *reinterpret_cast<Window*>(donnees);
  if (donnees != nullptr) XFree(donnees);
  return w;
}

bool etat_au_dessus(Display* x, Window w) {
  Atom type;
  int format;
  unsigned long n, reste;
  unsigned char* donnees = nullptr;
  bool au_dessus = false;
  // The property is a list of atoms, of which up to 64 are read; the window counts as above if one
  // of them matches. A window without the property gives false.
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                         &reste, &donnees) == Success &&
      donnees != nullptr) {
    const Atom dessus = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    for (unsigned long i = 0; i < n; ++i) au_dessus |= reinterpret_cast<Atom*>(donnees)[i] == dessus;
  }
  if (donnees != nullptr) XFree(donnees);
  return au_dessus;
}

// Another program's window (its own connection to the X server), in front
// and focused, just typed in: the chooser still comes up above it, with the
// focus, and keeps no title of its own.
TEST(DialogueFichierGtk, OpensAboveTheFocusedWindowOfAnotherProgram) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Display* autre = XOpenDisplay(nullptr);
  ASSERT_NE(autre, nullptr);
  const Window editeur = XCreateSimpleWindow(autre, DefaultRootWindow(autre), 100, 100, 600, 400, 0, 0, 0xFFFFFF);
  XStoreName(autre, editeur, "Editeur");
  // Selected before the property change below, since the server reports only changes made after
  // the selection.
  XSelectInput(autre, editeur, PropertyChangeMask | StructureNotifyMask);
  XMapRaised(autre, editeur);
  XSync(autre, False);
  // Typed in just now: its user time is the server's present time, taken
  // from a property change.
  const Atom temps_utilisateur = XInternAtom(autre, "_NET_WM_USER_TIME", False);
  // Appending zero bytes leaves the value as it is but still produces a PropertyNotify, which
  // carries the server's time.
  XChangeProperty(autre, editeur, XInternAtom(autre, "ESSAI_HEURE", False), XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  // Other events, such as the one for the mapping, are dropped until a property change arrives.
  // XNextEvent also flushes the request above.
  do XNextEvent(autre, &e);
  while (e.type != PropertyNotify);
  // Kept in an unsigned long because Xlib reads format 32 data as longs, even where a long has 64
  // bits.
  unsigned long heure = e.xproperty.time;
  XChangeProperty(autre, editeur, temps_utilisateur, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&heure), 1);
  XEvent activer{};
  activer.xclient.type = ClientMessage;
  activer.xclient.window = editeur;
  activer.xclient.message_type = XInternAtom(autre, "_NET_ACTIVE_WINDOW", False);
  activer.xclient.format = 32;
  activer.xclient.data.l[0] = 2;  // from a pager: always honoured
  activer.xclient.data.l[1] = static_cast<long>(heure);
  // An activation request is sent to the root window with these two masks so that the window
  // manager receives it.
  XSendEvent(autre, DefaultRootWindow(autre), False, SubstructureRedirectMask | SubstructureNotifyMask, &activer);
  XFlush(autre);
  // The case means something only if the other window really is active before the chooser opens.
  ASSERT_TRUE(tourner_jusqu_a([&] { return fenetre_active(autre) == editeur; }, 20s))
      << "the other window never got the focus";

  auto dialogue = plateforme::dialogue_fichier_gtk();
  bool repondu = false;
  dialogue->ouvrir({"Fichiers audio", {"wav"}}, [&](std::optional<std::string>) { repondu = true; });
  ASSERT_TRUE(tourner_jusqu_a([] { return chooser_actif() != nullptr; }, 20s))
      << "the chooser did not get the focus over the other window";
  GtkWindow* chooser = chooser_actif();
  EXPECT_EQ(gtk_window_get_title(chooser), nullptr);
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(chooser)));
  // GTK's idea of the focus and the window manager's root property are updated separately, so the
  // property gets its own wait; so does the state above other windows.
  EXPECT_TRUE(tourner_jusqu_a([&] { return fenetre_active(autre) == xid; }, 20s));
  EXPECT_TRUE(tourner_jusqu_a([&] { return etat_au_dessus(autre, xid); }, 20s));

  // Closing must also produce an answer. It is awaited because the callback writes to `repondu`, a
  // local of this test.
  gtk_window_close(chooser);
  ASSERT_TRUE(tourner_jusqu_a([&] { return repondu; }));
  XDestroyWindow(autre, editeur);
  XCloseDisplay(autre);
}

}  // namespace
