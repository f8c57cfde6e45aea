// Predictors behind data filters: the parameter set-up of the predictor
// filters, and the frame that stacks a predictor filter on an LZW or Flate
// filter when the parameter dictionary asks for one.
#pragma once

#include "psi/ref.h"
#include "stream/filter_pred.h"
#include "stream/stream.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Reads "Colors", "BitsPerComponent" and "Columns" from the dictionary into
// the state (which has its defaults): typecheck, rangecheck.
int zpd_setup(const ref *pdict, stream_PDiff_state *ppds);
// The same with the PNG ranges, and "Predictor" 10..15.
int zpp_setup(const ref *pdict, stream_PNGP_state *ppps);

// As filter_read or filter_write, with a predictor filter stacked over (or
// under) the data filter when the dictionary on top names a "Predictor" of 2
// or 10..15 (0 and 1: none; others: rangecheck).
int filter_read_predictor(i_ctx_t *i_ctx_p, int npop, const stream_template *templat,
                          stream_state *st);
int filter_write_predictor(i_ctx_t *i_ctx_p, int npop, const stream_template *templat,
                           stream_state *st);
