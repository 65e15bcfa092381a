#include "noyau/webhook.h"

#include "noyau/json.h"
#include "noyau/notes.h"
#include "noyau/texte.h"

namespace noyau {

namespace {

// The characters after the scheme up to the first "/", "?" or "#".
std::string_view autorite(std::string_view reste) { return reste.substr(0, reste.find_first_of("/?#")); }

}  // namespace

std::string charge_webhook_note(std::string_view quand, std::string_view titre, std::string_view texte, float duree_s,
                                std::string_view langue, std::string_view srt) {
  json::Ecrivain e(json::Ecrivain::Mise::compacte);
  e.debut_objet();
  e.cle("duree_s").f64(static_cast<double>(duree_s));
  e.cle("langue").texte(langue);
  e.cle("quand").texte(quand);
  e.cle("srt").texte(srt);
  e.cle("texte").texte(texte);
  e.cle("titre").texte(titre);
  e.cle("type").texte("note");
  e.cle("vtt").texte(vtt_depuis_srt(srt));
  e.fin_objet();
  return e.prendre();
}

std::string charge_webhook_dictee(std::string_view quand, std::string_view mode, std::string_view texte) {
  json::Ecrivain e(json::Ecrivain::Mise::compacte);
  e.debut_objet();
  e.cle("mode").texte(mode);
  e.cle("quand").texte(quand);
  e.cle("texte").texte(texte);
  e.cle("type").texte("dictee");
  e.fin_objet();
  return e.prendre();
}

bool adresse_webhook_valide(std::string_view brute) {
  const std::string adresse = texte::rogner(brute);
  for (char32_t c : texte::vers_u32(adresse))
    if (texte::est_espace(c) || texte::est_controle(c)) return false;

  std::string_view a = adresse;
  if (a.starts_with("https://")) return !autorite(a.substr(8)).empty();
  if (!a.starts_with("http://")) return false;

  // Plain http only reaches this machine. The host is what follows any user
  // part, so an authority holding one ("localhost:1@example.org") is refused
  // outright rather than read as the host it seems to begin with.
  const std::string hote_port = texte::minuscules(autorite(a.substr(7)));
  if (hote_port.find('@') != std::string::npos) return false;
  std::string_view hote = hote_port;
  hote = hote.substr(0, hote.find(':'));  // the port
  return hote == "localhost" || hote == "127.0.0.1";
}

bool adresse_maj_valide(std::string_view adresse) {
  if (!adresse.starts_with("https://")) return false;
  std::string_view reste = adresse.substr(8);
  const auto barre = reste.find('/');
  if (barre == std::string_view::npos) return false;
  std::string_view hote = reste.substr(0, barre), chemin = reste.substr(barre + 1);
  return hote.find('.') != std::string_view::npos && hote.find_first_of("@:") == std::string_view::npos &&
         !chemin.empty();
}

bool adresse_maj_valide() { return adresse_maj_valide(adresse_maj); }

}  // namespace noyau
