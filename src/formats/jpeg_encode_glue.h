/* C glue over libjpeg's compressor. It lives in C because libjpeg reports
 * errors by longjmp, and a long jump must never cross C++ frames: every
 * setjmp/longjmp pair stays inside jpeg_encode_glue.c. */
#pragma once

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct conveyor_jpeg_job {
  const unsigned char* pixels; /* width * height * 3 bytes, rows unpadded */
  unsigned width;
  unsigned height;
  int bottom_up;   /* first stored row is the bottom row */
  int bgr;         /* pixels are B, G, R */
  int quality;     /* libjpeg quality, clamped by the library */
  int marker_code; /* second marker byte, e.g. 0xE1 */
  const unsigned char* marker_data;
  size_t marker_length; /* 0: no marker segment */
} conveyor_jpeg_job;

/* Encodes into an open stdio stream. Returns 1 when every byte reached the
 * stream (the library flushes and checks it), 0 on any library error. */
int conveyor_jpeg_encode_stdio(const conveyor_jpeg_job* job, FILE* out);

/* Encodes into a malloc'd buffer the caller frees with free(), also after a
 * failure (*out may then be non-null). Returns 1 on success, 0 on error. */
int conveyor_jpeg_encode_mem(const conveyor_jpeg_job* job, unsigned char** out,
                             unsigned long* out_size);

/* Where a row-by-row encoding writes: `more` gives the room after the first
 * `used` bytes of the file, *capacity bytes of it (what was given before
 * keeps what was written there); NULL when there is none. */
typedef struct conveyor_jpeg_sink {
  void* context;
  unsigned char* (*more)(void* context, size_t used, size_t* capacity);
} conveyor_jpeg_sink;

/* The same bytes as conveyor_jpeg_encode_mem, the rows given one at a time,
 * top row first (the job's pixels and bottom_up are not used). */
typedef struct conveyor_jpeg_rows_encoder conveyor_jpeg_rows_encoder;
/* NULL when out of memory or the library refuses the job. */
conveyor_jpeg_rows_encoder* conveyor_jpeg_rows_begin(const conveyor_jpeg_job* job,
                                                     const conveyor_jpeg_sink* sink);
/* The next row, width * 3 bytes. 1, or 0 when it was not taken: past the
 * last row, or the library failed (then nothing more is taken). */
int conveyor_jpeg_rows_write(conveyor_jpeg_rows_encoder* e, const unsigned char* row);
unsigned conveyor_jpeg_rows_written(const conveyor_jpeg_rows_encoder* e);
/* Ends the encoding and frees the encoder: 1 and the file's length, or 0
 * (a failure, or rows missing). */
int conveyor_jpeg_rows_finish(conveyor_jpeg_rows_encoder* e, size_t* size);
/* Frees an encoder that will not be finished (NULL is ignored). */
void conveyor_jpeg_rows_abort(conveyor_jpeg_rows_encoder* e);

#ifdef __cplusplus
}
#endif
