// Windows through EWMH on X11: _NET_ACTIVE_WINDOW, _NET_CLIENT_LIST,
// _NET_WM_PID and WM_CLASS; identifiers from the desktop entries (GIO).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "plateforme/fenetres.h"
#include "plateforme/glib_raii.h"

namespace plateforme {
namespace {

// Xlib's default handler ends the process on a protocol error. A window can close between being
// listed and being read, so this one swallows the error and the read comes back as failed.
int ignorer_erreur(Display*, XErrorEvent*) { return 0; }

// Folds byte by byte, through unsigned char because tolower is undefined for negative values.
std::string minus(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Entree {
  std::string id, nom;
};

// The desktop entry a window class resolves to: its StartupWMClass, else its
// id, equal to the class or the instance.
std::optional<Entree> entree_bureau(const std::string& classe, const std::string& instance) {
  GList* toutes = g_app_info_get_all();
  // The loop runs to the end rather than stopping at an id match, since a StartupWMClass match
  // further on takes precedence. Within each kind the first entry found is kept.
  std::optional<Entree> par_classe, par_id;
  for (GList* l = toutes; l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(info);
    if (!id) continue;
    std::string ident = id;
    // "org.gnome.Nautilus.desktop" (26 characters) becomes "org.gnome.Nautilus" (18). The size
    // test keeps a bare ".desktop" from turning into an empty id.
    if (ident.size() > 8 && ident.ends_with(".desktop")) ident.resize(ident.size() - 8);
    Entree e{ident, g_app_info_get_name(info) ? g_app_info_get_name(info) : ""};
    const char* wm = G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info))
                                                 : nullptr;
    if (!par_classe && wm && (classe == wm || instance == wm)) par_classe = e;
    if (!par_id && (minus(ident) == minus(classe) || minus(ident) == minus(instance))) par_id = e;
  }
  // Frees the entries too; the strings were copied into Entree, so the result does not point into
  // them.
  g_list_free_full(toutes, g_object_unref);
  return par_classe ? par_classe : par_id;
}

class FenetresX11 final : public Fenetres {
 public:
  explicit FenetresX11(Display* d) : d_(d) {
    // The handler applies to the whole process, not just this connection.
    XSetErrorHandler(ignorer_erreur);
    // False creates a missing atom, so these are valid even when no window manager has set the
    // properties yet.
    actif_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    liste_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
  }
  ~FenetresX11() override { XCloseDisplay(d_); }

  std::optional<Fenetre> active() override {
    auto ids = fenetres_de(DefaultRootWindow(d_), actif_, XA_WINDOW);
    // A property holding 0 means that no window has the focus.
    if (ids.empty() || ids[0] == 0) return std::nullopt;
    return decrire(ids[0]);
  }

  std::vector<Fenetre> toutes() override {
    std::vector<Fenetre> r;
    for (unsigned long id : fenetres_de(DefaultRootWindow(d_), liste_, XA_WINDOW)) r.push_back(decrire(id));
    return r;
  }

  void activer(const Fenetre& f) override {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = f.id;
    ev.xclient.message_type = actif_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a pager-like request: honoured at once
    ev.xclient.data.l[1] = CurrentTime;
    auto courante = fenetres_de(DefaultRootWindow(d_), actif_, XA_WINDOW);
    // The third value tells the window manager which window is active at present, 0 when there is
    // none.
    ev.xclient.data.l[2] = courante.empty() ? 0 : static_cast<long>(courante[0]);
    // The request goes to the root window with the substructure masks, which is where a window
    // manager listens; the target is named inside the event.
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d_);
  }

 private:
  std::vector<unsigned long> fenetres_de(Window w, Atom propriete, Atom type) {
    Atom type_lu;
    int format;
    unsigned long n = 0, reste = 0;
    unsigned char* donnees = nullptr;
    std::vector<unsigned long> r;
    // Reads at most 4096 values. A missing property or one of another type gives no values, so
    // callers see an empty vector.
    if (XGetWindowProperty(d_, w, propriete, 0, 4096, False, type, &type_lu, &format, &n, &reste, &donnees) ==
            Success &&
        donnees && format == 32) {
      // Xlib hands back format 32 data as C longs, 8 bytes apiece on 64-bit systems, so reading it
      // as 32-bit integers would split the values.
      auto* valeurs = reinterpret_cast<unsigned long*>(donnees);
      r.assign(valeurs, valeurs + n);
    }
    if (donnees) XFree(donnees);
    return r;
  }

  Fenetre decrire(unsigned long id) {
    Fenetre f;
    f.id = id;
    auto pids = fenetres_de(id, pid_, XA_CARDINAL);
    if (!pids.empty()) f.pid = static_cast<int>(pids[0]);
    XClassHint indice{};
    std::string classe;
    if (XGetClassHint(d_, id, &indice)) {
      if (indice.res_name) f.instance = indice.res_name;
      if (indice.res_class) classe = indice.res_class;
      XFree(indice.res_name);
      XFree(indice.res_class);
    }
    if (auto e = entree_bureau(classe, f.instance)) {
      f.identifiant = e->id;
      f.nom_application = e->nom;
    } else {
      // Without a desktop entry the raw class serves as identifier and the application name is
      // left unset.
      f.identifiant = classe;
    }
    return f;
  }

  Display* d_;
  Atom actif_, liste_, pid_;
};

}  // namespace

std::unique_ptr<Fenetres> fenetres_x11() {
  Display* d = XOpenDisplay(nullptr);
  // A null result means that no X display could be opened; otherwise the object takes over the
  // connection and closes it.
  if (!d) return nullptr;
  return std::make_unique<FenetresX11>(d);
}

}  // namespace plateforme
