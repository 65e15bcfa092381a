// Start-up, dispatch, options, the reply and the permission sub-commands.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <locale.h>

#include "aide/aide.h"

namespace aide {
namespace {

std::string texte_micro(Services& s) {
  if (!s.micro) return "a-demander";
  switch (s.micro->etat()) {
    case plateforme::EtatMicro::autorise: return "autorise";
    case plateforme::EtatMicro::refuse: return "refuse";
    case plateforme::EtatMicro::a_demander: return "a-demander";
  }
  return "a-demander";
}

bool accessibilite_approuvee(Services& s) { return s.accessibilite && s.accessibilite->approuvee(); }

void droits(Services& s, bool demander) {
  // Enabling the bus is the request; the answer is the state right after it.
  if (demander && s.accessibilite) s.accessibilite->demander();
  bool acces = accessibilite_approuvee(s);
  bool touches = acces || (s.clavier && s.clavier->disponible());
  repondre(s, Objet{{"accessibilite", acces}, {"micro", texte_micro(s)}, {"touches", touches}});
}

void demander_micro(Services& s) {
  // No per-application request exists on this desktop: the state is known at once.
  repondre(s, Objet{{"micro", texte_micro(s)}});
}

bool present(const std::vector<std::string>& args, std::string_view drapeau) {
  for (const auto& a : args)
    if (a == drapeau) return true;
  return false;
}

int executer_commande(const std::vector<std::string>& args, Services& s) {
  const std::string commande = args.size() > 1 ? args[1] : "";
  if (commande == "droits") {
    droits(s, present(args, "--demander"));
  } else if (commande == "demander-micro") {
    demander_micro(s);
  } else if (commande == "lire") {
    lire(s, valeur_option(args, "--bundle"), present(args, "--champ"));
  } else if (commande == "coller") {
    coller(s, valeur_option(args, "--bundle"));
  } else if (commande == "selection") {
    selection(s);
  } else if (commande == "copier") {
    copier(s);
  } else if (commande == "entree") {
    entree(s);
  } else if (commande == "incruster") {
    if (args.size() <= 5) throw Echec{"arguments-manquants"};
    incruster(s, args[2], args[3], args[4], args[5]);
  } else if (commande == "dire") {
    return dire(s, vitesse_depuis(valeur_option(args, "--vitesse")));
  } else {
    *s.erreurs << USAGE << '\n';
    s.erreurs->flush();
    return 2;
  }
  return 0;
}

}  // namespace

void repondre(Services& s, const Objet& reponse) {
  // The line and its line feed go out as two writes, as readers of the
  // protocol expect.
  *s.sortie << ecrire(reponse);
  s.sortie->flush();
  *s.sortie << '\n';
  s.sortie->flush();
}

std::optional<std::string> valeur_option(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != option) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

float vitesse_depuis(const std::optional<std::string>& texte) {
  if (!texte || texte->empty()) return 1.0f;
  const char* debut = texte->c_str();
  // strtof skips leading blanks; the option does not.
  if (std::isspace(static_cast<unsigned char>(*debut))) return 1.0f;
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  locale_t avant = c ? uselocale(c) : static_cast<locale_t>(0);
  char* fin = nullptr;
  errno = 0;
  float v = std::strtof(debut, &fin);
  if (c) {
    uselocale(avant);
    freelocale(c);
  }
  if (fin == debut || *fin != '\0') return 1.0f;
  // An out-of-range number is still a number: strtof gives ±HUGE_VALF or 0.
  return v;
}

bool peut_envoyer_des_touches(Services& s) {
  if (accessibilite_approuvee(s)) return true;
  return s.clavier && s.clavier->disponible();
}

int executer(const std::vector<std::string>& args, Services& s) {
  try {
    return executer_commande(args, s);
  } catch (const Echec& e) {
    repondre(s, erreur(e.code));
    return 1;
  } catch (const DejaRepondu& d) {
    return d.statut;
  }
}

}  // namespace aide
