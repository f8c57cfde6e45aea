// The TrueType font and outliner: opening an interpreter font for one
// character size, building one glyph's outline (simple and composite glyphs,
// optionally hinted by the glyph programs) and exporting it through ttfExport.
// Everything is read through ttfReader and allocated through ttfMemory; the
// results are the outliner's own codes below, which the graphics library's
// bridge turns into errors and warnings.
#pragma once

#include "truetype/tt_objects.h"

// Results of ttfFont__Open and ttfOutliner__Outline.
enum : int {
    fNoError = 0,
    fTableNotFound = 1,  // the requested subfont of a collection does not exist
    fMemoryError = 3,    // memory exhausted, or more components than the maximum
    fUnimplemented = 4,  // unsupported sfnt or collection version
    fGlyphNotFound = 6,  // another glyph is still loaded
    fBadFontData = 7,
    fPatented = 8,        // needs the patented interpreter; built without instructions
    fBadInstruction = 9,  // bad instructions; built without them
};

// Composite glyphs nest at most this deep; deeper nesting is bad font data.
inline constexpr int ttf_max_composite_depth = 16;

// One component of a composite glyph.
struct ttfSubGlyphUsage {
    F16Dot16 a, b, c, d;
    F16Dot16 tx, ty;
    uint32_t index;
    uint32_t flags;
    int16_t arg1, arg2;
};

struct ttfGlyphOutline {
    int bCompound;
    int contourCount;
    int pointCount;
    F26Dot6 advance_x, advance_y;
    F26Dot6 sideBearing;
    F26Dot6 xMinB, yMinB, xMaxB, yMaxB;
};

// 26.6 pixels to device space.
struct FloatMatrix {
    double a, b, c, d, tx, ty;
};

struct ttfOutliner {
    bool bOutline, bFirst, bVertical;
    int nPointsTotal, nContoursTotal;
    F26Dot6 cx, cy;
    ttfReader *r;
    ttfExport *exp;
    ttfFont *pFont;
    ttfGlyphOutline out;
    FloatMatrix post_transform;
};

// The shared interpreter: use count up, or a new one (fMemoryError).
int ttfInterpreter__obtain(ttfMemory *mem, ttfInterpreter **ptti);
// Use count down; the last release frees it and clears *ptti.
void ttfInterpreter__release(ttfInterpreter **ptti);

void ttfFont__init(ttfFont *f, qm_memory_t *mem, void (*DebugRepaint)(ttfFont *),
                   int (*DebugPrint)(ttfFont *, const char *s, ...), qm_memory_t *dev_memory);
void ttfFont__finit(ttfFont *f);
// Reads the sfnt at the reader's position (collection subfont nTTC), makes
// the face and the instance and sizes it (one pixel per font unit in the
// design grid).
int ttfFont__Open(ttfInterpreter *tti, ttfFont *f, ttfReader *r, unsigned nTTC, float w, float h,
                  bool design_grid);

int TT_Set_Instance_CharSizes(TInstance *ins, F26Dot6 width, F26Dot6 height);

void ttfOutliner__init(ttfOutliner *o, ttfFont *f, ttfReader *r, ttfExport *exp, bool bOutline,
                       bool bFirst, bool bVertical);
// Builds the glyph's outline at the origin (pixels), hinted when the
// instance allows; the post-transform maps the result to device space.
int ttfOutliner__Outline(ttfOutliner *o, int glyphIndex, float orig_x, float orig_y,
                         const FloatMatrix *m1);
// Exports the built outline (the points still in the execution context).
void ttfOutliner__DrawGlyphOutline(ttfOutliner *o);

inline F26Dot6 shortToF26Dot6(int16_t v) { return (F26Dot6)((uint32_t)(int32_t)v << 6); }
inline F26Dot6 floatToF26Dot6(float v) { return (F26Dot6)(v * 64 + 0.5); }
inline F16Dot16 floatToF16Dot16(float v) { return (F16Dot16)(v * 65536 + 0.5); }
