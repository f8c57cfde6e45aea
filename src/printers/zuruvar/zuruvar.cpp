// The zuruvar device: its record, the dithering table, the parameters and
// the ESC/P2 settings of a page.
#include "printers/zuruvar/zuruvar.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

// ---------------------------------------------------------------- the table

namespace {

// Turns a parameter list into the device's state and back, and works out the ESC/P2 settings of a
// page. A put changes the live record in place after taking a snapshot, collects the errors of its
// keys, and restores the snapshot if there was one. Arrays from the list are only borrowed until
// the put is accepted; then they become private copies and the arrays no longer used are freed.
// Components may share an array, so ownership is decided by address. The built code and transfer
// tables are kept apart from these arrays and go when the device closes.
constexpr std::uint32_t row_flags(int comps, std::uint32_t type, std::uint32_t extra,
                                  int multiplier)
{
    return (std::uint32_t)comps | type | extra | ((std::uint32_t)multiplier << STC_SCAN_SHIFT);
}

}  // namespace

// Searches stop at the null name, so that row stays last. Order matters too: when a component
// count has to choose the algorithm, the first row with that count wins, which is qmcmyk for 4,
// qmmono for 1 and qmrgb for 3. The last two columns are min and max; their difference decides the
// bits and the gray levels.
const stc_dither_t stc_dither[] = {
    {"qmcmyk", stc_qmcmyk, row_flags(4, STC_BYTE, STC_DIRECT, 0), 0, 0.0, 1.0},
    {"hscmyk", stc_hscmyk, row_flags(4, STC_LONG, STC_CMYK10 | STC_DIRECT, 1), 9, 0.0, 1023.0},
    {"qmmono", stc_qmmono, row_flags(1, STC_BYTE, 0, 0), 0, 0.0, 1.0},
    {"qmrgb", stc_qmrgb, row_flags(3, STC_BYTE, 0, 0), 0, 0.0, 1.0},
    {"fsmono", stc_fs, row_flags(1, STC_LONG, 0, 1), 6, 0.0, 16777215.0},
    {"fsrgb", stc_fs, row_flags(3, STC_LONG, 0, 1), 12, 0.0, 16777215.0},
    {"fsx4", stc_fs, row_flags(4, STC_LONG, 0, 1), 15, 0.0, 16777215.0},
    {"fscmyk", stc_fscmyk, row_flags(4, STC_LONG, 0, 1), 15, 0.0, 16777215.0},
    {"fs2", stc_fs2, row_flags(3, STC_BYTE, STC_WHITE, 1), 0, 0.0, 255.0},
    {nullptr, nullptr, 0, 0, 0.0, 0.0}};

// Recognised by its address, not its values: the ownership code skips this pointer, so a component
// without a transfer array of its own can point here and nothing tries to free static storage.
const float stc_defext[2] = {0.0f, 1.0f};

namespace {

// The cast is unchecked, so dev must really be a zuruvar_device.
zuruvar_device *zdev(qx_device *dev) { return static_cast<zuruvar_device *>(dev); }
// The arrays and strings the state owns come from this allocator and must go back to the same one.
qm_memory_t *stc_memory(const qx_device *dev) { return dev->memory->non_gc_memory; }

constexpr const char *PUT = "stc_put_params";

// Null counts as 0 components, so a state without an algorithm can be asked as well.
int ncomp_of(const stc_dither_t *d) { return d ? (int)(d->flags & STC_COMPS) : 0; }

// The names of the coding and transfer arrays, R G B C M Y K.
constexpr const char *coding_names[7] = {"Rcoding", "Gcoding", "Bcoding", "Ccoding",
                                         "Mcoding", "Ycoding", "Kcoding"};
// The same order as coding_names, because one index from model_pairs picks from both.
constexpr const char *transfer_names[7] = {"Rtransfer", "Gtransfer", "Btransfer", "Ctransfer",
                                           "Mtransfer", "Ytransfer", "Ktransfer"};
// The pairs of each model (index into the names), in component order.
int model_pairs(int ncomp, int *pairs)
{
    // Component i of a model uses name pairs[i]: with 3 components these are 0, 1, 2 (R, G, B),
    // with 4 they are 3 to 6, so component 3 is K. A count other than 1 or 3 is treated as 4,
    // hence the caller's array needs room for four.
    static const int gray[] = {6}, rgb[] = {0, 1, 2}, cmyk[] = {3, 4, 5, 6};
    const int *p = ncomp == 1 ? gray : ncomp == 3 ? rgb : cmyk;
    const int n = ncomp == 1 ? 1 : ncomp == 3 ? 3 : 4;
    std::copy(p, p + n, pairs);
    return n;
}
bool in_model(int ncomp, int name)
{
    int pairs[4];
    const int n = model_pairs(ncomp, pairs);
    return std::find(pairs, pairs + n, name) != pairs + n;
}

// A string without its trailing zero bytes.
qm_param_string strip_zeros(qm_param_string s)
{
    while (s.size > 0 && s.data[s.size - 1] == 0)
        --s.size;
    return s;
}
bool equals(const qm_param_string &s, const char *text)
{
    // The lengths are compared first, so memcmp stays inside both texts and a string that merely
    // begins with the name does not match.
    return s.size == std::strlen(text) && std::memcmp(s.data, text, s.size) == 0;
}

// A copy of n floats, or null.
float *copy_floats(qm_memory_t *mem, const float *src, unsigned n)
{
    float *p = reinterpret_cast<float *>(qm_alloc_byte_array(mem, n, sizeof(float), PUT));
    if (p != nullptr)
        std::memcpy(p, src, (std::size_t)n * sizeof(float));
    return p;
}
byte *copy_bytes(qm_memory_t *mem, const byte *src, unsigned n, const char *cname)
{
    byte *p = qm_alloc_bytes(mem, n, cname);
    if (p != nullptr)
        std::memcpy(p, src, n);
    return p;
}

// Every distinct array a state owns (never the identity transfer).
struct owned_set {
    // Sixteen places are enough: a state has at most 4 coding arrays, 4 transfer arrays, the
    // colour matrix and 2 strings, 11 pointers in all.
    const void *p[16];
    int n = 0;
    void add(const void *q)
    {
        // Entering each address once is what keeps the callers from freeing a shared array twice.
        if (q != nullptr && q != stc_defext && !has(q))
            p[n++] = q;
    }
    bool has(const void *q) const { return std::find(p, p + n, q) != p + n; }
};
// Covers the user's arrays and strings only; the built code and transfer tables belong to
// stc_freedata.
owned_set owned_of(const zuruvar_fields &s)
{
    owned_set o;
    for (int i = 0; i < 4; ++i) {
        o.add(s.coding[i]);
        o.add(s.transfer_values[i]);
    }
    o.add(s.color_adjust);
    o.add(s.escp_init.data);
    o.add(s.escp_release.data);
    return o;
}

// Compares addresses, not contents. make_private leaves an untouched array at its old address and
// puts a newly given one at a new address, so the same values sent again still count as a
// difference.
bool tables_differ(const zuruvar_fields &a, const zuruvar_fields &b)
{
    for (int i = 0; i < 4; ++i)
        if (a.coding[i] != b.coding[i] || a.transfer_values[i] != b.transfer_values[i])
            return true;
    return false;
}

// An array of n floats at p that is new (not the old pointer, not the
// identity): shared with an earlier copy of equal bytes made here, else
// copied. False when the copy cannot be allocated.
struct copier {
    qm_memory_t *mem;
    // Records each allocation of one put, for sharing and for undo. The bound of 11 pointers from
    // owned_set applies here too.
    const void *made[16] = {};
    unsigned made_size[16] = {};
    int made_kind[16] = {};  // 1 transfer, 2 coding, 0 never shared
    int nmade = 0;

    bool own(const float *&p, unsigned n, const float *old, int kind)
    {
        // Nothing to copy: no array, the static identity, or the array this slot owned before the
        // put.
        if (p == nullptr || p == stc_defext || p == old)
            return true;
        // A curve given for several components is stored once: three equal 5-value transfers make
        // one allocation with three pointers to it. Kinds are kept apart, so a coding array never
        // shares with a transfer array.
        for (int j = 0; j < nmade; ++j)
            if (made_kind[j] == kind && made_size[j] == n &&
                std::memcmp(made[j], p, n * sizeof(float)) == 0) {
                p = static_cast<const float *>(made[j]);
                return true;
            }
        float *copy = copy_floats(mem, p, n);
        if (copy == nullptr)
            return false;
        made[nmade] = copy;
        made_kind[nmade] = kind;
        made_size[nmade++] = n;
        p = copy;
        return true;
    }
    bool own_string(qm_param_string &str, const qm_param_string &was, const char *cname)
    {
        // The same pointer as before means the key was not given, or both are null; the old copy
        // stays.
        if (str.data == was.data)
            return true;
        if (str.size == 0) {
            str = qm_param_string{nullptr, 0, false};
            return true;
        }
        byte *copy = copy_bytes(mem, str.data, str.size, cname);
        if (copy == nullptr)
            return false;
        // Kind 0 matches no request in own, which is called with 1 or 2, so these bytes are never
        // compared as floats. The entry serves undo alone.
        made[nmade] = copy;
        made_kind[nmade] = 0;
        made_size[nmade++] = 0;
        str = qm_param_string{copy, str.size, false};
        return true;
    }
    void undo()
    {
        // The state still points at the freed copies afterwards, so the caller has to put the old
        // state back, as stc_put_params does.
        for (int j = 0; j < nmade; ++j)
            qm_free_object(mem, const_cast<void *>(made[j]), PUT);
        nmade = 0;
    }
};

// Replaces the arrays that point into the list by private copies: 0, or
// VMerror with every copy made here freed again.
int make_private(qm_memory_t *mem, zuruvar_fields &s, const zuruvar_fields &old)
{
    copier c{mem};
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) {
        ok = c.own(s.transfer_values[i], s.transfer_size[i], old.transfer_values[i], 1);
        // A component without a coding array has size 0 and is skipped.
        if (ok && s.coding_size[i] >= 2) {
            const float *p = s.coding[i];
            ok = c.own(p, s.coding_size[i], old.coding[i], 2);
            s.coding[i] = const_cast<float *>(p);
        }
    }
    if (ok && s.color_adjust != nullptr && s.color_adjust != old.color_adjust) {
        const int nc = ncomp_of(s.dither);
        // The length of the matrix is not stored but follows from the component count.
        // put_color_adjust and stc_get_params use the same rule, so the three must change
        // together.
        const unsigned n = nc == 1 ? 3 : nc == 3 ? 9 : 16;
        float *copy = copy_floats(mem, s.color_adjust, n);
        ok = copy != nullptr;
        if (ok) {
            c.made[c.nmade] = copy;
            c.made_kind[c.nmade] = 0;
            c.made_size[c.nmade++] = 0;
            s.color_adjust = copy;
        }
    }
    ok = ok && c.own_string(s.escp_init, old.escp_init, "zuruvar/init") &&
         c.own_string(s.escp_release, old.escp_release, "zuruvar/release");
    if (!ok) {
        c.undo();
        qm_return_error(qm_error_VMerror);
    }
    return 0;
}

// A put in progress: the state it changes, the state before it, and the
// lowest error code of the keys that failed (0 while none has).
struct stc_put {
    qm_param_list *plist;
    // s and ci are the live record. old and oldcolor were copied before the first change; they
    // hold the same pointers, not copies of the arrays.
    zuruvar_fields &s;
    qx_device_color_info &ci;
    const zuruvar_fields &old;
    const qx_device_color_info &oldcolor;
    int error = 0;
    void fail(const char *key, int code)
    {
        // The key is marked in the list as well and reading goes on, so one put can report several
        // bad keys.
        param_signal_error(plist, key, code);
        error = std::min(error, code);
    }
};

// Version, BitsPerComponent and Algorithms are read and ignored.
void put_ignored(qm_param_list *plist)
{
    qm_param_string str{};
    qm_param_string_array sa{};
    int n;
    param_read_string(plist, "Version", &str);
    param_read_int(plist, "BitsPerComponent", &n);
    param_read_string_array(plist, "Algorithms", &sa);
}

// Model: st800 has one component and no weave, stcii weaves.
void put_model(stc_put &p)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    int code;
    qm_param_string str{};
    if ((code = param_read_string(p.plist, "Model", &str)) == 0) {
        str = strip_zeros(str);
        // Cleared before matching, so a name other than these two leaves neither flag set, the
        // state stc_get_params reports as "stc".
        s.flags &= ~STCMODEL;
        if (equals(str, "st800"))
            s.flags |= STCST800;
        else if (equals(str, "stcii"))
            s.flags |= STCSTCII;
    } else if (code < 0) {
        p.fail("Model", code);
    }
    // Tested on every put, not just when Model is given, because a device that is already st800
    // must stay at one component. Dropping the algorithm makes put_dithering choose by count,
    // which gives qmmono unless the list names another.
    if ((s.flags & STCMODEL) == STCST800) {
        if (ci.num_components > 1 || s.dither == nullptr || ncomp_of(s.dither) > 1) {
            ci.num_components = 1;
            s.dither = nullptr;
        }
        s.flags = (s.flags & ~STCUWEAVE) | STCNWEAVE;
    } else if ((s.flags & STCMODEL) == STCSTCII) {
        s.flags |= STCNWEAVE;
    }
}

// Dithering, the algorithm, and what follows from it: the component count, the
// value size, the transfer and coding tables of the components and the depth.
// Returns the result of reading Dithering.
int put_dithering(stc_put &p)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    const zuruvar_fields &old = p.old;
    int code;
    qm_param_string str{};
    int derr = 0;
    if ((code = param_read_string(p.plist, "Dithering", &str)) == 0) {
        str = strip_zeros(str);
        const stc_dither_t *row = stc_dither;
        // An unknown name ends at the null row; the key fails and the algorithm is left alone.
        while (row->name != nullptr && !equals(str, row->name))
            ++row;
        if (row->name == nullptr)
            derr = qm_error_rangecheck;
        else
            s.dither = row;
    } else if (code < 0) {
        derr = code;
    }
    if (derr == 0 && s.dither == nullptr) {
        const stc_dither_t *row = stc_dither;
        while (row->name != nullptr && ncomp_of(row) != ci.num_components)
            ++row;
        if (row->name == nullptr)
            derr = qm_error_rangecheck;
        else
            s.dither = row;
    }
    if (derr == 0) {
        ci.num_components = ncomp_of(s.dither);
        s.value_size = (s.dither->flags & STC_TYPE) == STC_BYTE ? 1 : 4;
        // put_model has already reduced st800 to one component, so this catches a list that still
        // asks for colour: qmcmyk on an st800 has 4 components and fails. The count changed above
        // is put back by stc_put_params.
        if ((s.flags & STCMODEL) == STCST800 && ci.num_components >= 2)
            derr = qm_error_rangecheck;
    }
    if (derr == 0) {
        const int nc = ci.num_components;
        // With the same component count the user's arrays still fit, and only missing transfers
        // are filled in. A new count means other colours, so the arrays chosen for the old ones
        // are dropped, along with a matrix whose size would no longer match.
        if (nc == p.oldcolor.num_components) {
            for (int i = 0; i < nc; ++i)
                if (s.transfer_size[i] < 2) {
                    s.transfer_values[i] = stc_defext;
                    s.transfer_size[i] = 2;
                }
        } else {
            for (int i = 0; i < nc; ++i) {
                s.transfer_values[i] = stc_defext;
                s.transfer_size[i] = 2;
                s.coding[i] = nullptr;
                s.coding_size[i] = 0;
            }
            s.color_adjust = nullptr;
        }
        // Table pointers cleared here are not lost: old still holds them, and stc_put_params frees
        // them through it.
        for (int i = nc; i < 4; ++i) {
            s.coding[i] = nullptr;
            s.coding_size[i] = 0;
            s.code[i] = nullptr;
            s.transfer_values[i] = nullptr;
            s.transfer_size[i] = 0;
            s.transfer[i] = nullptr;
        }
        // Depth and bits are derived again only when the algorithm changed or no transfer table is
        // built, as after stc_freedata. Otherwise a depth chosen by an earlier BitsPerPixel
        // stands.
        if (s.dither != old.dither || s.transfer[0] == nullptr) {
            const stc_dither_t *d = s.dither;
            if (!(d->flags & STC_CMYK10)) {
                s.flags &= ~STCCMYK10;
                if ((d->flags & STC_TYPE) == STC_FLOAT) {
                    s.bits_per_component = 8;
                } else {
                    // Counts the bits needed for the range, up to 16. A range of 1 gives 1 bit;
                    // 255 gives 8, as f passes 2 to 128 and stops at 256; 16777215 would need 24
                    // and is held at 16.
                    int bits = 1;
                    for (double f = 2.0; d->max - d->min >= f && bits < 16; f *= 2.0)
                        ++bits;
                    s.bits_per_component = bits;
                }
                // A pixel has at most 32 bits. fsrgb, at 3 times 16, drops to 10 bits each and
                // depth 30; fsx4, at 4 times 16, drops to 8 bits each and depth 32.
                if (nc * s.bits_per_component > 32)
                    s.bits_per_component = 32 / nc;
                ci.depth = (std::uint8_t)(s.bits_per_component * nc);
            } else {
                s.flags |= STCCMYK10;
                s.bits_per_component = 10;
                ci.depth = 32;
            }
        }
    }
    if (derr < 0)
        p.fail("Dithering", derr);
    // This is the result of the read, not derr. An unknown name reads well and returns 0, yet
    // p.error is set, so put_bits_per_pixel then neither reads nor signals its key.
    return code;
}

// BitsPerPixel, read only when all before it was taken: the depth and the
// bits of a component. code is the result of the Dithering read; when it
// failed, BitsPerPixel is signalled with it too.
void put_bits_per_pixel(stc_put &p, int code)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    int bpp = 0;
    if (p.error == 0 && (code = param_read_int(p.plist, "BitsPerPixel", &bpp)) == 0) {
        // hscmyk works at depth 32 only. Giving 32 again changes nothing, and another value ends
        // in one of the range errors below.
        if (!((s.flags & STCCMYK10) && bpp == ci.depth)) {
            if (bpp < 1 || bpp > 32) {
                code = qm_error_rangecheck;
            } else {
                ci.depth = (std::uint8_t)bpp;
                // The division drops the remainder: 4 bits for 3 components give 1 each, 24 for 4
                // give 6 each. 3 bits for 4 components give 0 and are refused, as are 32 bits for
                // a single component.
                s.bits_per_component = bpp / ci.num_components;
                // Code and transfer tables hold 2^bits entries: at most 16 bits.
                if (s.bits_per_component < 1 || s.bits_per_component > 16)
                    code = qm_error_rangecheck;
                else if ((s.dither->flags & STC_DIRECT) && (s.dither->flags & STC_CMYK10))
                    code = qm_error_rangecheck;
                else
                    s.flags &= ~STCCMYK10;
            }
        }
        if (code < 0)
            p.fail("BitsPerPixel", code);
    } else if (code < 0) {
        p.fail("BitsPerPixel", code);
    }
}

// OutputCode: plain or deltarow (which needs the unidirectional weave).
void put_output_code(stc_put &p)
{
    zuruvar_fields &s = p.s;
    int code;
    qm_param_string str{};
    if ((code = param_read_string(p.plist, "OutputCode", &str)) == 0) {
        str = strip_zeros(str);
        // A name other than these two leaves both flags off, which stc_get_params reports as
        // "runlength".
        s.flags &= ~STCCOMP;
        if (equals(str, "plain"))
            s.flags |= STCPLAIN;
        else if (equals(str, "deltarow"))
            s.flags |= STCDELTA;
    } else if (code < 0) {
        p.fail("OutputCode", code);
    }
    // Has to come before put_weave, which takes its starting values from these two flags.
    if ((s.flags & STCCOMP) == STCDELTA)
        s.flags = (s.flags | STCUWEAVE) & ~STCNWEAVE;
}

// Microweave, noWeave and Softweave: the last true one given wins.
void put_weave(stc_put &p)
{
    zuruvar_fields &s = p.s;
    int code;
    bool mw = (s.flags & STCUWEAVE) != 0, nw = (s.flags & STCNWEAVE) != 0;
    // Softweave has no flag of its own; it is the state with both weave flags off. A false
    // Softweave alone therefore changes nothing in the flags.
    bool sw = !mw && !nw;
    bool *weaves[3] = {&mw, &nw, &sw};
    const char *names[3] = {"Microweave", "noWeave", "Softweave"};
    for (int i = 0; i < 3; ++i) {
        bool b = false;
        if ((code = param_read_bool(p.plist, names[i], &b)) == 0) {
            // A true value clears all three before setting its own, a false one clears just
            // itself. Microweave true followed by noWeave true ends with noWeave alone.
            if (b)
                mw = nw = sw = false;
            *weaves[i] = b;
        } else if (code < 0) {
            p.fail(names[i], code);
        }
    }
    s.flags = (s.flags & ~(STCUWEAVE | STCNWEAVE)) | (mw ? STCUWEAVE : 0) | (nw ? STCNWEAVE : 0);
}

// Unidirectional and the five free flags.
void put_flags(stc_put &p)
{
    zuruvar_fields &s = p.s;
    int code;
    const char *names[6] = {"Unidirectional", "Flag0", "Flag1", "Flag2", "Flag3", "Flag4"};
    const std::uint32_t bits[6] = {STCUNIDIR, STCFLAG0, STCFLAG1, STCFLAG2, STCFLAG3, STCFLAG4};
    for (int i = 0; i < 6; ++i) {
        bool b = false;
        if ((code = param_read_bool(p.plist, names[i], &b)) == 0)
            s.flags = b ? s.flags | bits[i] : s.flags & ~bits[i];
        else if (code < 0)
            p.fail(names[i], code);
    }
}

// The ESC/P2 page fields and the init and release strings.
void put_escp(stc_put &p)
{
    zuruvar_fields &s = p.s;
    int code;
    // The band is one byte of ESC .; the page fields are 16-bit.
    struct int_param {
        const char *name;
        int *field;
        // This bit makes stc_print_setup keep the user's value instead of computing a default. No
        // key clears it again.
        std::uint32_t given;
        int lo, hi;
    };
    const int_param ints[5] = {{"escp_Band", &s.escp_band, STCBAND, 1, 255},
                               {"escp_Width", &s.escp_width, STCWIDTH, 1, 0x7fffffff},
                               {"escp_Height", &s.escp_height, STCHEIGHT, 1, 65535},
                               {"escp_Top", &s.escp_top, STCTOP, 0, 65535},
                               {"escp_Bottom", &s.escp_bottom, STCBOTTOM, 0, 65535}};
    for (const int_param &f : ints) {
        int v = 0;
        if ((code = param_read_int(p.plist, f.name, &v)) == 0) {
            if (v < f.lo || v > f.hi) {
                p.fail(f.name, qm_error_rangecheck);
            } else {
                *f.field = v;
                s.flags |= f.given;
            }
        } else if (code < 0) {
            p.fail(f.name, code);
        }
    }
    struct string_param {
        const char *name;
        qm_param_string *field;
        std::uint32_t given;
    };
    const string_param strs[2] = {{"escp_Init", &s.escp_init, STCINIT},
                                  {"escp_Release", &s.escp_release, STCRELEASE}};
    for (const string_param &f : strs) {
        qm_param_string v{};
        // Unlike the names, the string keeps its trailing zeros, since they can be data for the
        // printer. It is borrowed from the list until make_private copies it. An empty string also
        // counts as given, so no default takes its place.
        if ((code = param_read_string(p.plist, f.name, &v)) == 0) {
            *f.field = v;
            s.flags |= f.given;
        } else if (code < 0) {
            p.fail(f.name, code);
        }
    }
}

// ColorAdjustMatrix, 3, 9 or 16 values for the component count, or null.
void put_color_adjust(stc_put &p)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    const int nc = ci.num_components;
    int code;
    qm_param_float_array fa{};
    if ((code = param_read_float_array(p.plist, "ColorAdjustMatrix", &fa)) == 0) {
        const unsigned want = nc == 1 ? 3 : nc == 3 ? 9 : 16;
        // The size is judged only while no key has failed: after a failure the component count may
        // be that of a rejected algorithm.
        if (p.error == 0 && fa.size != want)
            p.fail("ColorAdjustMatrix", qm_error_rangecheck);
        else if (p.error == 0)
            s.color_adjust = const_cast<float *>(fa.data);
    } else if (code < 0) {
        // The array read fails on a null, so the null read is tried second; a null removes the
        // matrix.
        if (param_read_null(p.plist, "ColorAdjustMatrix") == 0)
            s.color_adjust = nullptr;
        else
            p.fail("ColorAdjustMatrix", code);
    }
}

// The coding and transfer arrays of the model's components, each at least two
// values or null; those of other models may only be null or arrays.
void put_coding_and_transfer(stc_put &p)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    const int nc = ci.num_components;
    int code;
    int pairs[4];
    const int n = model_pairs(nc, pairs);
    for (int i = 0; i < n; ++i) {
        const char *cname = coding_names[pairs[i]], *tname = transfer_names[pairs[i]];
        qm_param_float_array fa{};
        if ((code = param_read_float_array(p.plist, cname, &fa)) == 0) {
            // The size is checked even after an earlier failure, so this key is signalled too, but
            // the state takes the array only while there is no error.
            if (fa.size < 2) {
                p.fail(cname, qm_error_rangecheck);
            } else if (p.error == 0) {
                s.coding[i] = const_cast<float *>(fa.data);
                s.coding_size[i] = fa.size;
            }
        } else if (code < 0) {
            if (param_read_null(p.plist, cname) == 0) {
                s.coding[i] = nullptr;
                s.coding_size[i] = 0;
            } else {
                p.fail(cname, code);
            }
        }
        if ((code = param_read_float_array(p.plist, tname, &fa)) == 0) {
            if (fa.size < 2) {
                p.fail(tname, qm_error_rangecheck);
            } else if (p.error == 0) {
                s.transfer_values[i] = fa.data;
                s.transfer_size[i] = fa.size;
            }
        } else if (code < 0) {
            if (param_read_null(p.plist, tname) == 0) {
                // Null brings back the identity rather than a null pointer, because a component in
                // use keeps a transfer of at least two values. Coding, in contrast, may be absent.
                s.transfer_values[i] = stc_defext;
                s.transfer_size[i] = 2;
            } else {
                p.fail(tname, code);
            }
        }
    }
    // Lets one list carry all seven colours. On a CMYK device the R, G and B names are accepted as
    // null or as a float array, whose contents are dropped; another type is an error.
    for (int k = 0; k < 7; ++k) {
        if (in_model(nc, k))
            continue;
        for (const char *name : {coding_names[k], transfer_names[k]}) {
            code = param_read_null(p.plist, name);
            if (code == qm_error_typecheck) {
                qm_param_float_array fa{};
                code = param_read_float_array(p.plist, name, &fa);
            }
            if (code < 0)
                p.fail(name, code);
        }
    }
}

// The grays and colours the bits and the algorithm give, and a depth the
// memory devices know: 3 becomes 4, above 4 whole bytes.
void put_color_ranges(stc_put &p)
{
    zuruvar_fields &s = p.s;
    qx_device_color_info &ci = p.ci;
    const int nc = ci.num_components;
    if (p.error == 0) {
        const int b = s.bits_per_component;
        std::uint32_t max_gray = b < 16 ? (1u << b) - 1 : 65535;
        const double range = s.dither->max - s.dither->min;
        // The algorithm may have fewer levels than the bits can hold. qmcmyk at 8 bits a pixel has
        // 2 bits a component, which allows 3, but its range of 1 brings max_gray down to 1 and
        // dither_grays to 2.
        if ((s.dither->flags & STC_TYPE) != STC_FLOAT && range < max_gray)
            max_gray = (std::uint32_t)(int)(range + 0.5) & 0xffff;
        ci.max_gray = max_gray;
        ci.max_color = nc < 3 ? 0 : max_gray;
        // With 16 bits max_gray + 1 would be 65536, so the count is held at 65535.
        ci.dither_grays = std::min(max_gray + 1, 65535u);
        ci.dither_colors = nc >= 3 ? ci.dither_grays : 0;
    }
    // Only the depth grows, not the bits of a component: qmrgb's 3 becomes 4, fsrgb's 30 becomes
    // 32, and 12 becomes 16. Depths 1, 2 and 4 stay.
    if (ci.depth == 3)
        ci.depth = 4;
    else if (ci.depth > 4)
        ci.depth = (std::uint8_t)((ci.depth + 7) & ~7);
}

}  // namespace

// ---------------------------------------------------------------- put

int stc_put_params(qx_device *dev, qm_param_list *plist)
{
    zuruvar_device *sd = zdev(dev);
    qm_memory_t *mem = stc_memory(dev);
    const qx_device_color_info oldcolor = dev->color_info;
    const zuruvar_fields old = sd->stc;
    zuruvar_fields &s = sd->stc;
    qx_device_color_info &ci = dev->color_info;
    stc_put p{plist, s, ci, old, oldcolor};
    // The order carries meaning. Model can drop the algorithm, Dithering fixes the component
    // count, and BitsPerPixel, the matrix and the coding and transfer names depend on that count.
    // The colour ranges need the final bits, so they come last.
    put_ignored(plist);
    put_model(p);
    put_bits_per_pixel(p, put_dithering(p));
    put_output_code(p);
    put_weave(p);
    put_flags(p);
    put_escp(p);
    put_color_adjust(p);
    put_coding_and_transfer(p);
    put_color_ranges(p);
    int error = p.error, code;
    // The base printer sees the list only if the keys above were all accepted, and with the new
    // colour info already in place.
    if (error == 0 && (code = qdev_prn_put_params(dev, plist)) < 0)
        error = code;

    // Left until the rest has been accepted, so a put refused earlier has no copies to free.
    if (error == 0)
        error = make_private(mem, s, old);

    if (error < 0) {
        // Assigning the records back is enough: arrays still borrowed belong to the list, and
        // make_private has freed its own copies.
        dev->color_info = oldcolor;
        sd->stc = old;
        return error;
    }

    // The copies the new state no longer holds.
    const owned_set was = owned_of(old), now = owned_of(s);
    // An old array goes only if no slot of the new state uses it. After a new Ctransfer the
    // previous array is freed unless M, Y or K still points to it.
    for (int i = 0; i < was.n; ++i)
        if (!now.has(was.p[i]))
            qm_free_object(mem, const_cast<void *>(was.p[i]), PUT);

    if (dev->is_open &&
        (ci.num_components != oldcolor.num_components || ci.depth != oldcolor.depth ||
         s.bits_per_component != old.bits_per_component || s.dither != old.dither ||
         tables_differ(s, old))) {
        // The tables are freed through a copy of the old state because put_dithering may have
        // nulled some of their slots in s. Nulling all slots in s before the close matters, since
        // stc_close frees what s holds and would otherwise free the same tables again.
        zuruvar_fields built = old;
        stc_freedata(mem, &built);
        for (int i = 0; i < 4; ++i) {
            s.code[i] = nullptr;
            s.transfer[i] = nullptr;
        }
        if ((code = qm_closedevice(dev)) < 0)
            return code;
    }
    return 0;
}

// ---------------------------------------------------------------- get

int stc_get_params(qx_device *dev, qm_param_list *plist)
{
    zuruvar_device *sd = zdev(dev);
    const zuruvar_fields &s = sd->stc;
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    // Keeps the first failing code and tells the caller whether to go on.
    auto check = [&code](int c) {
        if (c < 0 && code >= 0)
            code = c;
        return code >= 0;
    };
    qm_param_string ps{};
    param_string_from_string(&ps, "1.91");
    if (!check(param_write_string(plist, "Version", &ps)))
        return code;
    if (!check(param_write_int(plist, "BitsPerComponent", &s.bits_per_component)))
        return code;
    if (!check(s.algorithms.size != 0 ? param_write_string_array(plist, "Algorithms", &s.algorithms)
                                      : param_write_null(plist, "Algorithms")))
        return code;
    param_string_from_string(&ps, (s.flags & STCCOMP) == STCPLAIN   ? "plain"
                                  : (s.flags & STCCOMP) == STCDELTA ? "deltarow"
                                                                    : "runlength");
    if (!check(param_write_string(plist, "OutputCode", &ps)))
        return code;
    param_string_from_string(&ps, (s.flags & STCMODEL) == STCST800   ? "st800"
                                  : (s.flags & STCMODEL) == STCSTCII ? "stcii"
                                                                     : "stc");
    if (!check(param_write_string(plist, "Model", &ps)))
        return code;
    const bool bools[9] = {(s.flags & STCUNIDIR) != 0,
                           (s.flags & STCUWEAVE) != 0,
                           !(s.flags & (STCUWEAVE | STCNWEAVE)),
                           (s.flags & STCNWEAVE) != 0,
                           (s.flags & STCFLAG0) != 0,
                           (s.flags & STCFLAG1) != 0,
                           (s.flags & STCFLAG2) != 0,
                           (s.flags & STCFLAG3) != 0,
                           (s.flags & STCFLAG4) != 0};
    const char *bnames[9] = {"Unidirectional", "Microweave", "Softweave", "noWeave", "Flag0",
                             "Flag1",          "Flag2",      "Flag3",     "Flag4"};
    for (int i = 0; i < 9; ++i)
        if (!check(param_write_bool(plist, bnames[i], &bools[i])))
            return code;
    const char *inames[5] = {"escp_Band", "escp_Width", "escp_Height", "escp_Top", "escp_Bottom"};
    const int *ints[5] = {&s.escp_band, &s.escp_width, &s.escp_height, &s.escp_top, &s.escp_bottom};
    for (int i = 0; i < 5; ++i)
        if (!check(param_write_int(plist, inames[i], ints[i])))
            return code;
    param_write_string(plist, "escp_Init", &s.escp_init);
    param_write_string(plist, "escp_Release", &s.escp_release);
    if (s.dither != nullptr) {
        param_string_from_string(&ps, s.dither->name);
        code = param_write_string(plist, "Dithering", &ps);
    } else {
        code = param_write_null(plist, "Dithering");
    }
    if (code < 0)
        return code;
    const int nc = dev->color_info.num_components;
    if (s.color_adjust != nullptr) {
        const unsigned n = nc == 1 ? 3 : nc == 3 ? 9 : 16;
        code = param_write_float_values(plist, "ColorAdjustMatrix", s.color_adjust, n, false);
    } else {
        code = param_write_null(plist, "ColorAdjustMatrix");
    }
    if (code < 0)
        return code;
    int pairs[4];
    const int n = model_pairs(nc, pairs);
    for (int i = 0; i < n; ++i) {
        code = s.coding[i] != nullptr && s.coding_size[i] != 0
                   ? param_write_float_values(plist, coding_names[pairs[i]], s.coding[i],
                                              s.coding_size[i], false)
                   : param_write_null(plist, coding_names[pairs[i]]);
        if (code < 0)
            return code;
        // A component without a transfer is reported as the identity pair 0, 1.
        const float *t = s.transfer_values[i] ? s.transfer_values[i] : stc_defext;
        const unsigned tn = s.transfer_values[i] ? s.transfer_size[i] : 2;
        if ((code = param_write_float_values(plist, transfer_names[pairs[i]], t, tn, false)) < 0)
            return code;
    }
    // The names of other models are written as null, a value put_coding_and_transfer takes back.
    for (int k = 0; k < 7; ++k) {
        if (in_model(nc, k))
            continue;
        if ((code = param_write_null(plist, coding_names[k])) < 0 ||
            (code = param_write_null(plist, transfer_names[k])) < 0)
            return code;
    }
    return code;
}

// ---------------------------------------------------------------- page settings

int stc_print_setup(zuruvar_device *sd)
{
    zuruvar_fields &s = sd->stc;
    qm_memory_t *mem = stc_memory(sd);
    const float xres = sd->HWResolution[0], yres = sd->HWResolution[1];
    // The units are 1/3600 inch: 360 dpi gives 10 and 720 dpi gives 5.
    s.v_unit = (int)(3600.0 / yres);
    s.h_unit = (int)(3600.0 / xres);
    // With a weave flag set the pitch is one row, and the default band below is 1. With both off
    // it is 40 units, 4 rows at 360 dpi, and the band is 15, unless a row is itself 40 units high,
    // as at 90 dpi.
    s.nozzle_pitch = (s.flags & (STCUWEAVE | STCNWEAVE)) ? s.v_unit : 40;
    s.cur_color = 0;
    if (!(s.flags & STCBAND))
        s.escp_band = s.nozzle_pitch == s.v_unit ? 1 : 15;
    // Margins are in points, 72 to the inch, so 27 points at 360 dpi are 135 pixels. The width
    // loses the margins at both sides. The bottom is counted from the top of the page: 3960 rows
    // with a bottom margin of 36 points, 180 rows, give 3780.
    if (!(s.flags & STCWIDTH))
        s.escp_width = (int)(sd->width - (sd->HWMargins[0] + sd->HWMargins[2]) / 72.0 * xres);
    if (!(s.flags & STCHEIGHT))
        s.escp_height = sd->height;
    if (!(s.flags & STCTOP))
        s.escp_top = (int)(sd->HWMargins[3] / 72.0 * yres);
    if (!(s.flags & STCBOTTOM))
        s.escp_bottom = (int)(sd->height - sd->HWMargins[1] / 72.0 * yres);
    auto own = [mem](qm_param_string &str, unsigned n, const char *cname) {
        // A buffer of the right size is used again, so later pages rewrite the defaults in place.
        // A string the user gave does not come here, because its given flag is set. On failure the
        // size is set to 0 to go with the null pointer.
        if (str.size != n) {
            if (str.size != 0 && str.data != nullptr)
                qm_free_object(mem, const_cast<uint8_t *>(str.data), cname);
            str = qm_param_string{qm_alloc_bytes(mem, n, cname), n, false};
            if (str.data == nullptr) {
                str.size = 0;
                return (byte *)nullptr;
            }
        }
        return const_cast<byte *>(str.data);
    };
    if (!(s.flags & STCINIT)) {
        byte *p = own(s.escp_init, 39, "zuruvar/init");
        if (p == nullptr)
            qm_return_error(qm_error_VMerror);
        // Each ESC ( command has a letter, a two-byte length and that many data bytes. Lengths and
        // 16-bit values go low byte first: a page length of 3960, 0x0f78, is sent as 0x78, 0x0f.
        // The array, the buffer asked of own and the memcpy all count 39 bytes and must change
        // together.
        const byte init[39] = {0x1b,
                               0x40,  // reset
                               0x1b,
                               0x28,
                               0x47,
                               0x01,
                               0x00,
                               0x01,  // graphics
                               0x1b,
                               0x28,
                               0x69,
                               0x01,
                               0x00,
                               (byte)((s.flags & STCUWEAVE) ? 1 : 0),  // microweave
                               0x1b,
                               0x28,
                               0x55,
                               0x01,
                               0x00,
                               (byte)s.v_unit,  // unit
                               0x1b,
                               0x28,
                               0x43,
                               0x02,
                               0x00,
                               (byte)s.escp_height,
                               (byte)(s.escp_height >> 8),  // page length
                               0x1b,
                               0x28,
                               0x63,
                               0x04,
                               0x00,
                               (byte)s.escp_top,
                               (byte)(s.escp_top >> 8),
                               (byte)s.escp_bottom,
                               (byte)(s.escp_bottom >> 8),  // margins
                               0x1b,
                               0x55,
                               (byte)((s.flags & STCUNIDIR) ? 1 : 0)};
        std::memcpy(p, init, 39);
    }
    if (!(s.flags & STCRELEASE)) {
        byte *p = own(s.escp_release, 3, "zuruvar/release");
        if (p == nullptr)
            qm_return_error(qm_error_VMerror);
        // ESC @ resets the printer and the form feed 0x0c ejects the page.
        const byte release[3] = {0x1b, 0x40, 0x0c};
        std::memcpy(p, release, 3);
    }
    return 0;
}

void stc_freedata(qm_memory_t *mem, zuruvar_fields *s)
{
    for (int i = 0; i < 4; ++i) {
        // Components can share a table, so it is freed only at the first slot that holds it.
        bool seen_code = false, seen_transfer = false;
        for (int j = 0; j < i; ++j) {
            seen_code = seen_code || s->code[j] == s->code[i];
            seen_transfer = seen_transfer || s->transfer[j] == s->transfer[i];
        }
        if (s->code[i] != nullptr && !seen_code)
            qm_free_object(mem, s->code[i], "zuruvar/code");
        if (s->transfer[i] != nullptr && !seen_transfer)
            qm_free_object(mem, s->transfer[i], "zuruvar/transfer");
    }
    // Done in a second pass because the first one compares with earlier slots; were they null
    // already, a shared table would be freed twice. With all slots null, a repeated call frees
    // nothing.
    for (int i = 0; i < 4; ++i) {
        s->code[i] = nullptr;
        s->transfer[i] = nullptr;
    }
}

// The user's arrays and strings stay, so a device opened again keeps its parameters; only the
// built tables go.
int stc_close(qx_device *dev)
{
    zuruvar_device *sd = zdev(dev);
    stc_freedata(stc_memory(dev), &sd->stc);
    sd->stc.flags &= ~STCOK4GO;
    return qdev_prn_close(dev);
}

namespace {

// A device freed owns its copies of the user's arrays and strings.
void stc_finalize(qx_device *dev)
{
    // Closed first, while the record is still whole. If stc_close has run, the stc_freedata below
    // finds null slots and does nothing.
    qm_closedevice(dev);
    zuruvar_device *sd = zdev(dev);
    qm_memory_t *mem = stc_memory(dev);
    stc_freedata(mem, &sd->stc);
    const owned_set o = owned_of(sd->stc);
    for (int i = 0; i < o.n; ++i)
        qm_free_object(mem, const_cast<void *>(o.p[i]), PUT);
    if (sd->stc.algorithms.size != 0)
        qm_free_object(mem, const_cast<qm_param_string *>(sd->stc.algorithms.data),
                       "zuruvar/algorithms");
    // Leaves no pointer to the memory just freed.
    sd->stc = zuruvar_fields{};
}

constexpr qx_device_procs stc_procs_table()
{
    // Procedures not replaced below stay those of the base printer.
    qx_device_procs p = qdev_prn_procs(qx_default_w_b_map_rgb_color, stc_map_color_cmyk);
    p.open_device = stc_open;
    p.close_device = stc_close;
    p.get_params = stc_get_params;
    p.put_params = stc_put_params;
    p.map_cmyk_color = stc_map_cmyk_color;
    return p;
}
constexpr qx_device_procs zuruvar_procs = stc_procs_table();

constexpr zuruvar_device stc_prototype()
{
    zuruvar_device d{};
    static_cast<qx_device_printer &>(d) = qdev_prn_device_body(
        sizeof(zuruvar_device), &zuruvar_procs, "zuruvar", 85, 110, 360, 360, 9.0f / 72,
        39.96f / 72, 27.0f / 72, 9.0f / 72,
        qx_dci_values(4, 4, 1, 1, 2, 2, QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK"),
        stc_print_page);
    d.stype = &st_zuruvar_device;
    d.finalize = stc_finalize;
    // These defaults have to agree with each other and with the colour info above: the first row
    // is qmcmyk, 4 components of 1 bit, which makes depth 4, and its byte type makes the value
    // size 1. The transfers point at the identity, so a new device owns no arrays.
    d.stc.flags = STCNWEAVE;
    d.stc.bits_per_component = 1;
    d.stc.dither = &stc_dither[0];
    for (int i = 0; i < 4; ++i) {
        d.stc.transfer_values[i] = stc_defext;
        d.stc.transfer_size[i] = 2;
    }
    d.stc.value_size = 1;
    return d;
}

}  // namespace

const qm_memory_struct_type_t st_zuruvar_device = {
    sizeof(zuruvar_device), "zuruvar_device",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

// Being constexpr, the prototype is complete before any start-up code runs.
constexpr zuruvar_device qm_zuruvar_device = stc_prototype();

QM_DEVICE(zuruvar, qm_zuruvar_device, st_zuruvar_device);
