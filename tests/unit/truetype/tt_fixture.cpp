/*
 * Builds and parses sfnt data and drives the TrueType interpreter over it. Machine::open comes
 * first, then set_size, then load; after that set_points or load_glyph fills the context's glyph
 * zone, and run or run_glyph executes a program on it. The interpreter gets memory and font bytes
 * through callbacks that cast their first argument back to HeapMemory or BufferReader. load_glyph
 * decodes outlines straight from the machine's own bytes, without the reader.
 */
#include "truetype/tt_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "truetype/tt_arith.h"

namespace tt_test {

// A size of zero or less still allocates one byte, so null can only mean that memory ran out. The
// block is not cleared, unlike one from heap_alloc_struct.
static void *heap_alloc_bytes(ttfMemory *m, int size, const char *)
{
    auto *h = static_cast<HeapMemory *>(m);
    void *p = std::malloc(size > 0 ? (size_t)size : 1);
    if (p) {
        h->allocations++;
        h->live++;
    }
    return p;
}
// Takes the size from the type descriptor and returns zeroed storage.
static void *heap_alloc_struct(ttfMemory *m, qm_memory_type_ptr_t t, const char *)
{
    auto *h = static_cast<HeapMemory *>(m);
    void *p = std::calloc(1, t->ssize);
    if (p) {
        h->allocations++;
        h->live++;
    }
    return p;
}
// Freeing null changes nothing, so live falls once per real block and returns to 0 when all have
// been given back.
static void heap_free(ttfMemory *m, void *p, const char *)
{
    if (p) {
        static_cast<HeapMemory *>(m)->live--;
        std::free(p);
    }
}
HeapMemory::HeapMemory() : ttfMemory{heap_alloc_bytes, heap_alloc_struct, heap_free} {}

static bool br_eof(ttfReader *r)
{
    auto *b = static_cast<BufferReader *>(r);
    return b->pos >= (long)b->data->size();
}
// Reads all n bytes or none. A failed read leaves the position where it was, and the error sticks:
// later reads, even in range, yield zeros, as nothing here resets it.
static void br_read(ttfReader *r, void *buf, int n)
{
    auto *b = static_cast<BufferReader *>(r);
    auto *out = static_cast<uint8_t *>(buf);
    if (b->error || n < 0 || b->pos < 0 || b->pos + n > (long)b->data->size()) {
        b->error = -1;
        std::memset(out, 0, n > 0 ? (size_t)n : 0);
        return;
    }
    std::memcpy(out, b->data->data() + b->pos, (size_t)n);
    b->pos += n;
}
// Accepts any position; one out of range is noticed by the next read.
static void br_seek(ttfReader *r, int pos) { static_cast<BufferReader *>(r)->pos = pos; }
static int br_tell(ttfReader *r) { return (int)static_cast<BufferReader *>(r)->pos; }
static int br_error(ttfReader *r) { return static_cast<BufferReader *>(r)->error; }
// This reader serves no glyphs or metrics, so these callbacks just report failure.
static bool br_load_glyph(ttfReader *, int, const byte **, int *) { return false; }
static void br_release_glyph(ttfReader *, int) {}
static int br_get_metrics(const ttfReader *, uint, bool, int16_t *, uint16_t *) { return -1; }
BufferReader::BufferReader()
    : ttfReader{br_eof,   br_read,       br_seek,          br_tell,
                br_error, br_load_glyph, br_release_glyph, br_get_metrics}
{
}

// ---- sfnt building and parsing --------------------------------------------------

static void put16(std::vector<uint8_t> &v, uint32_t x)
{
    // High byte first, as sfnt data is big-endian; bits of x above the low 16 are dropped.
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}
static void put32(std::vector<uint8_t> &v, uint32_t x)
{
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}
// Yields 0 unless both bytes lie inside the buffer, so a truncated font reads as zeros instead of
// running past the end.
static uint32_t get16(const std::vector<uint8_t> &v, size_t at)
{
    return at + 2 <= v.size() ? (uint32_t)(v[at] << 8 | v[at + 1]) : 0;
}
static uint32_t get32(const std::vector<uint8_t> &v, size_t at)
{
    return get16(v, at) << 16 | get16(v, at + 2);
}

// Lays out a 12-byte header, a 16-byte directory record per table and then the table data, each
// table padded to four bytes.
std::vector<uint8_t> build_sfnt(const FaceDesc &s)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    // Apart from unitsPerEm at offset 18, the header stays zero.
    std::vector<uint8_t> head(54, 0);
    head[18] = (uint8_t)(s.unitsPerEm >> 8);
    head[19] = (uint8_t)s.unitsPerEm;
    tables.push_back({"head", head});
    std::vector<uint8_t> maxp;
    put32(maxp, 0x00010000);
    // The order is fixed by the maxp format: the first value is the glyph count, 1, and the sixth
    // the number of zones, 2.
    for (uint16_t f :
         {(uint16_t)1, s.maxPoints, s.maxContours, (uint16_t)0, (uint16_t)0, (uint16_t)2,
          s.maxTwilightPoints, s.maxStorage, s.maxFunctionDefs, s.maxInstructionDefs,
          s.maxStackElements, (uint16_t)0, (uint16_t)0, (uint16_t)0})
        put16(maxp, f);
    tables.push_back({"maxp", maxp});
    // Empty control values and programs are left out of the directory, not written as tables of
    // length 0.
    if (!s.cvt.empty()) {
        std::vector<uint8_t> cvt;
        for (int16_t c : s.cvt)
            put16(cvt, (uint16_t)c);
        tables.push_back({"cvt ", cvt});
    }
    if (!s.fpgm.empty())
        tables.push_back({"fpgm", s.fpgm});
    if (!s.prep.empty())
        tables.push_back({"prep", s.prep});
    std::vector<uint8_t> out;
    put32(out, 0x00010000);
    put16(out, (uint32_t)tables.size());
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Data starts right behind the directory: with two tables at 12 + 32 = 44. A 54-byte head then
    // takes up 56 bytes, and the next table begins at 100.
    uint32_t offset = 12 + 16 * (uint32_t)tables.size();
    for (auto &t : tables) {
        out.insert(out.end(), t.first.begin(), t.first.end());
        // The checksum field; parse_tables skips it.
        put32(out, 0);
        put32(out, offset);
        put32(out, (uint32_t)t.second.size());
        // This rounding must agree with the padding written in the loop below, or the directory
        // would point at the wrong bytes.
        offset += ((uint32_t)t.second.size() + 3) & ~3u;
    }
    for (auto &t : tables) {
        out.insert(out.end(), t.second.begin(), t.second.end());
        while (out.size() % 4)
            out.push_back(0);
    }
    return out;
}

std::string test_characters()
{
    std::string chars;
    for (char c = 'A'; c <= 'Z'; c++)
        chars += c;
    for (char c = 'a'; c <= 'z'; c++)
        chars += c;
    for (char c = '0'; c <= '9'; c++)
        chars += c;
    return chars;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> v;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

// The table directory and header values, as the font layer records them.
static void parse_tables(const std::vector<uint8_t> &d, ttfFont *f)
{
    uint32_t n = get16(d, 4);
    for (uint32_t i = 0; i < n; i++) {
        size_t e = 12 + 16 * (size_t)i;
        // Both ends are clamped to the buffer, so a cut-off directory yields a short tag that
        // matches nothing.
        std::string tag(d.begin() + (long)std::min(e, d.size()),
                        d.begin() + (long)std::min(e + 4, d.size()));
        ttfPtrElem el{get32(d, e + 8), get32(d, e + 12)};
        // Maps each tag to its field in the font. A table that is absent leaves its field as it
        // was, and one listed twice keeps the last entry.
        struct {
            const char *tag;
            ttfPtrElem *p;
        } known[] = {{"cvt ", &f->t_cvt_}, {"fpgm", &f->t_fpgm}, {"glyf", &f->t_glyf},
                     {"head", &f->t_head}, {"hhea", &f->t_hhea}, {"hmtx", &f->t_hmtx},
                     {"vhea", &f->t_vhea}, {"vmtx", &f->t_vmtx}, {"loca", &f->t_loca},
                     {"maxp", &f->t_maxp}, {"prep", &f->t_prep}, {"cmap", &f->t_cmap}};
        for (auto &k : known)
            if (tag == k.tag)
                *k.p = el;
    }
    f->nFlags = get16(d, f->t_head.nPos + 16);
    f->nUnitsPerEm = get16(d, f->t_head.nPos + 18);
    f->nIndexToLocFormat = get16(d, f->t_head.nPos + 50);
    f->nNumGlyphs = get16(d, f->t_maxp.nPos + 4);
    // Never below 10: build_sfnt writes 0 in this field, which becomes 10.
    f->nMaxComponents = get16(d, f->t_maxp.nPos + 28) < 10 ? 10 : get16(d, f->t_maxp.nPos + 28);
    f->nLongMetricsHorz = f->t_hhea.nLen ? get16(d, f->t_hhea.nPos + 34) : 0;
    f->nLongMetricsVert = f->t_vhea.nLen ? get16(d, f->t_vhea.nPos + 34) : 0;
}

// ---- Machine --------------------------------------------------------------------------

Machine::~Machine()
{
    // Set in open before the first object is created, so a machine whose open failed half-way is
    // also torn down here.
    if (created) {
        Instance_Destroy(&inst);
        Face_Destroy(&face);
        Context_Destroy(&exec);
    }
}

int Machine::open(std::vector<uint8_t> sfnt)
{
    // The machine keeps the bytes itself, because the reader holds a pointer to them and
    // load_glyph reads them later.
    bytes = std::move(sfnt);
    reader.data = &bytes;
    // Table positions go into the font before Face_Create is handed the face that points to it.
    parse_tables(bytes, &font);
    tti.exec = &exec;
    tti.ttf_memory = &mem;
    font.tti = &tti;
    font.exec = &exec;
    font.face = &face;
    font.inst = &inst;
    face.r = &reader;
    face.font = &font;
    created = true;
    int code = Face_Create(&face);
    if (code)
        return code;
    if ((code = Context_Create(&exec, &face)) != 0)
        return code;
    if ((code = Instance_Create(&inst, &face)) != 0)
        return code;
    // Control values start out as font units in 26.6 form, so 10 becomes 640. This comes before
    // Instance_Init, whose result open returns.
    for (int i = 0; i < inst.cvtSize; i++)
        inst.cvt[i] = face.cvt[i] * 64;
    return Instance_Init(&inst);
}

// The scale is kept as a fraction. At 12 ppem with 2048 units per em it is 768/2048, which makes
// one em 768, or 12 pixels in 26.6. The larger of the two ppems gives the point size.
int Machine::set_size(int x_ppem, int y_ppem)
{
    TIns_Metrics &m = inst.metrics;
    m.x_ppem = x_ppem;
    m.y_ppem = y_ppem;
    m.x_scale1 = x_ppem * 64;
    m.y_scale1 = y_ppem * 64;
    m.x_scale2 = m.y_scale2 = (int32_t)font.nUnitsPerEm;
    m.pointSize = (x_ppem > y_ppem ? x_ppem : y_ppem) * 64;
    // Marks the instance stale before the reset, since its scales have just changed.
    inst.valid = 0;
    return Instance_Reset(&inst);
}

void Machine::load()
{
    Context_Load(&exec, &inst);
    // Bit 2 is the control value program's request that glyph programs start from the default
    // graphics state. It has to be applied after Context_Load, which brings in the instance's
    // values.
    if (inst.GS.instruct_control & 2)
        exec.GS = Default_GraphicsState;
}

// xy holds x and y in turn, so its length is twice the number of points. All points start on the
// curve and untouched, and they must fit the zone the context allocated.
void Machine::set_points(const std::vector<F26Dot6> &xy, const std::vector<int16_t> &ends)
{
    TGlyph_Zone &z = exec.pts;
    z.n_points = (int32_t)(xy.size() / 2);
    for (int32_t i = 0; i < z.n_points; i++) {
        z.org_x[i] = z.cur_x[i] = xy[2 * i];
        z.org_y[i] = z.cur_y[i] = xy[2 * i + 1];
        z.touch[i] = TT_Flag_On_Curve;
    }
    z.n_contours = (int32_t)ends.size();
    for (size_t i = 0; i < ends.size(); i++)
        z.contours[i] = ends[i];
}

int Machine::run(const std::vector<uint8_t> &code)
{
    Set_CodeRange(&exec, TT_CodeRange_Glyph, code.data(), (int32_t)code.size());
    int r = Context_Run(&exec, false);
    // Cleared whatever the result, because the range points into the caller's vector, which may
    // not outlive the call.
    Clear_CodeRange(&exec, TT_CodeRange_Glyph);
    return r;
}

void Machine::save() { Context_Save(&exec, &inst); }

std::vector<int32_t> Machine::stack() const
{
    return std::vector<int32_t>(exec.stack, exec.stack + exec.top);
}

// Returns with simple still false for an index out of range, an empty or composite glyph, end
// points out of order, or too many contours or points. The zone may then be partly overwritten, so
// callers must check simple before running anything.
LoadedGlyph Machine::load_glyph(int gi)
{
    LoadedGlyph g;
    const std::vector<uint8_t> &d = bytes;
    if (gi < 0 || gi >= (int)font.nNumGlyphs)
        return g;
    uint32_t start, end;
    if (font.nIndexToLocFormat == 0) {
        // The short loca format stores half the offset. The entry after a glyph's own gives its
        // end, and equal entries mean no outline.
        start = 2 * get16(d, font.t_loca.nPos + 2 * (uint32_t)gi);
        end = 2 * get16(d, font.t_loca.nPos + 2 * (uint32_t)gi + 2);
    } else {
        start = get32(d, font.t_loca.nPos + 4 * (uint32_t)gi);
        end = get32(d, font.t_loca.nPos + 4 * (uint32_t)gi + 4);
    }
    if (end <= start)
        return g;
    size_t p = font.t_glyf.nPos + start;
    int16_t nc = (int16_t)get16(d, p);
    int16_t xMin = (int16_t)get16(d, p + 2);
    if (nc <= 0)
        return g;
    // Metrics from hmtx.
    uint32_t nh = font.nLongMetricsHorz;
    // Glyphs past the long metrics share the last advance and take their bearing from the array
    // behind it. With 3 long entries, glyph 5 uses advance 2 and the bearing at byte 4*3 + 2*2 =
    // 16.
    uint32_t mi = (uint32_t)gi < nh ? (uint32_t)gi : nh - 1;
    uint16_t advance = (uint16_t)get16(d, font.t_hmtx.nPos + 4 * mi);
    int16_t lsb = (uint32_t)gi < nh
                      ? (int16_t)get16(d, font.t_hmtx.nPos + 4 * mi + 2)
                      : (int16_t)get16(d, font.t_hmtx.nPos + 4 * nh + 2 * ((uint32_t)gi - nh));
    g.lsb_is_xmin = lsb == xMin;
    p += 10;
    TGlyph_Zone &z = exec.pts;
    if (nc > exec.maxContours)
        return g;
    int last = -1;
    for (int i = 0; i < nc; i++) {
        int e = (int16_t)get16(d, p);
        p += 2;
        // End points must rise strictly, because the last one fixes the point count: ends 3 and 7
        // make 8 points.
        if (e <= last)
            return g;
        z.contours[i] = (int16_t)e;
        last = e;
    }
    int n = last + 1;
    // Leaves room for the two phantom points stored behind the outline.
    if (exec.maxPoints < n + 2)
        return g;
    uint32_t ilen = get16(d, p);
    p += 2;
    g.instructions.assign(d.begin() + (long)p, d.begin() + (long)(p + ilen));
    p += ilen;
    std::vector<uint8_t> flags((size_t)n);
    for (int i = 0; i < n;) {
        uint8_t f = d[p++];
        flags[(size_t)i++] = f;
        // Bit 8 announces a repeat count: a count of 3 makes four equal flags in all. The check on
        // i stops a count that would run past the last point.
        if (f & 8) {
            int rep = d[p++];
            while (rep-- > 0 && i < n)
                flags[(size_t)i++] = f;
        }
    }
    const TIns_Metrics &m = inst.metrics;
    // Coordinates: a byte (added with the sign bit, subtracted without), the
    // same as before, or a 16-bit delta; each 16-bit sum scaled.
    auto coords = [&](int16_t v, uint8_t byte_bit, uint8_t same_bit, F26Dot6 *out, bool x) {
        for (int i = 0; i < n; i++) {
            uint8_t f = flags[(size_t)i];
            if (f & byte_bit) {
                uint8_t b = d[p++];
                v = (int16_t)((f & same_bit) ? v + b : v - b);
            } else if (!(f & same_bit)) {
                v = (int16_t)(v + (int16_t)get16(d, p));
                p += 2;
            }
            out[i] = x ? Scale_X(&m, v) : Scale_Y(&m, v);
        }
    };
    // All x deltas come before the y deltas in the data, and both calls move the same p, so they
    // cannot be swapped.
    coords((int16_t)(lsb - xMin), 0x02, 0x10, z.org_x, true);
    coords(0, 0x04, 0x20, z.org_y, false);
    for (int i = 0; i < n; i++)
        z.touch[i] = flags[(size_t)i] & TT_Flag_On_Curve;
    // The two phantom points, then pp1 onto a whole pixel.
    int32_t pp1 = xMin - lsb, pp2 = pp1 + advance;
    z.org_x[n] = Scale_X(&m, pp1);
    z.org_x[n + 1] = Scale_X(&m, pp2);
    z.org_y[n] = z.org_y[n + 1] = Scale_Y(&m, 0);
    z.touch[n] = z.touch[n + 1] = 0;
    z.n_points = n + 2;
    z.n_contours = nc;
    // Rounds to the nearest multiple of 64: a first phantom point at 40 goes to 64, so every point
    // moves right by 24. Only x is shifted.
    F26Dot6 shift = ((z.org_x[n] + 32) & -64) - z.org_x[n];
    for (int i = 0; i < n + 2; i++) {
        z.org_x[i] += shift;
        z.cur_x[i] = z.org_x[i];
        z.cur_y[i] = z.org_y[i];
    }
    // Set last, once the whole zone is filled.
    g.simple = true;
    g.n_points = n;
    return g;
}

int Machine::run_glyph(const LoadedGlyph &g)
{
    // Bit 1 switches glyph programs off. The zone then keeps its unhinted outline, and the result
    // counts as success.
    if (g.instructions.empty() || (inst.GS.instruct_control & 1))
        return 0;
    exec.is_composite = false;
    int r = run(g.instructions);
    // After a successful run the hinted points, phantom ones included, also become the originals.
    // After an error the originals keep the scaled outline.
    if (r == 0) {
        TGlyph_Zone &z = exec.pts;
        for (int i = 0; i < z.n_points; i++) {
            z.org_x[i] = z.cur_x[i];
            z.org_y[i] = z.cur_y[i];
        }
    }
    return r;
}

}  // namespace tt_test
