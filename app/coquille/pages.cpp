/*
 * Finds a built-in page by its exact path, decompresses it into a string, and picks its media type
 * from the suffix. Lookup is a linear walk and the first matching entry decides the answer, even
 * when its bytes fail to decode. Nothing is cached: each request decodes the page again.
 */
#include "app/coquille/pages.h"

#include <brotli/decode.h>

namespace app {

std::optional<std::string> lire_page(std::string_view chemin) {
  for (const auto& page : pages_comprimees()) {
    if (chemin != page.chemin) continue;
    std::string sortie;
    auto* etat = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (etat == nullptr) return std::nullopt;
    const std::uint8_t* entree = page.octets;
    std::size_t reste = page.taille;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole compressed page is offered from the first call, so a decoder asking for more input
    // means truncated bytes: the loop ends and the page counts as unreadable.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t tampon[16384];
      std::uint8_t* sortie_ptr = tampon;
      std::size_t libre = sizeof tampon;
      r = BrotliDecoderDecompressStream(etat, &reste, &entree, &libre, &sortie_ptr, nullptr);
      sortie.append(reinterpret_cast<char*>(tampon), sizeof tampon - libre);
    }
    BrotliDecoderDestroyInstance(etat);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return sortie;
  }
  return std::nullopt;
}

std::string type_de_page(std::string_view chemin) {
  auto fin = [&](std::string_view e) { return chemin.ends_with(e); };
  if (fin(".html")) return "text/html; charset=utf-8";
  if (fin(".js") || fin(".mjs")) return "text/javascript; charset=utf-8";
  if (fin(".css")) return "text/css; charset=utf-8";
  if (fin(".json")) return "application/json";
  if (fin(".svg")) return "image/svg+xml";
  if (fin(".png")) return "image/png";
  if (fin(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace app
