// The accessibility tree through AT-SPI2 (libatspi), with the one-second
// request time-out. Roles are given the names the system journals; texts,
// offsets and lengths are AT-SPI's own, in characters (code points).
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "plateforme/accessibilite.h"
#include "plateforme/glib_raii.h"

namespace plateforme {
namespace {

using Acc = Objet<AtspiAccessible>;

Acc prendre(AtspiAccessible* a) { return Acc(a); }

// False also when the application gives no state set, so a failed request reads as the state being
// absent.
bool contient(AtspiAccessible* a, AtspiStateType etat) {
  Objet<AtspiStateSet> etats(atspi_accessible_get_state_set(a));
  return etats && atspi_state_set_contains(etats.get(), etat);
}

AtspiRole role_de(AtspiAccessible* a) {
  ErreurG e;
  AtspiRole r = atspi_accessible_get_role(a, &e);
  return e ? ATSPI_ROLE_INVALID : r;
}

// Asks the application again at each call. ElementAtspi consults it before reading a title,
// description, value or selection, so an element reporting the password role gives none of them.
bool est_mot_de_passe(AtspiAccessible* a) { return role_de(a) == ATSPI_ROLE_PASSWORD_TEXT; }

std::optional<std::string> nom_de_role(AtspiAccessible* a) {
  AtspiRole r = role_de(a);
  switch (r) {
    case ATSPI_ROLE_INVALID: return std::nullopt;
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_ENTRY: return "AXTextField";
    case ATSPI_ROLE_TEXT:
      // AT-SPI's text role covers both fixed and editable text, so the states decide: not editable
      // gives AXStaticText, editable with the single-line state AXTextField, editable without it
      // AXTextArea.
      if (!contient(a, ATSPI_STATE_EDITABLE)) return "AXStaticText";
      return contient(a, ATSPI_STATE_SINGLE_LINE) ? "AXTextField" : "AXTextArea";
    case ATSPI_ROLE_TERMINAL: return "AXTextArea";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LIST_ITEM: return "AXStaticText";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_TABLE_CELL: return "AXCell";
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return "AXWindow";
    default: {
      Chaine nom(atspi_role_get_name(r));
      return nom ? std::string(nom.get()) : std::string();
    }
  }
}

// Narrows a 64-bit position to the library's gint by clamping rather than wrapping: -3 becomes 0
// and 5000000000 becomes 2147483647.
gint decalage(std::int64_t position) {
  return static_cast<gint>(std::clamp<std::int64_t>(position, 0, std::numeric_limits<gint>::max()));
}

class ElementAtspi final : public ElementAcc {
 public:
  explicit ElementAtspi(Acc a) : a_(std::move(a)) {}

  std::optional<std::string> attribut(Attribut quoi) override {
    AtspiAccessible* a = a_.get();
    switch (quoi) {
      case Attribut::role: return nom_de_role(a);
      case Attribut::sous_role:
        if (est_mot_de_passe(a)) return "AXSecureTextField";
        return std::nullopt;
      case Attribut::titre: {
        if (est_mot_de_passe(a)) return std::nullopt;
        ErreurG e;
        Chaine n(atspi_accessible_get_name(a, &e));
        if (e || !n) return std::nullopt;
        return std::string(n.get());
      }
      case Attribut::description: {
        if (est_mot_de_passe(a)) return std::nullopt;
        ErreurG e;
        Chaine d(atspi_accessible_get_description(a, &e));
        if (e || !d) return std::nullopt;
        return std::string(d.get());
      }
      case Attribut::texte_selectionne: {
        if (est_mot_de_passe(a)) return std::nullopt;
        Objet<AtspiText> t(atspi_accessible_get_text_iface(a));
        if (!t) return std::nullopt;
        ErreurG e;
        // From here on a missing selection or a failed request gives an empty string, whereas an
        // element without the text interface gave no value at all.
        if (atspi_text_get_n_selections(t.get(), &e) <= 0 || e) return std::string();
        AtspiRange* plage = atspi_text_get_selection(t.get(), 0, &e);
        if (e || !plage) return std::string();
        Chaine s(atspi_text_get_text(t.get(), plage->start_offset, plage->end_offset, &e));
        g_free(plage);
        if (e || !s) return std::string();
        return std::string(s.get());
      }
    }
    return std::nullopt;
  }

  std::optional<std::int64_t> longueur_valeur() override {
    if (est_mot_de_passe(a_.get())) return std::nullopt;
    Objet<AtspiText> t(atspi_accessible_get_text_iface(a_.get()));
    if (!t) return std::nullopt;
    ErreurG e;
    gint n = atspi_text_get_character_count(t.get(), &e);
    if (e || n < 0) return std::nullopt;
    return n;
  }

  std::optional<std::string> extrait_valeur(std::int64_t debut, std::int64_t fin) override {
    if (est_mot_de_passe(a_.get())) return std::nullopt;
    Objet<AtspiText> t(atspi_accessible_get_text_iface(a_.get()));
    if (!t) return std::nullopt;
    // An empty or reversed range is answered without asking for any text. Otherwise negative
    // bounds are raised to 0, so [-5, 3) asks for [0, 3).
    if (fin <= debut) return std::string();
    ErreurG e;
    Chaine s(atspi_text_get_text(t.get(), decalage(debut), decalage(fin), &e));
    if (e || !s) return std::nullopt;
    return std::string(s.get());
  }

  std::vector<std::shared_ptr<ElementAcc>> enfants() override {
    std::vector<std::shared_ptr<ElementAcc>> r;
    ErreurG e;
    gint n = atspi_accessible_get_child_count(a_.get(), &e);
    if (e || n <= 0) return r;
    for (gint i = 0; i < n; ++i) {
      ErreurG ee;
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a_.get(), i, &ee);
      // Each child has its own error, so one that fails is left out and the rest are still
      // returned; the list can be shorter than n.
      if (c && !ee) r.push_back(std::make_shared<ElementAtspi>(prendre(c)));
      else if (c) g_object_unref(c);
    }
    return r;
  }

  std::optional<Plage> plage_selectionnee() override {
    if (est_mot_de_passe(a_.get())) return std::nullopt;
    Objet<AtspiText> t(atspi_accessible_get_text_iface(a_.get()));
    if (!t) return std::nullopt;
    ErreurG e;
    std::int64_t debut, fin;
    if (atspi_text_get_n_selections(t.get(), &e) > 0 && !e) {
      AtspiRange* plage = atspi_text_get_selection(t.get(), 0, &e);
      if (e || !plage) return std::nullopt;
      debut = plage->start_offset;
      fin = plage->end_offset;
      g_free(plage);
    } else {
      gint c = atspi_text_get_caret_offset(t.get(), &e);
      if (e || c < 0) return std::nullopt;
      debut = fin = c;
    }
    // Orders the ends so that the length is not negative: 12 and 7 give position 7, length 5.
    if (fin < debut) std::swap(debut, fin);
    return Plage{debut, fin - debut};
  }

  // Two proxies can stand for one element, so differing pointers are compared by D-Bus object path
  // and by the application's bus name. Both are needed, since a path identifies an object only
  // within one connection; a missing part gives false.
  bool meme(const ElementAcc& autre) const override {
    auto* o = dynamic_cast<const ElementAtspi*>(&autre);
    if (!o) return false;
    if (o->a_.get() == a_.get()) return true;
    auto* x = ATSPI_OBJECT(a_.get());
    auto* y = ATSPI_OBJECT(o->a_.get());
    return x->path && y->path && std::strcmp(x->path, y->path) == 0 && x->app && y->app && x->app->bus_name &&
           y->app->bus_name && std::strcmp(x->app->bus_name, y->app->bus_name) == 0;
  }

  AtspiAccessible* brut() const { return a_.get(); }

 private:
  Acc a_;
};

// Looks for a focused element in the tree of racine, first with one query that the application
// answers itself, then by walking the tree, which costs several requests per element.
Acc premier_focalise(AtspiAccessible* racine) {
  Objet<AtspiCollection> collection(atspi_accessible_get_collection_iface(racine));
  if (collection) {
    Objet<AtspiStateSet> etats(atspi_state_set_new(nullptr));
    atspi_state_set_add(etats.get(), ATSPI_STATE_FOCUSED);
    Objet<AtspiMatchRule> regle(atspi_match_rule_new(etats.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                     ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                     nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    ErreurG e;
    GArray* trouves = atspi_collection_get_matches(collection.get(), regle.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, FALSE, &e);
    Acc r;
    if (trouves) {
      for (guint i = 0; i < trouves->len; ++i) {
        auto* x = g_array_index(trouves, AtspiAccessible*, i);
        // The array's elements come with references of their own, which g_array_free does not
        // release: the first is kept and any other is dropped here.
        if (!r && x) r.reset(x);
        else if (x) g_object_unref(x);
      }
      g_array_free(trouves, TRUE);
    }
    // An empty or failed query is not final; the walk below still runs.
    if (r) return r;
  }
  // Without the collection interface: a bounded search of the tree.
  std::vector<Acc> pile;
  // racine is borrowed, while an Acc releases what it holds, hence the extra reference.
  pile.push_back(Acc(static_cast<AtspiAccessible*>(g_object_ref(racine))));
  for (int vus = 0; !pile.empty() && vus < 6000; ++vus) {
    Acc a = std::move(pile.back());
    pile.pop_back();
    if (contient(a.get(), ATSPI_STATE_FOCUSED)) return a;
    ErreurG e;
    gint n = atspi_accessible_get_child_count(a.get(), &e);
    // Pushed last to first, so that the stack hands back the first child next and the walk goes
    // depth first in the application's order.
    for (gint i = n - 1; i >= 0 && !e; --i) {
      ErreurG ee;
      if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a.get(), i, &ee)) pile.push_back(Acc(c));
    }
  }
  return nullptr;
}

class ApplicationAtspi final : public ApplicationAcc {
 public:
  explicit ApplicationAtspi(Acc a) : a_(std::move(a)) {}

  std::string nom() override {
    ErreurG e;
    Chaine n(atspi_accessible_get_name(a_.get(), &e));
    return (e || !n) ? std::string() : std::string(n.get());
  }

  std::shared_ptr<ElementAcc> fenetre() override {
    if (!fenetre_cherchee_) {
      // Set before the search so that a failure is remembered too: later calls return the same
      // null without new requests.
      fenetre_cherchee_ = true;
      ErreurG e;
      gint n = atspi_accessible_get_child_count(a_.get(), &e);
      Acc premiere;
      for (gint i = 0; i < n && !e; ++i) {
        ErreurG ee;
        Acc c(atspi_accessible_get_child_at_index(a_.get(), i, &ee));
        if (!c || ee) continue;
        // An active window ends the search at once; the first readable child is kept for when none
        // is active.
        if (contient(c.get(), ATSPI_STATE_ACTIVE)) {
          fenetre_ = std::make_shared<ElementAtspi>(std::move(c));
          return fenetre_;
        }
        if (!premiere) premiere = std::move(c);
      }
      if (premiere) fenetre_ = std::make_shared<ElementAtspi>(std::move(premiere));
    }
    return fenetre_;
  }

  std::shared_ptr<ElementAcc> element_focalise() override {
    auto f = fenetre();
    if (!f) return nullptr;
    Acc a = premier_focalise(static_cast<ElementAtspi&>(*f).brut());
    if (!a) return nullptr;
    return std::make_shared<ElementAtspi>(std::move(a));
  }

 private:
  Acc a_;
  bool fenetre_cherchee_ = false;
  std::shared_ptr<ElementAcc> fenetre_;
};

// Calls the property interface of org.a11y.Bus on the session bus, waiting at most one second for
// the reply. Null stands for no connection, a failed call or a reply of another type than reponse.
// A floating parametres is consumed on either path.
Variant appel_bus(const char* methode, GVariant* parametres, const GVariantType* reponse) {
  ErreurG e;
  Objet<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!bus) {
    // g_variant_new returns a floating reference that the call would have consumed; with no call,
    // it is sunk and released here.
    if (parametres) g_variant_unref(g_variant_ref_sink(parametres));
    return nullptr;
  }
  return Variant(g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus",
                                             "org.freedesktop.DBus.Properties", methode, parametres, reponse,
                                             G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &e));
}

class AccessibiliteAtspi final : public Accessibilite {
 public:
  ~AccessibiliteAtspi() override {
    if (initialise_) atspi_exit();
  }

  bool approuvee() override {
    Variant r = appel_bus("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r.get(), "(v)", &v);
    // Get wraps the property in a variant; v is an owned reference handed to valeur, and its type
    // is checked because g_variant_get_boolean accepts a boolean alone.
    Variant valeur(v);
    return valeur && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  }

  void demander() override {
    appel_bus("Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr);
  }

  std::unique_ptr<ApplicationAcc> application(int pid) override {
    if (!initialise_) {
      // atspi_init returns 0 on success and 1 when already initialised, so larger values are the
      // failures. initialise_ then stays false and the next call tries again.
      if (atspi_init() > 1) return nullptr;
      initialise_ = true;
      atspi_set_timeout(1000, 1000);
    }
    Acc bureau(atspi_get_desktop(0));
    if (!bureau) return nullptr;
    ErreurG e;
    gint n = atspi_accessible_get_child_count(bureau.get(), &e);
    for (gint i = 0; i < n && !e; ++i) {
      ErreurG ee;
      Acc app(atspi_accessible_get_child_at_index(bureau.get(), i, &ee));
      if (!app || ee) continue;
      ErreurG ep;
      guint p = atspi_accessible_get_process_id(app.get(), &ep);
      if (ep || static_cast<int>(p) != pid) continue;
      // An application meeting this client for the first time may take a
      // few seconds to expose its tree; every later request gets one second.
      atspi_set_timeout(8000, 1000);
      ErreurG premier;
      // The count is discarded: the request is there to wait for the application under the longer
      // limit, and its failure does not prevent the return. The limit belongs to the library, not
      // to app, so it is put back before returning.
      atspi_accessible_get_child_count(app.get(), &premier);
      atspi_set_timeout(1000, 1000);
      return std::make_unique<ApplicationAtspi>(std::move(app));
    }
    return nullptr;
  }

 private:
  // True once application() has initialised libatspi, which is what obliges the destructor to call
  // atspi_exit(). The two bus methods do not need it, as they go through GDBus.
  bool initialise_ = false;
};

}  // namespace

// Nothing starts here: libatspi is initialised by the first application() call.
std::unique_ptr<Accessibilite> accessibilite_atspi() { return std::make_unique<AccessibiliteAtspi>(); }

}  // namespace plateforme
