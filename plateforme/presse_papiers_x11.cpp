// The CLIPBOARD selection, owned and served by one thread of ours with its
// own X connection. Every operation is handed to that thread and waited for,
// so that Xlib is only ever used from it. A read of another application's
// text is a conversion the thread carries on between its other tasks, each
// into a property of its own, and gives up at its bounds: an owner that
// answers slowly, endlessly or hugely holds no other call. While an
// operation waits for a timestamp, the thread keeps serving the requests
// that arrive meanwhile.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plateforme/presse_papiers.h"
#include "noyau/fils.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

// The owner's silence that ends a read: before its answer, or between two
// pieces of a large one.
constexpr auto ATTENTE_MORCEAU = 2s;
constexpr long TAILLE_MAX_LECTURE_L = static_cast<long>(TAILLE_MAX_LECTURE);
// How often a waiting reader asks whether it is still wanted.
constexpr auto PAS_ABANDON = 20ms;
// Reads at once, each in a property of its own, and the rest of a property
// whose read was given up.
constexpr std::size_t PROPRIETES_MAX = 16;
constexpr auto REPOS_PROPRIETE = 10s;

// Xlib's error handler is one for the process: errors on our connection (a
// requestor window that went away) are ignored, others go to the handler
// that was there before.
Display* g_notre_affichage = nullptr;
XErrorHandler g_gestionnaire_precedent = nullptr;
int gerer_erreur_x(Display* d, XErrorEvent* e) {
  if (d == g_notre_affichage) return 0;
  return g_gestionnaire_precedent ? g_gestionnaire_precedent(d, e) : 0;
}

std::string vers_latin1(const std::string& utf8) {
  std::string sortie;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned long cp = c;
    std::size_t n = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      n = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = 0x110000;
      n = 3;
    } else if (c >= 0xF0) {
      cp = 0x110000;
      n = 4;
    } else if (c >= 0x80) {
      cp = 0x110000;
    }
    sortie.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
    i += n;
  }
  return sortie;
}

std::string depuis_latin1(const std::string& latin1) {
  std::string sortie;
  for (unsigned char c : latin1) {
    if (c < 0x80) sortie.push_back(static_cast<char>(c));
    else {
      sortie.push_back(static_cast<char>(0xC0 | (c >> 6)));
      sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return sortie;
}

class PressePapiersX11 final : public PressePapiers {
 public:
  explicit PressePapiersX11(Display* d) : d_(d) {
    g_notre_affichage = d_;
    g_gestionnaire_precedent = XSetErrorHandler(gerer_erreur_x);
    XSetWindowAttributes attributs{};
    attributs.event_mask = PropertyChangeMask;
    fenetre_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWEventMask, &attributs);
    auto atome = [&](const char* nom) { return XInternAtom(d_, nom, False); };
    clipboard_ = atome("CLIPBOARD");
    targets_ = atome("TARGETS");
    timestamp_ = atome("TIMESTAMP");
    multiple_ = atome("MULTIPLE");
    utf8_ = atome("UTF8_STRING");
    texte_plain_ = atome("text/plain;charset=utf-8");
    text_ = atome("TEXT");
    incr_ = atome("INCR");
    masque_atome_ = atome("x-kde-passwordManagerHint");
    horodatage_ = atome("QUILLORA_HORODATAGE");
    long max = XExtendedMaxRequestSize(d_);
    if (max == 0) max = XMaxRequestSize(d_);
    morceau_ = std::min<std::size_t>(static_cast<std::size_t>(max) * 4 - 1024, 256 * 1024);
    if (::pipe2(reveil_, O_CLOEXEC | O_NONBLOCK) != 0) reveil_[0] = reveil_[1] = -1;
    XFlush(d_);
    fil_ = noyau::fil_joignable("presse-papiers", [this] { boucle(); });
  }

  ~PressePapiersX11() override {
    {
      std::lock_guard v(verrou_);
      arret_ = true;
    }
    reveiller();
    fil_.join();
    XDestroyWindow(d_, fenetre_);
    XCloseDisplay(d_);
    g_notre_affichage = nullptr;
    if (reveil_[0] >= 0) ::close(reveil_[0]);
    if (reveil_[1] >= 0) ::close(reveil_[1]);
  }

  std::optional<std::string> lire_texte() override { return lire_texte_sauf({}).texte; }

  LectureTexte lire_texte_sauf(const std::function<bool()>& abandon) override {
    auto promesse = std::make_shared<std::promise<LectureTexte>>();
    auto futur = promesse->get_future();
    auto abandonnee = std::make_shared<std::atomic<bool>>(false);
    poster([this, promesse, abandonnee] {
      auto rendre = [promesse](Issue i, std::optional<std::string> r) {
        promesse->set_value({i == Issue::recu ? std::move(r) : std::nullopt, fin_lecture(i)});
      };
      if (possede_) return rendre(contenu_ ? Issue::recu : Issue::refuse, contenu_ ? *contenu_ : std::string());
      if (XGetSelectionOwner(d_, clipboard_) == None) return rendre(Issue::refuse, std::nullopt);
      const auto echeance = Horloge::now() + DUREE_MAX_LECTURE;
      convertir(utf8_, echeance, abandonnee, [this, rendre, echeance, abandonnee](Issue i, std::string utf8) {
        if (i != Issue::refuse) return rendre(i, std::move(utf8));
        convertir(XA_STRING, echeance, abandonnee,
                  [rendre](Issue j, std::string latin1) { rendre(j, depuis_latin1(latin1)); });
      });
    });
    if (abandon) {
      while (futur.wait_for(PAS_ABANDON) != std::future_status::ready) {
        if (abandon()) {
          *abandonnee = true;
          reveiller();
          return {std::nullopt, FinLecture::abandon};
        }
      }
    }
    return futur.get();
  }

  bool est_masque() override {
    auto promesse = std::make_shared<std::promise<bool>>();
    auto futur = promesse->get_future();
    poster([this, promesse] {
      if (possede_) return promesse->set_value(masque_ && contenu_ != nullptr);
      if (XGetSelectionOwner(d_, clipboard_) == None) return promesse->set_value(false);
      convertir(targets_, Horloge::now() + DUREE_MAX_LECTURE, nullptr, [this, promesse](Issue i, std::string cibles) {
        bool masque = false;
        const Atom* a = reinterpret_cast<const Atom*>(cibles.data());
        for (std::size_t k = 0; i == Issue::recu && k < cibles.size() / sizeof(Atom); ++k)
          if (a[k] == masque_atome_) masque = true;
        promesse->set_value(masque);
      });
    });
    return futur.get();
  }

  bool proprietaire() override {
    return executer<bool>([this] { return possede_; });
  }

  void vider() override {
    executer<bool>([this] {
      Time t = horodater();
      if (possede_) {
        // Nobody owning the selection is an empty clipboard.
        XSetSelectionOwner(d_, clipboard_, None, t);
        possede_ = false;
        contenu_ = latin1_ = nullptr;
      } else {
        // Another application's content goes away by our owning it with
        // nothing on offer.
        offrir(std::nullopt, false, t);
      }
      XFlush(d_);
      return true;
    });
  }

  noyau::Resultat<void> ecrire_texte(const std::string& texte, bool masque) override {
    bool ok = executer<bool>([&] { return offrir(texte, masque, horodater()); });
    if (!ok) return noyau::Erreur{"the X server did not give us the CLIPBOARD selection"};
    return {};
  }

 private:
  using Texte = std::shared_ptr<const std::string>;

  struct Envoi {  // one INCR transfer under way
    Window fenetre;
    Atom propriete;
    Atom type;
    Texte donnees;  // shared by every requestor of the same text
    std::size_t position = 0;
    Horloge::time_point debut;
  };

  // How a conversion ended: the owner's answer, its refusal of the target,
  // nothing within the bounds (too long in all, a silence, too large), given
  // up by the caller (or the end of this thread), or a failure here.
  enum class Issue { recu, refuse, duree, silence, taille, abandon, echec };

  static FinLecture fin_lecture(Issue i) {
    switch (i) {
      case Issue::recu: return FinLecture::lu;
      case Issue::duree: return FinLecture::duree;
      case Issue::silence: return FinLecture::silence;
      case Issue::taille: return FinLecture::taille;
      case Issue::abandon: return FinLecture::abandon;
      case Issue::refuse:
      case Issue::echec: break;
    }
    return FinLecture::sans_texte;
  }

  struct Conversion {  // one read of another application's answer under way
    Atom cible;
    std::size_t propriete;  // index in proprietes_
    Horloge::time_point echeance, prochain;
    std::shared_ptr<std::atomic<bool>> abandonnee;
    bool repondue = false, incr = false;
    std::string recu;
    std::function<void(Issue, std::string)> fin;
  };

  struct Propriete {
    Atom atome;
    bool prise = false;
    Horloge::time_point libre_des;
  };

  template <class T>
  T executer(std::function<T()> tache) {
    auto promesse = std::make_shared<std::promise<T>>();
    auto futur = promesse->get_future();
    poster([tache = std::move(tache), promesse] { promesse->set_value(tache()); });
    return futur.get();
  }

  void poster(std::function<void()> tache) {
    {
      std::lock_guard v(verrou_);
      taches_.push_back(std::move(tache));
    }
    reveiller();
  }

  void reveiller() {
    char c = 1;
    if (reveil_[1] >= 0) static_cast<void>(::write(reveil_[1], &c, 1));
  }

  void boucle() {
    for (;;) {
      std::deque<std::function<void()>> a_faire;
      {
        std::lock_guard v(verrou_);
        if (arret_) {
          // Nobody waits for an answer any more.
          while (!conversions_.empty()) finir(conversions_.begin(), Issue::abandon);
          return;
        }
        a_faire.swap(taches_);
      }
      for (auto& t : a_faire) t();
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        traiter(e);
      }
      int attente = 1000;
      for (const auto& c : conversions_) {
        auto reste = std::chrono::ceil<std::chrono::milliseconds>(std::min(c.echeance, c.prochain) - Horloge::now());
        attente = std::clamp(static_cast<int>(reste.count()), 0, attente);
      }
      pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {reveil_[0], POLLIN, 0}};
      ::poll(p, 2, attente);
      if (p[1].revents & POLLIN) {
        char tampon[64];
        while (::read(reveil_[0], tampon, sizeof tampon) > 0) {
        }
      }
      expirer_envois();
      expirer_conversions();
    }
  }

  // Waits (serving everything else) for an event that `voulu` accepts.
  std::optional<XEvent> attendre(const std::function<bool(const XEvent&)>& voulu, std::chrono::milliseconds limite) {
    auto echeance = Horloge::now() + limite;
    for (;;) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (voulu(e)) return e;
        traiter(e);
      }
      auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(reste.count()));
    }
  }

  // A server timestamp, as the ownership rules want one: the time of a
  // property change on our own window.
  Time horodater() {
    unsigned char rien = 0;
    XChangeProperty(d_, fenetre_, horodatage_, XA_INTEGER, 8, PropModeAppend, &rien, 0);
    XFlush(d_);
    auto e = attendre(
        [this](const XEvent& x) {
          return x.type == PropertyNotify && x.xproperty.window == fenetre_ && x.xproperty.atom == horodatage_;
        },
        2s);
    return e ? e->xproperty.time : CurrentTime;
  }

  bool offrir(std::optional<std::string> texte, bool masque, Time t) {
    contenu_ = texte ? std::make_shared<const std::string>(std::move(*texte)) : nullptr;
    latin1_ = nullptr;
    masque_ = masque;
    temps_ = t;
    XSetSelectionOwner(d_, clipboard_, fenetre_, t);
    possede_ = XGetSelectionOwner(d_, clipboard_) == fenetre_;
    if (!possede_) contenu_ = nullptr;
    return possede_;
  }

  // Asks the owner for `cible` into a property of our own and reads the
  // answer, by INCR when large, as the events come; `fin` is called once,
  // on this thread, at the end or at the bounds.
  void convertir(Atom cible, Horloge::time_point echeance, std::shared_ptr<std::atomic<bool>> abandonnee,
                 std::function<void(Issue, std::string)> fin) {
    auto propriete = prendre_propriete();
    if (Horloge::now() >= echeance) return fin(Issue::duree, {});
    if (!propriete) return fin(Issue::echec, {});
    Atom atome = proprietes_[*propriete].atome;
    XDeleteProperty(d_, fenetre_, atome);
    XConvertSelection(d_, clipboard_, cible, atome, fenetre_, CurrentTime);
    XFlush(d_);
    conversions_.push_back({cible,
                            *propriete,
                            echeance,
                            Horloge::now() + ATTENTE_MORCEAU,
                            std::move(abandonnee),
                            false,
                            false,
                            {},
                            std::move(fin)});
  }

  std::optional<std::size_t> prendre_propriete() {
    auto maintenant = Horloge::now();
    for (std::size_t i = 0; i < proprietes_.size(); ++i) {
      if (!proprietes_[i].prise && proprietes_[i].libre_des <= maintenant) {
        proprietes_[i].prise = true;
        return i;
      }
    }
    if (proprietes_.size() >= PROPRIETES_MAX) return std::nullopt;
    std::string nom = "QUILLORA_PRESSE_PAPIERS_" + std::to_string(proprietes_.size());
    proprietes_.push_back({XInternAtom(d_, nom.c_str(), False), true, maintenant});
    return proprietes_.size() - 1;
  }

  using IterConversion = std::list<Conversion>::iterator;

  void finir(IterConversion it, Issue issue, std::string recu = {}) {
    Conversion c = std::move(*it);
    conversions_.erase(it);
    Propriete& p = proprietes_[c.propriete];
    p.prise = false;
    // An owner given up may still write a piece there: the property rests
    // before another read uses it.
    const bool repondue = issue == Issue::recu || issue == Issue::refuse;
    p.libre_des = Horloge::now() + (repondue ? Horloge::duration::zero() : REPOS_PROPRIETE);
    XDeleteProperty(d_, fenetre_, p.atome);
    XFlush(d_);
    c.fin(issue, std::move(recu));
  }

  void expirer_conversions() {
    auto maintenant = Horloge::now();
    for (auto it = conversions_.begin(); it != conversions_.end();) {
      auto suivant = std::next(it);
      if (it->abandonnee && *it->abandonnee) finir(it, Issue::abandon);
      else if (maintenant >= it->echeance) finir(it, Issue::duree);
      else if (maintenant >= it->prochain) finir(it, Issue::silence);
      it = suivant;
    }
  }

  void conversion_repondue(const XSelectionEvent& r) {
    auto it = std::find_if(conversions_.begin(), conversions_.end(), [&](const Conversion& c) {
      if (c.repondue) return false;
      return r.property != None ? proprietes_[c.propriete].atome == r.property : c.cible == r.target;
    });
    if (it == conversions_.end()) return;
    if (r.property == None) return finir(it, Issue::refuse);
    Atom type = None;
    Issue echec = Issue::echec;
    auto donnees = lire_propriete(proprietes_[it->propriete].atome, type, echec);
    if (!donnees) return finir(it, echec);
    if (type != incr_) return finir(it, Issue::recu, std::move(*donnees));
    // The owner sends the text in pieces, each after we deleted the last;
    // it announces at least the whole size. Reading the announcement has
    // deleted it, which is the owner's signal for the first piece: a quick
    // owner may already have written it, so nothing here deletes again.
    if (donnees->size() >= sizeof(long) && *reinterpret_cast<const long*>(donnees->data()) > TAILLE_MAX_LECTURE_L)
      return finir(it, Issue::taille);
    it->repondue = it->incr = true;
    it->prochain = Horloge::now() + ATTENTE_MORCEAU;
  }

  void morceau_recu(Atom atome) {
    auto it = std::find_if(conversions_.begin(), conversions_.end(),
                           [&](const Conversion& c) { return c.incr && proprietes_[c.propriete].atome == atome; });
    if (it == conversions_.end()) return;
    Atom type = None;
    Issue echec = Issue::echec;
    auto morceau = lire_propriete(atome, type, echec);
    if (!morceau) return finir(it, echec);
    if (morceau->empty()) return finir(it, Issue::recu, std::move(it->recu));
    if (it->recu.size() + morceau->size() > TAILLE_MAX_LECTURE) return finir(it, Issue::taille);
    it->recu += *morceau;
    it->prochain = Horloge::now() + ATTENTE_MORCEAU;
  }

  // Reads one of our properties and deletes it; none when it fails or holds
  // more than TAILLE_MAX_LECTURE bytes (`echec` then says which).
  std::optional<std::string> lire_propriete(Atom propriete, Atom& type, Issue& echec) {
    int format = 0;
    unsigned long n = 0, reste = 0;
    unsigned char* donnees = nullptr;
    if (XGetWindowProperty(d_, fenetre_, propriete, 0, static_cast<long>(TAILLE_MAX_LECTURE / 4 + 1), True,
                           AnyPropertyType, &type, &format, &n, &reste, &donnees) != Success)
      return std::nullopt;
    std::optional<std::string> r = std::string();
    if (donnees != nullptr) {
      std::size_t octets = format == 32 ? n * sizeof(long) : n * static_cast<std::size_t>(format / 8);
      if (format == 32 && type == XA_ATOM) octets = n * sizeof(Atom);
      r->assign(reinterpret_cast<const char*>(donnees), octets);
      XFree(donnees);
    }
    if (reste > 0) {
      XDeleteProperty(d_, fenetre_, propriete);
      echec = Issue::taille;
      return std::nullopt;
    }
    return r;
  }

  void traiter(const XEvent& e) {
    if (e.type == SelectionRequest) servir(e.xselectionrequest);
    else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
      possede_ = false;
      contenu_ = nullptr;
      latin1_ = nullptr;
    } else if (e.type == SelectionNotify && e.xselection.requestor == fenetre_) {
      conversion_repondue(e.xselection);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyNewValue && e.xproperty.window == fenetre_) {
      morceau_recu(e.xproperty.atom);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      continuer_envoi(e.xproperty.window, e.xproperty.atom);
    }
  }

  void servir(const XSelectionRequestEvent& r) {
    XSelectionEvent reponse{};
    reponse.type = SelectionNotify;
    reponse.display = r.display;
    reponse.requestor = r.requestor;
    reponse.selection = r.selection;
    reponse.target = r.target;
    reponse.time = r.time;
    // Old clients put no property: the target then names it.
    Atom propriete = r.property == None ? r.target : r.property;
    reponse.property = None;
    if (possede_ && r.selection == clipboard_ && r.owner == fenetre_) {
      if (r.target == targets_) {
        std::vector<Atom> cibles = {targets_, timestamp_};
        if (contenu_) {
          for (Atom a : {utf8_, texte_plain_, XA_STRING, text_}) cibles.push_back(a);
          if (masque_) cibles.push_back(masque_atome_);
        }
        XChangeProperty(d_, r.requestor, propriete, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(cibles.data()), static_cast<int>(cibles.size()));
        reponse.property = propriete;
      } else if (r.target == timestamp_) {
        long t = static_cast<long>(temps_);
        XChangeProperty(d_, r.requestor, propriete, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reponse.property = propriete;
      } else if (contenu_ && (r.target == utf8_ || r.target == texte_plain_ || r.target == text_)) {
        envoyer(r.requestor, propriete, r.target == texte_plain_ ? texte_plain_ : utf8_, contenu_);
        reponse.property = propriete;
      } else if (contenu_ && r.target == XA_STRING) {
        if (!latin1_) latin1_ = std::make_shared<const std::string>(vers_latin1(*contenu_));
        envoyer(r.requestor, propriete, XA_STRING, latin1_);
        reponse.property = propriete;
      } else if (contenu_ && masque_ && r.target == masque_atome_) {
        envoyer(r.requestor, propriete, masque_atome_, std::make_shared<const std::string>("secret"));
        reponse.property = propriete;
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reponse));
    XFlush(d_);
  }

  void envoyer(Window fenetre, Atom propriete, Atom type, Texte donnees) {
    if (donnees->size() <= morceau_) {
      XChangeProperty(d_, fenetre, propriete, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(donnees->data()), static_cast<int>(donnees->size()));
      return;
    }
    // Too large for one request: announce INCR and send a piece each time
    // the requestor deleted the last one.
    XSelectInput(d_, fenetre, PropertyChangeMask);
    long taille = static_cast<long>(donnees->size());
    XChangeProperty(d_, fenetre, propriete, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&taille),
                    1);
    envois_.push_back({fenetre, propriete, type, std::move(donnees), 0, Horloge::now()});
  }

  void continuer_envoi(Window fenetre, Atom propriete) {
    for (auto it = envois_.begin(); it != envois_.end(); ++it) {
      if (it->fenetre != fenetre || it->propriete != propriete) continue;
      std::size_t n = std::min(morceau_, it->donnees->size() - it->position);
      XChangeProperty(d_, fenetre, propriete, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->donnees->data() + it->position), static_cast<int>(n));
      it->position += n;
      it->debut = Horloge::now();
      if (n == 0) {  // the empty piece that ends the transfer has gone
        XSelectInput(d_, fenetre, NoEventMask);
        envois_.erase(it);
      }
      XFlush(d_);
      return;
    }
  }

  // A requestor that stopped taking pieces is given up.
  void expirer_envois() {
    auto maintenant = Horloge::now();
    envois_.remove_if([&](const Envoi& e) { return maintenant - e.debut > 10s; });
  }

  Display* d_;
  Window fenetre_;
  Atom clipboard_, targets_, timestamp_, multiple_, utf8_, texte_plain_, text_, incr_, masque_atome_, horodatage_;
  std::size_t morceau_;
  int reveil_[2] = {-1, -1};
  noyau::Fil fil_;

  std::mutex verrou_;  // guards taches_ and arret_
  std::deque<std::function<void()>> taches_;
  bool arret_ = false;

  // Used on the thread only.
  bool possede_ = false;
  Texte contenu_, latin1_;  // what we offer, and its Latin-1 form once asked for
  bool masque_ = false;
  Time temps_ = CurrentTime;
  std::list<Envoi> envois_;
  std::list<Conversion> conversions_;
  std::vector<Propriete> proprietes_;
};

class AccesX11 final : public AccesPressePapiers {
 public:
  PressePapiers* prendre() override {
    std::lock_guard v(verrou_);
    if (!pp_) {
      Display* d = XOpenDisplay(nullptr);
      if (d == nullptr) return nullptr;
      pp_ = std::make_unique<PressePapiersX11>(d);
    }
    return pp_.get();
  }

 private:
  std::mutex verrou_;
  std::unique_ptr<PressePapiersX11> pp_;
};

}  // namespace

AccesPressePapiers& presse_papiers_x11() {
  static AccesX11 acces;
  return acces;
}

}  // namespace plateforme
