// CIDFontType 2 fonts (FontType 11) built from dictionaries: .buildfont11,
// the CIDMap and the procedures that wrap the Type 42 machinery (metrics
// kept in GlyphDirectory entries, glyphs read from a TrueType file, vertical
// substitutes shared by the fonts of one Ordering), and the operators that
// map CIDs: .type11mapcid, .fillCIDMap, .fillIdentityCIDMap.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "font/font_cid2.h"
#include "psfont/cid0_fonts.h"
#include "psfont/cid2_fonts.h"
#include "psfont/cid_system_info.h"
#include "psfont/font_operators.h"
#include "psfont/type42_fonts.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifile.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"

namespace {

// Builds a Type 42 font from a checked dictionary and then replaces its procedures with wrappers.
// Glyphs arrive as CIDs or as glyph indices; the wrappers turn CIDs into indices through
// CIDMap_proc and leave the rest to the Type 42 code. When MetricsCount is set, the saved outline
// and metrics procedures are called underneath, and the metrics bytes ahead of an outline are
// stripped or decoded. Substitution tables are counted by reference and let go through a font
// notification. The filling operators write two-byte, high-byte-first entries, the layout the
// CIDMap lookup reads when GDBytes is 2.
qm_font_cid2 *cid2(qm_font_type42 *f) { return static_cast<qm_font_cid2 *>(f); }

// The type of the CIDMap decides the method: an integer is added to the CID (10 turns CID 5 into
// 15), a dictionary is searched with the CID as key, and a string or an array of strings is a
// table of GDBytes-wide entries. A negative result is an error code, so callers have to test the
// sign before using it as an index.
int z11_CIDMap_proc(qm_font_cid2 *font, qm_glyph glyph)
{
    const ref *pcidmap = &pfont_data(font)->u[fd_CIDMap];
    const uint cid = glyph - qm_min_cid_glyph;
    const int gdbytes = font->cidata.GDBytes;
    if (r_has_type(pcidmap, t_integer))
        return (int)(cid + (uint)pcidmap->value.intval);
    if (r_has_type(pcidmap, t_dictionary)) {
        ref key, *pv;
        make_int(&key, (int32_t)cid);
        if (dict_find(pcidmap, &key, &pv) <= 0)
            qm_return_error(qm_error_undefined);
        if (!r_has_type(pv, t_integer))
            qm_return_error(qm_error_typecheck);
        return pv->value.intval;
    }
    const byte *p = nullptr;
    if (gdbytes <= 0)
        qm_return_error(qm_error_rangecheck);
    if (r_has_type(pcidmap, t_string)) {
        // Dividing the size avoids an overflow in the product and leaves out a partial last entry:
        // 7 bytes with GDBytes 2 hold 3 entries, so CID 3 is refused.
        if (cid >= r_size(pcidmap) / (uint)gdbytes)
            qm_return_error(qm_error_rangecheck);
        p = pcidmap->value.const_bytes + cid * (uint)gdbytes;
    } else {
        const int code = string_array_access_proc(font->memory, pcidmap, 1,
                                                  (std::uint32_t)cid * (uint)gdbytes, (uint)gdbytes,
                                                  nullptr, nullptr, &p);
        // Just a result of 0 lets p be used; negative codes are passed on and positive ones become
        // invalidfont.
        if (code < 0)
            return code;
        if (code > 0)
            qm_return_error(qm_error_invalidfont);
    }
    uint gi = 0;
    // Entries are stored high byte first: the bytes 01 2C give 256 + 44 = 300.
    for (int i = 0; i < gdbytes; i++)
        gi = (gi << 8) | p[i];
    if (gi >= font->data.trueNumGlyphs)
        qm_return_error(qm_error_invalidfont);
    return (int)gi;
}

// The unsigned result cannot carry an error, so a CID that fails to map becomes glyph index 0.
// Code that must report the failure calls CIDMap_proc itself, as z11_glyph_info_aux does.
uint z11_get_glyph_index(qm_font_type42 *font, qm_glyph glyph)
{
    const int code = cid2(font)->CIDMap_proc(cid2(font), glyph);
    return code < 0 ? 0 : (uint)code;
}

// Each of the MetricsCount values takes two bytes ahead of the outline, so a count of 4 skips 8
// bytes.
int z11_get_outline(qm_font_type42 *font, uint gi, qm_glyph_data_t *pgd)
{
    qm_font_cid2 *f = cid2(font);
    const uint skip = 2 * (uint)f->MetricsCount;
    int code = f->orig_get_outline(font, gi, pgd);
    if (code < 0)
        return code;
    // An entry that holds nothing beyond its metrics is an empty glyph, not an error: its data is
    // freed and replaced by null data.
    if (pgd->bits.size > skip)
        return qm_glyph_data_substring(pgd, skip, pgd->bits.size - skip);
    qm_glyph_data_free(pgd, "z11_get_outline");
    qm_glyph_data_from_null(pgd);
    return 0;
}

// Takes the side bearing and advance from the bytes ahead of the outline, and the bounding box
// from the saved Type 42 procedure. Whenever the entry has no metrics for the writing mode, the
// saved procedure answers the whole request.
int z11_get_metrics(qm_font_type42 *font, uint gi, int options, float sbw_bbox[8])
{
    qm_font_cid2 *f = cid2(font);
    const int wmode = options & 1;
    const uint count = 2 * (uint)f->MetricsCount;
    qm_glyph_data_t gd;
    // MetricsCount 2 covers writing mode 0 alone and 4 covers both modes. With 0 < 2 / 2 the entry
    // is read, while mode 1 with a count of 2 goes to the saved procedure. So does a glyph whose
    // outline cannot be fetched.
    if (wmode >= f->MetricsCount / 2 || f->orig_get_outline(font, gi, &gd) < 0)
        return f->orig_get_metrics(font, gi, options, sbw_bbox);
    if (gd.bits.size < count) {
        qm_glyph_data_free(&gd, "z11_get_metrics");
        return f->orig_get_metrics(font, gi, options, sbw_bbox);
    }
    int code = 0;
    if (options & (qm_type42_metrics_box_only | qm_type42_metrics_box)) {
        // Asks for the box alone, since the bearing and advance are filled in below from the
        // entry.
        if ((code = f->orig_get_metrics(font, gi, qm_type42_metrics_box_only, sbw_bbox)) < 0) {
            qm_glyph_data_free(&gd, "z11_get_metrics");
            return code;
        }
    }
    if (!(options & qm_type42_metrics_box_only)) {
        // Each mode has four bytes, and those of mode 0 lie next to the outline. With MetricsCount
        // 4, count is 8, so mode 0 starts at offset 4 and mode 1 at offset 0; with MetricsCount 2,
        // mode 0 starts at offset 0.
        const byte *p = gd.bits.data + count - 4 * (wmode + 1);
        const uint advance = (uint(p[0]) << 8) | p[1];
        // The advance is unsigned but the bearing is signed: the bytes FF F6 mean -10, not 65526.
        const int bearing = int16_t((uint(p[2]) << 8) | p[3]);
        // A unitsPerEm of 0 is replaced by 1 to keep the divisions below defined.
        const float upem = font->data.unitsPerEm ? (float)font->data.unitsPerEm : 1.0f;
        // Scales to a unit em. Bytes 02 00 00 40 with 1024 units give advance 0.5 and bearing
        // 0.0625; mode 1 stores both negated in the y elements.
        if (wmode == 0)
            sbw_bbox[0] = bearing / upem, sbw_bbox[1] = 0, sbw_bbox[2] = advance / upem,
            sbw_bbox[3] = 0;
        else
            sbw_bbox[0] = 0, sbw_bbox[1] = -bearing / upem, sbw_bbox[2] = 0,
            sbw_bbox[3] = -(float)advance / upem;
    }
    qm_glyph_data_free(&gd, "z11_get_metrics");
    return 0;
}

int z11_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                      qx_path *ppath, double sbw[4])
{
    auto *f42 = static_cast<qm_font_type42 *>(font);
    // A CID is resolved here and moved into the glyph index range, so the Type 42 code receives an
    // index. A CID that does not map is drawn as index 0.
    const qm_glyph g =
        glyph >= qm_min_glyph_index ? glyph : z11_get_glyph_index(f42, glyph) + qm_min_glyph_index;
    return qm_type42_glyph_outline(font, wmode, g, pmat, ppath, sbw);
}

// Passes on both the glyph as the caller named it and the index found for it. Unlike the outline
// path, a failed mapping is returned as an error.
int z11_glyph_info_aux(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                       qm_glyph_info_t *info)
{
    auto *f = static_cast<qm_font_cid2 *>(font);
    uint gi;
    if (glyph >= qm_min_glyph_index) {
        gi = glyph - qm_min_glyph_index;
    } else {
        const int code = f->CIDMap_proc(f, glyph);
        if (code < 0)
            return code;
        gi = (uint)code;
    }
    return qm_type42_glyph_info_by_gid(font, glyph, pmat, members, info, gi);
}

int z11_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                   qm_glyph_info_t *info)
{
    // Mode 1 is also passed when the request names no width at all.
    const int wmode = (members & GLYPH_INFO_WIDTH0) ? 0 : 1;
    return z1_glyph_info_generic(font, glyph, pmat, members, info, z11_glyph_info_aux, wmode);
}

// *pindex is the next CID to try, so a caller starts with 0 and passes the value back unchanged.
// On return it is 0 when the enumeration is over, and *pglyph is then not set.
int z11_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph)
{
    auto *f = static_cast<qm_font_cid2 *>(font);
    const int g0 = f->CIDMap_proc(f, qm_min_cid_glyph);
    if (*pindex > f->cidata.CIDCount)
        qm_return_error(qm_error_rangecheck);
    for (; *pindex < f->cidata.CIDCount; ++*pindex) {
        const int code = f->CIDMap_proc(f, qm_min_cid_glyph + (uint)*pindex);
        if (code < 0) {
            *pindex = 0;
            return 0;
        }
        // CIDs that share the index of CID 0 are passed over, though CID 0 itself is reported.
        // Indices 0, 5, 0, 7 for CIDs 0 to 3 yield CIDs 0, 1 and 3.
        if (*pindex != 0 && code == g0)
            continue;
        *pglyph = glyph_space == GLYPH_SPACE_INDEX ? qm_min_glyph_index + (uint)code
                                                   : qm_min_cid_glyph + (uint)*pindex;
        // Steps past the reported CID before returning; otherwise the next call would report it
        // again, and CID 0 would look like the end.
        ++*pindex;
        return 0;
    }
    *pindex = 0;
    return 0;
}

// Binary search over pairs of integers, comparing the first of each pair. The pairs must therefore
// be in ascending order of that first value.
bool cid_in(const qm_subst_CID_on_WMode *s, int wmode, uint cid)
{
    const uint *a = s->data[wmode];
    // size counts integers, hence the halving; an odd last one is never looked at. A mode without
    // an array has size 0, so its null pointer is not read.
    uint lo = 0, hi = s->size[wmode] / 2;
    while (lo < hi) {
        const uint mid = (lo + hi) / 2;
        const uint v = a[2 * mid];
        if (v == cid)
            return true;
        if (cid < v)
            hi = mid;
        else
            lo = mid + 1;
    }
    return false;
}

// A CID listed in the table of the opposite writing mode is substituted as if the text ran in that
// mode: in mode 0, a CID found in data[1] is passed on with mode 1. Glyphs outside the CID range
// skip the search, as they carry no CID to look for.
uint font11_substitute_glyph_index_vertical(qm_font_type42 *font, uint gi, int wmode,
                                            qm_glyph glyph)
{
    const qm_subst_CID_on_WMode *s = cid2(font)->subst_CID_on_WMode;
    if (s && glyph >= qm_min_cid_glyph && glyph < qm_min_glyph_index &&
        cid_in(s, 1 - (wmode & 1), glyph - qm_min_cid_glyph))
        return qm_type42_substitute_glyph_index_vertical(font, gi, 1 - (wmode & 1), glyph);
    return qm_type42_substitute_glyph_index_vertical(font, gi, wmode, glyph);
}

// Frees through the allocator stored in the table, because the last font to let go need not be the
// one that created it. Arrays still null are skipped, so a half-filled table can be passed too.
void subst_free(qm_subst_CID_on_WMode *s)
{
    for (uint *a : s->data)
        if (a)
            qm_free_object(s->memory, a, "zbuildfont11");
    qm_free_object(s->memory, s, "zbuildfont11");
}

// Drops one font's hold on the shared table. The notification is unregistered and the pointer
// cleared before the count goes down, so the same font cannot release it twice; the table is freed
// when the count reaches 0.
int release_subst_CID_on_WMode(void *data, void *)
{
    auto *f = static_cast<qm_font_cid2 *>(data);
    qm_font_notify_unregister(f, release_subst_CID_on_WMode, data);
    qm_subst_CID_on_WMode *s = f->subst_CID_on_WMode;
    f->subst_CID_on_WMode = nullptr;
    if (s && --s->ref_count == 0)
        subst_free(s);
    return 0;
}

// Gives the font a substitution table, either shared with an existing font of the same Ordering or
// built from the dictionary. A missing or non-dictionary entry is no error and leaves the font
// without one. Needs the font's own CIDSystemInfo to be set already, since Ordering is compared.
int read_subst(i_ctx_t *i_ctx_p, qm_font_cid2 *font, const ref *op)
{
    ref *psubst, *pord;
    if (dict_find_string(op, "subst_CID_on_WMode", &psubst) <= 0 ||
        !r_has_type(psubst, t_dictionary))
        return 0;
    if (dict_find_string(psubst, "Ordering", &pord) <= 0 || !r_has_type(pord, t_string))
        qm_return_error(qm_error_invalidfont);
    const qm_const_string &ord = font->cidata.CIDSystemInfo.Ordering;
    qm_font_dir *dir = ifont_dir(imemory);
    for (qm_font *f = dir ? dir->orig_fonts : nullptr; f; f = f->next) {
        if (f->FontType != ft_CID_TrueType)
            continue;
        auto *o = static_cast<qm_font_cid2 *>(f);
        const qm_const_string &oo = o->cidata.CIDSystemInfo.Ordering;
        // Sizes are compared before the bytes, so memcmp never reads past the shorter string.
        if (o->subst_CID_on_WMode && oo.size == ord.size &&
            !std::memcmp(oo.data, ord.data, ord.size)) {
            font->subst_CID_on_WMode = o->subst_CID_on_WMode;
            // One count and one registered notification go together for each font that uses the
            // table.
            o->subst_CID_on_WMode->ref_count++;
            return qm_font_notify_register(font, release_subst_CID_on_WMode, font);
        }
    }
    qm_memory_t *mem = font->memory;
    auto *s = static_cast<qm_subst_CID_on_WMode *>(
        static_cast<void *>(qm_alloc_bytes(mem, sizeof(qm_subst_CID_on_WMode), "zbuildfont11")));
    if (!s)
        qm_return_error(qm_error_VMerror);
    *s = qm_subst_CID_on_WMode{1, mem, {nullptr, nullptr}, {0, 0}};
    // The keys 0 and 1 are writing modes. A mode that is absent or no array keeps its null pointer
    // and size 0, which cid_in treats as an empty list.
    for (int w = 0; w < 2; w++) {
        ref key, *pa;
        make_int(&key, w);
        if (dict_find(psubst, &key, &pa) <= 0 || !r_is_array(pa))
            continue;
        const uint n = r_size(pa);
        s->data[w] = static_cast<uint *>(
            static_cast<void *>(qm_alloc_byte_array(mem, n ? n : 1, sizeof(uint), "zbuildfont11")));
        if (!s->data[w]) {
            subst_free(s);
            qm_return_error(qm_error_VMerror);
        }
        for (uint i = 0; i < n; i++) {
            ref e;
            if (array_get(imemory, pa, (long)i, &e) < 0 || !r_has_type(&e, t_integer)) {
                // The table is not attached to the font yet, so it has to be freed here.
                subst_free(s);
                qm_return_error(qm_error_invalidfont);
            }
            s->data[w][i] = (uint)e.value.intval;
        }
        s->size[w] = n;
    }
    font->subst_CID_on_WMode = s;
    return qm_font_notify_register(font, release_subst_CID_on_WMode, font);
}

// A scaled CIDFontType 2 font owns its copy of the CIDSystemInfo strings.
int z11_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat, qm_font **ppfont)
{
    auto *f = static_cast<qm_font_cid2 *>(*ppfont);
    // Taken by value, because the copy is written back into the field it is read from.
    const qm_cid_system_info_t cidsi = f->cidata.CIDSystemInfo;
    f->cidsi_strings = nullptr;
    int code = cid_copy_system_info(f->memory, "buildfont11(CIDSystemInfo)", cidsi,
                                    &f->cidata.CIDSystemInfo, &f->cidsi_strings);
    if (code < 0)
        return code;
    // Comes after the string copy, so its success means the new font already has its own strings.
    if ((code = zbase_make_font(dir, oldfont, pmat, ppfont)) < 0)
        return code;
    // The substitution table is counted once more for the copy.
    if (f->subst_CID_on_WMode) {
        f->subst_CID_on_WMode->ref_count++;
        const int rcode = qm_font_notify_register(f, release_subst_CID_on_WMode, f);
        if (rcode < 0) {
            // Without a notification nothing would give this count back, so it is undone and the
            // pointer cleared.
            f->subst_CID_on_WMode->ref_count--;
            f->subst_CID_on_WMode = nullptr;
            return rcode;
        }
    }
    return code;
}

// The reader handed to the glyph cache together with the font file's stream; it fetches one
// glyph's data by index.
int glyph_cache_read(qm_font *font, stream *s, uint gi, qm_glyph_data_t *pgd)
{
    return qm_type42_get_outline_from_TT_file(static_cast<qm_font_type42 *>(font), s, gi, pgd);
}

int z11_cached_get_outline(qm_font_type42 *font, uint gi, qm_glyph_data_t *pgd)
{
    return qm_get_glyph_data_cached(font->data.gdcache, gi, pgd);
}

// The loca or glyf position of file_table_pos: an array of two integers.
int table_pos(const qm_memory_t *mem, const ref *ptp, const char *key, std::uint32_t *ppos)
{
    ref *pa;
    ref e0, e1;
    // Both elements must be integers, but just the first is returned: [1000 200] gives 1000.
    if (dict_find_string(ptp, key, &pa) <= 0 || !r_is_array(pa) || r_size(pa) < 2 ||
        array_get(mem, pa, 0, &e0) < 0 || array_get(mem, pa, 1, &e1) < 0 ||
        !r_has_type(&e0, t_integer) || !r_has_type(&e1, t_integer) || e0.value.intval < 0)
        qm_return_error(qm_error_invalidfont);
    *ppos = (std::uint32_t)e0.value.intval;
    return 0;
}

// Without a File entry the result is 0 with *ppfile null, and the two positions are left
// untouched. *ppfile is set after both positions have been read, so a non-null pointer tells the
// caller that they are valid.
int file_param(i_ctx_t *i_ctx_p, const ref *op, ref **ppfile, std::uint32_t *ploca,
               std::uint32_t *pglyf)
{
    *ppfile = nullptr;
    ref *pfile, *ptp;
    if (dict_find_string(op, "File", &pfile) <= 0)
        return 0;
    if (!r_has_type(pfile, t_file))
        return check_type_failed(pfile);
    if (!r_has_attr(pfile, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (dict_find_string(op, "file_table_pos", &ptp) <= 0 || !r_has_type(ptp, t_dictionary))
        qm_return_error(qm_error_invalidfont);
    int code;
    if ((code = table_pos(imemory, ptp, "loca", ploca)) < 0 ||
        (code = table_pos(imemory, ptp, "glyf", pglyf)) < 0)
        return code;
    *ppfile = pfile;
    return 0;
}

}  // namespace

// Checks the dictionary before creating the font, so errors found there leave nothing to undo.
// After that the order matters: the CIDSystemInfo copy precedes the substitution table, the Type
// 42 procedures are saved before they are replaced, and the font is defined last.
int zbuildfont11(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font_cid_data common;
    ref gdir;
    int code = cid_font_data_param(op, &common, &gdir);
    if (code < 0)
        return code;
    ref *pname;
    if (dict_find_string(op, "CIDFontName", &pname) <= 0)
        return 0;
    int MetricsCount = 0;
    if ((code = dict_int_param(op, "MetricsCount", 0, 4, 0, &MetricsCount)) < 0)
        return code;
    // Metrics come as a bearing and an advance per writing mode, so of the range 0 to 4 only 0, 2
    // and 4 pass.
    if (MetricsCount & 1)
        qm_return_error(qm_error_rangecheck);
    ref *pfile;
    std::uint32_t loca = 0, glyf = 0;
    if ((code = file_param(i_ctx_p, op, &pfile, &loca, &glyf)) < 0)
        return code;
    ref *pcidmap;
    if (dict_find_string(op, "CIDMap", &pcidmap) <= 0)
        qm_return_error(qm_error_invalidfont);
    ref rcidmap;
    // Tries the array-of-strings form first; when that fails, the type of the entry decides
    // between the other forms and the error to return.
    code = font_string_array_param(imemory, op, "CIDMap", &rcidmap);
    if (code >= 0) {
        // GDBytes may be 0 when the font has a GlyphDirectory, but a table needs entries at least
        // one byte wide.
        if (common.GDBytes < 1)
            qm_return_error(qm_error_rangecheck);
    } else if (r_has_type(pcidmap, t_string)) {
        if (common.GDBytes < 1)
            qm_return_error(qm_error_rangecheck);
        rcidmap = *pcidmap;
    } else if (r_has_type(pcidmap, t_dictionary) || r_has_type(pcidmap, t_integer)) {
        // These forms need no GDBytes, as z11_CIDMap_proc answers them before it looks at the
        // entry width.
        rcidmap = *pcidmap;
    } else if (code == qm_error_typecheck || r_is_array(pcidmap)) {
        return r_is_array(pcidmap) ? code : check_type_failed(pcidmap);
    } else {
        return code;
    }
    qm_font_type42 *pfont42;
    code = build_qm_TrueType_font(i_ctx_p, op, &pfont42, ft_CID_TrueType, &st_qm_font_cid2, nullptr,
                                  "%Type11BuildGlyph",
                                  bf_Encoding_optional | bf_UniqueID_ignored |
                                      bf_CharStrings_optional | (pfile ? bf_has_font_file : 0));
    if (code != 0)
        return code < 0 ? code : 0;
    auto *pfont = static_cast<qm_font_cid2 *>(pfont42);
    // At this point the strings still refer to the dictionary; the copy that follows replaces them
    // with the font's own.
    pfont->cidata = common;
    pfont->cidsi_strings = nullptr;
    if ((code = cid_copy_system_info(pfont->memory, "buildfont11(CIDSystemInfo)",
                                     common.CIDSystemInfo, &pfont->cidata.CIDSystemInfo,
                                     &pfont->cidsi_strings)) < 0)
        return code;
    pfont->MetricsCount = MetricsCount;
    pfont->subst_CID_on_WMode = nullptr;
    ref_assign(&pfont_data(pfont)->u[fd_CIDMap], &rcidmap);
    pfont->CIDMap_proc = z11_CIDMap_proc;
    pfont->data.substitute_glyph_index_vertical = font11_substitute_glyph_index_vertical;
    pfont->data.get_glyph_index = z11_get_glyph_index;
    pfont->procs.enumerate_glyph = z11_enumerate_glyph;
    pfont->procs.glyph_info = z11_glyph_info;
    pfont->procs.glyph_outline = z11_glyph_outline;
    pfont->procs.make_font = z11_make_font;
    // CIDFontName serves only as a fallback for an empty font name, and is cut to the size of the
    // name buffer.
    if (pfont->font_name.size == 0) {
        ref sref;
        if (r_has_type(pname, t_name)) {
            names_string_ref(the_name_table(imemory), pname, &sref);
            const uint n = std::min<uint>(r_size(&sref), sizeof(pfont->font_name.chars));
            std::memcpy(pfont->font_name.chars, sref.value.const_bytes, n);
            pfont->font_name.size = n;
        }
    }
    if ((code = read_subst(i_ctx_p, pfont, op)) < 0)
        return code;
    if (MetricsCount > 0) {
        // Saved before the wrappers go in; in the reverse order each wrapper would call itself
        // without end.
        pfont->orig_get_outline = pfont->data.get_outline;
        pfont->orig_get_metrics = pfont->data.get_metrics;
        pfont->data.get_outline = z11_get_outline;
        pfont->data.get_metrics = z11_get_metrics;
    } else if (pfile) {
        stream *s;
        if ((code = file_check_read(i_ctx_p, pfile, &s)) < 0)
            return code;
        pfont->data.file_loca = loca;
        pfont->data.file_glyf = glyf;
        pfont->data.gdcache = qm_glyph_cache__alloc(pfont, s, glyph_cache_read);
        if (!pfont->data.gdcache)
            qm_return_error(qm_error_VMerror);
        pfont->data.get_outline = z11_cached_get_outline;
    }
    return define_qm_font(i_ctx_p, pfont);
}

// <cid11font> <cid> .type11mapcid <glyph_index>
int ztype11mapcid(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font *font;
    int code = font_param(i_ctx_p, op - 1, &font);
    if (code < 0)
        return code;
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    // Must precede the cast below: CIDMap_proc exists only in FontType 11 fonts.
    if (font->FontType != ft_CID_TrueType)
        qm_return_error(qm_error_invalidfont);
    auto *f = static_cast<qm_font_cid2 *>(font);
    code = f->CIDMap_proc(f, qm_min_cid_glyph + (uint)op->value.intval);
    if (code < 0)
        return code;
    // The index overwrites the font operand, and popping the CID leaves it on top of the stack.
    make_int(op - 1, code);
    pop(1);
    return 0;
}

namespace {

// Stores gi as two bytes, high byte first, treating the strings of the map as one run of entries.
// The strings must already have passed check_cidmap_strings, as nothing here tests their type or
// access. A CID beyond the last string stores nothing and still returns 0.
int set_CIDMap_element(const qm_memory_t *mem, const ref *pcidmap, uint cid, uint gi)
{
    if (gi > 0xffff)
        qm_return_error(qm_error_rangecheck);
    // Kept in 64 bits so that doubling a large CID cannot wrap round to an early entry.
    std::uint64_t pos = (std::uint64_t)cid * 2;
    for (uint i = 0; i < r_size(pcidmap); i++) {
        ref s;
        int code = array_get(mem, pcidmap, (long)i, &s);
        if (code < 0)
            return code;
        // An odd last byte is not used, so no entry is split between strings. With strings of 5
        // and 4 bytes, CID 2 starts at 4, which equals the usable size of the first, and lands at
        // offset 0 of the second.
        const uint usable = r_size(&s) & ~1u;
        if (pos < usable) {
            s.value.bytes[pos] = (byte)(gi >> 8);
            s.value.bytes[pos + 1] = (byte)gi;
            return 0;
        }
        pos -= usable;
    }
    return 0;
}

// Runs over the whole map before any filling, so a wrong type or missing write access is reported
// while the map is still unchanged.
int check_cidmap_strings(const qm_memory_t *mem, const ref *pcidmap)
{
    for (uint i = 0; i < r_size(pcidmap); i++) {
        ref s;
        int code = array_get(mem, pcidmap, (long)i, &s);
        if (code < 0)
            return code;
        if (!r_has_type(&s, t_string))
            return check_type_failed(&s);
        if (!r_has_attr(&s, a_write))
            qm_return_error(qm_error_invalidaccess);
    }
    return 0;
}

// The TrueType code of a CID: 1 found, 0 not.
int TT_char_code_from_CID_no_subst(const qm_memory_t *mem, const ref *Decoding, const ref *TT_cmap,
                                   uint cid, uint *c)
{
    ref key, *pa, *pv;
    // Decoding is keyed by the high part of the CID, and its arrays are indexed by the low byte:
    // CID 773 is element 5 under key 3.
    make_int(&key, (int32_t)(cid >> 8));
    if (dict_find(Decoding, &key, &pa) <= 0 || !r_is_array(pa))
        return 0;
    ref e;
    if (array_get(mem, pa, (long)(cid & 0xff), &e) < 0)
        return 0;
    bool found_zero = false;
    // Returns 1 for a nonzero entry in TT_cmap, 0 when there is none or it is zero, and -1 for a
    // candidate that is no integer.
    auto try_code = [&](const ref &cand) -> int {
        if (!r_has_type(&cand, t_integer))
            return -1;
        ref k;
        make_int(&k, cand.value.intval);
        if (dict_find(TT_cmap, &k, &pv) > 0 && r_has_type(pv, t_integer)) {
            if (pv->value.intval != 0) {
                *c = (uint)pv->value.intval;
                return 1;
            }
            // A zero is only remembered, as a later candidate may still give a real index.
            found_zero = true;
        }
        return 0;
    };
    if (r_has_type(&e, t_integer)) {
        if (try_code(e) == 1)
            return 1;
    } else if (r_is_array(&e)) {
        // Candidates are tried in order and the first nonzero result wins: entries 0 and then 12
        // give 12. A candidate that is no integer ends the list.
        for (uint i = 0; i < r_size(&e); i++) {
            ref cand;
            if (array_get(mem, &e, (long)i, &cand) < 0)
                break;
            const int r = try_code(cand);
            if (r == 1)
                return 1;
            if (r < 0)
                break;
        }
    }
    // Zero counts as found once the candidates are used up, so the caller does not go on to look
    // for a substitute.
    if (found_zero) {
        *c = 0;
        return 1;
    }
    return 0;
}

}  // namespace

// Tries the CID itself and then its substitutes from SubstNWP, read in records of five: a type,
// first CID, last CID, first substitute CID and a second type. Returns 1 when found, 0 with *c
// zero when not, or a negative error. Both type refs stay null unless a substitute was used.
int cid_to_TT_charcode(const qm_memory_t *mem, const ref *Decoding, const ref *TT_cmap,
                       const ref *SubstNWP, uint cid, uint *c, ref *src_type, ref *dst_type)
{
    make_null(src_type);
    make_null(dst_type);
    if (TT_char_code_from_CID_no_subst(mem, Decoding, TT_cmap, cid, c))
        return 1;
    if (r_is_array(SubstNWP)) {
        const uint n = r_size(SubstNWP);
        // The bound leaves out an incomplete record at the end of the array.
        for (uint i = 0; i + 5 <= n; i += 5) {
            ref e[5];
            for (uint k = 0; k < 5; k++) {
                int code = array_get(mem, SubstNWP, (long)(i + k), &e[k]);
                if (code < 0)
                    return code;
            }
            if (!r_has_type(&e[1], t_integer) || !r_has_type(&e[2], t_integer) ||
                !r_has_type(&e[3], t_integer))
                continue;
            // With first 100, last 110 and sub 500, CID 105 is looked up as 505.
            const int first = e[1].value.intval, last = e[2].value.intval, sub = e[3].value.intval;
            if (first <= (int)cid && (int)cid <= last &&
                TT_char_code_from_CID_no_subst(mem, Decoding, TT_cmap,
                                               (uint)(sub + ((int)cid - first)), c)) {
                *src_type = e[0];
                *dst_type = e[4];
                return 1;
            }
            // The same record also works backwards, with the types exchanged: CID 505 lies in 500
            // to 510 and is looked up as 105.
            if (sub <= (int)cid && (int)cid <= sub + (last - first) &&
                TT_char_code_from_CID_no_subst(mem, Decoding, TT_cmap,
                                               (uint)(first + ((int)cid - sub)), c)) {
                *src_type = e[4];
                *dst_type = e[0];
                return 1;
            }
        }
    }
    *c = 0;
    return 0;
}

// <Decoding> <TT_cmap> <SubstNWP> <GDBytes> <CIDMap> .fillCIDMap -
int zfillCIDMap(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(5);
    const ref *Decoding = op - 4, *TT_cmap = op - 3, *SubstNWP = op - 2, *GDBytes = op - 1,
              *CIDMap = op;
    if (!r_has_type(Decoding, t_dictionary))
        return check_type_failed(Decoding);
    if (!r_has_type(TT_cmap, t_dictionary))
        return check_type_failed(TT_cmap);
    if (!r_is_array(SubstNWP))
        return check_type_failed(SubstNWP);
    if (!r_has_type(GDBytes, t_integer))
        return check_type_failed(GDBytes);
    if (!r_is_array(CIDMap))
        return check_type_failed(CIDMap);
    int code = 0;
    // set_CIDMap_element writes entries of two bytes, so no other width is accepted.
    if (GDBytes->value.intval != 2)
        code = qm_error_here(qm_error_unregistered);
    else
        code = check_cidmap_strings(imemory, CIDMap);
    if (code >= 0) {
        const ref dec = *Decoding;
        int index = dict_first(&dec);
        ref kv[2];
        while ((index = dict_next(&dec, index, kv)) >= 0 && code >= 0) {
            if (!r_has_type(&kv[0], t_integer))
                continue;
            if (!r_is_array(&kv[1])) {
                code = check_type_failed(&kv[1]);
                break;
            }
            for (uint i = 0; i < r_size(&kv[1]) && code >= 0; i++) {
                // Joins key and position again, the reverse of the split made in the lookup: key
                // 3, element 5 is CID 773.
                const uint cid = (uint)kv[0].value.intval * 256 + i;
                uint c;
                ref st, dt;
                const int found =
                    cid_to_TT_charcode(imemory, Decoding, TT_cmap, SubstNWP, cid, &c, &st, &dt);
                // When nothing is found the CID's entry keeps the value it had.
                if (found < 0)
                    code = found;
                else if (found > 0)
                    code = set_CIDMap_element(imemory, CIDMap, cid, c);
            }
        }
    }
    pop(5);
    return code;
}

// <CIDMap> .fillIdentityCIDMap -
int zfillIdentityCIDMap(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_is_array(op))
        return check_type_failed(op);
    int code = r_size(op) != 3 ? qm_error_here(qm_error_rangecheck)
                               : check_cidmap_strings(imemory, op);
    // Each CID is stored as its own index. The 65025 entries take 130050 bytes, and the largest
    // index, 65024, still fits in two bytes.
    for (uint cid = 0; cid <= 65024 && code >= 0; cid++)
        code = set_CIDMap_element(imemory, op, cid, cid);
    pop(1);
    return code;
}
