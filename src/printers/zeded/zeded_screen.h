// The zeded screening stage: the first stage of a zeded chain. Each page
// row brings one row of 8-bit samples a plane; the stage screens them with
// the even-better screen (planes in a fixed order, black first), resamples
// the page to the output size, packs the 1- or 2-bit dots and hands the
// packed rows, in input-plane order, to the next stage.
#pragma once

#include "printers/screening/even_better.h"
#include "printers/zeded/zeded_stage.h"

struct zeded_screen_eb {
    zeded_device super;
    int width;       // output pixels a row
    int height;      // input rows a page
    int out_height;  // output rows a page
    int num_chan;
    zeded_device *next;
    even_better_ctx *ebc;
    int **lut;  // 16 entries, each null or 256 values; null when none was set
    double xscale, yscale;
    int y;  // the vertical resampling accumulator
    int aspect;
    int bps;  // bits per sample, 1 or 2
};

// A stage that hands its rows to next: 1 bit a sample, aspect 1, both
// scales 1.0, no tables. Null when out of memory.
zeded_device *zeded_screen_eb_new(zeded_device *next);
// Releases a stage whose init was never done or failed (the next stage
// stays).
void zeded_screen_eb_release(zeded_device *self);
void zeded_screen_eb_set_scale(zeded_device *self, double xscale, double yscale);
// The table of input plane plane (0 .. 15, others ignored): lut[i] is the
// ink amount, 0.0 to 1.0, of input byte i.
void zeded_screen_eb_set_lut(zeded_device *self, int plane, const double *lut);
// A table of ink amounts maximum * (1 - (i / 255)^gamma).
void zeded_screen_eb_set_gamma(zeded_device *self, int plane, double gamma, double maximum);

// The screen order of n planes (null for a count the stage does not
// screen): screen plane i reads and writes input plane order[i].
const int *zeded_screen_eb_order(int n);
// The coupling strengths of the screen planes in that order.
const int *zeded_screen_eb_strengths(int n);
// width levels of bps bits packed into bytes, the first pixel in the highest
// bits, the unused low bits of the last byte clear.
void zeded_screen_eb_pack(const unsigned char *levels, unsigned char *out, int width, int bps);
