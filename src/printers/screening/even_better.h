// The even-better screen: error diffusion of 8-bit ink planes into 1- or
// 2-bit (or more) output levels, with level-dependent threshold noise, a
// dot-spacing term from an incremental distance transform per plane,
// coupling between the planes of a pixel, horizontal resampling and
// run-length input; blocks of 16 columns that stay without ink are skipped.
// All row arithmetic is 32-bit integer; the tables are built once.
#pragma once

#include <cstdint>
#include <cstdio>

// The parameters of a screen; the log file receives them as a fixed
// 68-byte record (even_better_write_params).
struct even_better_params {
    int source_width;
    int dest_width;
    int n_planes;      // 1 to 16
    int levels;        // output levels a pixel, 2 or more
    int **luts;        // per plane null or 256 entries: 1 - ink in 8.24; may be null
    double dot_size;   // spacing scale; 0.0 selects the aspect's default
    int aspect;        // vertical pitch in horizontal pitches
    int *strengths;    // per plane coupling weight, 256 = 1.0
    int noise_adjust;  // subtracted from the noise-shift base
    int shift_offset;  // subtracted from the distance shift
    int two_sided;     // not supported: even_better_new refuses it
    int unused48;
    FILE *logfile;
    int log_level;
    double unused60;
};
inline constexpr int even_better_params_record_size = 68;

// One run of the run-length input: count output pixels of one input byte.
struct even_better_run {
    std::uint16_t count;
    std::uint8_t value;
    std::uint8_t unused;
};

struct even_better_plane {
    int source_width;
    int dest_width;
    int *e;                  // error row
    int *r;                  // squared distance to the nearest dot
    int *a;                  // horizontal increment, 2 dx + 1
    int *b;                  // vertical increment, (2 dy + 1) aspect^2
    int value[256];          // ink amount of each input byte, 1.16
    int spacing[256];        // the distance the density asks for
    signed char shift[256];  // noise shift
    int *block_counters;     // one a 16 columns: rows in a row without ink
};

struct even_better_ctx {
    int source_width;
    int dest_width;
    int n_planes;
    int levels;
    even_better_plane **plane;
    int aspect;
    int *strengths;
    int c_lo, c_hi;  // the clamp of the modulated error
    int *coupling;   // one a column
    int dist_shift;  // S
    int two_sided;
    std::uint32_t r1, r2;  // the noise generator
    FILE *logfile;
    int log_level;
    std::uint32_t rand_state;  // the screen's own start-error generator
    even_better_run *runs;     // even_better_line's run records, source_width a plane
};

// The number of times n can be halved while above 1 (0 for n <= 1).
int even_log2(int n);
// The screen for params, or null when out of memory or when the parameters
// are outside what it supports: two-sided, fewer than 2 levels, more than 16
// planes, an output narrower than the source or more than 65535 times as
// wide, an aspect below 1 or above 1024, shifts that leave 32-bit range.
// Writes the log header when a log file is given.
even_better_ctx *even_better_new(const even_better_params *params);
// Screens one row of every plane: src[i] holds source_width bytes, dest[i]
// receives dest_width bytes of levels 0 .. levels - 1. Returns 0.
int even_better_line(even_better_ctx *ctx, unsigned char **dest, const unsigned char *const *src);
// The same with each plane's row as runs covering exactly dest_width.
int even_better_line_rll(even_better_ctx *ctx, unsigned char **dest,
                         const even_better_run *const *runs);
// Closes the log file when there is one and releases the screen.
void even_better_free(even_better_ctx *ctx);

// One input row of source_width bytes as runs covering dest_width pixels,
// each at most 65535; returns the number of runs (at most source_width).
int even_better_encode_runs(const unsigned char *src, int source_width, int dest_width,
                            even_better_run *runs);
// The 68-byte record of params: fields in order, native byte order, the
// pointers as four zero bytes.
void even_better_write_params(const even_better_params *params,
                              unsigned char out[even_better_params_record_size]);

// size + extra bytes, returned 4 to 16 bytes in (16-byte aligned when the
// allocation is), the distance stored just before; null when out of memory.
void *eb_malloc_aligned(int size, int extra);
void eb_free_aligned(void *p);
