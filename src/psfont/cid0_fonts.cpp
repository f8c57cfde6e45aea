// CIDFontType 0 fonts (FontType 9): .buildfont9 builds the font and its
// FDArray members, .type9mapcid gives a CID's charstring and member; the
// glyph data come from a GlyphDirectory or through the CIDMap in GlyphData
// (strings) or DataSource (a file).
#include <cstring>

#include "base/errors.h"
#include "font/font_cid0.h"
#include "psfont/cid0_fonts.h"
#include "psfont/cid_system_info.h"
#include "psfont/font_building.h"
#include "psfont/glyph_metrics.h"
#include "psfont/type1_fonts.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifile.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/iutil.h"

namespace {

font_data *cid0_font_data(const qm_font_cid0 *pfont) { return pfont_data(pfont); }

// A member freed while the CIDFont lives leaves its slot empty.
int cid0_member_freed(void *proc_data, void *)
{
    *static_cast<qm_font_type1 **>(proc_data) = nullptr;
    return 0;
}

// Registers or unregisters interest in one member's freeing. The address of slot i is the
// callback's argument, so both calls must see FDArray at the same address; the array must not be
// moved or freed while registrations stand. An empty slot counts as success.
int cid0_member_notify(qm_font_cid0 *pfont, uint i, bool on)
{
    qm_font_type1 *m = pfont->FDArray[i];
    if (m == nullptr)
        return 0;
    if (on)
        return qm_font_notify_register(m, cid0_member_freed, &pfont->FDArray[i]);
    return qm_font_notify_unregister(m, cid0_member_freed, &pfont->FDArray[i]);
}

// Undoes what zbuildfont9 or cid0_make_font attached to the font, then hands over to the base
// finalizer. The pointers are set to null after freeing, so later code that tests them finds
// nothing to follow.
void cid0_finalize(void *vfont)
{
    auto *pfont = static_cast<qm_font_cid0 *>(vfont);
    if (pfont->FDArray != nullptr) {
        for (uint i = 0; i < pfont->FDArray_size; ++i) {
            qm_font_type1 *m = pfont->FDArray[i];
            if (m == nullptr)
                continue;
            // Must come before the array is freed: a registration left behind would make
            // cid0_member_freed write into released memory when the member goes.
            cid0_member_notify(pfont, i, false);
            // Scaled copies share their members with the font they came from, but zbuildfont9
            // alone sets the parent. The comparison keeps a dying copy from cutting the link to a
            // CIDFont that is still alive.
            if (m->data.parent == reinterpret_cast<qm_font_type1 *>(pfont))
                m->data.parent = nullptr;
        }
        qm_free_object(pfont->memory, pfont->FDArray, "buildfont9(FDarray)");
        pfont->FDArray = nullptr;
    }
    if (pfont->cidsi_strings != nullptr)
        qm_free_object(pfont->memory, pfont->cidsi_strings, "buildfont9(CIDSystemInfo)");
    pfont->cidsi_strings = nullptr;
    qm_font_finalize(vfont);
}

const qm_memory_struct_type_t st_qm_font_cid0 =
    qm_st_simple(sizeof(qm_font_cid0), "qm_font_cid0", cid0_finalize);

// Reads n bytes with the high byte first: 01 02 with n = 2 gives 258. With n = 0 the result is 0,
// which is how FDBytes = 0 selects member 0. At most 4 bytes fit the 32 bits.
uint be_uint(const byte *p, int n)
{
    uint v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Bytes of the font data at offset: in place in a GlyphData string when the
// span lies in one, else copied into buf (or a new buffer the glyph data
// own when buf is null).
int cid0_read_bytes(qm_font_cid0 *pfont, ulong offset, uint length, byte *buf, qm_glyph_data_t *pgd)
{
    const font_data *pfdata = cid0_font_data(pfont);
    qm_memory_t *mem = pfont->memory;
    // The first test catches a sum that wraps around; without it a huge offset could pass the size
    // comparisons below.
    if (offset + length < offset || offset > 0xffffffffUL)
        qm_return_error(qm_error_rangecheck);
    byte *data = buf;
    // A null DataSource means the data are held in GlyphData itself, as one string or as an array
    // of strings read as one continuous run of bytes.
    if (r_has_type(&pfdata->u[fd_DataSource], t_null)) {
        const ref *pgdata = &pfdata->u[fd_GlyphData];
        if (r_has_type(pgdata, t_string)) {
            if (offset + length > r_size(pgdata))
                qm_return_error(qm_error_rangecheck);
            qm_glyph_data_from_string(pgd, pgdata->value.const_bytes + offset, length, nullptr);
            return 0;
        }
        if (!r_is_array(pgdata))
            qm_return_error(qm_error_typecheck);
        // Finds the string that holds offset, making offset relative to it on the way. With
        // strings of 100 and 50 bytes, offset 120 becomes 20 in the second; offset 100 becomes 0
        // there, because the test is strictly less.
        const uint n = r_size(pgdata);
        ref rstr;
        uint i = 0;
        for (;; ++i) {
            if (i >= n)
                qm_return_error(qm_error_rangecheck);
            int code = array_get(mem, pgdata, long(i), &rstr);
            if (code < 0)
                return code;
            if (!r_has_type(&rstr, t_string))
                qm_return_error(qm_error_typecheck);
            if (offset < r_size(&rstr))
                break;
            offset -= r_size(&rstr);
        }
        // Only a span that lies wholly in this string can be used in place; one that crosses into
        // the next string has to be gathered into a buffer.
        if (offset + length <= r_size(&rstr)) {
            qm_glyph_data_from_string(pgd, rstr.value.const_bytes + offset, length, nullptr);
            return 0;
        }
        if (data == nullptr &&
            (data = qm_alloc_string(mem, length ? length : 1, "cid0_read_bytes")) == nullptr)
            qm_return_error(qm_error_VMerror);
        uint done = 0;
        // Copies piece by piece. For strings of 100 and 50 bytes, offset 90 and length 30, the
        // first pass takes 10 bytes, offset drops to 0, and the second takes the remaining 20.
        // Running out of strings first is a rangecheck.
        for (;;) {
            const uint take = std::min<ulong>(r_size(&rstr) - offset, length - done);
            std::memcpy(data + done, rstr.value.const_bytes + offset, take);
            done += take;
            offset = 0;
            if (done >= length)
                break;
            int code = ++i < n ? array_get(mem, pgdata, long(i), &rstr)
                               : qm_error_here(qm_error_rangecheck);
            if (code >= 0 && !r_has_type(&rstr, t_string))
                code = qm_error_here(qm_error_typecheck);
            if (code < 0) {
                // Only a buffer allocated here is released; one passed in belongs to the caller.
                if (buf == nullptr)
                    qm_free_string(mem, data, length ? length : 1, "cid0_read_bytes");
                return code;
            }
        }
    } else {
        const ref *pfile = &pfdata->u[fd_DataSource];
        if (!r_has_type(pfile, t_file) || !r_has_attr(pfile, a_read))
            qm_return_error(qm_error_invalidaccess);
        stream *s = pfile->value.pfile;
        if (s == nullptr)
            qm_return_error(qm_error_ioerror);
        // The size field of a file ref holds the id of the stream it was made for, so a mismatch
        // means the ref no longer matches the stream. A stream now in write mode under the same id
        // is switched to reading. The test is repeated on each read because the file's state can
        // change after the font is built.
        if (s->read_id != r_size(pfile)) {
            int code = s->read_id == 0 && s->write_id == r_size(pfile)
                           ? file_switch_to_read(pfile)
                           : qm_error_here(qm_error_ioerror);
            if (code < 0)
                return code;
        }
        if (spseek(s, int64_t(offset)) < 0)
            qm_return_error(qm_error_ioerror);
        if (data == nullptr &&
            (data = qm_alloc_string(mem, length ? length : 1, "cid0_read_bytes")) == nullptr)
            qm_return_error(qm_error_VMerror);
        uint nread = 0;
        int status = sgets(s, data, length, &nread);
        // Reaching end of file is no error in itself, since the last glyph may end at the last
        // byte; the byte count decides whether the read was complete.
        if ((status < 0 && status != EOFC) || nread != length) {
            if (buf == nullptr)
                qm_free_string(mem, data, length ? length : 1, "cid0_read_bytes");
            qm_return_error(qm_error_ioerror);
        }
    }
    // With no caller's buffer the glyph data take over the new one, and qm_glyph_data_free must be
    // called on them later. With a caller's buffer they merely point at it and are valid only as
    // long as it is.
    if (buf == nullptr)
        qm_glyph_data_from_bytes(pgd, data, 0, length, pfont);
    else
        qm_glyph_data_from_string(pgd, data, length, nullptr);
    return 0;
}

}  // namespace

// Finds the FDArray index and, if pgd is not null, the charstring of a CID glyph. A null pgd asks
// for the index alone and skips reading the charstring. Both results are reset first, so an error
// leaves no stale values in them.
int z9_glyph_data(qm_font_cid0 *pfont, qm_glyph glyph, qm_glyph_data_t *pgd, int *pfidx)
{
    const font_data *pfdata = cid0_font_data(pfont);
    const ref *pgdir = &pfdata->u[fd_GlyphDirectory];
    const int fdbytes = pfont->FDBytes;
    *pfidx = 0;
    if (pgd != nullptr)
        qm_glyph_data_from_null(pgd);
    if (glyph < qm_min_cid_glyph)
        qm_return_error(qm_error_rangecheck);
    const ulong cid = glyph - qm_min_cid_glyph;
    // A GlyphDirectory takes precedence over the CIDMap. It is a dictionary keyed by CID or an
    // array indexed by CID, and CIDCount is not consulted for it.
    if (!r_has_type(pgdir, t_null)) {
        ref entry;
        if (r_has_type(pgdir, t_dictionary)) {
            ref key, *pv = nullptr;
            make_int(&key, int32_t(cid));
            // PostScript integers are signed 32-bit here, so a larger CID would turn into a
            // negative key; the range test runs before the lookup for that reason.
            if (cid > 0x7fffffff || dict_find(pgdir, &key, &pv) <= 0)
                qm_return_error(qm_error_rangecheck);
            entry = *pv;
        } else {
            if (cid >= r_size(pgdir) || array_get(pfont->memory, pgdir, long(cid), &entry) < 0)
                qm_return_error(qm_error_rangecheck);
        }
        if (!r_has_type(&entry, t_string))
            qm_return_error(qm_error_typecheck);
        // An entry starts with FDBytes bytes of member index, followed by the charstring. With
        // FDBytes = 1, the bytes 02 AA BB mean member 2 and a two-byte charstring. An entry of
        // just the prefix is accepted and yields empty data.
        if (r_size(&entry) < uint(fdbytes))
            qm_return_error(qm_error_rangecheck);
        const uint fidx = be_uint(entry.value.const_bytes, fdbytes);
        if (fidx >= pfont->FDArray_size)
            qm_return_error(qm_error_rangecheck);
        *pfidx = int(fidx);
        if (pgd != nullptr)
            qm_glyph_data_from_string(pgd, entry.value.const_bytes + fdbytes,
                                      r_size(&entry) - fdbytes, nullptr);
        return 0;
    }
    if (cid >= ulong(pfont->cidata.CIDCount))
        qm_return_error(qm_error_rangecheck);
    const int gdbytes = pfont->cidata.GDBytes;
    // A CIDMap entry is a member index of FDBytes bytes followed by a glyph offset of GDBytes
    // bytes. Each is at most 4, so an entry takes at most 8 bytes and two of them fit buf.
    const uint esize = uint(fdbytes + gdbytes);
    byte buf[2 * 8];
    qm_glyph_data_t mapgd;
    // Two entries are read because a glyph ends where the next one's offset begins; the last CID
    // therefore needs one more entry after its own. With FDBytes = 1, GDBytes = 3, CIDMapOffset =
    // 0 and CID 5, this reads 8 bytes at offset 20.
    int code =
        cid0_read_bytes(pfont, ulong(pfont->CIDMapOffset) + cid * esize, 2 * esize, buf, &mapgd);
    if (code < 0)
        return code;
    // The entries may have been found in place in a GlyphData string, in which case buf was never
    // filled, so they must be reached through mapgd.
    const byte *p = mapgd.bits.data;
    const uint fidx = be_uint(p, fdbytes);
    const uint off0 = be_uint(p + fdbytes, gdbytes);
    const uint off1 = be_uint(p + esize + fdbytes, gdbytes);
    // Equal offsets mark a CID without a glyph, reported as undefined, unlike the rangecheck for a
    // CID outside the map. Rejecting descending offsets also keeps the length below from wrapping.
    if (off0 >= off1)
        qm_return_error(qm_error_undefined);
    if (fidx >= pfont->FDArray_size)
        qm_return_error(qm_error_rangecheck);
    *pfidx = int(fidx);
    if (pgd != nullptr)
        return cid0_read_bytes(pfont, off0, off1 - off0, nullptr, pgd);
    return 0;
}

// Steps *pindex through the CIDs and returns the next one that has a non-empty charstring; lookup
// failures are skipped, not reported. If only CIDs 0 and 3 have glyphs, the calls leave the index
// at 1, then 4, and then 0. That final 0 signals the end, and *pglyph is then left untouched.
int qm_font_cid0_enumerate_glyph(qm_font *font, int *pindex, int, qm_glyph *pglyph)
{
    auto *pfont = static_cast<qm_font_cid0 *>(font);
    while (*pindex >= 0 && *pindex < pfont->cidata.CIDCount) {
        const int cid = (*pindex)++;
        qm_glyph_data_t gd;
        int fidx;
        if (pfont->glyph_data(pfont, qm_min_cid_glyph + qm_glyph(cid), &gd, &fidx) >= 0) {
            const bool empty = gd.bits.size == 0;
            qm_glyph_data_free(&gd, "cid0_enumerate_glyph");
            if (!empty) {
                *pglyph = qm_min_cid_glyph + qm_glyph(cid);
                return 0;
            }
        }
    }
    *pindex = 0;
    return 0;
}

// Collects the entries of the CIDFont dictionary that describe its CIDs. *pGlyphDirectory becomes
// null when the entry is absent, and callers use that to tell which source the glyphs come from.
int cid_font_data_param(const ref *op, qm_font_cid_data *pdata, ref *pGlyphDirectory)
{
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    ref *prcidsi = nullptr;
    if (dict_find_string(op, "CIDSystemInfo", &prcidsi) <= 0)
        qm_return_error(qm_error_rangecheck);
    int code = cid_system_info_param(&pdata->CIDSystemInfo, prcidsi);
    if (code < 0)
        return code;
    if ((code = dict_int_param(op, "CIDCount", 0, 0x7fffffff, -1, &pdata->CIDCount)) < 0)
        return code;
    ref *pgdir = nullptr;
    if (dict_find_string(op, "GlyphDirectory", &pgdir) <= 0) {
        make_null(pGlyphDirectory);
        // Without a GlyphDirectory the CIDMap must be decoded, so offsets need 1 to 4 bytes and
        // the default of -1 lies outside that range. With a directory GDBytes plays no part in
        // lookups and may be 0 or absent.
        code = dict_int_param(op, "GDBytes", 1, 4, -1, &pdata->GDBytes);
    } else {
        if (!r_has_type(pgdir, t_dictionary) && !r_is_array(pgdir))
            return check_type_failed(pgdir);
        *pGlyphDirectory = *pgdir;
        code = dict_int_param(op, "GDBytes", 0, 4, 0, &pdata->GDBytes);
    }
    // Positive codes are turned into 0, so callers see either zero or an error.
    return code < 0 ? code : 0;
}

namespace {

// Looks up the charstring through the CIDFont but interprets it with the member, which carries the
// Type 1 or Type 2 data it needs. Once the lookup succeeds, each way out must free gd, as it may
// own a buffer.
int z9_glyph_outline(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                     qx_path *ppath, double sbw[4])
{
    auto *pfont = static_cast<qm_font_cid0 *>(font);
    qm_glyph_data_t gd;
    int fidx = 0;
    int code = pfont->glyph_data(pfont, glyph, &gd, &fidx);
    if (code < 0)
        return code;
    // The lookup has already checked fidx against FDArray_size, but the slot can still be empty if
    // the member was freed in the meantime.
    qm_font_type1 *member = pfont->FDArray[fidx];
    if (member == nullptr) {
        qm_glyph_data_free(&gd, "z9_glyph_outline");
        qm_return_error(qm_error_invalidfont);
    }
    ref gref;
    zchar_glyph_key(font->memory, glyph, &gref);
    code = zcharstring_outline(member, wmode, &gref, &gd, pmat, ppath, sbw);
    qm_glyph_data_free(&gd, "z9_glyph_outline");
    return code;
}

int z9_glyph_info(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                  qm_glyph_info_t *info)
{
    return z1_glyph_info_generic(font, glyph, pmat, members, info, qm_default_glyph_info,
                                 font->WMode);
}

// Members never show by themselves.
int z9_member_glyph_data(qm_font_type1 *, qm_glyph, qm_glyph_data_t *)
{
    // build_member installs this and the next function. A member's charstrings are reached through
    // the CIDFont's glyph_data, so asking the member itself is an error.
    qm_return_error(qm_error_invalidfont);
}
int z9_member_seac_data(qm_font_type1 *, int, qm_glyph *, qm_glyph_data_t *)
{
    qm_return_error(qm_error_invalidfont);
}

// The font keeps its own copy of Registry and Ordering: the dictionary's
// strings may move.
int copy_cidsi(qm_font_cid0 *pfont, const qm_cid_system_info_t &cidsi)
{
    // cidsi_strings receives the block that cid0_finalize frees, so each font needs its own copy.
    return cid_copy_system_info(pfont->memory, "buildfont9(CIDSystemInfo)", cidsi,
                                &pfont->cidata.CIDSystemInfo, &pfont->cidsi_strings);
}

// A scaled copy owns its FDArray pointers and CIDSystemInfo copy and hears
// of its members' freeing itself.
int cid0_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                   qm_font **ppfont)
{
    auto *pfont = static_cast<qm_font_cid0 *>(*ppfont);
    const auto *old = static_cast<const qm_font_cid0 *>(oldfont);
    // Cleared before anything can fail: the new font must not hold the old font's pointers, or
    // finalizing it would free memory the old font still uses.
    pfont->FDArray = nullptr;
    pfont->cidsi_strings = nullptr;
    int code = copy_cidsi(pfont, old->cidata.CIDSystemInfo);
    if (code < 0)
        return code;
    pfont->FDArray = reinterpret_cast<qm_font_type1 **>(qm_alloc_bytes(
        pfont->memory, pfont->FDArray_size * sizeof(qm_font_type1 *), "buildfont9(FDarray)"));
    if (pfont->FDArray == nullptr)
        qm_return_error(qm_error_VMerror);
    for (uint i = 0; i < pfont->FDArray_size; ++i) {
        pfont->FDArray[i] = old->FDArray[i];
        // Registers the slot of this copy, not that of the old font, so a freed member empties
        // both arrays independently. The parent stays the original CIDFont.
        if ((code = cid0_member_notify(pfont, i, true)) < 0) {
            pfont->FDArray[i] = nullptr;
            return code;
        }
    }
    return zbase_make_font(dir, oldfont, pmat, ppfont);
}

// CIDSystemInfo, CIDCount, GDBytes and GlyphDirectory of a CIDFont.

// Builds FDArray member i from its dictionary.
int build_member(i_ctx_t *i_ctx_p, ref *pfd, qm_font_type1 **ppmember)
{
    if (!r_has_type(pfd, t_dictionary))
        return check_type_failed(pfd);
    charstring_font_refs_t refs;
    int code = charstring_font_get_refs(pfd, &refs);
    if (code < 0)
        return code;
    // A member without a FontType is taken as Type 1; the only other value accepted is 2. The type
    // decides the interpreter data and which build procedures are used.
    int ftype = 1;
    if ((code = dict_int_param(pfd, "FontType", 1, 2, 1, &ftype)) < 0)
        return code;
    // Zeroed because the branches below set only some of the fields before the structure is passed
    // on to charstring_font_init.
    qm_type1_data data1;
    std::memset(static_cast<void *>(&data1), 0, sizeof(data1));
    build_proc_refs build;
    if (ftype == 1) {
        data1.interpret = qm_type1_interpret;
        // Preset before charstring_font_params reads the member's dictionary.
        data1.lenIV = 4;
        code = build_proc_name_refs(imemory, &build, "%Type1BuildChar", "%Type1BuildGlyph");
    } else {
        if ((code = type2_font_params(&refs, &data1)) >= 0)
            code = build_proc_name_refs(imemory, &build, "%Type2BuildChar", "%Type2BuildGlyph");
    }
    if (code < 0 || (code = charstring_font_params(imemory, pfd, &refs, &data1)) < 0)
        return code;
    qm_font_base *pmember = nullptr;
    if ((code = build_qm_FDArray_font(i_ctx_p, pfd, &pmember, ftype, &st_qm_font_type1, &build)) <
        0)
        return code;
    auto *pm = static_cast<qm_font_type1 *>(pmember);
    pm->FAPI = nullptr;
    pm->FAPI_font_data = nullptr;
    charstring_font_init(pm, &refs, &data1);
    pm->data.procs.glyph_data = z9_member_glyph_data;
    pm->data.procs.seac_data = z9_member_seac_data;
    *ppmember = pm;
    return 0;
}

// When the CIDFont goes, its members lose their parent.
int notify_remove_font_type9(void *proc_data, void *)
{
    // Runs by notification, while cid0_finalize does the same clearing when the object is freed.
    // The null test covers an array that has already been released, and the comparison spares
    // members since claimed by another CIDFont.
    auto *pfont = static_cast<qm_font_cid0 *>(proc_data);
    for (uint i = 0; pfont->FDArray != nullptr && i < pfont->FDArray_size; ++i) {
        qm_font_type1 *m = pfont->FDArray[i];
        if (m != nullptr && m->data.parent == reinterpret_cast<qm_font_type1 *>(pfont))
            m->data.parent = nullptr;
    }
    return 0;
}

// <key> <dict> .buildfont9 <key> <dict>
int zbuildfont9(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    build_proc_refs build;
    // No BuildChar procedure is named, since glyphs of this font are selected by CID and not by
    // character code.
    int code = build_proc_name_refs(imemory, &build, nullptr, "%Type9BuildGlyph");
    if (code < 0)
        return code;
    qm_font_cid_data common;
    ref GlyphDirectory;
    if ((code = cid_font_data_param(op, &common, &GlyphDirectory)) < 0)
        return code;
    ref *prfda = nullptr;
    if (dict_find_string(op, "FDArray", &prfda) <= 0 || !r_is_array(prfda) || r_size(prfda) == 0)
        qm_return_error(qm_error_invalidfont);
    // Copied by value, so the later steps do not depend on a pointer into the dictionary's
    // storage.
    const ref rfda = *prfda;
    ref *pcidname = nullptr;
    if (dict_find_string(op, "CIDFontName", &pcidname) <= 0)
        qm_return_error(qm_error_invalidfont);
    ref cidfontname = *pcidname;
    // Zero is allowed and means that no index is stored with the glyphs: all of them then use
    // member 0.
    int FDBytes = 0;
    if ((code = dict_int_param(op, "FDBytes", 0, 4, -1, &FDBytes)) < 0)
        return code;
    ref GlyphData, DataSource;
    // Null records that a source is absent; z9_glyph_data and cid0_read_bytes choose their path by
    // testing for it.
    make_null(&GlyphData);
    make_null(&DataSource);
    uint CIDMapOffset = 0;
    if (r_has_type(&GlyphDirectory, t_null)) {
        // The default lies just above the permitted maximum, so it cannot be mistaken for a real
        // offset; a missing entry ends in an error because the CIDMap cannot be found without it.
        if ((code = dict_uint_param(op, "CIDMapOffset", 0, 0xfffffffe, 0xffffffffu,
                                    &CIDMapOffset)) < 0)
            return code;
        if (code == 1)
            qm_return_error(qm_error_undefined);
        ref *pgd = nullptr;
        if (dict_find_string(op, "GlyphData", &pgd) <= 0)
            qm_return_error(qm_error_typecheck);
        // An integer GlyphData says that the data are in the DataSource file. Later reads go by
        // DataSource being non-null and do not use the integer's value.
        if (r_has_type(pgd, t_integer)) {
            ref *pds = nullptr;
            if (dict_find_string(op, "DataSource", &pds) <= 0)
                qm_return_error(qm_error_typecheck);
            if (!r_has_type(pds, t_file))
                return check_type_failed(pds);
            if (!r_has_attr(pds, a_read))
                qm_return_error(qm_error_invalidaccess);
            stream *s = pds->value.pfile;
            if (s == nullptr)
                qm_return_error(qm_error_ioerror);
            if (s->read_id != r_size(pds)) {
                if (s->read_id == 0 && s->write_id == r_size(pds)) {
                    if ((code = file_switch_to_read(pds)) < 0)
                        return code;
                } else {
                    qm_return_error(qm_error_ioerror);
                }
            }
            DataSource = *pds;
        } else if (!r_has_type(pgd, t_string) && !r_is_array(pgd)) {
            return check_type_failed(pgd);
        }
        GlyphData = *pgd;
    }
    const uint fdcount = r_size(&rfda);
    // The font object does not exist yet, so its allocator is predicted from the space of its
    // dictionary; the result is compared with the real one further down.
    qm_memory_t *fmem = ifont_object_memory(ifont_space_memory(imemory, r_space(op)));
    if (fmem == nullptr)
        fmem = imemory;
    auto **FDArray = reinterpret_cast<qm_font_type1 **>(
        qm_alloc_bytes(fmem, fdcount * sizeof(qm_font_type1 *), "buildfont9(FDarray)"));
    if (FDArray == nullptr)
        qm_return_error(qm_error_VMerror);
    // build_member stores a pointer only on success, so slots not yet filled stay null.
    std::memset(static_cast<void *>(FDArray), 0, fdcount * sizeof(qm_font_type1 *));
    // Members are built before the CIDFont, so a bad member dictionary ends the operator before
    // any CIDFont object has been made.
    for (uint i = 0; i < fdcount; ++i) {
        ref rfd;
        if ((code = array_get(imemory, &rfda, long(i), &rfd)) >= 0)
            code = build_member(i_ctx_p, &rfd, &FDArray[i]);
        if (code < 0) {
            qm_free_object(fmem, FDArray, "buildfont9(FDarray)");
            return code;
        }
    }
    qm_font_base *pfont = nullptr;
    code = build_qm_outline_font(i_ctx_p, op, &pfont, ft_CID_encrypted, &st_qm_font_cid0, &build,
                                 bf_Encoding_optional | bf_UniqueID_ignored);
    // A positive code also stops here, but as success: the font needs none of the setup below, and
    // the pointer array is given back.
    if (code != 0) {
        qm_free_object(fmem, FDArray, "buildfont9(FDarray)");
        return code < 0 ? code : 0;
    }
    auto *pcid = static_cast<qm_font_cid0 *>(pfont);
    // Set to null before the array may be moved, so that if the allocation fails, finalizing the
    // font does not follow a pointer it does not own. The move itself has to precede the
    // registrations, which record slot addresses.
    pcid->FDArray = nullptr;
    pcid->FDArray_size = 0;
    if (fmem != pcid->memory) {
        // The array is freed through the font's own allocator.
        auto **moved = reinterpret_cast<qm_font_type1 **>(
            qm_alloc_bytes(pcid->memory, fdcount * sizeof(qm_font_type1 *), "buildfont9(FDarray)"));
        if (moved != nullptr)
            std::memcpy(static_cast<void *>(moved), FDArray, fdcount * sizeof(qm_font_type1 *));
        qm_free_object(fmem, FDArray, "buildfont9(FDarray)");
        if ((FDArray = moved) == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    pcid->FDArray = FDArray;
    pcid->FDArray_size = fdcount;
    if ((code = copy_cidsi(pcid, common.CIDSystemInfo)) < 0)
        return code;
    pcid->procs.enumerate_glyph = qm_font_cid0_enumerate_glyph;
    pcid->procs.glyph_outline = z9_glyph_outline;
    pcid->procs.glyph_info = z9_glyph_info;
    pcid->procs.make_font = cid0_make_font;
    pcid->cidata.CIDCount = common.CIDCount;
    pcid->cidata.GDBytes = common.GDBytes;
    pcid->CIDMapOffset = CIDMapOffset;
    pcid->FDBytes = FDBytes;
    pcid->glyph_data = z9_glyph_data;
    pcid->proc_data = nullptr;
    // Falls back on CIDFontName, given as a name or a string, when building left the font unnamed.
    // The text is cut to leave room for the terminating zero; another type gives an empty name.
    if (pcid->font_name.size == 0) {
        const byte *chars = nullptr;
        unsigned len = 0;
        if (r_has_type(&cidfontname, t_name))
            obj_string_data(imemory, &cidfontname, &chars, &len);
        else if (r_has_type(&cidfontname, t_string))
            chars = cidfontname.value.const_bytes, len = r_size(&cidfontname);
        len = std::min<unsigned>(len, sizeof(pcid->font_name.chars) - 1);
        if (len)
            std::memcpy(pcid->font_name.chars, chars, len);
        pcid->font_name.chars[len] = 0;
        pcid->font_name.size = len;
    }
    font_data *pdata = pfont_data(pcid);
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op));
    if (vmem == nullptr)
        vmem = imemory;
    // From here on glyph lookups read these stored refs and not the font dictionary.
    ref_assign_new_in(vmem, &pdata->u[fd_GlyphDirectory], &GlyphDirectory);
    ref_assign_new_in(vmem, &pdata->u[fd_GlyphData], &GlyphData);
    ref_assign_new_in(vmem, &pdata->u[fd_DataSource], &DataSource);
    // Keeps the members' dictionaries, and so the members, alive.
    ref_assign_new_in(vmem, &pdata->u[fd_FDArray], &rfda);
    // Comes before the member loop, which registers members in pcid->dir and so needs the CIDFont
    // to have been placed in a directory.
    if ((code = define_qm_font(i_ctx_p, pcid)) < 0)
        return code;
    if ((code = qm_font_notify_register(pcid, notify_remove_font_type9, pcid)) < 0)
        return code;
    for (uint i = 0; i < fdcount; ++i) {
        // FDArray and pcid->FDArray are the same array by now, so this registers the final slot
        // addresses. A member listed twice gets one registration per slot.
        if ((code = cid0_member_notify(pcid, i, true)) < 0)
            return code;
        // In the CIDFont's directory, so that restore purges them as it
        // purges every font.
        if (FDArray[i]->dir == nullptr && (code = qm_definefont(pcid->dir, FDArray[i])) < 0)
            return code;
        // Set unconditionally, so a member shared by two CIDFonts belongs to the one built last;
        // the comparisons made on removal rely on this.
        FDArray[i]->data.parent = reinterpret_cast<qm_font_type1 *>(pcid);
    }
    return 0;
}

}  // namespace

// <cid9font> <cid> .type9mapcid <charstring> <font_index>
int ztype9mapcid(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_font *pfont;
    int code = font_param(i_ctx_p, op - 1, &pfont);
    if (code < 0)
        return code;
    // The cast to qm_font_cid0 below is valid only for this font type.
    if (pfont->FontType != ft_CID_encrypted)
        qm_return_error(qm_error_invalidfont);
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    auto *pcid = static_cast<qm_font_cid0 *>(pfont);
    qm_glyph_data_t gd;
    int fidx = 0;
    const long cid = op->value.intval;
    // A negative CID is refused before any lookup, because it would turn into a large glyph
    // number.
    code = cid < 0 ? qm_error_here(qm_error_rangecheck)
                   : pcid->glyph_data(pcid, qm_min_cid_glyph + qm_glyph(ulong(cid) & 0x7fffffff),
                                      &gd, &fidx);
    // A CID that cannot be found is replaced by CID 0, and the index returned is then that of CID
    // 0's member. Only when CID 0 fails too does the operator report an error.
    if (code < 0 && pcid->glyph_data(pcid, qm_min_cid_glyph, &gd, &fidx) < 0)
        qm_return_error(qm_error_invalidfont);
    // The string lives in the font's VM space.
    qm_memory_t *vmem = ifont_space_memory(imemory, r_space(op - 1));
    if (vmem == nullptr)
        vmem = imemory;
    // At least one byte is requested, so an empty charstring still gets a valid pointer while the
    // string's length stays 0.
    byte *str = qm_alloc_string(vmem, gd.bits.size ? gd.bits.size : 1, ".type9mapcid");
    if (str == nullptr) {
        qm_glyph_data_free(&gd, ".type9mapcid");
        qm_return_error(qm_error_VMerror);
    }
    if (gd.bits.size)
        std::memcpy(str, gd.bits.data, gd.bits.size);
    // Overwrites the font operand, so it must follow the last use of op - 1. The characters were
    // copied because gd may own a buffer that is freed on the next line.
    make_const_string(op - 1, a_readonly | imemory_space_of(vmem), gd.bits.size, str);
    qm_glyph_data_free(&gd, ".type9mapcid");
    make_int(op, fidx);
    return 0;
}

// The leading digit of a name is the number of operands the operator expects; the null pair ends
// the table.
extern const op_def zfcid0_op_defs[] = {
    {"2.buildfont9", zbuildfont9},
    {"2.type9mapcid", ztype9mapcid},
    {nullptr, nullptr},
};
