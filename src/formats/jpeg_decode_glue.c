/* Decoding through the libjpeg 6b API (libjpeg-turbo). */
#include "jpeg_decode_glue.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

typedef struct decode_state {
  struct jpeg_error_mgr err;
  jmp_buf escape;
  struct jpeg_progress_mgr progress;
  void (*report)(void*, int);
  void* context;
  int last_percent;
  int scans_refused; /* the stream went past CONVEYOR_JPEG_MAX_SCANS */
} decode_state;

static void error_exit_jump(j_common_ptr cinfo) {
  decode_state* state = (decode_state*)cinfo->client_data;
  longjmp(state->escape, 1);
}

static void output_message_silent(j_common_ptr cinfo) { (void)cinfo; }

/* The library gets past damaged data by inventing what is missing (a grey
 * lower part for a file cut short). A picture made of that is not the
 * user's picture, so a cut-short or corrupt stream ends the decoding as an
 * error does. Bytes to skip before a marker leave the picture whole and
 * stay a warning, as do the library's trace messages. */
static void emit_message_strict(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  cinfo->err->num_warnings++;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
      error_exit_jump(cinfo);
      break;
    default:
      break;
  }
}

/* A source that serves the input's head, then reads on piece by piece.
 * Once every row is out, only a little more is read to find the end: data
 * that runs on for gigabytes after the picture is not waded through. */
#define STREAM_PIECE 65536
#define TAIL_ALLOWANCE ((size_t)1 << 20)

typedef struct stream_source {
  struct jpeg_source_mgr pub;
  const conveyor_jpeg_input* input;
  int tail; /* every row is out: reading is limited */
  size_t tail_left;
  unsigned char piece[STREAM_PIECE];
} stream_source;

static void stream_init(j_decompress_ptr cinfo) { (void)cinfo; }
static void stream_term(j_decompress_ptr cinfo) { (void)cinfo; }

static boolean stream_fill(j_decompress_ptr cinfo) {
  static const unsigned char fake_eoi[2] = {0xFF, JPEG_EOI};
  stream_source* src = (stream_source*)cinfo->src;
  size_t n = 0, capacity = STREAM_PIECE;
  if (src->tail && src->tail_left < capacity) capacity = src->tail_left;
  if (src->input->more != NULL && capacity > 0)
    n = src->input->more(src->input->context, src->piece, capacity);
  if (src->tail) src->tail_left -= n;
  if (n == 0) {
    /* As the library's own sources do: the end is a (warned) EOI. */
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = fake_eoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = src->piece;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

static void stream_skip(j_decompress_ptr cinfo, long num_bytes) {
  struct jpeg_source_mgr* src = cinfo->src;
  if (num_bytes <= 0) return;
  while (num_bytes > (long)src->bytes_in_buffer) {
    num_bytes -= (long)src->bytes_in_buffer;
    (void)(*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += (size_t)num_bytes;
  src->bytes_in_buffer -= (size_t)num_bytes;
}

static void stream_src(j_decompress_ptr cinfo, const conveyor_jpeg_input* input) {
  stream_source* src = (stream_source*)(*cinfo->mem->alloc_small)(
      (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(stream_source));
  src->input = input;
  src->tail = 0;
  src->tail_left = 0;
  src->pub.init_source = stream_init;
  src->pub.fill_input_buffer = stream_fill;
  src->pub.skip_input_data = stream_skip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = stream_term;
  src->pub.next_input_byte = input->head;
  src->pub.bytes_in_buffer = input->head_size;
  cinfo->src = &src->pub;
}

static void init_decompressor(struct jpeg_decompress_struct* cinfo, decode_state* state,
                              const unsigned char* data, size_t size) {
  memset(cinfo, 0, sizeof *cinfo);
  cinfo->err = jpeg_std_error(&state->err);
  state->err.error_exit = error_exit_jump;
  state->err.output_message = output_message_silent;
  state->err.emit_message = emit_message_strict;
  cinfo->client_data = state;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, (unsigned long)size);
}

static void report_progress(j_common_ptr cinfo) {
  decode_state* state = (decode_state*)cinfo->client_data;
  struct jpeg_progress_mgr* p = cinfo->progress;
  /* Each scan of a progressive picture is a pass over all its
   * coefficients: a small file repeating one scan thousands of times keeps
   * the decoder busy for minutes. */
  if (cinfo->is_decompressor &&
      ((j_decompress_ptr)cinfo)->input_scan_number > CONVEYOR_JPEG_MAX_SCANS) {
    state->scans_refused = 1;
    error_exit_jump(cinfo);
  }
  if (state->report == NULL) return;
  long total = p->pass_limit * (long)p->total_passes;
  long done = p->pass_counter + p->pass_limit * (long)p->completed_passes;
  int percent = total > 0 ? (int)(done * 100 / total) : 0;
  if (percent != state->last_percent) {
    state->last_percent = percent;
    state->report(state->context, percent);
  }
}

/* Adobe CMYK/YCCK as libjpeg returns it (inverted) to B, G, R. */
static void cmyk_row_to_bgr(const JSAMPLE* cmyk, unsigned char* bgr, JDIMENSION width) {
  JDIMENSION x;
  for (x = 0; x < width; x++, cmyk += 4, bgr += 3) {
    unsigned k = cmyk[3];
    bgr[0] = (unsigned char)((cmyk[2] * k + 127) / 255);
    bgr[1] = (unsigned char)((cmyk[1] * k + 127) / 255);
    bgr[2] = (unsigned char)((cmyk[0] * k + 127) / 255);
  }
}

/* The headers libjpeg has read, across every decoder of the process. */
static unsigned long header_reads;

unsigned long conveyor_jpeg_header_reads(void) {
  return __atomic_load_n(&header_reads, __ATOMIC_RELAXED);
}

struct conveyor_jpeg_decoder {
  struct jpeg_decompress_struct cinfo;
  decode_state state;
  conveyor_jpeg_input input; /* the stream source points here */
  int used;                  /* rows were asked for: the stream is spent */
};

/* Destroys what a failed call left behind. */
static void destroy(conveyor_jpeg_decoder* decoder) {
  jpeg_destroy_decompress(&decoder->cinfo);
  free(decoder);
}

/* Sets the decompressor up and reads the headers; 0 on a library error. */
static int read_headers(conveyor_jpeg_decoder* decoder, conveyor_jpeg_header* header) {
  struct jpeg_decompress_struct* cinfo = &decoder->cinfo;
  if (setjmp(decoder->state.escape)) return 0;
  init_decompressor(cinfo, &decoder->state, decoder->input.head, decoder->input.head_size);
  stream_src(cinfo, &decoder->input);
  __atomic_add_fetch(&header_reads, 1, __ATOMIC_RELAXED);
  jpeg_read_header(cinfo, TRUE);
  header->width = cinfo->image_width;
  header->height = cinfo->image_height;
  header->components = cinfo->num_components;
  header->progressive = cinfo->progressive_mode ? 1 : 0;
  header->coefficient_bytes = 0;
  if (jpeg_has_multiple_scans(cinfo)) {
    int ci;
    for (ci = 0; ci < cinfo->num_components; ++ci) {
      const jpeg_component_info* c = &cinfo->comp_info[ci];
      /* Rounded up to whole MCUs, as libjpeg allocates them. */
      const unsigned long long across =
          (c->width_in_blocks + c->h_samp_factor - 1) / c->h_samp_factor * c->h_samp_factor;
      const unsigned long long down =
          (c->height_in_blocks + c->v_samp_factor - 1) / c->v_samp_factor * c->v_samp_factor;
      header->coefficient_bytes += across * down * sizeof(JBLOCK);
    }
  }
  return 1;
}

conveyor_jpeg_decoder* conveyor_jpeg_open(const conveyor_jpeg_input* input,
                                          conveyor_jpeg_header* header) {
  conveyor_jpeg_decoder* decoder;
  if (input->head_size == 0) return NULL;
  decoder = (conveyor_jpeg_decoder*)calloc(1, sizeof *decoder);
  if (decoder == NULL) return NULL;
  decoder->input = *input;
  if (!read_headers(decoder, header)) {
    destroy(decoder);
    return NULL;
  }
  return decoder;
}

void conveyor_jpeg_close(conveyor_jpeg_decoder* decoder) {
  if (decoder != NULL) destroy(decoder);
}

static void set_output(struct jpeg_decompress_struct* cinfo, int scale_num) {
  cinfo->scale_num = (unsigned)(scale_num < 1 ? 1 : scale_num > 8 ? 8 : scale_num);
  cinfo->scale_denom = 8;
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
    cinfo->out_color_space = JCS_CMYK;
  else
    cinfo->out_color_space = JCS_EXT_BGR; /* gray is expanded by the library */
}

int conveyor_jpeg_scans_refused(const conveyor_jpeg_decoder* decoder) {
  return decoder->state.scans_refused;
}

int conveyor_jpeg_scaled_size(conveyor_jpeg_decoder* decoder, int scale_num, unsigned* width,
                              unsigned* height) {
  if (decoder->used) return 0;
  if (setjmp(decoder->state.escape)) return 0;
  set_output(&decoder->cinfo, scale_num);
  jpeg_calc_output_dimensions(&decoder->cinfo);
  *width = decoder->cinfo.output_width;
  *height = decoder->cinfo.output_height;
  return 1;
}

int conveyor_jpeg_decoder_rows(conveyor_jpeg_decoder* decoder, int scale_num,
                               const conveyor_jpeg_rows* rows, void* context,
                               void (*progress)(void* context, int percent)) {
  struct jpeg_decompress_struct* cinfo = &decoder->cinfo;
  decode_state* state = &decoder->state;
  JSAMPROW volatile cmyk_row = NULL; /* set after setjmp, freed after a jump */
  if (decoder->used) return 0;
  decoder->used = 1;
  if (setjmp(state->escape)) {
    free(cmyk_row);
    jpeg_abort_decompress(cinfo);
    return 0;
  }
  /* Always watched: the scan count is checked as the input is taken. */
  state->report = progress;
  state->context = context;
  state->last_percent = -1;
  state->progress.progress_monitor = report_progress;
  cinfo->progress = &state->progress;
  set_output(cinfo, scale_num);
  jpeg_start_decompress(cinfo);

  if (!rows->start(context, cinfo->output_width, cinfo->output_height)) {
    jpeg_abort_decompress(cinfo);
    return 0;
  }
  if (cinfo->out_color_space == JCS_CMYK) {
    cmyk_row = (JSAMPROW)malloc((size_t)cinfo->output_width * 4);
    if (cmyk_row == NULL) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION scanline = cinfo->output_scanline;
    unsigned char* row = rows->target(context, scanline);
    if (cmyk_row != NULL) {
      JSAMPROW buffer = cmyk_row;
      jpeg_read_scanlines(cinfo, &buffer, 1);
      cmyk_row_to_bgr(buffer, row, cinfo->output_width);
    } else {
      jpeg_read_scanlines(cinfo, &row, 1);
    }
    if (rows->done != NULL) rows->done(context, scanline);
  }
  ((stream_source*)cinfo->src)->tail = 1;
  ((stream_source*)cinfo->src)->tail_left = TAIL_ALLOWANCE;
  jpeg_finish_decompress(cinfo);
  free(cmyk_row);
  return 1;
}

int conveyor_jpeg_read_header(const unsigned char* data, size_t size,
                              conveyor_jpeg_header* header) {
  const conveyor_jpeg_input input = {data, size, NULL, NULL};
  conveyor_jpeg_decoder* decoder = conveyor_jpeg_open(&input, header);
  if (decoder == NULL) return 0;
  conveyor_jpeg_close(decoder);
  return 1;
}

int conveyor_jpeg_decode_rows(const conveyor_jpeg_input* input, int scale_num,
                              const conveyor_jpeg_rows* rows, void* context,
                              void (*progress)(void* context, int percent)) {
  conveyor_jpeg_header header;
  conveyor_jpeg_decoder* decoder = conveyor_jpeg_open(input, &header);
  int ok;
  if (decoder == NULL) return 0;
  ok = conveyor_jpeg_decoder_rows(decoder, scale_num, rows, context, progress);
  conveyor_jpeg_close(decoder);
  return ok;
}

typedef struct whole_picture {
  conveyor_jpeg_allocate allocate;
  void* context;
  unsigned char* pixels;
  unsigned width, height;
} whole_picture;

static int whole_start(void* context, unsigned width, unsigned height) {
  whole_picture* w = (whole_picture*)context;
  w->width = width;
  w->height = height;
  w->pixels = w->allocate(w->context, width, height);
  return w->pixels != NULL;
}

/* Rows are stored bottom-up. */
static unsigned char* whole_target(void* context, unsigned scanline) {
  whole_picture* w = (whole_picture*)context;
  return w->pixels + (size_t)(w->height - 1 - scanline) * w->width * 3;
}

typedef struct whole_progress {
  whole_picture picture;
  void (*report)(void* context, int percent);
} whole_progress;

static void whole_report(void* context, int percent) {
  whole_progress* p = (whole_progress*)context;
  p->report(p->picture.context, percent);
}

static int progress_start(void* context, unsigned width, unsigned height) {
  return whole_start(&((whole_progress*)context)->picture, width, height);
}

static unsigned char* progress_target(void* context, unsigned scanline) {
  return whole_target(&((whole_progress*)context)->picture, scanline);
}

int conveyor_jpeg_decoder_whole(conveyor_jpeg_decoder* decoder, int scale_num,
                                conveyor_jpeg_allocate allocate, void* context,
                                void (*progress)(void* context, int percent)) {
  static const conveyor_jpeg_rows rows = {progress_start, progress_target, NULL};
  whole_progress whole;
  memset(&whole, 0, sizeof whole);
  whole.picture.allocate = allocate;
  whole.picture.context = context;
  whole.report = progress;
  return conveyor_jpeg_decoder_rows(decoder, scale_num, &rows, &whole,
                                    progress != NULL ? whole_report : NULL);
}

int conveyor_jpeg_decode(const conveyor_jpeg_input* input, int scale_num,
                         conveyor_jpeg_allocate allocate, void* context,
                         void (*progress)(void* context, int percent)) {
  conveyor_jpeg_header header;
  conveyor_jpeg_decoder* decoder = conveyor_jpeg_open(input, &header);
  int ok;
  if (decoder == NULL) return 0;
  ok = conveyor_jpeg_decoder_whole(decoder, scale_num, allocate, context, progress);
  conveyor_jpeg_close(decoder);
  return ok;
}
