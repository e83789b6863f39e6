/* Camera-layout JPEG encoding over the libjpeg 6b API (libjpeg-turbo).
 *
 * A camera file carries one DQT segment with tables 0, 1 and 2 (2 a copy of
 * 1) and one DHT segment with the four standard Huffman tables, placed
 * SOI [APPn] DQT SOF0 DHT SOS. libjpeg's own marker writer emits one segment
 * per table instead, so all tables are marked as already sent and the frame
 * header writer is wrapped: it writes our DQT, lets the library write SOF0,
 * then writes our DHT. The scan header writer then emits only SOS. */
#include "jpeg_encode_glue.h"

#include <limits.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

/* After jpeglib.h, whose types it uses. */
#include <jpegint.h> /* struct jpeg_marker_writer */

enum { MARKER_DQT = 0xDB, MARKER_DHT = 0xC4 };

/* Natural-order index of each zigzag position (JPEG T.81 figure A.6). */
static const unsigned char kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

typedef struct glue_state {
  struct jpeg_error_mgr err;
  jmp_buf escape;
  void (*library_frame_header)(j_compress_ptr);
} glue_state;

static void error_exit_jump(j_common_ptr cinfo) {
  glue_state* state = (glue_state*)cinfo->client_data;
  char text[JMSG_LENGTH_MAX];
  /* The text is formatted as the library expects, but neither shown nor
   * kept: callers only learn that the write failed. */
  (*cinfo->err->format_message)(cinfo, text);
  longjmp(state->escape, 1);
}

static void output_message_silent(j_common_ptr cinfo) { (void)cinfo; }

static void put_byte(j_compress_ptr cinfo, int value) {
  (*cinfo->marker->write_marker_byte)(cinfo, value);
}

/* One DQT segment: tables 0, 1 and a copy of 1 as table 2, 8-bit precision. */
static void write_camera_dqt(j_compress_ptr cinfo) {
  static const int kSourceTable[3] = {0, 1, 1};
  int t, i;
  (*cinfo->marker->write_marker_header)(cinfo, MARKER_DQT, 3 * 65);
  for (t = 0; t < 3; t++) {
    const JQUANT_TBL* table = cinfo->quant_tbl_ptrs[kSourceTable[t]];
    if (table == NULL) ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, kSourceTable[t]);
    put_byte(cinfo, t); /* precision 0, table number t */
    for (i = 0; i < 64; i++) put_byte(cinfo, (int)table->quantval[kZigzagToNatural[i]]);
  }
}

static unsigned huffman_value_count(const JHUFF_TBL* table) {
  unsigned count = 0;
  int i;
  for (i = 1; i <= 16; i++) count += table->bits[i];
  return count;
}

/* One DHT segment: DC 0, AC 0, DC 1, AC 1. */
static void write_camera_dht(j_compress_ptr cinfo) {
  const JHUFF_TBL* tables[4];
  static const int kClassAndNumber[4] = {0x00, 0x10, 0x01, 0x11};
  unsigned length = 0, count;
  int t, i;
  tables[0] = cinfo->dc_huff_tbl_ptrs[0];
  tables[1] = cinfo->ac_huff_tbl_ptrs[0];
  tables[2] = cinfo->dc_huff_tbl_ptrs[1];
  tables[3] = cinfo->ac_huff_tbl_ptrs[1];
  for (t = 0; t < 4; t++) {
    if (tables[t] == NULL) ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, t);
    count = huffman_value_count(tables[t]);
    if (count > 256) ERREXIT(cinfo, JERR_BAD_HUFF_TABLE);
    length += 1 + 16 + count;
  }
  (*cinfo->marker->write_marker_header)(cinfo, MARKER_DHT, length);
  for (t = 0; t < 4; t++) {
    count = huffman_value_count(tables[t]);
    put_byte(cinfo, kClassAndNumber[t]);
    for (i = 1; i <= 16; i++) put_byte(cinfo, tables[t]->bits[i]);
    for (i = 0; i < (int)count; i++) put_byte(cinfo, tables[t]->huffval[i]);
  }
}

static void write_camera_frame_header(j_compress_ptr cinfo) {
  glue_state* state = (glue_state*)cinfo->client_data;
  write_camera_dqt(cinfo);
  (*state->library_frame_header)(cinfo); /* SOF0 only: tables count as sent */
  write_camera_dht(cinfo);
}

static void configure(j_compress_ptr cinfo, const conveyor_jpeg_job* job) {
  cinfo->image_width = job->width;
  cinfo->image_height = job->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = job->bgr ? JCS_EXT_BGR : JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->write_JFIF_header = FALSE;
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 1;
  cinfo->comp_info[1].h_samp_factor = 1;
  cinfo->comp_info[1].v_samp_factor = 1;
  cinfo->comp_info[2].h_samp_factor = 1;
  cinfo->comp_info[2].v_samp_factor = 1;
}

/* Configures the compressor for a job and writes everything up to the scan
 * data: SOI, the job's marker, DQT, SOF0 and DHT follow with the first rows. */
static void start(j_compress_ptr cinfo, const conveyor_jpeg_job* job) {
  glue_state* state = (glue_state*)cinfo->client_data;
  configure(cinfo, job);
  jpeg_suppress_tables(cinfo, TRUE);
  jpeg_start_compress(cinfo, FALSE); /* writes SOI */
  state->library_frame_header = cinfo->marker->write_frame_header;
  cinfo->marker->write_frame_header = write_camera_frame_header;
  if (job->marker_length > 0) {
    /* The library refuses more than 65,533 bytes with an error exit. */
    unsigned length = job->marker_length > UINT_MAX ? UINT_MAX : (unsigned)job->marker_length;
    jpeg_write_marker(cinfo, job->marker_code, job->marker_data, length);
  }
}

/* Everything between setjmp and the end of the function is plain C with no
 * automatic state that the jump could leave half-changed. */
static void encode(j_compress_ptr cinfo, const conveyor_jpeg_job* job) {
  const size_t stride = (size_t)job->width * 3;
  JSAMPROW rows[32];

  start(cinfo, job);
  while (cinfo->next_scanline < cinfo->image_height) {
    JDIMENSION n = 0, line;
    while (n < 32 && cinfo->next_scanline + n < cinfo->image_height) {
      line = cinfo->next_scanline + n;
      if (job->bottom_up) line = cinfo->image_height - 1 - line;
      /* libjpeg takes non-const rows but only reads them */
      rows[n] = (JSAMPROW)(uintptr_t)(job->pixels + (size_t)line * stride);
      n++;
    }
    jpeg_write_scanlines(cinfo, rows, n);
  }
  jpeg_finish_compress(cinfo);
}

static void init_compressor(struct jpeg_compress_struct* cinfo, glue_state* state) {
  memset(cinfo, 0, sizeof *cinfo);
  cinfo->err = jpeg_std_error(&state->err);
  state->err.error_exit = error_exit_jump;
  state->err.output_message = output_message_silent;
  cinfo->client_data = state;
}

int conveyor_jpeg_encode_stdio(const conveyor_jpeg_job* job, FILE* out) {
  struct jpeg_compress_struct cinfo;
  glue_state state;
  init_compressor(&cinfo, &state);
  if (setjmp(state.escape)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  encode(&cinfo, job);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

/* A destination in one buffer of ours that doubles as it fills. libjpeg's
 * own memory destination frees its buffer when it grows but tells the
 * caller the new one only at the end, so a failure after a growth would
 * leave the caller a freed pointer; this one is always ours to free. */
typedef struct grow_dest {
  struct jpeg_destination_mgr pub;
  unsigned char* buffer;
  size_t size;
} grow_dest;

static void grow_init(j_compress_ptr cinfo) { (void)cinfo; }
static void grow_term(j_compress_ptr cinfo) { (void)cinfo; }

static boolean grow_empty(j_compress_ptr cinfo) {
  grow_dest* dest = (grow_dest*)cinfo->dest;
  const size_t used = dest->size;
  unsigned char* bigger = used <= SIZE_MAX / 2 ? realloc(dest->buffer, used * 2) : NULL;
  if (bigger == NULL) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->buffer = bigger;
  dest->size = used * 2;
  dest->pub.next_output_byte = bigger + used;
  dest->pub.free_in_buffer = used;
  return TRUE;
}

int conveyor_jpeg_encode_mem(const conveyor_jpeg_job* job, unsigned char** out,
                             unsigned long* out_size) {
  struct jpeg_compress_struct cinfo;
  glue_state state;
  /* volatile: read after a longjmp back into this frame */
  grow_dest* volatile dest = (grow_dest*)calloc(1, sizeof(grow_dest));
  *out = NULL;
  *out_size = 0;
  if (dest == NULL) return 0;
  init_compressor(&cinfo, &state);
  if (setjmp(state.escape)) {
    jpeg_destroy_compress(&cinfo);
    free(dest->buffer);
    free(dest);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest->size = 64 * 1024;
  dest->buffer = (unsigned char*)malloc(dest->size);
  if (dest->buffer == NULL) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->pub.init_destination = grow_init;
  dest->pub.empty_output_buffer = grow_empty;
  dest->pub.term_destination = grow_term;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  cinfo.dest = &dest->pub;
  encode(&cinfo, job);
  jpeg_destroy_compress(&cinfo);
  *out = dest->buffer;
  *out_size = (unsigned long)(dest->size - dest->pub.free_in_buffer);
  free(dest);
  return 1;
}

/* An encoding fed a row at a time into the caller's memory. Every entry
 * point sets its own jump target before it calls the library. */
typedef struct sink_dest {
  struct jpeg_destination_mgr pub;
  conveyor_jpeg_sink sink;
  size_t used;     /* bytes written before the current piece */
  size_t capacity; /* of the current piece */
} sink_dest;

struct conveyor_jpeg_rows_encoder {
  struct jpeg_compress_struct cinfo;
  glue_state state;
  sink_dest dest;
  int failed;
};

static void sink_init(j_compress_ptr cinfo) { (void)cinfo; }
static void sink_term(j_compress_ptr cinfo) { (void)cinfo; }

/* The next piece of room from the caller, after what is written. */
static void sink_next(j_compress_ptr cinfo) {
  sink_dest* dest = (sink_dest*)cinfo->dest;
  size_t capacity = 0;
  unsigned char* room = dest->sink.more(dest->sink.context, dest->used, &capacity);
  if (room == NULL || capacity == 0) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->pub.next_output_byte = room;
  dest->pub.free_in_buffer = capacity;
  dest->capacity = capacity;
}

static boolean sink_empty(j_compress_ptr cinfo) {
  sink_dest* dest = (sink_dest*)cinfo->dest;
  dest->used += dest->capacity; /* libjpeg asks for more only when the piece is full */
  sink_next(cinfo);
  return TRUE;
}

void conveyor_jpeg_rows_abort(conveyor_jpeg_rows_encoder* e) {
  if (e == NULL) return;
  jpeg_destroy_compress(&e->cinfo);
  free(e);
}

static int begin_rows(conveyor_jpeg_rows_encoder* e, const conveyor_jpeg_job* job,
                      const conveyor_jpeg_sink* sink) {
  init_compressor(&e->cinfo, &e->state);
  if (setjmp(e->state.escape)) return 0;
  jpeg_create_compress(&e->cinfo);
  e->dest.sink = *sink;
  e->dest.pub.init_destination = sink_init;
  e->dest.pub.empty_output_buffer = sink_empty;
  e->dest.pub.term_destination = sink_term;
  e->cinfo.dest = &e->dest.pub;
  sink_next(&e->cinfo);
  start(&e->cinfo, job);
  return 1;
}

conveyor_jpeg_rows_encoder* conveyor_jpeg_rows_begin(const conveyor_jpeg_job* job,
                                                     const conveyor_jpeg_sink* sink) {
  conveyor_jpeg_rows_encoder* e = (conveyor_jpeg_rows_encoder*)calloc(1, sizeof *e);
  if (e != NULL && !begin_rows(e, job, sink)) {
    conveyor_jpeg_rows_abort(e);
    return NULL;
  }
  return e;
}

int conveyor_jpeg_rows_write(conveyor_jpeg_rows_encoder* e, const unsigned char* row) {
  /* libjpeg takes non-const rows but only reads them */
  JSAMPROW rows[1];
  if (e->failed || e->cinfo.next_scanline >= e->cinfo.image_height) return 0;
  rows[0] = (JSAMPROW)(uintptr_t)row;
  if (setjmp(e->state.escape)) {
    e->failed = 1;
    return 0;
  }
  return jpeg_write_scanlines(&e->cinfo, rows, 1) == 1;
}

unsigned conveyor_jpeg_rows_written(const conveyor_jpeg_rows_encoder* e) {
  return e->cinfo.next_scanline;
}

static int finish_rows(conveyor_jpeg_rows_encoder* e, size_t* size) {
  if (setjmp(e->state.escape)) return 0;
  jpeg_finish_compress(&e->cinfo);
  *size = e->dest.used + (e->dest.capacity - e->dest.pub.free_in_buffer);
  return 1;
}

int conveyor_jpeg_rows_finish(conveyor_jpeg_rows_encoder* e, size_t* size) {
  const int ok = !e->failed && finish_rows(e, size);
  conveyor_jpeg_rows_abort(e);
  return ok;
}
