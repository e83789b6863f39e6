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
} decode_state;

static void error_exit_jump(j_common_ptr cinfo) {
  decode_state* state = (decode_state*)cinfo->client_data;
  longjmp(state->escape, 1);
}

/* Warnings (corrupt data the library can get past) are not fatal. */
static void output_message_silent(j_common_ptr cinfo) { (void)cinfo; }

static void init_decompressor(struct jpeg_decompress_struct* cinfo, decode_state* state,
                              const unsigned char* data, size_t size) {
  memset(cinfo, 0, sizeof *cinfo);
  cinfo->err = jpeg_std_error(&state->err);
  state->err.error_exit = error_exit_jump;
  state->err.output_message = output_message_silent;
  cinfo->client_data = state;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, (unsigned long)size);
}

int conveyor_jpeg_read_header(const unsigned char* data, size_t size,
                              conveyor_jpeg_header* header) {
  struct jpeg_decompress_struct cinfo;
  decode_state state;
  memset(&state, 0, sizeof state);
  if (size == 0) return 0;
  if (setjmp(state.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  init_decompressor(&cinfo, &state, data, size);
  jpeg_read_header(&cinfo, TRUE);
  header->width = cinfo.image_width;
  header->height = cinfo.image_height;
  header->components = cinfo.num_components;
  header->progressive = cinfo.progressive_mode ? 1 : 0;
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

static void report_progress(j_common_ptr cinfo) {
  decode_state* state = (decode_state*)cinfo->client_data;
  struct jpeg_progress_mgr* p = cinfo->progress;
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

int conveyor_jpeg_decode(const unsigned char* data, size_t size, int scale_num,
                         conveyor_jpeg_allocate allocate, void* context,
                         void (*progress)(void* context, int percent)) {
  struct jpeg_decompress_struct cinfo;
  decode_state state;
  unsigned char* pixels;
  JSAMPROW volatile cmyk_row = NULL; /* set after setjmp, freed after a jump */
  memset(&state, 0, sizeof state);
  if (size == 0) return 0;
  if (setjmp(state.escape)) {
    free(cmyk_row);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  init_decompressor(&cinfo, &state, data, size);
  if (progress != NULL) {
    state.report = progress;
    state.context = context;
    state.last_percent = -1;
    state.progress.progress_monitor = report_progress;
    cinfo.progress = &state.progress;
  }
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = (unsigned)(scale_num < 1 ? 1 : scale_num > 8 ? 8 : scale_num);
  cinfo.scale_denom = 8;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    cinfo.out_color_space = JCS_CMYK;
  else
    cinfo.out_color_space = JCS_EXT_BGR; /* gray is expanded by the library */
  jpeg_start_decompress(&cinfo);

  pixels = allocate(context, cinfo.output_width, cinfo.output_height);
  if (pixels == NULL) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  if (cinfo.out_color_space == JCS_CMYK) {
    cmyk_row = (JSAMPROW)malloc((size_t)cinfo.output_width * 4);
    if (cmyk_row == NULL) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    /* Rows are stored bottom-up. */
    unsigned char* row =
        pixels + (size_t)(cinfo.output_height - 1 - cinfo.output_scanline) * cinfo.output_width * 3;
    if (cmyk_row != NULL) {
      JSAMPROW buffer = cmyk_row;
      jpeg_read_scanlines(&cinfo, &buffer, 1);
      cmyk_row_to_bgr(buffer, row, cinfo.output_width);
    } else {
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_decompress(&cinfo);
  free(cmyk_row);
  cmyk_row = NULL;
  jpeg_destroy_decompress(&cinfo);
  return 1;
}
