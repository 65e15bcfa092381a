#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "noyau/fils.h"
#include "plateforme/boucle.h"
#include "plateforme/fenetres_web.h"
#include "plateforme/langues_session.h"

namespace plateforme {

namespace {

struct Contexte {
  WebKitWebContext* contexte = nullptr;
  ConfigWeb web;
};

Contexte& contexte_web(const ConfigWeb& web) {
  static Contexte c;
  static std::once_flag une_fois;
  std::call_once(une_fois, [&] {
    c.web = web;
    c.contexte = webkit_web_context_new();
    // The pages choose their language from navigator.languages: they get the
    // session's own list, the one the native texts are chosen from (WebKit
    // alone reads only the character-type locale).
    const std::vector<std::string> langues = langues_session();
    if (!langues.empty()) {
      std::vector<const char*> liste;
      for (const std::string& l : langues) liste.push_back(l.c_str());
      liste.push_back(nullptr);
      webkit_web_context_set_preferred_languages(c.contexte, liste.data());
    }
    auto* securite = webkit_web_context_get_security_manager(c.contexte);
    webkit_security_manager_register_uri_scheme_as_secure(securite, web.schema.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, web.schema.c_str());
    webkit_web_context_register_uri_scheme(
        c.contexte, web.schema.c_str(),
        [](WebKitURISchemeRequest* requete, gpointer) {
          // A page that cannot be served is a page not found; the request is
          // answered either way.
          std::optional<std::pair<std::string, std::string>> page;
          const char* chemin = webkit_uri_scheme_request_get_path(requete);
          noyau::rappel_protege("fenêtre : page", [&] { page = c.web.servir(chemin != nullptr ? chemin : ""); });
          if (!page) {
            GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page introuvable : %s", chemin);
            webkit_uri_scheme_request_finish_error(requete, e);
            g_error_free(e);
            return;
          }
          auto* octets = g_bytes_new(page->first.data(), page->first.size());
          auto* flux = g_memory_input_stream_new_from_bytes(octets);
          auto* reponse = webkit_uri_scheme_response_new(flux, static_cast<gint64>(page->first.size()));
          webkit_uri_scheme_response_set_content_type(reponse, page->second.c_str());
          auto* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          soup_message_headers_append(entetes, "Content-Security-Policy", c.web.politique.c_str());
          webkit_uri_scheme_response_set_http_headers(reponse, entetes);
          webkit_uri_scheme_request_finish_with_response(requete, reponse);
          g_object_unref(reponse);
          g_object_unref(flux);
          g_bytes_unref(octets);
        },
        nullptr, nullptr);
  });
  return c;
}

class FenetreGtk final : public FenetreWeb {
 public:
  FenetreGtk(const ConfigWeb& web, const ProprietesFenetre& p, RappelsFenetre rappels)
      : p_(p), rappels_(std::move(rappels)) {
    Contexte& c = contexte_web(web);
    prefixe_ = web.schema + "://" + web.hote;
    schema_ = web.schema + ":";
    fenetre_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(fenetre_);
    gtk_window_set_title(GTK_WINDOW(fenetre_), p.titre.c_str());
    gtk_window_set_default_size(GTK_WINDOW(fenetre_), p.largeur, p.hauteur);
    gtk_window_set_resizable(GTK_WINDOW(fenetre_), p.redimensionnable);
    if (!p.redimensionnable) gtk_widget_set_size_request(fenetre_, p.largeur, p.hauteur);
    // A window that draws its own frame takes its minimum from its content
    // (below), the frame's resize edges added by GTK.
    if (p.taille_min && !p.barre_superposee) {
      GdkGeometry g{};
      g.min_width = p.taille_min->first;
      g.min_height = p.taille_min->second;
      gtk_window_set_geometry_hints(GTK_WINDOW(fenetre_), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(fenetre_), p.hors_barre_des_taches);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(fenetre_), p.hors_barre_des_taches);
    gtk_window_set_accept_focus(GTK_WINDOW(fenetre_), p.accepte_le_focus);
    gtk_window_set_focus_on_map(GTK_WINDOW(fenetre_), p.focus_a_la_creation && p.accepte_le_focus);
    if (p.sur_tous_les_bureaux) {
      gtk_window_stick(GTK_WINDOW(fenetre_));
      // Window managers take the request best once the window is mapped.
      g_signal_connect(fenetre_, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         gtk_window_stick(GTK_WINDOW(w));
                         return FALSE;
                       }),
                       nullptr);
    }

    contenu_ = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(rappels_.script_debut.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(contenu_, "quillora", nullptr);
    g_signal_connect(contenu_, "script-message-with-reply-received::quillora", G_CALLBACK(&FenetreGtk::message), this);

    vue_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", c.contexte, "user-content-manager", contenu_, nullptr));
    // A page being left would be kept suspended for a way back, and a call
    // still running in it would never answer; these windows never go back.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(vue_), FALSE);
    g_signal_connect(vue_, "decide-policy", G_CALLBACK(&FenetreGtk::politique), this);
    if (p.barre_superposee) {
      poser_barre_superposee();
    } else {
      gtk_container_add(GTK_CONTAINER(fenetre_), GTK_WIDGET(vue_));
    }
    g_signal_connect(fenetre_, "delete-event", G_CALLBACK(&FenetreGtk::fermeture), this);
    gtk_widget_show(GTK_WIDGET(vue_));
    charger(p.page);
  }

  ~FenetreGtk() override {
    gtk_widget_destroy(fenetre_);
    g_object_unref(fenetre_);
    g_object_unref(contenu_);
  }

  const std::string& label() const override { return p_.label; }

  void montrer(bool donner_le_focus) override {
    if (donner_le_focus) {
      // Asked for from the tray or by another start, not by an X event of
      // ours: the X server's time now stands for the user's request, so that
      // the window manager gives the window the focus.
      guint32 quand = GDK_CURRENT_TIME;
      gtk_widget_realize(fenetre_);
      GdkWindow* g = gtk_widget_get_window(fenetre_);
      if (g && GDK_IS_X11_WINDOW(g)) quand = gdk_x11_get_server_time(g);
      gtk_window_present_with_time(GTK_WINDOW(fenetre_), quand);
    } else {
      gtk_widget_show(fenetre_);
    }
    if (p_.sur_tous_les_bureaux) gtk_window_stick(GTK_WINDOW(fenetre_));
  }
  void cacher() override { gtk_widget_hide(fenetre_); }
  bool visible() const override { return gtk_widget_get_visible(fenetre_); }
  void dans_la_barre(bool oui) override {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(fenetre_), !oui);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(fenetre_), !oui);
  }

  void charger(const std::string& page) override { webkit_web_view_load_uri(vue_, (prefixe_ + page).c_str()); }

  bool page_locale() const override {
    const char* uri = webkit_web_view_get_uri(vue_);
    return uri != nullptr && std::string(uri).starts_with(prefixe_ + "/");
  }

  void evaluer(const std::string& corps, std::function<void(std::optional<std::string>)> rappel) override {
    auto* pris = new std::function<void(std::optional<std::string>)>(std::move(rappel));
    webkit_web_view_call_async_javascript_function(
        vue_, corps.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> rappel_pris(
              static_cast<std::function<void(std::optional<std::string>)>*>(donnees));
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), resultat, &e);
          g_clear_error(&e);
          char* json = v != nullptr ? jsc_value_to_json(v, 0) : nullptr;
          if (v != nullptr) g_object_unref(v);
          noyau::rappel_protege("fenêtre : résultat d'un script", [&] {
            if (v == nullptr) return (*rappel_pris)(std::nullopt);
            (*rappel_pris)(json ? std::optional<std::string>(json) : std::string("null"));
          });
          g_free(json);
        },
        pris);
  }

  void glisser() override {
    GdkDisplay* d = gtk_widget_get_display(fenetre_);
    GdkSeat* siege = gdk_display_get_default_seat(d);
    GdkDevice* souris = gdk_seat_get_pointer(siege);
    gint x = 0, y = 0;
    gdk_device_get_position(souris, nullptr, &x, &y);
    // The page asks after the press; a button already released by then (a
    // plain click) would leave the window manager in a move that holds the
    // keyboard until the next click.
    GdkModifierType etat{};
    GdkWindow* racine = gdk_screen_get_root_window(gtk_widget_get_screen(fenetre_));
    gdk_window_get_device_position(racine, souris, nullptr, nullptr, &etat);
    if ((etat & GDK_BUTTON1_MASK) == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(fenetre_), 1, x, y, GDK_CURRENT_TIME);
  }
  void basculer_agrandie() override {
    if (gtk_window_is_maximized(GTK_WINDOW(fenetre_))) gtk_window_unmaximize(GTK_WINDOW(fenetre_));
    else gtk_window_maximize(GTK_WINDOW(fenetre_));
  }
  bool agrandie() const override { return gtk_window_is_maximized(GTK_WINDOW(fenetre_)); }
  std::pair<int, int> taille_interieure() const override {
    int l = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(fenetre_), &l, &h);
    return {l, h};
  }
  std::pair<int, int> position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(fenetre_), &x, &y);
    return {x, y};
  }

  // GTK 3 places and reports windows in logical pixels (its "application
  // pixels"); the monitors' frames come in those too and are turned into
  // physical pixels with their scale factor.
  void deplacer(double x, double y) override {
    gtk_window_move(GTK_WINDOW(fenetre_), static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)));
  }
  std::optional<PointEcran> position_logique() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(fenetre_), &x, &y);
    return PointEcran{static_cast<double>(x), static_cast<double>(y)};
  }
  void sur_tous_les_bureaux(bool oui) override {
    p_.sur_tous_les_bureaux = oui;
    if (oui) gtk_window_stick(GTK_WINDOW(fenetre_));
    else gtk_window_unstick(GTK_WINDOW(fenetre_));
  }
  void toujours_devant(bool oui) override { gtk_window_set_keep_above(GTK_WINDOW(fenetre_), oui); }
  void ignorer_souris(bool oui) override {
    if (!oui) {
      gtk_widget_input_shape_combine_region(fenetre_, nullptr);
      return;
    }
    cairo_region_t* vide = cairo_region_create();
    gtk_widget_input_shape_combine_region(fenetre_, vide);
    cairo_region_destroy(vide);
  }
  void focusable(bool oui) override {
    p_.accepte_le_focus = oui;
    gtk_window_set_accept_focus(GTK_WINDOW(fenetre_), oui);
    gtk_window_set_focus_on_map(GTK_WINDOW(fenetre_), oui);
  }
  void sans_activation() override {
    // WM_HINTS input false, and the window left out of the task bar and the
    // switcher, so the window manager neither gives it the focus nor offers
    // it as a window to go to.
    gtk_window_set_accept_focus(GTK_WINDOW(fenetre_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(fenetre_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(fenetre_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(fenetre_), TRUE);
  }
  void decorations(bool oui) override { gtk_window_set_decorated(GTK_WINDOW(fenetre_), oui); }
  std::vector<Moniteur> moniteurs() const override {
    std::vector<Moniteur> liste;
    GdkDisplay* d = gtk_widget_get_display(fenetre_);
    const int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      if (m == nullptr) continue;
      GdkRectangle g{};
      gdk_monitor_get_geometry(m, &g);
      const int echelle = std::max(gdk_monitor_get_scale_factor(m), 1);
      const char* modele = gdk_monitor_get_model(m);
      Moniteur r;
      r.nom = modele ? modele : "";
      r.x = g.x * echelle;
      r.y = g.y * echelle;
      r.largeur = static_cast<std::uint32_t>(std::max(g.width, 0) * echelle);
      r.hauteur = static_cast<std::uint32_t>(std::max(g.height, 0) * echelle);
      r.echelle = echelle;
      liste.push_back(std::move(r));
    }
    return liste;
  }
  std::optional<PointEcran> curseur() const override {
    GdkDisplay* d = gtk_widget_get_display(fenetre_);
    GdkSeat* siege = gdk_display_get_default_seat(d);
    GdkDevice* souris = siege ? gdk_seat_get_pointer(siege) : nullptr;
    if (souris == nullptr) return std::nullopt;
    GdkScreen* ecran = nullptr;
    gint x = 0, y = 0;
    gdk_device_get_position(souris, &ecran, &x, &y);
    if (ecran == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int echelle = m ? std::max(gdk_monitor_get_scale_factor(m), 1) : 1;
    return PointEcran{static_cast<double>(x) * echelle, static_cast<double>(y) * echelle};
  }

 private:
  // An empty widget set as the title bar makes GTK decorate the window
  // itself (the window manager is told to draw no frame, GTK keeps the
  // resize edges); left hidden, it takes no room, so the page starts at the
  // window's top edge. The window buttons float over the page in an overlay.
  void poser_barre_superposee() {
    // Without a compositor GTK frames the window with its resize band (a
    // line, a light band and a second line): one line is drawn, the band
    // takes the theme's base colour.
    static const bool style_pose = [] {
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(
          css, "window.barre-propre.solid-csd decoration { background-color: @theme_base_color; box-shadow: none; }",
          -1, nullptr);
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
      return true;
    }();
    (void)style_pose;
    gtk_style_context_add_class(gtk_widget_get_style_context(fenetre_), "barre-propre");
    GtkWidget* barre = gtk_event_box_new();
    gtk_window_set_titlebar(GTK_WINDOW(fenetre_), barre);
    gtk_widget_hide(barre);

    GtkWidget* superposition = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(superposition), GTK_WIDGET(vue_));
    GtkWidget* boutons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_halign(boutons, GTK_ALIGN_END);
    gtk_widget_set_valign(boutons, GTK_ALIGN_START);
    gtk_widget_set_margin_top(boutons, 3);
    gtk_widget_set_margin_end(boutons, 6);
    struct Bouton {
      const char* icone;
      const char* nom;
      void (*action)(GtkButton*, gpointer);
    };
    const Bouton liste[] = {
        {"window-minimize-symbolic", "minimiser", [](GtkButton*, gpointer f) { gtk_window_iconify(GTK_WINDOW(f)); }},
        {"window-maximize-symbolic", "agrandir",
         [](GtkButton*, gpointer f) {
           if (gtk_window_is_maximized(GTK_WINDOW(f))) gtk_window_unmaximize(GTK_WINDOW(f));
           else gtk_window_maximize(GTK_WINDOW(f));
         }},
        {"window-close-symbolic", "fermer", [](GtkButton*, gpointer f) { gtk_window_close(GTK_WINDOW(f)); }},
    };
    for (const Bouton& b : liste) {
      GtkWidget* bouton = gtk_button_new_from_icon_name(b.icone, GTK_ICON_SIZE_MENU);
      boutons_.push_back(bouton);
      gtk_widget_set_name(bouton, b.nom);
      gtk_widget_set_size_request(bouton, 28, 24);
      gtk_button_set_relief(GTK_BUTTON(bouton), GTK_RELIEF_NONE);
      gtk_widget_set_can_focus(bouton, FALSE);
      gtk_style_context_add_class(gtk_widget_get_style_context(bouton), "titlebutton");
      g_signal_connect(bouton, "clicked", G_CALLBACK(b.action), fenetre_);
      gtk_container_add(GTK_CONTAINER(boutons), bouton);
    }
    if (p_.taille_min) gtk_widget_set_size_request(superposition, p_.taille_min->first, p_.taille_min->second);
    gtk_overlay_add_overlay(GTK_OVERLAY(superposition), boutons);
    gtk_container_add(GTK_CONTAINER(fenetre_), superposition);
    gtk_widget_show_all(superposition);
    // The maximize button says what it will do: restore a maximized window.
    g_signal_connect(fenetre_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer donnees) -> gboolean {
                       if (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
                         static_cast<FenetreGtk*>(donnees)->poser_noms_boutons(
                             (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
                       return FALSE;
                     }),
                     this);
  }

  // The restore glyph: the theme's is a smaller copy of the maximize square,
  // hard to tell from it at this size. Drawn here as a window in front of
  // another one, in the button's own colour, on the 16-pixel grid of the
  // theme's glyphs.
  static GtkWidget* glyphe_restaurer() {
    GtkWidget* zone = gtk_drawing_area_new();
    gtk_widget_set_size_request(zone, 16, 16);
    g_signal_connect(zone, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                       GdkRGBA couleur;
                       gtk_style_context_get_color(gtk_widget_get_style_context(w), gtk_widget_get_state_flags(w),
                                                   &couleur);
                       gdk_cairo_set_source_rgba(cr, &couleur);
                       cairo_translate(cr, (gtk_widget_get_allocated_width(w) - 16) / 2,
                                       (gtk_widget_get_allocated_height(w) - 16) / 2);
                       // The front window: a square outline two pixels thick.
                       cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                       cairo_rectangle(cr, 3, 6, 7, 7);
                       cairo_rectangle(cr, 5, 8, 3, 3);
                       cairo_fill(cr);
                       // The window behind, up and to the right: its top and
                       // right edges, a pixel clear of the front one.
                       cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                       cairo_rectangle(cr, 6, 3, 7, 2);
                       cairo_rectangle(cr, 11, 3, 2, 7);
                       cairo_fill(cr);
                       return FALSE;
                     }),
                     nullptr);
    return zone;
  }

  void poser_noms_boutons(bool agrandie) {
    if (boutons_.size() != 3 || !noms_) return;
    const std::string* noms[] = {&noms_->reduire, agrandie ? &noms_->restaurer : &noms_->agrandir, &noms_->fermer};
    for (std::size_t i = 0; i < 3; ++i) {
      gtk_widget_set_tooltip_text(boutons_[i], noms[i]->c_str());
      atk_object_set_name(gtk_widget_get_accessible(boutons_[i]), noms[i]->c_str());
    }
    GtkWidget* image = agrandie ? glyphe_restaurer()
                                : gtk_image_new_from_icon_name("window-maximize-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_show(image);
    gtk_button_set_image(GTK_BUTTON(boutons_[1]), image);
  }

 public:
  void nommer_boutons_titre(const NomsBoutonsTitre& noms) override {
    noms_ = noms;
    poser_noms_boutons(gtk_window_is_maximized(GTK_WINDOW(fenetre_)));
  }
  std::vector<BoutonTitre> boutons_titre() const override {
    std::vector<BoutonTitre> r;
    for (GtkWidget* b : boutons_) {
      const char* nom = atk_object_get_name(gtk_widget_get_accessible(b));
      gchar* bulle = gtk_widget_get_tooltip_text(b);
      r.push_back({nom ? nom : "", bulle ? bulle : ""});
      g_free(bulle);
    }
    return r;
  }

 private:
  static gboolean message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                          gpointer donnees) {
    auto* self = static_cast<FenetreGtk*>(donnees);
    char* s = jsc_value_is_string(valeur) ? jsc_value_to_string(valeur) : nullptr;
    webkit_script_message_reply_ref(reponse);
    // The answer is made in the context the message came from, once: a
    // handler that throws after it answered is not answered for again.
    JSCContext* contexte_js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(valeur)));
    auto repondu = std::make_shared<bool>(false);
    auto repondre = [reponse, contexte_js, repondu](std::string json) {
      boucle_glib().poster([reponse, contexte = contexte_js, repondu, json = std::move(json)] {
        if (std::exchange(*repondu, true)) return;
        // The answer travels as a string; the bridge script parses it.
        auto* v = jsc_value_new_string(contexte, json.c_str());
        webkit_script_message_reply_return_value(reponse, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reponse);
        g_object_unref(contexte);
      });
    };
    const bool servi = noyau::rappel_protege("fenêtre : message", [&] {
      if (self->rappels_.sur_message) self->rappels_.sur_message(*self, s ? s : "", repondre);
      else repondre("{\"ok\":false,\"erreur\":\"pont indisponible\"}");
    });
    g_free(s);
    if (!servi)
      noyau::rappel_protege("fenêtre : message", [&] { repondre("{\"ok\":false,\"erreur\":\"erreur interne\"}"); });
    return TRUE;
  }

  static gboolean politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer donnees) {
    auto* self = static_cast<FenetreGtk*>(donnees);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view vu = uri != nullptr ? std::string_view(uri) : std::string_view();
    const std::string_view prefixe = self->prefixe_;
    if (uri == nullptr || !vu.starts_with(prefixe) || vu.substr(prefixe.size(), 1) != "/") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean fermeture(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* self = static_cast<FenetreGtk*>(donnees);
    bool gardee = false;
    if (self->rappels_.sur_fermeture)
      noyau::rappel_protege("fenêtre : fermeture", [&] { gardee = self->rappels_.sur_fermeture(*self); });
    if (gardee) return TRUE;
    gtk_widget_hide(self->fenetre_);
    return TRUE;  // windows are created once and only hidden
  }

  ProprietesFenetre p_;
  RappelsFenetre rappels_;
  std::string prefixe_, schema_;
  GtkWidget* fenetre_ = nullptr;
  WebKitUserContentManager* contenu_ = nullptr;
  WebKitWebView* vue_ = nullptr;
  std::vector<GtkWidget*> boutons_;  // minimize, maximize, close
  std::optional<NomsBoutonsTitre> noms_;
};

}  // namespace

std::unique_ptr<FenetreWeb> creer_fenetre_web(const ConfigWeb& web, const ProprietesFenetre& p,
                                              RappelsFenetre rappels) {
  return std::make_unique<FenetreGtk>(web, p, std::move(rappels));
}

}  // namespace plateforme
