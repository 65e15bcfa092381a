#include "noyau/webhook.h"

#include <gtest/gtest.h>

#include <limits>

namespace noyau {
namespace {

TEST(Webhook, CorpsDUneDictee) {
  EXPECT_EQ(charge_webhook_dictee("2025-03-07T14:05:09", "brut", "Bonjour \"Paul\",\nà demain"),
            R"({"mode":"brut","quand":"2025-03-07T14:05:09","texte":"Bonjour \"Paul\",\nà demain","type":"dictee"})");
}

TEST(Webhook, CorpsDUneNote) {
  EXPECT_EQ(charge_webhook_note("2025-03-07T14:05:09", "Idées", "Une idée, deux.", 12.3f, "fr",
                                "1\n00:00:00,000 --> 00:00:01,200\nUne idée, deux.\n"),
            R"({"duree_s":12.300000190734863,"langue":"fr","quand":"2025-03-07T14:05:09",)"
            R"("srt":"1\n00:00:00,000 --> 00:00:01,200\nUne idée, deux.\n","texte":"Une idée, deux.",)"
            R"("titre":"Idées","type":"note","vtt":"WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.200\nUne idée, deux.\n"})");

  const std::string entiere = charge_webhook_note("q", "t", "x", 12.0f, "en", "");
  EXPECT_TRUE(entiere.starts_with(R"({"duree_s":12.0,)")) << entiere;
  EXPECT_TRUE(entiere.ends_with(R"("vtt":"WEBVTT\n\n"})")) << entiere;
  const std::string infinie = charge_webhook_note("q", "t", "x", std::numeric_limits<float>::infinity(), "en", "");
  EXPECT_TRUE(infinie.starts_with(R"({"duree_s":null,)")) << infinie;
}

TEST(Webhook, AdressesAcceptees) {
  for (std::string_view a : {
           "https://hooks.exemple.fr/crochet?cle=1#x",
           "https://a",
           "https://user:motdepasse@hooks.exemple.fr/",  // https: any user part
           "http://localhost",
           "http://LocalHost:8080/crochet",
           "http://127.0.0.1:5678/webhook?x=1",
           "http://localhost?a=b@c",  // the "@" is in the query, not the authority
           "  \n https://hooks.exemple.fr/ \t",
       })
    EXPECT_TRUE(adresse_webhook_valide(a)) << a;
}

TEST(Webhook, AdressesRefusees) {
  for (std::string_view a : {
           "",
           "https://",
           "https:///chemin",
           "http://exemple.org/",
           "http://localhost.exemple.org/",
           "http://127.0.0.1.nip.io/",
           "http://localhost:1@example.org/",  // user part: the real host is example.org
           "http://localhost@example.org/",
           "http://user@localhost/",
           "HTTPS://hooks.exemple.fr/",
           "Http://localhost/",
           "https://hooks.exemple.fr/a b",
           "https://hooks.exemple.fr/a\tb",
           "https://hooks.exemple.fr/a\u00A0b",
           "https://hooks.exemple.fr/\u0085x",
           "https://hooks.exemple.fr/\x7Fx",
           "ftp://hooks.exemple.fr/",
           "hooks.exemple.fr",
       })
    EXPECT_FALSE(adresse_webhook_valide(a)) << a;
}

TEST(Webhook, AdresseDeMiseAJour) {
  EXPECT_TRUE(adresse_maj_valide());
  EXPECT_TRUE(std::string_view(adresse_maj).ends_with("/maj/latest.json"));
  for (std::string_view a : {"https://telechargement.quillora.fr/maj/latest.json", "https://a.b/c"})
    EXPECT_TRUE(adresse_maj_valide(a)) << a;
  for (std::string_view a :
       {"http://a.b/c", "https://a.b", "https://a.b/", "https://ab/c", "https://u@a.b/c", "https://a.b:443/c", ""})
    EXPECT_FALSE(adresse_maj_valide(a)) << a;
}

}  // namespace
}  // namespace noyau
