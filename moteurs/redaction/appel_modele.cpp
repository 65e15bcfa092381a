/*
 * Sends a drafting prompt to one of four services and reduces the reply to text and token counts.
 * The provider variant selects the behaviour at each stage: the body is built by one visitor, sent
 * either through the relay helper or by the HTTP loop here, then read by two more visitors.
 * Success is judged by finding text in the reply, not by the HTTP status, which serves to decide
 * on another attempt. A new provider therefore needs a case in all three visitors as well as an
 * address and headers in the sending code.
 */
#include "moteurs/redaction/appel_modele.h"

#include <chrono>

#include "moteurs/redaction/jeton.h"
#include "moteurs/redaction/relais.h"
#include "noyau/texte.h"

namespace moteurs::redaction {

namespace json = noyau::json;
using Sorte = json::Valeur::Sorte;

namespace {

// Follows one or two member names; an empty `b` stops at the first. The pointer refers into `v`
// and is valid as long as `v` is.
const json::Valeur* chemin(const json::Valeur& v, std::string_view a, std::string_view b = {}) {
  const json::Valeur* x = json::membre(v, a);
  if (x == nullptr || b.empty()) return x;
  return json::membre(*x, b);
}

// Null stands for both an absent value and one of another kind, so callers need a single test.
const std::string* texte_en(const json::Valeur* v) {
  return v != nullptr && v->sorte == Sorte::texte ? &v->texte : nullptr;
}

std::uint64_t compte(const json::Valeur* v) { return v != nullptr && v->sorte == Sorte::non_signe ? v->non_signe : 0; }

json::Valeur message(std::string role, const std::string& contenu) {
  return json::valeur_objet({{"role", json::valeur_texte(std::move(role))}, {"content", json::valeur_texte(contenu)}});
}

// Gemini wraps text in a list of parts, for the system instruction as for the user's content; here
// the list has one part.
json::Valeur parties(const std::string& texte) {
  return json::valeur_tableau({json::valeur_objet({{"text", json::valeur_texte(texte)}})});
}

// Only the first candidate is read, and its text parts are joined in order with nothing between
// them.
std::optional<std::string> texte_vertex(const json::Valeur& r) {
  const json::Valeur* candidats = json::membre(r, "candidates");
  if (candidats == nullptr || candidats->sorte != Sorte::tableau || candidats->elements.empty()) return std::nullopt;
  const json::Valeur* contenu = json::membre(candidats->elements.front(), "content");
  if (contenu == nullptr || contenu->sorte != Sorte::objet) return std::nullopt;
  const json::Valeur* liste = json::membre(*contenu, "parts");
  if (liste == nullptr || liste->sorte != Sorte::tableau) return std::nullopt;
  std::string resultat;
  for (const json::Valeur& partie : liste->elements) {
    if (partie.sorte != Sorte::objet) continue;
    // Parts flagged as thought are the model's reasoning and must not end up in the draft.
    if (const json::Valeur* pensee = json::membre(partie, "thought");
        pensee != nullptr && pensee->sorte == Sorte::booleen && pensee->booleen)
      continue;
    if (const std::string* t = texte_en(json::membre(partie, "text"))) resultat += *t;
  }
  // Blank text counts as no answer, which leads to the error message; otherwise the text is
  // returned untrimmed.
  if (noyau::texte::rogner(resultat).empty()) return std::nullopt;
  return resultat;
}

std::optional<std::string> texte_anthropic(const json::Valeur& r) {
  const json::Valeur* contenu = json::membre(r, "content");
  if (contenu == nullptr || contenu->sorte != Sorte::tableau) return std::nullopt;
  // The first block of type "text" decides. Other blocks before it are passed over, but if its own
  // text is not a string the search ends there.
  for (const json::Valeur& bloc : contenu->elements) {
    const std::string* type = texte_en(json::membre(bloc, "type"));
    if (bloc.sorte != Sorte::objet || type == nullptr || *type != "text") continue;
    if (const std::string* t = texte_en(json::membre(bloc, "text"))) return *t;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> texte_mistral(const json::Valeur& r) {
  const json::Valeur* choix = json::membre(r, "choices");
  if (choix == nullptr || choix->sorte != Sorte::tableau || choix->elements.empty()) return std::nullopt;
  const json::Valeur* msg = json::membre(choix->elements.front(), "message");
  if (msg == nullptr || msg->sorte != Sorte::objet) return std::nullopt;
  // An empty string is accepted as the text here, whereas `texte_vertex` refuses a blank one.
  if (const std::string* t = texte_en(json::membre(*msg, "content"))) return *t;
  return std::nullopt;
}

// Too many requests and the server-side failures that may pass with time. A status such as 400 or
// 401 would come back the same, so it is not repeated.
bool a_reessayer(long statut) {
  return statut == 429 || statut == 500 || statut == 502 || statut == 503 || statut == 504;
}

}  // namespace

// The visitor holds references to both prompts, which is enough because it runs before this
// function returns.
json::Valeur corps_requete(const Fournisseur& f, const std::string& systeme, const std::string& utilisateur) {
  struct Corps {
    const std::string& systeme;
    const std::string& utilisateur;
    json::Valeur operator()(const VertexGemini&) const {
      return json::valeur_objet({
          {"systemInstruction", json::valeur_objet({{"parts", parties(systeme)}})},
          {"contents", json::valeur_tableau({json::valeur_objet(
                           {{"role", json::valeur_texte("user")}, {"parts", parties(utilisateur)}})})},
          {"generationConfig",
           json::valeur_objet(
               {{"maxOutputTokens", json::valeur_entier(4000)},
                {"thinkingConfig", json::valeur_objet({{"thinkingLevel", json::valeur_texte("LOW")}})}})},
      });
    }
    json::Valeur operator()(const Anthropic& a) const {
      return json::valeur_objet({
          {"model", json::valeur_texte(a.modele)},
          {"max_tokens", json::valeur_entier(4000)},
          {"output_config", json::valeur_objet({{"effort", json::valeur_texte("low")}})},
          {"system", json::valeur_texte(systeme)},
          {"messages", json::valeur_tableau({message("user", utilisateur)})},
      });
    }
    // The system prompt travels as the first message of the conversation; the Anthropic body has a
    // field of its own for it.
    json::Valeur operator()(const Mistral& x) const {
      return json::valeur_objet({
          {"model", json::valeur_texte(x.modele)},
          {"temperature", json::valeur_f64(0.3)},
          {"messages", json::valeur_tableau({message("system", systeme), message("user", utilisateur)})},
      });
    }
    // The relay gets just the two prompts: neither model nor output limit is sent from here.
    json::Valeur operator()(const Relais&) const {
      return json::valeur_objet(
          {{"systeme", json::valeur_texte(systeme)}, {"utilisateur", json::valeur_texte(utilisateur)}});
    }
  };
  return std::visit(Corps{systeme, utilisateur}, f);
}

noyau::Resultat<std::string> texte_reponse(const Fournisseur& f, const json::Valeur& r) {
  std::optional<std::string> texte;
  // A reply that is not an object skips the readers and goes straight to the error.
  if (r.sorte == Sorte::objet) {
    struct Texte {
      const json::Valeur& r;
      std::optional<std::string> operator()(const VertexGemini&) const { return texte_vertex(r); }
      std::optional<std::string> operator()(const Anthropic&) const { return texte_anthropic(r); }
      std::optional<std::string> operator()(const Mistral&) const { return texte_mistral(r); }
      std::optional<std::string> operator()(const Relais&) const {
        if (const std::string* t = texte_en(json::membre(r, "texte"))) return *t;
        return std::nullopt;
      }
    };
    texte = std::visit(Texte{r}, f);
  }
  if (texte) return std::move(*texte);
  std::string detail;
  // The detail is the most precise one available: `error.message`, then a top-level `message`,
  // then the whole reply as JSON. A reply {"error":{"message":"quota"}} thus reports "quota"
  // rather than the raw object.
  if (const std::string* e = texte_en(chemin(r, "error", "message"))) detail = extrait_reponse(*e);
  else if (const std::string* m = texte_en(json::membre(r, "message"))) detail = extrait_reponse(*m);
  else detail = extrait_reponse(json::ecrire_trie(r));
  return noyau::Erreur{"réponse inattendue du modèle : " + detail};
}

std::pair<std::uint64_t, std::uint64_t> jetons_reponse(const Fournisseur& f, const json::Valeur& r) {
  struct Jetons {
    const json::Valeur& r;
    std::pair<std::uint64_t, std::uint64_t> operator()(const VertexGemini&) const {
      const std::uint64_t sortie = compte(chemin(r, "usageMetadata", "candidatesTokenCount"));
      const std::uint64_t pensee = compte(chemin(r, "usageMetadata", "thoughtsTokenCount"));
      // Gemini reports reasoning tokens apart from the answer's, so both are added as output: 300
      // and 200 give 500. The sum stops at the maximum instead of wrapping to a small number.
      return {compte(chemin(r, "usageMetadata", "promptTokenCount")),
              pensee > UINT64_MAX - sortie ? UINT64_MAX : sortie + pensee};
    }
    std::pair<std::uint64_t, std::uint64_t> operator()(const Anthropic&) const {
      return {compte(chemin(r, "usage", "input_tokens")), compte(chemin(r, "usage", "output_tokens"))};
    }
    std::pair<std::uint64_t, std::uint64_t> operator()(const Mistral&) const {
      return {compte(chemin(r, "usage", "prompt_tokens")), compte(chemin(r, "usage", "completion_tokens"))};
    }
    std::pair<std::uint64_t, std::uint64_t> operator()(const Relais&) const {
      return {compte(json::membre(r, "jetons_entree")), compte(json::membre(r, "jetons_sortie"))};
    }
  };
  return std::visit(Jetons{r}, f);
}

noyau::Resultat<ReponseRedaction> appeler_modele(const Fournisseur& f, const std::string& systeme,
                                                 const std::string& utilisateur, const Moyens& m) {
  const json::Valeur corps = corps_requete(f, systeme, utilisateur);
  json::Valeur reponse;
  // The relay path makes a single call and does not use the attempts, headers or time limits set
  // below.
  if (const auto* relais = std::get_if<Relais>(&f)) {
    auto r = requete_relais(relais->acces, "/v1/rediger", corps, 120, m);
    if (!r) return noyau::Erreur{r.message()};
    reponse = std::move(*r);
  } else {
    const auto* vertex = std::get_if<VertexGemini>(&f);
    // Only Gemini is tried again; for the others the first failure is final.
    const int essais = vertex != nullptr ? 3 : 1;
    plateforme::RequeteHttp requete;
    requete.methode = "POST";
    // The limit applies to one attempt, not to the whole call, and a value in `limite_essai`
    // replaces it for any of the three services.
    requete.limite = m.limite_essai.value_or(std::chrono::seconds(vertex != nullptr ? 180 : 90));
    requete.corps = json::ecrire_trie(corps);
    std::vector<std::pair<std::string, std::string>> entetes = {{"Content-Type", "application/json; charset=utf-8"}};
    if (const auto* a = std::get_if<Anthropic>(&f)) {
      requete.url = m.url_anthropic + "/v1/messages";
      entetes.emplace_back("x-api-key", a->cle);
      entetes.emplace_back("anthropic-version", "2023-06-01");
    } else if (const auto* x = std::get_if<Mistral>(&f)) {
      requete.url = m.url_mistral + "/v1/chat/completions";
      entetes.emplace_back("Authorization", "Bearer " + x->cle);
    } else {
      // `vertex` cannot be null here: the relay was handled above and the other two providers in
      // the branches before.
      requete.url = m.url_vertex + "/v1/projects/" + vertex->compte.project_id +
                    "/locations/eu/publishers/google/models/" + vertex->modele + ":generateContent";
    }
    auto client = m.client();
    std::string derniere_panne;
    bool lue = false;
    for (int essai = 1; essai <= essais && !lue; ++essai) {
      if (essai > 1) m.horloge->dormir(std::chrono::seconds(2 * (essai - 1)));
      // The headers restart from the common list at each attempt, or a second Authorization header
      // would pile up on the first.
      requete.entetes = entetes;
      if (vertex != nullptr) {
        // The token is requested again per attempt, so one that expired during a long wait is not
        // reused by this loop. Failing to get one ends the call without another try.
        auto jeton = jeton_vertex(vertex->compte, m);
        if (!jeton) return noyau::Erreur{jeton.message()};
        requete.entetes.emplace_back("Authorization", "Bearer " + *jeton);
      }
      plateforme::ResultatHttp resultat = client->envoyer(requete);
      if (!resultat.ok()) {
        // Once headers have arrived the service has taken the request, so a broken body is
        // reported at once. A failure before that point is kept as the latest one and may be tried
        // again.
        if (resultat.echec().entetes_recus) return noyau::Erreur{"réponse illisible : " + resultat.echec().message};
        derniere_panne = "appel du modèle impossible : " + resultat.echec().message;
        continue;
      }
      auto lu = json::analyser(resultat.reponse().corps, "reply");
      if (!lu) return noyau::Erreur{"réponse illisible : " + lu.message()};
      // On the last attempt a 503, for example, is let through: its body becomes the reply, and
      // `texte_reponse` can then show the service's own message.
      if (a_reessayer(resultat.reponse().statut) && essai < essais) continue;
      reponse = std::move(*lu);
      lue = true;
    }
    // Reached when the last attempt failed before any headers came, so `derniere_panne` holds that
    // failure.
    if (!lue) return noyau::Erreur{derniere_panne};
  }
  auto [entree, sortie] = jetons_reponse(f, reponse);
  auto texte = texte_reponse(f, reponse);
  if (!texte) return noyau::Erreur{texte.message()};
  return ReponseRedaction{std::move(*texte), entree, sortie};
}

}  // namespace moteurs::redaction
