// The single-pass run and the long-form run are built on top of the model
// and its encoder graph; until they are, a run reports that it is not
// implemented. This file goes when they come.
#include "arch/parakeet/modele_parakeet.h"
#include "journal.h"

namespace transcribe::parakeet {

transcribe_status run_single(ParakeetSession &, const ParakeetModel &, const float *, int32_t,
                             const transcribe_run_params &) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: the single-pass run is not built yet");
    return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
}

transcribe_status run_longform(ParakeetSession &, const ParakeetModel &, const float *, int32_t,
                               const transcribe_run_params &) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: the long-form run is not built yet");
    return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
}

}  // namespace transcribe::parakeet
