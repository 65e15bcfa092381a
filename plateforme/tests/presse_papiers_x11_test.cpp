// Against the session's X server, with xclip playing the other application.
#include "plateforme/presse_papiers.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "plateforme/processus.h"
#include "plateforme/tests/proprietaire_hostile.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;

std::string xclip_lire(const std::string& cible = "UTF8_STRING") {
  OptionsProcessus o;
  o.limite = 20s;
  auto r = executer("xclip", {"-selection", "clipboard", "-o", "-t", cible}, o);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? r->sortie : "";
}

// xclip stays in the background as the owner until someone else takes over.
void xclip_copier(const std::string& texte) {
  OptionsProcessus o;
  o.entree = texte;
  o.limite = 20s;
  auto r = executer("xclip", {"-selection", "clipboard", "-i", "-quiet"}, o);
  (void)r;
}

PressePapiers& presse_papiers() {
  PressePapiers* pp = presse_papiers_x11().prendre();
  if (pp == nullptr) std::abort();
  return *pp;
}

TEST(PressePapiersX11, OthersReadWhatWeWriteWithTheMarkerWhenConcealed) {
  auto& pp = presse_papiers();
  ASSERT_TRUE(pp.ecrire_texte("Bonjour Zoé", true).ok());
  EXPECT_TRUE(pp.proprietaire());
  EXPECT_EQ(xclip_lire(), "Bonjour Zoé");
  EXPECT_EQ(xclip_lire("STRING"), "Bonjour Zo\xE9");
  std::string cibles = xclip_lire("TARGETS");
  EXPECT_NE(cibles.find("x-kde-passwordManagerHint"), std::string::npos) << cibles;
  EXPECT_EQ(xclip_lire("x-kde-passwordManagerHint"), "secret");
  EXPECT_TRUE(pp.est_masque());

  ASSERT_TRUE(pp.ecrire_texte("simple copie", false).ok());
  EXPECT_EQ(xclip_lire(), "simple copie");
  EXPECT_EQ(xclip_lire("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_FALSE(pp.est_masque());
}

TEST(PressePapiersX11, LargeTextGoesBothWaysInPieces) {
  auto& pp = presse_papiers();
  std::string grand;
  for (int i = 0; grand.size() < 3'000'000; ++i) grand += "ligne " + std::to_string(i) + " éà\n";
  ASSERT_TRUE(pp.ecrire_texte(grand, false).ok());
  EXPECT_EQ(xclip_lire(), grand);

  std::thread autre([&] { xclip_copier(grand + "fin"); });
  std::optional<std::string> lu;
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < limite) {
    lu = pp.lire_texte();
    if (lu && *lu == grand + "fin") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(pp.proprietaire());
  EXPECT_EQ(lu.value_or("").size(), grand.size() + 3);
  EXPECT_TRUE(lu == grand + "fin");
  pp.vider();  // xclip gives up and ends
  autre.join();
}

TEST(PressePapiersX11, EmptyingTakesAwayOursAndOthersText) {
  auto& pp = presse_papiers();
  ASSERT_TRUE(pp.ecrire_texte("à effacer", true).ok());
  pp.vider();
  EXPECT_FALSE(pp.proprietaire());
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
  EXPECT_EQ(xclip_lire(), "");

  std::thread autre([] { xclip_copier("d'une autre application"); });
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (pp.lire_texte() != "d'une autre application" && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pp.lire_texte(), "d'une autre application");
  EXPECT_FALSE(pp.est_masque());
  pp.vider();
  autre.join();
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
}

// An owner that answers by pieces forever (slowly), announces more than the
// bound, or sends more than the bound fast: each read is given up by the
// bound it passes, as its answer says, with nothing to give back, and
// other calls are served while it is under way. The waits are guards
// against a hang only (three times the read's bound).
TEST(PressePapiersX11, AnEndlessOrHugeAnswerIsGivenUpByItsBound) {
  using Reglage = essai::ProprietaireHostile::Reglage;
  struct Cas {
    const char* nom;
    Reglage reglage;
    FinLecture fin;
  };
  const Cas cas[] = {
      {"endless", Reglage{64 * 1024, 200ms}, FinLecture::duree},
      {"announced too large", Reglage{64 * 1024, 200ms, static_cast<std::size_t>(-1), 1L << 30}, FinLecture::taille},
      {"too large", Reglage{1024 * 1024, 0ms, 40 * 1024 * 1024}, FinLecture::taille},
  };
  constexpr auto garde = 3 * DUREE_MAX_LECTURE;
  auto& pp = presse_papiers();
  for (const auto& c : cas) {
    std::optional<essai::ProprietaireHostile> hostile;
    hostile.emplace(c.reglage);
    auto lu = std::async(std::launch::async, [&] { return pp.lire_texte_sauf({}); });
    for (auto limite = std::chrono::steady_clock::now() + garde;
         hostile->demandes() == 0 && std::chrono::steady_clock::now() < limite;)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(hostile->demandes(), 1) << c.nom;
    // Asked while the endless read goes on: answered before that read ends.
    auto autre = std::async(std::launch::async, [&] { return pp.proprietaire(); });
    ASSERT_EQ(autre.wait_for(garde), std::future_status::ready) << c.nom;
    if (c.fin == FinLecture::duree) {
      EXPECT_NE(lu.wait_for(0s), std::future_status::ready) << c.nom << ": another call waited behind the read";
    }
    const bool fini = lu.wait_for(garde) == std::future_status::ready;
    const std::size_t envoyes = hostile->octets_envoyes();
    hostile.reset();  // a read still under way then ends
    ASSERT_TRUE(fini) << c.nom;
    const LectureTexte lecture = lu.get();
    EXPECT_EQ(lecture.fin, c.fin) << c.nom;
    EXPECT_EQ(lecture.texte, std::nullopt) << c.nom;
    // What was sent: at most the bound, and the few pieces written while the
    // reader gave up.
    EXPECT_LE(envoyes, TAILLE_MAX_LECTURE + 4 * c.reglage.morceau) << c.nom;
    EXPECT_FALSE(autre.get()) << c.nom;
  }
  // The clipboard still works as before.
  ASSERT_TRUE(pp.ecrire_texte("après", false).ok());
  EXPECT_EQ(xclip_lire(), "après");
}

// An owner that sends its first piece the instant its announcement is
// deleted (here while the reader is still taking in a long announcement):
// the piece is the reader's to take, never deleted unread, and the text
// comes back whole every time.
TEST(PressePapiersX11, AQuickIncrOwnerKeepsItsFirstPiece) {
  using Proprietaire = essai::ProprietaireHostile;
  Proprietaire::Reglage r;
  r.morceau = 256;
  r.pause = 0ms;
  r.total = 1024;
  r.annonce = 1024;
  r.fin = true;
  r.bourrage = 1 << 20;
  const std::string attendu = Proprietaire::texte(r);
  auto& pp = presse_papiers();
  for (int fois = 0; fois < 3; ++fois) {
    Proprietaire hostile(r);
    for (auto limite = std::chrono::steady_clock::now() + 5s;
         pp.proprietaire() && std::chrono::steady_clock::now() < limite;)
      std::this_thread::sleep_for(10ms);
    const auto lu = pp.lire_texte();
    EXPECT_EQ(lu.value_or("(none)").size(), attendu.size()) << fois;
    EXPECT_TRUE(lu == attendu) << fois << ": " << lu.value_or("(none)").substr(0, 80);
  }
}

// One copy of our text serves every requestor: forty readers that never
// take a piece of a 16 MiB text leave the process about as large as it was.
TEST(PressePapiersX11, EveryRequestorOfALargeTextSharesOneCopy) {
  auto memoire = [] {
    std::ifstream f("/proc/self/status");
    for (std::string l; std::getline(f, l);)
      if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6)) * 1024L;
    return 0L;
  };
  auto& pp = presse_papiers();
  const std::string grand(16 * 1024 * 1024, 'g');
  ASSERT_TRUE(pp.ecrire_texte(grand, false).ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  const long avant = memoire();
  std::vector<Window> fenetres;
  for (int i = 0; i < 40; ++i) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    fenetres.push_back(w);
    XConvertSelection(d, clipboard, utf8, XInternAtom(d, "LECTEUR", False), w, CurrentTime);
  }
  XFlush(d);
  // Every request answered (announced INCR), none read further.
  int reponses = 0;
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (reponses < 40 && std::chrono::steady_clock::now() < limite) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionNotify) ++reponses;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(reponses, 40);
  EXPECT_TRUE(pp.proprietaire());  // a round trip: the thread has served them all
  const long apres = memoire();
  EXPECT_LT(apres - avant, 4L * static_cast<long>(grand.size())) << (apres - avant) / 1024 / 1024 << " MiB";
  for (Window w : fenetres) XDestroyWindow(d, w);
  XCloseDisplay(d);
  pp.vider();
}

}  // namespace
}  // namespace plateforme
