// A check that this process can run transcriptions here, without a model:
// the programs' check mode runs it before an update is put in place.
#pragma once

#include <string>

namespace transcribe {

// Starts ggml's CPU back-end, reads the processor's level and computes one
// small Q8_0 weight product both through the recognizer's product (our kernel
// when the level has one, laid out as at load) and through ggml's own. True
// when everything started and the two agree; `compte_rendu` then names the
// level and which product ran ("niveau processeur : avx2, produit Q8_0 :
// ggml"), otherwise says what failed.
bool verifier_noyaux(std::string& compte_rendu);

}  // namespace transcribe
