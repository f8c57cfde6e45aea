// Shared by the two files of instruction handlers: error raising, decoding
// and the helpers of the point instructions.
#pragma once

#include "truetype/tt_arith.h"
#include "truetype/tt_interp.h"

// Stores an instruction's error; the first error of an instruction stands (an
// unsupported projection ends the run with 32 even when the instruction goes
// on to fail otherwise).
inline void TT_Fail(TExecution_Context *exc, int code)
{
    if (exc->error == 0)
        exc->error = code;
}

// Whether point p lies outside zone z.
inline bool TT_Bad_Point(const TGlyph_Zone &z, int32_t p)
{
    return (uint32_t)p >= (uint32_t)z.n_points;
}

// Decodes the instruction at IP into opcode and length; false when its inline
// data would run past the end of the range.
bool Calc_Length(TExecution_Context *exc);

// The handlers of the zone, measuring and point-moving instructions.
void Ins_ISECT(TExecution_Context *exc, int32_t *args);
void Ins_SZP0(TExecution_Context *exc, int32_t *args);
void Ins_SZP1(TExecution_Context *exc, int32_t *args);
void Ins_SZP2(TExecution_Context *exc, int32_t *args);
void Ins_SZPS(TExecution_Context *exc, int32_t *args);
void Ins_ALIGNPTS(TExecution_Context *exc, int32_t *args);
void Ins_UTP(TExecution_Context *exc, int32_t *args);
void Ins_MDAP(TExecution_Context *exc, int32_t *args);
void Ins_IUP(TExecution_Context *exc, int32_t *args);
void Ins_SHP(TExecution_Context *exc, int32_t *args);
void Ins_SHC(TExecution_Context *exc, int32_t *args);
void Ins_SHZ(TExecution_Context *exc, int32_t *args);
void Ins_SHPIX(TExecution_Context *exc, int32_t *args);
void Ins_IP(TExecution_Context *exc, int32_t *args);
void Ins_MSIRP(TExecution_Context *exc, int32_t *args);
void Ins_ALIGNRP(TExecution_Context *exc, int32_t *args);
void Ins_MIAP(TExecution_Context *exc, int32_t *args);
void Ins_GC(TExecution_Context *exc, int32_t *args);
void Ins_SCFS(TExecution_Context *exc, int32_t *args);
void Ins_MD(TExecution_Context *exc, int32_t *args);
void Ins_DELTAP(TExecution_Context *exc, int32_t *args);
void Ins_DELTAC(TExecution_Context *exc, int32_t *args);
void Ins_FLIPPT(TExecution_Context *exc, int32_t *args);
void Ins_FLIPRGON(TExecution_Context *exc, int32_t *args);
void Ins_FLIPRGOFF(TExecution_Context *exc, int32_t *args);
void Ins_MDRP(TExecution_Context *exc, int32_t *args);
void Ins_MIRP(TExecution_Context *exc, int32_t *args);
