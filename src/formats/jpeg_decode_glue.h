/* C glue over libjpeg's decompressor; every setjmp/longjmp pair stays in
 * jpeg_decode_glue.c so that no long jump crosses C++ frames. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct conveyor_jpeg_header {
  unsigned width;
  unsigned height;
  int components; /* 1 gray, 3 YCbCr/RGB, 4 CMYK/YCCK */
  int progressive;
  /* Bytes of the whole-image coefficient buffer libjpeg keeps while it
   * decodes a picture of several scans (progressive, or components sent
   * one at a time); 0 for one scan, which streams. */
  unsigned long long coefficient_bytes;
} conveyor_jpeg_header;

/* Reads the header of a JPEG held in memory. Returns 1 on success. */
int conveyor_jpeg_read_header(const unsigned char* data, size_t size, conveyor_jpeg_header* header);

/* A JPEG to decode: `head` first, then whatever `more` (may be NULL) gives,
 * a piece at a time (0 at the end), so a file is never held whole. */
typedef struct conveyor_jpeg_input {
  const unsigned char* head;
  size_t head_size;
  size_t (*more)(void* context, unsigned char* into, size_t capacity);
  void* context;
} conveyor_jpeg_input;

/* Called once the output size is known; returns a buffer of
 * height * width * 3 bytes for the pixels (B, G, R, bottom-up rows), or
 * NULL to give up. */
typedef unsigned char* (*conveyor_jpeg_allocate)(void* context, unsigned width, unsigned height);

/* Decodes with DCT-domain scaling by scale_num/8 (1..8), converting gray
 * and CMYK/YCCK (Adobe, inverted) sources to B, G, R. `progress` (may be
 * NULL) gets percentages. Returns 1 on success; 0 on any library error or
 * when the allocator gave up. */
int conveyor_jpeg_decode(const conveyor_jpeg_input* input, int scale_num,
                         conveyor_jpeg_allocate allocate, void* context,
                         void (*progress)(void* context, int percent));

/* The same, a scanline at a time, top row first: `start` learns the output
 * size (0 gives up), `target` says where scanline n goes (width * 3 bytes
 * of B, G, R), `done` (may be NULL) is told when it is there. */
typedef struct conveyor_jpeg_rows {
  int (*start)(void* context, unsigned width, unsigned height);
  unsigned char* (*target)(void* context, unsigned scanline);
  void (*done)(void* context, unsigned scanline);
} conveyor_jpeg_rows;

int conveyor_jpeg_decode_rows(const conveyor_jpeg_input* input, int scale_num,
                              const conveyor_jpeg_rows* rows, void* context,
                              void (*progress)(void* context, int percent));

/* A JPEG opened once: its headers are read when it is opened, and its rows
 * are later decoded from that same reading. `input` is copied; what its
 * `more` reads from must outlive the decoder. NULL when the headers cannot
 * be read or memory is short. */
typedef struct conveyor_jpeg_decoder conveyor_jpeg_decoder;
conveyor_jpeg_decoder* conveyor_jpeg_open(const conveyor_jpeg_input* input,
                                          conveyor_jpeg_header* header);
void conveyor_jpeg_close(conveyor_jpeg_decoder* decoder);

/* More scans than any camera or editor writes (a dozen, a few dozen for
 * one that splits every band): decoding a stream with more ends, and
 * conveyor_jpeg_scans_refused then says why. */
#define CONVEYOR_JPEG_MAX_SCANS 256
int conveyor_jpeg_scans_refused(const conveyor_jpeg_decoder* decoder);

/* The output size at scale_num/8, before decoding. Returns 1 on success. */
int conveyor_jpeg_scaled_size(conveyor_jpeg_decoder* decoder, int scale_num, unsigned* width,
                              unsigned* height);

/* conveyor_jpeg_decode_rows on an opened decoder; once per decoder. */
int conveyor_jpeg_decoder_rows(conveyor_jpeg_decoder* decoder, int scale_num,
                               const conveyor_jpeg_rows* rows, void* context,
                               void (*progress)(void* context, int percent));

/* conveyor_jpeg_decode on an opened decoder; once per decoder. */
int conveyor_jpeg_decoder_whole(conveyor_jpeg_decoder* decoder, int scale_num,
                                conveyor_jpeg_allocate allocate, void* context,
                                void (*progress)(void* context, int percent));

/* How many times libjpeg has read a JPEG's headers in this process. */
unsigned long conveyor_jpeg_header_reads(void);

#ifdef __cplusplus
}
#endif
