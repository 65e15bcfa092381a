// The long-form run is built on top of the single pass; until it is, a long
// run reports that it is not implemented. This file goes when it comes.
#include "arch/parakeet/modele_parakeet.h"
#include "journal.h"

namespace transcribe::parakeet {

transcribe_status run_longform(ParakeetSession &, const ParakeetModel &, const float *, int32_t,
                               const transcribe_run_params &) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: the long-form run is not built yet");
    return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
}

}  // namespace transcribe::parakeet
