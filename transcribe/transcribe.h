/*
 * transcribe.h: the speech-recognition library's function interface.
 *
 * Use
 *   1. transcribe_log_set(callback, user)                  optional; before anything else logs
 *   2. transcribe_model_load_params_init(&lp);  transcribe_model_load_file(path, &lp, &model)
 *   3. transcribe_session_params_init(&sp);     transcribe_session_init(model, &sp, &session)
 *   4. transcribe_run_params_init(&rp);         transcribe_run(session, samples, n, &rp)
 *      then read the results: transcribe_full_text, transcribe_n_tokens, transcribe_get_token, ...
 *      (repeat 4 as often as needed)
 *   5. transcribe_session_free(session);        transcribe_model_free(model)
 *   A model must outlive the sessions opened on it. Samples are mono 32-bit floats at the model's
 *   sample rate (16 kHz for Parakeet).
 *
 * Versioned records
 *   Every record the caller passes in or gets filled begins with `struct_size`, its byte size as the
 *   caller knows it. The `_init` functions write the defaults and this library's own size. A record
 *   shorter than its minimum is refused with TRANSCRIBE_ERR_STRUCT_SIZE; a shorter (older) record
 *   that reaches the minimum is read as far as it goes, the missing fields keeping their defaults;
 *   result records are written only within the caller's size. Sizes and minimums (64-bit layout):
 *     transcribe_model_load_params  32 (min 24)     transcribe_session_params  24 (min 16)
 *     transcribe_run_params        104 (min 68)     transcribe_timings         24 (min 24)
 *     transcribe_segment            56 (min 48)     transcribe_word            48 (min 48)
 *     transcribe_token              48 (min 48)     transcribe_speaker_segment 32 (min 32)
 *     transcribe_ext_header        per kind (min 16)
 *
 * Statuses
 *   Every call that can fail returns a transcribe_status; transcribe_status_string gives its text.
 *   No exception ever leaves this interface: allocation failures give TRANSCRIBE_ERR_OOM, any other
 *   failure inside the library TRANSCRIBE_ERR_BACKEND.
 *
 * Ownership
 *   Models and sessions are opaque and freed by their _free function. Texts returned by the getters
 *   and held in result records belong to the session: they stay valid until the next transcribe_run
 *   on that session or until the session is freed. Before a run has finished every text is "".
 *
 * Logging
 *   Messages of the library and of ggml go to one process-wide sink: standard error until
 *   transcribe_log_set is called, then the callback (NULL silences everything).
 *   Levels: 1 information, 2 warning, 3 error, 4 debug, 5 continuation of the previous message.
 */
#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses ------------------------------------------------------------------------------ */

typedef int32_t transcribe_status;

#define TRANSCRIBE_OK                         0
#define TRANSCRIBE_ERR_INVALID_ARGUMENT       1
#define TRANSCRIBE_ERR_NOT_IMPLEMENTED        2
#define TRANSCRIBE_ERR_FILE_NOT_FOUND         3
#define TRANSCRIBE_ERR_GGUF                   4
#define TRANSCRIBE_ERR_UNSUPPORTED_ARCH       5
#define TRANSCRIBE_ERR_UNSUPPORTED_VARIANT    6
#define TRANSCRIBE_ERR_OOM                    7
#define TRANSCRIBE_ERR_BACKEND                8
#define TRANSCRIBE_ERR_SAMPLE_RATE            9
#define TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE   10
#define TRANSCRIBE_ERR_UNSUPPORTED_TASK       11
#define TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS 12
#define TRANSCRIBE_ERR_ABORTED                13
#define TRANSCRIBE_ERR_STRUCT_SIZE            14
#define TRANSCRIBE_ERR_PNC_UNSUPPORTED        15 /* reserved; not returned */
#define TRANSCRIBE_ERR_ITN_UNSUPPORTED        16 /* reserved; not returned */
#define TRANSCRIBE_ERR_AUDIO_TOO_LONG         17
#define TRANSCRIBE_ERR_OUTPUT_TRUNCATED       18
#define TRANSCRIBE_ERR_OUTPUT_REPETITION      19
#define TRANSCRIBE_ERR_ROLE_UNSUPPORTED       20
#define TRANSCRIBE_ERR_AUDIO_TOO_SHORT        21

/* ---- request values ---------------------------------------------------------------------- */

typedef int32_t transcribe_backend_request;
#define TRANSCRIBE_BACKEND_AUTO      0 /* first usable GPU, else CPU */
#define TRANSCRIBE_BACKEND_CPU       1 /* CPU only ("strict") */
#define TRANSCRIBE_BACKEND_METAL     2
#define TRANSCRIBE_BACKEND_VULKAN    3
#define TRANSCRIBE_BACKEND_CPU_ACCEL 4 /* CPU with accelerator devices ("with accel") */
#define TRANSCRIBE_BACKEND_CUDA      5
#define TRANSCRIBE_BACKEND_ROCM      6

#define TRANSCRIBE_TASK_TRANSCRIBE 0
#define TRANSCRIBE_TASK_TRANSLATE  1
#define TRANSCRIBE_TASK_INSTRUCT   2

#define TRANSCRIBE_TIMESTAMPS_NONE    0
#define TRANSCRIBE_TIMESTAMPS_AUTO    1 /* the model's native level */
#define TRANSCRIBE_TIMESTAMPS_SEGMENT 2
#define TRANSCRIBE_TIMESTAMPS_WORD    3
#define TRANSCRIBE_TIMESTAMPS_TOKEN   4

/* pnc, itn, diarize */
#define TRANSCRIBE_CONTROL_DEFAULT 0
#define TRANSCRIBE_CONTROL_OFF     1
#define TRANSCRIBE_CONTROL_ON      2

/* session flash_attn */
#define TRANSCRIBE_FLASH_ATTN_AUTO 0
#define TRANSCRIBE_FLASH_ATTN_OFF  1
#define TRANSCRIBE_FLASH_ATTN_ON   2

/* Model feature bits. The low bits are the architectures' own. */
#define TRANSCRIBE_FEATURE_LONG_FORM         0x4ull
#define TRANSCRIBE_FEATURE_BIT3              0x8ull
#define TRANSCRIBE_FEATURE_PNC               0x10ull
#define TRANSCRIBE_FEATURE_ITN               0x20ull
#define TRANSCRIBE_FEATURE_DIARIZATION       0x40ull
#define TRANSCRIBE_FEATURE_VOCABULARY        0x80ull
#define TRANSCRIBE_FEATURE_CONTEXT_PROMPT    0x100ull
#define TRANSCRIBE_FEATURE_INSTRUCT          0x200ull
#define TRANSCRIBE_FEATURE_TRANSCRIPT_PREFIX 0x400ull

/* Log levels */
#define TRANSCRIBE_LOG_NONE  0
#define TRANSCRIBE_LOG_INFO  1
#define TRANSCRIBE_LOG_WARN  2
#define TRANSCRIBE_LOG_ERROR 3
#define TRANSCRIBE_LOG_DEBUG 4
#define TRANSCRIBE_LOG_CONT  5

/* ---- opaque handles ------------------------------------------------------------------------ */

typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;
struct ggml_backend_device; /* ggml's device handle (ggml_backend_dev_t) */

/* ---- records ------------------------------------------------------------------------------- */

typedef struct transcribe_model_load_params {
  uint64_t struct_size;
  transcribe_backend_request backend; /* 0..6; 7 and above are refused */
  struct ggml_backend_device* device; /* wanted primary device, or NULL */
  uint8_t no_mmap;                    /* non-zero: copy the weights, never memory-map them */
} transcribe_model_load_params;

typedef struct transcribe_session_params {
  uint64_t struct_size;
  int32_t n_threads;  /* CPU threads; 0 automatic; negative refused */
  int32_t flash_attn; /* TRANSCRIBE_FLASH_ATTN_*; other values refused */
  int32_t n_ctx;      /* decoder context where there is one (read when struct_size >= 20) */
} transcribe_session_params;

/* Head of every architecture extension record; the extension's own fields follow. */
typedef struct transcribe_ext_header {
  uint64_t struct_size; /* at least 16 */
  uint32_t kind;        /* four-character tag, little-endian */
} transcribe_ext_header;

typedef struct transcribe_run_params {
  uint64_t struct_size;
  int32_t task;                     /* TRANSCRIBE_TASK_* */
  int32_t timestamps;               /* TRANSCRIBE_TIMESTAMPS_*, default AUTO */
  int32_t pnc;                      /* TRANSCRIBE_CONTROL_* */
  int32_t itn;                      /* TRANSCRIBE_CONTROL_* */
  int32_t diarize;                  /* TRANSCRIBE_CONTROL_* */
  const char* language;             /* language of the audio, or NULL */
  const char* target_language;      /* output language of the translate task, or NULL */
  uint8_t keep_special_tokens;      /* non-zero keeps special tokens in the results */
  const transcribe_ext_header* ext; /* architecture extension, or NULL */
  int32_t int_option;               /* handed to the architecture; default -1 */
  /* fields below are beyond the 68-byte minimum */
  const char* const* vocabulary; /* terms to favour */
  int32_t n_vocabulary;
  const char* prompt; /* context prompt, or the instruction of the instruct task */
  const char* prefix; /* transcript prefix */
} transcribe_run_params;

typedef struct transcribe_timings {
  uint64_t struct_size;
  float load_ms;     /* the model's load */
  float frontend_ms; /* the last run's log-mel front-end */
  float encode_ms;   /* the last run's encoder */
  float decode_ms;   /* the last run's decoder */
} transcribe_timings;

typedef struct transcribe_segment {
  uint64_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t first_word;
  int32_t n_words;
  int32_t first_token;
  int32_t n_tokens;
  const char* text;
  int32_t speaker; /* 1-based when speakers were attributed, else 0 (beyond the 48-byte minimum) */
} transcribe_segment;

typedef struct transcribe_word {
  uint64_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t segment;
  int32_t first_token;
  int32_t n_tokens;
  int32_t reserved; /* always 0 */
  const char* text;
} transcribe_word;

typedef struct transcribe_token {
  uint64_t struct_size;
  int32_t id;
  float confidence;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t segment;
  int32_t word;
  const char* text; /* the token's piece */
} transcribe_token;

typedef struct transcribe_speaker_segment {
  uint64_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t speaker;
  float score;
} transcribe_speaker_segment;

/* Log sink: level, NUL-terminated message, user pointer. */
typedef void (*transcribe_log_callback)(int32_t level, const char* text, void* user);

/* ---- version, statuses, logging -------------------------------------------------------------- */

const char* transcribe_version(void);                           /* "0.5.2" */
const char* transcribe_status_string(transcribe_status status); /* "unknown status" outside 0..21 */
/* Installs the sink for the library and ggml; NULL silences all output. Call before other threads log. */
void transcribe_log_set(transcribe_log_callback callback, void* user);

/* ---- record initialisers: defaults and struct_size; NULL does nothing ------------------------ */

void transcribe_model_load_params_init(transcribe_model_load_params* p);
void transcribe_session_params_init(transcribe_session_params* p);
void transcribe_run_params_init(transcribe_run_params* p); /* timestamps AUTO, int_option -1 */
void transcribe_timings_init(transcribe_timings* p);
void transcribe_segment_init(transcribe_segment* p);
void transcribe_word_init(transcribe_word* p);
void transcribe_token_init(transcribe_token* p);
void transcribe_speaker_segment_init(transcribe_speaker_segment* p);

/* Checks an extension header: NULL gives 0 (none); struct_size below 16 gives 14; another kind
 * gives 1; struct_size below min_size gives 14. */
transcribe_status transcribe_ext_check(const transcribe_ext_header* ext, uint32_t kind, uint64_t min_size);

/* ---- models ------------------------------------------------------------------------------- */

/* Loads a GGUF model file. params may be NULL (defaults). *out is NULL on any failure. */
transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                             transcribe_model** out);
void transcribe_model_free(transcribe_model* model); /* NULL does nothing */
/* Whether the model's architecture accepts an extension record of this kind at this point. */
int transcribe_model_accepts_ext_kind(const transcribe_model* model, int32_t ext_point, uint32_t kind);

/* ---- sessions and runs ------------------------------------------------------------------- */

/* Opens a session on a model that serves speech recognition. params may be NULL (defaults). */
transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                          transcribe_session** out);
void transcribe_session_free(transcribe_session* session); /* NULL does nothing */

/* One transcription of n mono samples. params may be NULL (defaults). A request refused before the
 * run starts leaves the previous run's results readable. */
transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n,
                                 const transcribe_run_params* params);

/* ---- results of the last run ---------------------------------------------------------------- */

transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* out);
const char* transcribe_full_text(const transcribe_session* session);
const char* transcribe_raw_text(const transcribe_session* session);
const char* transcribe_detected_language(const transcribe_session* session);
int32_t transcribe_returned_timestamp_kind(const transcribe_session* session);
int32_t transcribe_n_segments(const transcribe_session* session);
int32_t transcribe_n_words(const transcribe_session* session);
int32_t transcribe_n_tokens(const transcribe_session* session);
int32_t transcribe_n_speaker_segments(const transcribe_session* session);
/* Fill a record (cleared first); an index out of range leaves it cleared and gives 0. */
transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index, transcribe_segment* out);
transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index, transcribe_word* out);
transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index, transcribe_token* out);
transcribe_status transcribe_get_speaker_segment(const transcribe_session* session, int32_t index,
                                                 transcribe_speaker_segment* out);

/* ---- processor ---------------------------------------------------------------------------- */

/* Levels of the library's own x86 kernels. Below AVX2 with FMA and F16C neither this library nor
 * ggml's CPU code can run: every program linked with the library is refused before main (status 1
 * and a line on standard error), unless a constructor of its own with a lower priority number than
 * 102 refuses it first. */
#define TRANSCRIBE_CPU_NONE    0
#define TRANSCRIBE_CPU_AVX2    1 /* AVX2, FMA and F16C */
#define TRANSCRIBE_CPU_AVXVNNI 2 /* 256-bit integer dot products (AVX-VNNI, or AVX-512 VL + VNNI) */
#define TRANSCRIBE_CPU_AVX512  3 /* AVX-512 F, BW, DQ, VL and VNNI with the 512-bit registers saved */
#define TRANSCRIBE_CPU_AMX     4 /* and AMX tiles with 8-bit products, their state granted to the process */

/* The highest level this processor and system allow, read at each call. Built for baseline x86-64
 * and needing nothing else of the library: a program's own processor check may call it before main. */
int32_t transcribe_cpu_detected_level(void);
/* The level the kernels use: the detected one, capped by TRANSCRIBE_CPU when it names a level. Read
 * at the first call. */
int32_t transcribe_cpu_level(void);
/* "avx2", "avxvnni", "avx512", "amx"; "none" for any other value. */
const char* transcribe_cpu_level_name(int32_t level);

/* Outcomes of transcribe_check_kernels */
#define TRANSCRIBE_CHECK_OK             0
#define TRANSCRIBE_CHECK_NO_AVX2        1 /* the processor is below TRANSCRIBE_CPU_AVX2 */
#define TRANSCRIBE_CHECK_NO_CPU_BACKEND 2 /* ggml's CPU back-end does not start */
#define TRANSCRIBE_CHECK_NO_MEMORY      3
#define TRANSCRIBE_CHECK_COMPUTE_FAILED 4
#define TRANSCRIBE_CHECK_NOT_FINITE     5 /* the product gave a value that is not finite */
#define TRANSCRIBE_CHECK_MISMATCH       6 /* the recognizer's product differs from ggml's */

/* Whether this process can run transcriptions here, without a model: starts ggml's CPU back-end at
 * the kernels' level and computes one small Q8_0 weight product through the recognizer's product
 * (the library's own kernel when the level has one, laid out as at load) and through ggml's.
 * Returns a TRANSCRIBE_CHECK_* value. *own_kernel, when own_kernel is not NULL, is set to 1 when the
 * library's kernel computed the product and to 0 when ggml's did. */
int32_t transcribe_check_kernels(int32_t* own_kernel);

#ifdef __cplusplus
}
#endif

#endif /* TRANSCRIBE_H */
