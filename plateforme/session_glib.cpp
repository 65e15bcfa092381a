/*
 * Holds one well-known name on the session bus for as long as an object lives, and turns the
 * end-of-session signals into a callback on the GLib main loop. A claim opens a private
 * connection, exports an object on it, then asks the bus for the name. A start that loses the name
 * withdraws its own object and calls the same method on the holder. The wake and the end callback
 * are both dispatched by the loop, so neither runs while the loop is not turning.
 */
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>

#include "noyau/fils.h"
#include "plateforme/glib_raii.h"
#include "plateforme/session.h"

namespace plateforme {

namespace {

constexpr const char* INTROSPECTION_MODELE = "<node><interface name='%s'><method name='Montrer'/></interface></node>";

// Replies of the bus's RequestName.
constexpr guint32 NOM_PRIS = 1;
// A reply code, unrelated to the request flag below that has the same number: the connection
// already owned the name.
constexpr guint32 NOM_DEJA_A_NOUS = 4;
constexpr guint32 SANS_FILE_D_ATTENTE = 4;

class InstanceBus final : public InstanceUnique {
 public:
  // "fr.quillora" gives the interface "fr.quillora.Instance" and the path "/fr/quillora".
  explicit InstanceBus(std::string nom) : nom_(std::move(nom)), interface_(nom_ + ".Instance"), chemin_("/" + nom_) {
    for (char& c : chemin_)
      if (c == '.') c = '/';
    // A bus name may contain '-', an object path may not.
    for (char& c : chemin_)
      if (c == '-') c = '_';
  }

  ~InstanceBus() override {
    // The exported object carries a raw `this`, so it is withdrawn first; closing the connection
    // then makes the bus release the name. After a lost claim `objet_` is 0 and the first step is
    // skipped.
    if (bus_ && objet_) g_dbus_connection_unregister_object(bus_.get(), objet_);
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    if (noeud_) g_dbus_node_info_unref(noeud_);
  }

  Issue prendre(std::function<void()> reveil) override {
    // g_dbus_is_name also accepts unique names such as ":1.5", which cannot be requested, hence
    // the second test. A name that fails either test is reported as `sans_bus`.
    if (!g_dbus_is_name(nom_.c_str()) || g_dbus_is_unique_name(nom_.c_str())) return Issue::sans_bus;
    ErreurG erreur;
    Chaine adresse(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &erreur));
    if (!adresse) return Issue::sans_bus;
    // g_bus_get_sync would return a connection shared across the process, and closing that one in
    // the destructor would cut off its other users.
    bus_.reset(
        g_dbus_connection_new_for_address_sync(adresse.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &erreur));
    if (!bus_) return Issue::sans_bus;

    // The object answers before the name is asked for: a start that finds
    // the name held always finds it there.
    reveil_ = std::move(reveil);
    Chaine xml(g_strdup_printf(INTROSPECTION_MODELE, interface_.c_str()));
    noeud_ = g_dbus_node_info_new_for_xml(xml.get(), &erreur);
    if (!noeud_) return Issue::sans_bus;
    static const GDBusInterfaceVTable table{&InstanceBus::methode, nullptr, nullptr, {}};
    objet_ = g_dbus_connection_register_object(bus_.get(), chemin_.c_str(), noeud_->interfaces[0], &table, this,
                                               nullptr, &erreur);
    if (!objet_) return Issue::sans_bus;

    Variant reponse(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", nom_.c_str(), SANS_FILE_D_ATTENTE),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &erreur));
    if (!reponse) return Issue::sans_bus;
    guint32 issue = 0;
    g_variant_get(reponse.get(), "(u)", &issue);
    if (issue == NOM_PRIS || issue == NOM_DEJA_A_NOUS) return Issue::premiere;

    // Zeroing the id keeps the destructor from unregistering the object a second time.
    g_dbus_connection_unregister_object(bus_.get(), objet_);
    objet_ = 0;
    // A holder that hangs, or that is not this program, must not keep this
    // start waiting: it answers at once when it runs.
    Variant montre(g_dbus_connection_call_sync(bus_.get(), nom_.c_str(), chemin_.c_str(), interface_.c_str(), "Montrer",
                                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ATTENTE_HOTE_MS,
                                               nullptr, &erreur));
    // No reply type was asked for, so a reply of whatever shape counts as an answer; an error or
    // the timeout gives null.
    if (montre) return Issue::deja_lancee;
    raison_ = erreur ? erreur.get()->message : "pas de réponse";
    return Issue::sans_reponse;
  }

  const std::string& raison() const override { return raison_; }

 private:
  static void methode(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer donnees) {
    // GDBus calls back through a plain function pointer; `donnees` is the `this` given at
    // registration.
    auto* soi = static_cast<InstanceBus*>(donnees);
    // The answer goes first: however long showing takes, the later start
    // is not left waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(nom, "Montrer") == 0 && soi->reveil_) noyau::rappel_protege("session : montrer", soi->reveil_);
  }

  std::string nom_;
  std::string interface_;
  std::string chemin_;
  Objet<GDBusConnection> bus_;
  GDBusNodeInfo* noeud_ = nullptr;
  guint objet_ = 0;
  std::function<void()> reveil_;
  std::string raison_;
};

std::function<void()>& fin_de_session() {
  static auto* finir = new std::function<void()>;  // outlives the exit's destructors
  return *finir;
}

gboolean signal_de_fin(gpointer) {
  // Empty until `sur_fin_de_session` has assigned it. The source is kept afterwards, so a second
  // signal runs the callback again.
  if (fin_de_session()) noyau::rappel_protege("session : fin", fin_de_session());
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::unique_ptr<InstanceUnique> instance_bus_session(std::string nom) {
  return std::make_unique<InstanceBus>(std::move(nom));
}

void sur_fin_de_session(std::function<void()> finir) {
  // The static initialiser adds the three signal sources on the first call only; later calls just
  // swap the callback.
  static const bool installe = [] {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(s, &signal_de_fin, nullptr);
    return true;
  }();
  (void)installe;
  fin_de_session() = std::move(finir);
}

}  // namespace plateforme
