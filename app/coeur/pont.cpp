/*
 * Turns a page's messages into commands and answers, and builds the scripts that run in the page.
 * The injected script holds the invoke key and sends it with each call; Pont::recevoir parses the
 * message, checks the key, then the name, and routes the call to the built-in handler or to the
 * dispatcher. The answer goes back through repondre as JSON that the script turns into a resolved
 * or rejected promise. Events travel the other way, through script_evenement to the listeners kept
 * in the page.
 */
#include "app/coeur/pont.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace app {

using noyau::json::Valeur;

// Each group of 4 bytes is read as one big-endian number and written as 5 digits in base 85, which
// is enough since 85^5 exceeds 2^32. The 16 bytes thus give 20 characters; the bytes 0, 0, 0, 86
// give "00011", as 86 = 1 * 85 + 1.
std::string z85(const std::array<std::uint8_t, 16>& octets) {
  static constexpr char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string sortie;
  for (std::size_t i = 0; i < octets.size(); i += 4) {
    std::uint32_t v = (std::uint32_t(octets[i]) << 24) | (std::uint32_t(octets[i + 1]) << 16) |
                      (std::uint32_t(octets[i + 2]) << 8) | std::uint32_t(octets[i + 3]);
    char bloc[5];
    // The remainders come out lowest digit first, so the block is filled from its end.
    for (int k = 4; k >= 0; --k) {
      bloc[k] = alphabet[v % 85];
      v /= 85;
    }
    sortie.append(bloc, 5);
  }
  return sortie;
}

std::string nouvelle_cle_invocation() {
  std::array<std::uint8_t, 16> octets{};
  std::size_t lus = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal; the loop goes on from
  // the bytes already held until all 16 are there. Any other error throws, so no key is made from
  // a partly filled array.
  while (lus < octets.size()) {
    const ssize_t n = getrandom(octets.data() + lus, octets.size() - lus, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("source d'entropie indisponible");
    }
    lus += static_cast<std::size_t>(n);
  }
  return z85(octets);
}

std::string script_pont(std::string_view cle, std::string_view fenetre) {
  // The two marks stand without quotes because the values put in their place are JSON strings,
  // which bring their own. Listeners are kept under the id that the native side answers; an event
  // goes to a copy of the list, so a callback may add or remove listeners during delivery, and one
  // that throws does not stop the others.
  std::string s = R"JS((() => {
  "use strict";
  const cle = @CLE@;
  const fenetre = @FENETRE@;
  const canal = window.webkit.messageHandlers.quillora;
  const appeler = async (nom, args) => {
    const texte = await canal.postMessage(JSON.stringify({ cle, nom, args: args === undefined ? {} : args }));
    const r = typeof texte === "string" ? JSON.parse(texte) : texte;
    if (!r.ok) throw r.erreur;
    return r.valeur;
  };
  const ecouteurs = new Map();
  const invoke = (nom, args) => appeler(String(nom), args);
  const listen = async (evenement, rappel) => {
    const id = await appeler("evenements:ecouter", { evenement: String(evenement) });
    ecouteurs.set(id, { evenement: String(evenement), rappel });
    return () => {
      ecouteurs.delete(id);
      return appeler("evenements:cesser", { id });
    };
  };
  const emit = (evenement, donnees) =>
    appeler("evenements:emettre", { evenement: String(evenement), donnees: donnees === undefined ? null : donnees });
  const recevoir = (evenement, donnees) => {
    for (const e of Array.from(ecouteurs.values()))
      if (e.evenement === evenement) {
        try { e.rappel(donnees); } catch (err) { console.error(err); }
      }
  };
  const fenetreApi = Object.freeze({
    label: fenetre,
    glisser: () => appeler("fenetre:glisser", {}),
    basculerAgrandie: () => appeler("fenetre:basculer_agrandie", {}),
  });
  // A press drags the window when it lands inside a drag region and not on
  // a control inside it (a button, a link, a field, a list): the brand row,
  // the rail's gaps and its foot drag, a step of the rail is clicked.
  const CONTROLES = "button, a[href], input, select, textarea, label, summary, [contenteditable], [role=button], [tabindex]";
  const zone = (cible) => {
    if (!(cible instanceof Element)) return false;
    const region = cible.closest("[data-glisser], [data-drag-region]");
    if (region === null) return false;
    const controle = cible.closest(CONTROLES);
    return controle === null || !region.contains(controle) || controle === region;
  };
  document.addEventListener("mousedown", (ev) => {
    if (ev.button === 0 && ev.detail === 1 && zone(ev.target)) {
      ev.preventDefault();
      fenetreApi.glisser().catch(() => {});
    }
  });
  document.addEventListener("dblclick", (ev) => {
    if (zone(ev.target)) fenetreApi.basculerAgrandie().catch(() => {});
  });
  Object.defineProperty(window, "__QUILLORA__", {
    value: Object.freeze({
      invoke, listen, emit, fenetre: fenetreApi,
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, emit }),
      __recevoir: recevoir,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  // Replaces the first occurrence only, and the mark must be in the template: when find fails,
  // replace throws std::out_of_range.
  auto remplacer = [&s](std::string_view marque, const std::string& valeur) {
    s.replace(s.find(marque), marque.size(), valeur);
  };
  remplacer("@CLE@", noyau::json::chaine(cle));
  remplacer("@FENETRE@", noyau::json::chaine(fenetre));
  return s;
}

// The payload goes into the script as it stands, so it must already be valid JSON; only the event
// name is encoded here. The test before the call makes the script do nothing in a page without the
// bridge object.
std::string script_evenement(std::string_view evenement, std::string_view donnees_json) {
  return "window.__QUILLORA__ && window.__QUILLORA__.__recevoir(" + noyau::json::chaine(evenement) + ", " +
         std::string(donnees_json) + ");";
}

// The value is inserted as raw JSON, not as a string: true gives {"ok":true,"valeur":true}.
std::string reponse_succes(std::string_view valeur_json) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet().cle("ok").booleen(true).cle("valeur").brut(valeur_json).fin_objet();
  return e.prendre();
}

std::string reponse_echec(std::string_view message) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet().cle("ok").booleen(false).cle("erreur").texte(message).fin_objet();
  return e.prendre();
}

void Pont::recevoir(Application& app, std::string_view fenetre, bool local, std::string_view message,
                    std::function<void(std::string)> repondre) {
  auto arbre = noyau::json::analyser(message, "message du pont");
  if (!arbre || arbre->sorte != Valeur::Sorte::objet) {
    repondre(reponse_echec("appel refusé : message illisible"));
    return;
  }
  const Valeur* cle = nullptr;
  const Valeur* nom = nullptr;
  Valeur arguments;
  arguments.sorte = Valeur::Sorte::objet;
  // A repeated key keeps its last value, and a call without "args" keeps the empty object prepared
  // above. cle and nom point into arbre, which must outlive their use.
  for (auto& [k, v] : arbre->membres) {
    if (k == "cle") cle = &v;
    else if (k == "nom") nom = &v;
    else if (k == "args") arguments = v;
  }
  // The key is checked before the name, so a call without the right key gets the same refusal
  // whatever command it names.
  if (cle == nullptr || cle->sorte != Valeur::Sorte::texte || cle->texte != cle_) {
    repondre(reponse_echec("appel refusé : clé d'invocation absente ou fausse"));
    return;
  }
  if (nom == nullptr || nom->sorte != Valeur::Sorte::texte) {
    repondre(reponse_echec("appel refusé : commande sans nom"));
    return;
  }
  const std::string& commande = nom->texte;
  // Built-in commands need a grant for this window and page origin, and their answer is sent
  // before this method returns.
  if (commande_integree(commande)) {
    if (!autorise(autorisations_, commande, fenetre, local)) {
      repondre(reponse_echec("commande " + commande + " non autorisée pour la fenêtre " + std::string(fenetre)));
      return;
    }
    auto r = integrees_(fenetre, commande, arguments);
    repondre(r ? reponse_succes(*r) : reponse_echec(r.message()));
    return;
  }
  // The application's commands are the settings page's; the strip only
  // listens to events.
  if (fenetre != "reglages") {
    repondre(reponse_echec("commande " + commande + " non autorisée pour la fenêtre " + std::string(fenetre)));
    return;
  }
  // The callback holds its own copy of repondre: it may run after this method has returned, and
  // the original is still needed below when the dispatcher answers false for an unknown name.
  auto rappel = [repondre](ReponseCommande r) { repondre(r ? reponse_succes(*r) : reponse_echec(r.message())); };
  if (!commandes_.gestionnaire_commandes(app, commande, std::move(arguments), rappel))
    repondre(reponse_echec("commande " + commande + " introuvable"));
}

}  // namespace app
