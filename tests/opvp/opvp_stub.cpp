// Recording OPVP libraries for the tests. Built as several modules from this
// one source: the 1.0 interface (OPVP_STUB_10), the 0.2 interface (OPVP_STUB_02:
// its own slot order, the arguments it swaps, error numbers -102 ... -106),
// the same with a 1.0 entry point but no 1.0 error number beside the 0.2 pair
// (OPVP_STUB_MIXED with OPVP_STUB_02: binds as 0.2), one with neither pair (OPVP_STUB_NONE),
// and a trap whose loading alone makes a file (OPVP_STUB_TRAP).
//
// Every call writes one line to the output descriptor the printer was opened
// on. The Model string sets the library up, tokens separated by commas:
//   off=N      slot N (of the library's own order) is empty
//   fail=N     slot N returns -1
//   cs=N       GetColorSpace answers N
//   query=A/B  QueryColorSpace answers the codes A, B ...
//   hash       no log: the data received are hashed, the hash logged at ClosePrinter
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "printers/opvp/opvp_api.h"

#if !defined(OPVP_STUB_NONE) && !defined(OPVP_STUB_TRAP)
namespace {

// Stays -1 until an entry point stores the caller's descriptor; while it is negative, logf formats
// its line but writes nothing.
int out_fd = -1;
bool hash_only = false;  // "hash": no log; the data received are hashed
// Updated in every mode, but logged only by ClosePrinter after a hash token. Changing this start
// value or the multiplier in add_hash changes every hash logged.
unsigned long long hash = 1469598103934665603ull;
// off is read by put when the table is filled, fail by the R macro on each call. Both hold slot
// numbers of the library being built, so one number can mean different calls: 20 is SetROP in the
// 0.2 order and SetFillMode in the 1.0 order.
std::set<int> off, fail;
// GetColorSpace's answer unless a cs= token replaces it.
int get_cs = 6;
// The codes QueryColorSpace hands out, in this order; its length is the room the caller must
// offer.
std::vector<int> query = {1, 6};

// Eight bytes a step, then the tail byte by byte.
void add_hash(const void *data, long n)
{
    // The steps start afresh with each call, so the hash depends on how the data are split: 12
    // bytes at once are one word and 4 single bytes, while two calls of 6 are 12 single bytes. A
    // count of zero or less changes nothing.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long w;
        // memcpy allows data at any alignment. The word is read in host byte order, so hashes
        // differ between little and big endian machines.
        std::memcpy(&w, p + i, 8);
        hash = (hash ^ w) * 1099511628211ull;
    }
    for (; i < n; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
}

void logf(const char *format, ...)
{
    // In hash mode lines are dropped here, so functions that feed the hash call add_hash
    // themselves, apart from their logging.
    if (hash_only)
        return;
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    // The size passed leaves one byte spare for the newline added below.
    int n = std::vsnprintf(buf, sizeof buf - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had. A longer line is cut to the 4094
    // characters that were really stored, and the newline then goes to index 4094, still inside
    // the buffer.
    if (n > (int)sizeof buf - 2)
        n = (int)sizeof buf - 2;
    // The newline takes the place of the terminating null, so from here the buffer is only good
    // together with its length n.
    buf[n++] = '\n';
    // The whole line goes out in one write, without buffering, so it is in order with whatever
    // else the caller writes to the same descriptor. A failed write is ignored.
    if (out_fd >= 0 && write(out_fd, buf, (size_t)n) < 0)
        return;
}

// Splits the Model string at commas; tokens that match no form are skipped, so a plain model name
// is harmless. For example "off=12,fail=7,query=6/1" empties slot 12, makes slot 7 fail and
// answers the codes 6 and 1.
void configure(const char *model)
{
    // Only these two sets start empty at each open; the other settings keep their last value until
    // a token changes them.
    off.clear();
    fail.clear();
    std::string m = model != nullptr ? model : "";
    size_t at = 0;
    // The test includes the end of the string, so an empty model or a trailing comma gives one
    // empty token, which matches nothing.
    while (at <= m.size()) {
        const size_t comma = m.find(',', at);
        const std::string t =
            m.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // rfind with position 0 can only match at the start, which makes it a prefix test.
        if (t.rfind("off=", 0) == 0)
            off.insert(std::atoi(t.c_str() + 4));
        else if (t.rfind("fail=", 0) == 0)
            fail.insert(std::atoi(t.c_str() + 5));
        else if (t == "hash")
            hash_only = true;
        else if (t.rfind("cs=", 0) == 0)
            get_cs = std::atoi(t.c_str() + 3);
        else if (t.rfind("query=", 0) == 0) {
            // The codes listed replace the default pair instead of adding to it; "query=" alone
            // leaves no codes at all.
            query.clear();
            for (const char *p = t.c_str() + 6; *p;) {
                // atoi stops at the slash, and the pointer then moves past it: "6/1" gives 6, then
                // 1. A slash at the very end adds no further code.
                query.push_back(std::atoi(p));
                const char *slash = std::strchr(p, '/');
                if (slash == nullptr)
                    break;
                p = slash + 1;
            }
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
}

// Prints a fixed-point number with 8 fraction bits as a short decimal: 384 gives "1.500" and then
// "1.5", 2560 gives "10.000" and then "10". Three decimals keep neighbouring values apart, as one
// step is about 0.004.
std::string fix(opvp_fix_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v / 256.0);
    std::string s = b;
    // The decimal point stops this loop, so zeros of the whole part stay: "10.000" becomes "10."
    // and not "1".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

// Each point brings its own leading space, so callers can put the result right after a count, and
// an empty list adds nothing.
std::string points(int n, const opvp_point_t *p)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + fix(p[i].x) + "," + fix(p[i].y);
    return s;
}

std::string brush(const opvp_brush_t *b)
{
    if (b == nullptr)
        return " null";
    char buf[96];
    std::snprintf(buf, sizeof buf, " cs=%d bgr=%d,%d,%d none=%d", b->colorSpace, b->color[0],
                  b->color[1], b->color[2], b->color[3]);
    return buf;
}

// Ends a slot function, after its log line, so a call told to fail is still recorded. The failure
// does not touch the exported error number.
#define R(slot) return fail.count(slot) ? -1 : 0

#if defined(OPVP_STUB_02)
// ------------------------------------------------------------ the 0.2 library
enum : int {
    // These are indexes into the table's slot array, used by both put and R. Numbers missing from
    // the list, such as 8 to 12, stay null in the table.
    S_ClosePrinter = 1,
    S_StartJob = 2,
    S_EndJob = 3,
    S_StartDoc = 4,
    S_EndDoc = 5,
    S_StartPage = 6,
    S_EndPage = 7,
    S_InitGS = 13,
    S_QueryColorSpace = 16,
    S_SetColorSpace = 17,
    S_GetColorSpace = 18,
    S_SetROP = 20,
    S_SetFillMode = 22,
    S_SetAlphaConstant = 24,
    S_SetLineWidth = 26,
    S_SetLineDash = 28,
    S_SetLineDashOffset = 30,
    S_SetLineStyle = 32,
    S_SetLineCap = 34,
    S_SetLineJoin = 36,
    S_SetMiterLimit = 38,
    S_SetPaintMode = 40,
    S_GetPaintMode = 41,
    S_SetStrokeColor = 42,
    S_SetFillColor = 43,
    S_SetBgColor = 44,
    S_NewPath = 45,
    S_EndPath = 46,
    S_StrokePath = 47,
    S_FillPath = 48,
    S_StrokeFillPath = 49,
    S_SetClipPath = 50,
    S_ResetClipPath = 51,
    S_SetCurrentPoint = 52,
    S_LinePath = 53,
    S_RectanglePath = 55,
    S_BezierPath = 57,
    S_DrawImage = 60,
    S_StartDrawImage = 61,
    S_TransferDrawImage = 62,
    S_EndDrawImage = 63,
    S_StartRaster = 67,
    S_TransferRasterData = 68,
    S_SkipRaster = 69,
    S_EndRaster = 70,
};
#else
// The 1.0 order departs from the 0.2 one from StartDoc on (5 here, 4 there). It has ResetCTM and
// SetCTM, and no SetROP or GetPaintMode.
enum : int {
    S_ClosePrinter = 1,
    S_StartJob = 2,
    S_EndJob = 3,
    S_StartDoc = 5,
    S_EndDoc = 6,
    S_StartPage = 7,
    S_EndPage = 8,
    S_ResetCTM = 11,
    S_SetCTM = 12,
    S_InitGS = 14,
    S_QueryColorSpace = 17,
    S_SetColorSpace = 18,
    S_GetColorSpace = 19,
    S_SetFillMode = 20,
    S_SetAlphaConstant = 22,
    S_SetLineWidth = 24,
    S_SetLineDash = 26,
    S_SetLineDashOffset = 28,
    S_SetLineStyle = 30,
    S_SetLineCap = 32,
    S_SetLineJoin = 34,
    S_SetMiterLimit = 36,
    S_SetPaintMode = 38,
    S_SetStrokeColor = 40,
    S_SetFillColor = 41,
    S_SetBgColor = 42,
    S_NewPath = 43,
    S_EndPath = 44,
    S_StrokePath = 45,
    S_FillPath = 46,
    S_StrokeFillPath = 47,
    S_SetClipPath = 48,
    S_ResetClipPath = 49,
    S_SetCurrentPoint = 50,
    S_LinePath = 51,
    S_RectanglePath = 53,
    S_BezierPath = 55,
    S_DrawImage = 57,
    S_StartDrawImage = 58,
    S_TransferDrawImage = 59,
    S_EndDrawImage = 60,
    S_StartRaster = 64,
    S_TransferRasterData = 65,
    S_SkipRaster = 66,
    S_EndRaster = 67,
};
#endif

int ClosePrinter(int)
{
    if (hash_only) {
        // logf drops everything while the flag is set, so it is lowered for this one line and
        // raised again afterwards.
        hash_only = false;
        logf("ClosePrinter hash=%016llx", hash);
        hash_only = true;
    } else {
        logf("ClosePrinter");
    }
    R(S_ClosePrinter);
}
int StartJob(int, const char *info)
{
    logf("StartJob %s", info);
    R(S_StartJob);
}
int EndJob(int)
{
    logf("EndJob");
    R(S_EndJob);
}
int StartDoc(int, const char *info)
{
    logf("StartDoc %s", info);
    R(S_StartDoc);
}
int EndDoc(int)
{
    logf("EndDoc");
    R(S_EndDoc);
}
int StartPage(int, const char *info)
{
    logf("StartPage %s", info);
    R(S_StartPage);
}
int EndPage(int)
{
    logf("EndPage");
    R(S_EndPage);
}
int InitGS(int)
{
    logf("InitGS");
    R(S_InitGS);
}
int SetColorSpace(int, int cs)
{
    logf("SetColorSpace %d", cs);
    R(S_SetColorSpace);
}
int GetColorSpace(int, int *cs)
{
    *cs = get_cs;
    logf("GetColorSpace %d", get_cs);
    R(S_GetColorSpace);
}
int SetFillMode(int, int m)
{
    logf("SetFillMode %d", m);
    R(S_SetFillMode);
}
int SetAlphaConstant(int, float a)
{
    logf("SetAlphaConstant %.1f", (double)a);
    R(S_SetAlphaConstant);
}
int SetLineWidth(int, opvp_fix_t w)
{
    logf("SetLineWidth %s", fix(w).c_str());
    R(S_SetLineWidth);
}
int SetLineDashOffset(int, opvp_fix_t o)
{
    logf("SetLineDashOffset %s", fix(o).c_str());
    R(S_SetLineDashOffset);
}
int SetLineStyle(int, int s)
{
    logf("SetLineStyle %d", s);
    R(S_SetLineStyle);
}
int SetLineCap(int, int c)
{
    logf("SetLineCap %d", c);
    R(S_SetLineCap);
}
int SetLineJoin(int, int j)
{
    logf("SetLineJoin %d", j);
    R(S_SetLineJoin);
}
int SetMiterLimit(int, opvp_fix_t m)
{
    logf("SetMiterLimit %s", fix(m).c_str());
    R(S_SetMiterLimit);
}
int SetPaintMode(int, int m)
{
    logf("SetPaintMode %d", m);
    R(S_SetPaintMode);
}
int SetStrokeColor(int, const opvp_brush_t *b)
{
    logf("SetStrokeColor%s", brush(b).c_str());
    R(S_SetStrokeColor);
}
int SetFillColor(int, const opvp_brush_t *b)
{
    logf("SetFillColor%s", brush(b).c_str());
    R(S_SetFillColor);
}
int SetBgColor(int, const opvp_brush_t *b)
{
    logf("SetBgColor%s", brush(b).c_str());
    R(S_SetBgColor);
}
int NewPath(int)
{
    logf("NewPath");
    R(S_NewPath);
}
int EndPath(int)
{
    logf("EndPath");
    R(S_EndPath);
}
int StrokePath(int)
{
    logf("StrokePath");
    R(S_StrokePath);
}
int FillPath(int)
{
    logf("FillPath");
    R(S_FillPath);
}
int StrokeFillPath(int)
{
    logf("StrokeFillPath");
    R(S_StrokeFillPath);
}
int SetClipPath(int, int r)
{
    logf("SetClipPath %d", r);
    R(S_SetClipPath);
}
int ResetClipPath(int)
{
    logf("ResetClipPath");
    R(S_ResetClipPath);
}
int SetCurrentPoint(int, opvp_fix_t x, opvp_fix_t y)
{
    // raw shows the bits of x alone, before conversion: for x = 256 the line reads 1 and
    // raw=00000100.
    logf("SetCurrentPoint %s,%s raw=%08X", fix(x).c_str(), fix(y).c_str(), (unsigned)x);
    R(S_SetCurrentPoint);
}
int LinePath(int, int flag, int n, const opvp_point_t *p)
{
    // Of the path calls only this one feeds the hash; it takes the point array as it lies in
    // memory.
    add_hash(p, (long)n * (long)sizeof *p);
    logf("LinePath %d %d%s", flag, n, points(n, p).c_str());
    R(S_LinePath);
}
int RectanglePath(int, int n, const opvp_rectangle_t *r)
{
    // Reads the rectangles as one run of points, two for each, so 3 rectangles log 6 points. This
    // relies on opvp_rectangle_t being just two points in a row.
    logf("RectanglePath %d%s", n, points(2 * n, &r->p0).c_str());
    R(S_RectanglePath);
}
int BezierPath(int, int n, const opvp_point_t *p)
{
    logf("BezierPath %d%s", n, points(n, p).c_str());
    R(S_BezierPath);
}
int TransferDrawImage(int, int count, const void *data)
{
    // All the data go into the hash, while the log line shows the first 48 bytes at most.
    add_hash(data, count);
    std::string hex;
    for (int i = 0; i < count && i < 48; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", ((const unsigned char *)data)[i]);
        hex += b;
    }
    logf("TransferDrawImage %d %s", count, hex.c_str());
    R(S_TransferDrawImage);
}
int EndDrawImage(int)
{
    logf("EndDrawImage");
    R(S_EndDrawImage);
}
int StartRaster(int, int w)
{
    logf("StartRaster %d", w);
    R(S_StartRaster);
}
int TransferRasterData(int, int count, const unsigned char *row)
{
    add_hash(row, count);
    int black = 0;
    // Counts bytes that are not zero, not pixels: a row 00 FF 01 counts 2.
    for (int i = 0; i < count; ++i)
        black += row[i] != 0;
    logf("TransferRasterData %d nonzero=%d", count, black);
    R(S_TransferRasterData);
}
int SkipRaster(int, int n)
{
    logf("SkipRaster %d", n);
    R(S_SkipRaster);
}
int EndRaster(int)
{
    logf("EndRaster");
    R(S_EndRaster);
}

#if defined(OPVP_STUB_02)
int QueryColorSpace(int, int *codes, int *num)
{
    const int need = (int)query.size();
    // Too little room: the needed count goes back through num and the call fails without a log
    // line, so only the successful query shows in the log.
    if (*num < need) {
        *num = need;
        return -1;
    }
    for (int i = 0; i < need; ++i)
        codes[i] = query[(size_t)i];
    *num = need;
    logf("QueryColorSpace %d", need);
    R(S_QueryColorSpace);
}
// This and GetPaintMode return 0 whatever the fail set holds.
int SetROP(int, int rop)
{
    logf("SetROP %02X", rop);
    return 0;
}
int GetPaintMode(int, int *m)
{
    *m = 1;
    logf("GetPaintMode");
    return 0;
}
// The array comes before the count here; the 1.0 version takes the count first.
int SetLineDash(int, const opvp_fix_t *dash, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + fix(dash[i]);
    logf("SetLineDash %d%s", n, s.c_str());
    R(S_SetLineDash);
}
// The destination is given as two corners, and the data are neither logged nor hashed.
int DrawImage(int, int sw, int sh, int bpp, int format, int x0, int y0, int x1, int y1, int count,
              const void *)
{
    logf("DrawImage %d %d bpp=%d format=%d rect=%d,%d,%d,%d count=%d", sw, sh, bpp, format, x0, y0,
         x1, y1, count);
    R(S_DrawImage);
}
int StartDrawImage(int, int sw, int sh, int bpp, int format, int x0, int y0, int x1, int y1)
{
    logf("StartDrawImage %d %d bpp=%d format=%d rect=%d,%d,%d,%d", sw, sh, bpp, format, x0, y0, x1,
         y1);
    R(S_StartDrawImage);
}
#else
int ResetCTM(int)
{
    logf("ResetCTM");
    R(S_ResetCTM);
}
int SetCTM(int, const opvp_ctm_t *m)
{
    logf("SetCTM %g %g %g %g %g %g", (double)m->a, (double)m->b, (double)m->c, (double)m->d,
         (double)m->e, (double)m->f);
    R(S_SetCTM);
}
int QueryColorSpace(int, int *num, int *codes)
{
    const int need = (int)query.size();
    // Logged before the check, with the room the caller offered, so a first call made only to
    // learn the size shows too. With the default codes, a call offering 1 gets -6 and num = 2; a
    // second offering 2 gets 1 and 6.
    logf("QueryColorSpace %d", *num);
    if (*num < need) {
        *num = need;
        return -6;
    }
    for (int i = 0; i < need; ++i)
        codes[i] = query[(size_t)i];
    *num = need;
    R(S_QueryColorSpace);
}
int SetLineDash(int, int n, const opvp_fix_t *dash)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + fix(dash[i]);
    logf("SetLineDash %d%s", n, s.c_str());
    R(S_SetLineDash);
}
// Takes bytes per row and a destination size where 0.2 takes bits per pixel and corners. The dump
// covers raster * sh bytes, 48 at most.
int DrawImage(int, int sw, int sh, int raster, int format, int dw, int dh, const void *data)
{
    std::string hex;
    for (int i = 0; i < raster * sh && i < 48; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", ((const unsigned char *)data)[i]);
        hex += b;
    }
    logf("DrawImage %d %d raster=%d format=%d dest=%d,%d %s", sw, sh, raster, format, dw, dh,
         hex.c_str());
    R(S_DrawImage);
}
int StartDrawImage(int, int sw, int sh, int raster, int format, int dw, int dh)
{
    logf("StartDrawImage %d %d raster=%d format=%d dest=%d,%d", sw, sh, raster, format, dw, dh);
    R(S_StartDrawImage);
}
#endif

// The cast drops the signature, so the compiler cannot check a function against its slot; the
// caller must call it with the matching arguments. A slot listed in off is skipped and keeps the
// null that fill wrote.
template <class T>
void put(opvp_proc_t *t, int slot, T f)
{
    if (!off.count(slot))
        t[slot] = reinterpret_cast<opvp_proc_t>(f);
}

// A template because the two interfaces have different table types. configure must have run first,
// since put reads the off set.
template <class Table>
void fill(Table *table)
{
    // The table is static and used again at each open, so slots from an earlier open must be
    // cleared before off can leave them empty.
    std::memset(table, 0, sizeof *table);
    opvp_proc_t *t = table->slot;
    put(t, S_ClosePrinter, ClosePrinter);
    put(t, S_StartJob, StartJob);
    put(t, S_EndJob, EndJob);
    put(t, S_StartDoc, StartDoc);
    put(t, S_EndDoc, EndDoc);
    put(t, S_StartPage, StartPage);
    put(t, S_EndPage, EndPage);
    put(t, S_InitGS, InitGS);
    // This name, SetLineDash, DrawImage and StartDrawImage have different signatures in the two
    // builds; put accepts either.
    put(t, S_QueryColorSpace, QueryColorSpace);
    put(t, S_SetColorSpace, SetColorSpace);
    put(t, S_GetColorSpace, GetColorSpace);
    put(t, S_SetFillMode, SetFillMode);
    put(t, S_SetAlphaConstant, SetAlphaConstant);
    put(t, S_SetLineWidth, SetLineWidth);
    put(t, S_SetLineDash, SetLineDash);
    put(t, S_SetLineDashOffset, SetLineDashOffset);
    put(t, S_SetLineStyle, SetLineStyle);
    put(t, S_SetLineCap, SetLineCap);
    put(t, S_SetLineJoin, SetLineJoin);
    put(t, S_SetMiterLimit, SetMiterLimit);
    put(t, S_SetPaintMode, SetPaintMode);
    put(t, S_SetStrokeColor, SetStrokeColor);
    put(t, S_SetFillColor, SetFillColor);
    put(t, S_SetBgColor, SetBgColor);
    put(t, S_NewPath, NewPath);
    put(t, S_EndPath, EndPath);
    put(t, S_StrokePath, StrokePath);
    put(t, S_FillPath, FillPath);
    put(t, S_StrokeFillPath, StrokeFillPath);
    put(t, S_SetClipPath, SetClipPath);
    put(t, S_ResetClipPath, ResetClipPath);
    put(t, S_SetCurrentPoint, SetCurrentPoint);
    put(t, S_LinePath, LinePath);
    put(t, S_RectanglePath, RectanglePath);
    put(t, S_BezierPath, BezierPath);
    put(t, S_DrawImage, DrawImage);
    put(t, S_StartDrawImage, StartDrawImage);
    put(t, S_TransferDrawImage, TransferDrawImage);
    put(t, S_EndDrawImage, EndDrawImage);
    put(t, S_StartRaster, StartRaster);
    put(t, S_TransferRasterData, TransferRasterData);
    put(t, S_SkipRaster, SkipRaster);
    put(t, S_EndRaster, EndRaster);
#if defined(OPVP_STUB_02)
    put(t, S_SetROP, SetROP);
    put(t, S_GetPaintMode, GetPaintMode);
#else
    put(t, S_ResetCTM, ResetCTM);
    put(t, S_SetCTM, SetCTM);
#endif
}

}  // namespace
#endif

extern "C" {

#if defined(OPVP_STUB_10)
// Default visibility and C linkage let a loader find the symbol by its plain name.
__attribute__((visibility("default"))) int opvpErrorNo = 0;
__attribute__((visibility("default"))) int
opvpOpenPrinter(int fd, const char *model, const int version[2], opvp_driver_table **table)
{
    // Static because the caller keeps using the table after this returns; a second open refills
    // the same one.
    static opvp_driver_table t;
    out_fd = fd;
    // Must come after the descriptor is stored and before logging and filling: a hash token
    // silences the line below, and off decides which slots are filled.
    configure(model);
    logf("OpenPrinter %s version=%d.%d", model != nullptr ? model : "", version[0], version[1]);
    fill(&t);
    *table = &t;
    // The slot functions ignore their first argument, so no call depends on this value; the 0.2
    // entry point returns 3 instead.
    return 7;
}
#endif

#if defined(OPVP_STUB_02)
__attribute__((visibility("default"))) int errorno = 0;
__attribute__((visibility("default"))) int OpenPrinter(int fd, const char *model, int *n,
                                                       opvp_driver_table_0_2 **table)
{
    static opvp_driver_table_0_2 t;
    out_fd = fd;
    configure(model);
    logf("OpenPrinter-0.2 %s", model != nullptr ? model : "");
    fill(&t);
    *n = opvp_slots_0_2;
    *table = &t;
    return 3;
}
// Tests read and set the error number through this.
__attribute__((visibility("default"))) void opvp_stub_set_errorno(int e) { errorno = e; }
#endif

#if defined(OPVP_STUB_MIXED)
// The 1.0 entry point without its error number: not a 1.0 library.
__attribute__((visibility("default"))) int opvpOpenPrinter(int, const char *, const int *,
                                                           opvp_driver_table **)
{
    // Refuses every open and leaves the table pointer unwritten.
    return -1;
}
#endif

#if defined(OPVP_STUB_NONE)
__attribute__((visibility("default"))) int unrelated_symbol = 0;
#endif

#if defined(OPVP_STUB_TRAP)
// Loading this library is what a job must never cause.
__attribute__((constructor)) static void trap_loaded()
{
    // The constructor runs as the module is loaded, before any symbol is looked up. The empty file
    // lands in the process's current directory, and one already there is left as it is.
    const int fd = ::open("opvp_trap_loaded", O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        ::close(fd);
}
#endif
}
