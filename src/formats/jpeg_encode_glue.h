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

#ifdef __cplusplus
}
#endif
