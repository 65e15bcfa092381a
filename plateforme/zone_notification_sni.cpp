// The notification-area item as a StatusNotifierItem on the session bus.
//
// The item exports its properties under /StatusNotifierItem and its menu
// under /MenuBar (D-Bus menu protocol, through libdbusmenu), and registers
// with org.kde.StatusNotifierWatcher, again whenever a watcher appears. The
// title beside the icon is the Ayatana label; `Title` carries it too (the
// product name when there is none), so any host shows something sensible.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "noyau/fils.h"
#include "plateforme/zone_notification.h"

namespace plateforme {

namespace {

constexpr const char* CHEMIN_ITEM = "/StatusNotifierItem";
constexpr const char* CHEMIN_MENU = "/MenuBar";
constexpr const char* SURVEILLANT = "org.kde.StatusNotifierWatcher";

// The contract that GDBus checks calls against. A property's name and type here must agree with
// the branch for it in valeur_propriete(), and the signal arguments with what signaler() is given.
constexpr const char* INTROSPECTION = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// Drops one reference. An Objet therefore takes over a reference the caller already owns, as the
// `_new` functions return; wrapping a borrowed pointer would release it once too often.
struct LibererObjet {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Objet = std::unique_ptr<T, LibererObjet>;

// Keeps the item's state in its fields and lets hosts pull it: a setter stores the new value, then
// emits a signal, and the host reads the property again through propriete(). The menu goes the
// other way, pushed whole to the dbusmenu server, whose activations come back through active().
// GLib holds raw pointers to the object, so it must stay at one address while registered.
class ZoneSni final : public ZoneNotification {
 public:
  ZoneSni(std::string id, std::string titre_application)
      : id_(std::move(id)), application_(std::move(titre_application)) {
    GError* erreur = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur));
    // The remaining handles keep their null or zero values, which the destructor, signaler() and
    // definir_menu() test. The setters still work and only store their values.
    if (!bus_) {
      g_clear_error(&erreur);
      return;  // no session bus: an item nobody shows
    }
    noeud_ = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable table{&ZoneSni::methode, &ZoneSni::propriete, nullptr, {}};
    // The item and its menu are exported before the name is requested and the watcher is looked
    // for, so a host that learns of the item finds both already there.
    enregistrement_ = g_dbus_connection_register_object(bus_.get(), CHEMIN_ITEM, noeud_->interfaces[0], &table, this,
                                                        nullptr, nullptr);
    serveur_.reset(dbusmenu_server_new(CHEMIN_MENU));
    racine_.reset(dbusmenu_menuitem_new());
    dbusmenu_server_set_root(serveur_.get(), racine_.get());

    // For process 4242 this gives org.kde.StatusNotifierItem-4242-1. It must be set before the
    // watch below, whose callback sends it to the watcher.
    nom_bus_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    proprietaire_ = g_bus_own_name_on_connection(bus_.get(), nom_bus_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                 nullptr, nullptr, nullptr);
    // Also reports a watcher that is already running, so the first registration and those after a
    // desktop restart take the same path.
    surveillance_ = g_bus_watch_name_on_connection(bus_.get(), SURVEILLANT, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &ZoneSni::surveillant_apparu, nullptr, this, nullptr);
  }

  // The watch and the exported object carry `this`, so they are withdrawn before any member is
  // destroyed. An id of zero means that the step never took place or failed.
  ~ZoneSni() override {
    if (surveillance_) g_bus_unwatch_name(surveillance_);
    if (proprietaire_) g_bus_unown_name(proprietaire_);
    if (enregistrement_) g_dbus_connection_unregister_object(bus_.get(), enregistrement_);
    if (noeud_) g_dbus_node_info_unref(noeud_);
  }

  std::string id() const override { return id_; }

  void definir_titre(const std::optional<std::string>& titre) override {
    // Stored before the signals go out, because NewTitle carries no value and hosts answer it by
    // reading the property again. The label signal does carry the text, empty when there is no
    // title.
    titre_ = titre;
    signaler("NewTitle", nullptr);
    signaler("XAyatanaNewLabel", g_variant_new("(ss)", titre_.value_or("").c_str(), ""));
  }

  void definir_infobulle(const std::string& infobulle) override {
    infobulle_ = infobulle;
    signaler("NewToolTip", nullptr);
  }

  void definir_image(const std::vector<std::uint8_t>& rgba, int largeur, int hauteur, bool) override {
    // ARGB32 in network byte order.
    argb_.resize(rgba.size());
    // Moves alpha to the front of each pixel: the bytes 10 20 30 FF become FF 10 20 30. Writing
    // byte by byte gives the same order on any processor. The bound `i + 3` keeps an incomplete
    // last pixel from being read past the end.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb_[i] = rgba[i + 3];
      argb_[i + 1] = rgba[i];
      argb_[i + 2] = rgba[i + 1];
      argb_[i + 3] = rgba[i + 2];
    }
    largeur_ = largeur;
    hauteur_ = hauteur;
    signaler("NewIcon", nullptr);
  }

  void definir_menu(const Menu& menu) override {
    if (!serveur_) return;
    // The new tree is complete before the server sees it, and the old root is released only once
    // the server has switched, so a host never meets a half-built menu.
    Objet<DbusmenuMenuitem> racine(dbusmenu_menuitem_new());
    remplir(racine.get(), menu);
    dbusmenu_server_set_root(serveur_.get(), racine.get());
    racine_ = std::move(racine);
  }

  // Items look up rappel_ when they are activated, so the callback may be set before or after the
  // menu, and replacing it needs no rebuild.
  void sur_choix(std::function<void(const std::string&)> rappel) override { rappel_ = std::move(rappel); }

 private:
  // Appends one item per node, in order, and calls itself for submenus. Separators and submenus
  // get neither an id nor a handler, so only plain and check items can reach rappel_.
  void remplir(DbusmenuMenuitem* parent, const Menu& menu) {
    for (const auto& n : menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      switch (n.sorte) {
        case NoeudMenu::Sorte::separateur:
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
          break;
        case NoeudMenu::Sorte::sous_menu:
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, n.libelle.c_str());
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
          remplir(item, n.enfants);
          break;
        // Adds just the toggle properties, then falls into the plain item's case for the label, id
        // and handler. The check mark shows the state given in the tree; a click does not change
        // it here, so the owner must hand over a new menu.
        case NoeudMenu::Sorte::coche:
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(
              item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
              n.coche ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
          [[fallthrough]];
        case NoeudMenu::Sorte::element:
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, n.libelle.c_str());
          // The item owns this copy of the id and frees it with itself; the tree passed in may be
          // gone by the time of a click.
          g_object_set_data_full(G_OBJECT(item), "quillora-id", g_strdup(n.id.c_str()), g_free);
          g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&ZoneSni::active), this);
          break;
      }
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, n.actif);
      dbusmenu_menuitem_child_append(parent, item);
      // The parent took its own reference on append, so the one from creation is given back.
      g_object_unref(item);
    }
  }

  static void active(DbusmenuMenuitem* item, guint, gpointer donnees) {
    auto* self = static_cast<ZoneSni*>(donnees);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quillora-id"));
    // The std::string argument is built before the callback starts, so the id stays valid even if
    // the callback calls definir_menu() and the clicked item is destroyed.
    if (self->rappel_ && id) noyau::rappel_protege("zone de notification : menu", [&] { self->rappel_(id); });
  }

  void signaler(const char* nom, GVariant* parametres) {
    if (!bus_) {
      // The parameters arrive with a floating reference that emitting would have consumed. Without
      // a bus it must be sunk and dropped here, or the variant would leak.
      if (parametres) g_variant_unref(g_variant_ref_sink(parametres));
      return;
    }
    // No destination is named, so the signal is broadcast to each host that listens.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, CHEMIN_ITEM, "org.kde.StatusNotifierItem", nom, parametres,
                                  nullptr);
  }

  // Gives an array with one image, or an empty array before the first definir_image(). The pixels
  // are copied into the variant, so argb_ may change afterwards.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!argb_.empty()) {
      GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", largeur_, hauteur_, octets);
    }
    return g_variant_builder_end(&b);
  }

  // None, which D-Bus answers as an error, for a property it does not have
  // or cannot give.
  static GVariant* propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError**,
                             gpointer donnees) {
    GVariant* valeur = nullptr;
    noyau::rappel_protege("zone de notification : propriété",
                          [&] { valeur = static_cast<ZoneSni*>(donnees)->valeur_propriete(nom); });
    return valeur;
  }

  // Each call builds a new variant, which GDBus takes over.
  GVariant* valeur_propriete(std::string_view p) const {
    const ZoneSni* self = this;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id_.c_str());
    if (p == "Title") return g_variant_new_string(self->titre_.value_or(self->application_).c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return self->pixmaps();
    // The tooltip's heading is the product name and its body the text from definir_infobulle();
    // the `@` inserts the array already built by pixmaps().
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), self->application_.c_str(), self->infobulle_.c_str());
    if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (p == "Menu") return g_variant_new_object_path(CHEMIN_MENU);
    if (p == "XAyatanaLabel") return g_variant_new_string(self->titre_.value_or("").c_str());
    return nullptr;
  }

  // The empty reply is still required: it releases the invocation, and without it the host would
  // wait until its call timed out.
  static void methode(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    // Clicks open the menu on the host's side; nothing to do here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void surveillant_apparu(GDBusConnection* bus, const gchar*, const gchar* proprietaire, gpointer donnees) {
    auto* self = static_cast<ZoneSni*>(donnees);
    // Addressed to the owner's unique name, so the request reaches the very process that appeared.
    // No reply is awaited and a refusal is ignored; the next watcher to appear gets a new request.
    g_dbus_connection_call(bus, proprietaire, "/StatusNotifierWatcher", SURVEILLANT, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->nom_bus_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  std::string id_;
  std::string application_;
  std::optional<std::string> titre_;
  std::string infobulle_;
  // Always set together with largeur_ and hauteur_, which describe these bytes.
  std::vector<std::uint8_t> argb_;
  int largeur_ = 0, hauteur_ = 0;
  std::function<void(const std::string&)> rappel_;

  // Declared before the menu server and its root, so it is destroyed after them.
  Objet<GDBusConnection> bus_;
  GDBusNodeInfo* noeud_ = nullptr;
  guint enregistrement_ = 0;
  guint proprietaire_ = 0;
  guint surveillance_ = 0;
  std::string nom_bus_;
  Objet<DbusmenuServer> serveur_;
  Objet<DbusmenuMenuitem> racine_;
};

}  // namespace

std::unique_ptr<ZoneNotification> zone_notification_sni(const std::string& id, const std::string& titre_application) {
  return std::make_unique<ZoneSni>(id, titre_application);
}

}  // namespace plateforme
