// The records where the TrueType interpreter objects, the outliner and the
// graphics library meet: number formats, the reader, memory and export
// procedure records, the big-endian reader primitives and the font record
// holding the sfnt table locations. The graphics library implements the three
// procedure records; the TrueType code only calls them.
#pragma once

#include <cstdint>

#include "base/memory.h"

typedef int32_t F26Dot6;   // 26.6: 64 = one pixel (or one font unit in design-grid mode)
typedef int32_t F16Dot16;  // 16.16: 0x10000 = 1.0
typedef int16_t F2Dot14;   // 2.14: 0x4000 = 1.0

// Reads the font's bytes. While a glyph is loaded (LoadGlyph), Read, Seek,
// Tell and Eof work on the glyph's bytes, positions relative to the glyph;
// otherwise on the whole sfnt. After a failed read Error is negative and reads
// deliver zero bytes. An implementer may append its own fields.
struct ttfReader {
    bool (*Eof)(ttfReader *r);
    void (*Read)(ttfReader *r, void *buf, int n);
    void (*Seek)(ttfReader *r, int nPos);
    int (*Tell)(ttfReader *r);
    int (*Error)(ttfReader *r);
    bool (*LoadGlyph)(ttfReader *r, int glyph_index, const byte **p, int *size);
    void (*ReleaseGlyph)(ttfReader *r, int glyph_index);
    int (*get_metrics)(const ttfReader *r, uint glyph_index, bool vertical, int16_t *sideBearing,
                       uint16_t *nAdvance);
};

// Allocates for the TrueType code; an implementer may append its own fields.
struct ttfMemory {
    void *(*alloc_bytes)(ttfMemory *mem, int size, const char *cname);
    void *(*alloc_struct)(ttfMemory *mem, qm_memory_type_ptr_t pstype, const char *cname);
    void (*free)(ttfMemory *mem, void *ptr, const char *cname);
};

// Receives a glyph outline in device space (pairs of doubles).
struct FloatPoint {
    double x, y;
};
struct ttfExport {
    bool bPoints, bOutline;
    void (*MoveTo)(ttfExport *e, FloatPoint *p);
    void (*LineTo)(ttfExport *e, FloatPoint *p);
    void (*CurveTo)(ttfExport *e, FloatPoint *p0, FloatPoint *p1, FloatPoint *p2);
    void (*Close)(ttfExport *e);
    void (*Point)(ttfExport *e, FloatPoint *p, bool bOnCurve, bool bNewPath);
    void (*SetWidth)(ttfExport *e, FloatPoint *p);
    void (*DebugPaint)(ttfExport *e);
};

// Big-endian primitives over Read.
uint8_t ttfReader__Byte(ttfReader *r);
int8_t ttfReader__SignedByte(ttfReader *r);
int16_t ttfReader__Short(ttfReader *r);
uint16_t ttfReader__UShort(ttfReader *r);
uint32_t ttfReader__UInt(ttfReader *r);
int32_t ttfReader__Int(ttfReader *r);

struct TFace;
struct TInstance;
struct TExecution_Context;
struct ttfInterpreter;
struct ttfSubGlyphUsage;

// One sfnt table: offset and length (0, 0 when absent).
struct ttfPtrElem {
    uint32_t nPos;
    uint32_t nLen;
};

// The font record: table locations and header values of one sfnt, with the
// interpreter's face and instance for it.
struct ttfFont {
    ttfPtrElem t_cvt_, t_fpgm, t_glyf, t_head, t_hhea, t_hmtx, t_vhea, t_vmtx, t_loca, t_maxp,
        t_prep, t_cmap;
    uint32_t nUnitsPerEm;
    uint32_t nFlags;
    uint32_t nNumGlyphs;
    uint32_t nMaxComponents;    // maxComponentElements, at least 10
    uint32_t nLongMetricsVert;  // 0 without vhea
    uint32_t nLongMetricsHorz;
    uint32_t nIndexToLocFormat;
    int patented;     // no glyph program runs while set
    int design_grid;  // opened at one pixel per font unit
    TFace *face;
    TInstance *inst;
    TExecution_Context *exec;
    ttfInterpreter *tti;
    void (*DebugRepaint)(ttfFont *f);
    int (*DebugPrint)(ttfFont *f, const char *fmt, ...);
    qm_memory_t *dev_memory;  // the graphics library's allocator that holds this record
};

// The interpreter shared by the fonts of a font directory: the execution
// context and the composite glyphs' work array.
struct ttfInterpreter {
    TExecution_Context *exec;
    ttfSubGlyphUsage *usage;
    int usage_size;
    int usage_top;
    int lock;
    ttfMemory *ttf_memory;
};

extern const qm_memory_struct_type_t st_ttfFont;
extern const qm_memory_struct_type_t st_ttfInterpreter;
