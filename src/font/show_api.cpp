// The show API for library clients: the client owns the enumerator's
// storage and steps it; every function wraps the text API.
#include <cstring>

#include "base/errors.h"
#include "font/show.h"

// Starts, steps and ends text operations on an enumerator whose storage belongs to the client. The
// init functions pass their begin call through SHOW_N_BEGIN to show_n_begin, which copies the
// allocated enumerator into the client's record and frees the original block without releasing
// what it holds. From then on the client's record is the live one: qm_show_next steps it, the
// query functions read its state, and the width and cache calls hand glyph metrics to it. A
// successful init must be matched by qm_show_enum_release. When init fails, the record has not
// been written.
static int show_n_begin(qm_show_enum *penum, qm_state *pgs, int code, qm_text_enum_t *pte)
{
    if (code < 0)
        return code;
    // The copy below reads sizeof(qm_show_enum) bytes, so pte must really be a show enumerator;
    // one made by a device's own text_begin may be of another type.
    if (!qm_is_show_enum(pte)) {
        // A device with its own text_begin: begin once more with the default.
        qm_text_params_t text = pte->text;
        // The parameters and the allocator are saved first, because pte must not be read once it
        // is released.
        qm_memory_t *mem = pte->memory;
        qm_text_release(pte, "show_n_begin");
        qx_device *dev = pgs->device;
        qx_proc_text_begin *own = dev->procs.text_begin;
        dev->procs.text_begin = qx_default_text_begin;
        code = qm_text_begin(pgs, &text, mem, &pte);
        // The procedure is put back before code is tested, so a failed begin cannot leave the
        // device with the default one.
        dev->procs.text_begin = own;
        if (code < 0)
            return code;
    }
    qm_memory_t *mem = pte->memory;
    std::memcpy(static_cast<void *>(penum), pte, sizeof(qm_show_enum));
    // Just the block is freed, with no release call: the copy in penum now owns what the
    // enumerator held.
    qm_free_object(mem, pte, "show_n_begin");
    return code;
}

// The macro returns from the function that uses it, so nothing after it would run. The call must
// store its result through &pte, which is declared inside the macro; penum and pgs are taken by
// name from the enclosing function.
#define SHOW_N_BEGIN(call)                                                                         \
    do {                                                                                           \
        qm_text_enum_t *pte = nullptr;                                                             \
        int code = (call);                                                                         \
        return show_n_begin(penum, pgs, code, pte);                                                \
    } while (0)

static const byte *ustr(const char *s) { return reinterpret_cast<const byte *>(s); }

int qm_show_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size)
{
    SHOW_N_BEGIN(qm_show_begin(pgs, ustr(str), size, pgs->memory, &pte));
}
int qm_ashow_n_init(qm_show_enum *penum, qm_state *pgs, double ax, double ay, const char *str,
                    uint size)
{
    SHOW_N_BEGIN(qm_ashow_begin(pgs, ax, ay, ustr(str), size, pgs->memory, &pte));
}
int qm_widthshow_n_init(qm_show_enum *penum, qm_state *pgs, double cx, double cy, qm_char chr,
                        const char *str, uint size)
{
    SHOW_N_BEGIN(qm_widthshow_begin(pgs, cx, cy, chr, ustr(str), size, pgs->memory, &pte));
}
int qm_awidthshow_n_init(qm_show_enum *penum, qm_state *pgs, double cx, double cy, qm_char chr,
                         double ax, double ay, const char *str, uint size)
{
    SHOW_N_BEGIN(qm_awidthshow_begin(pgs, cx, cy, chr, ax, ay, ustr(str), size, pgs->memory, &pte));
}
int qm_kshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size)
{
    const qm_font *font = pgs->font;
    if (font) {
        // Composite and CID fonts are refused before anything is begun. With no current font the
        // check is skipped and qm_kshow_begin gets the call.
        switch (font->FontType) {
        case ft_composite:
        case ft_CID_encrypted:
        case ft_CID_user_defined:
        case ft_CID_TrueType:
        case ft_CID_bitmap:
            qm_return_error(qm_error_invalidfont);
        default:
            break;
        }
    }
    SHOW_N_BEGIN(qm_kshow_begin(pgs, ustr(str), size, pgs->memory, &pte));
}
int qm_xyshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size)
{
    SHOW_N_BEGIN(qm_xyshow_begin(pgs, ustr(str), size, nullptr, nullptr, 0, pgs->memory, &pte));
}
int qm_glyphshow_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph)
{
    SHOW_N_BEGIN(qm_glyphshow_begin(pgs, glyph, pgs->memory, &pte));
}
int qm_glyphpath_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph, bool stroke_path)
{
    SHOW_N_BEGIN(qm_glyphpath_begin(pgs, glyph, stroke_path, pgs->memory, &pte));
}
int qm_glyphwidth_init(qm_show_enum *penum, qm_state *pgs, qm_glyph glyph)
{
    SHOW_N_BEGIN(qm_glyphwidth_begin(pgs, glyph, pgs->memory, &pte));
}
int qm_cshow_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size)
{
    SHOW_N_BEGIN(qm_cshow_begin(pgs, ustr(str), size, pgs->memory, &pte));
}
int qm_stringwidth_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size)
{
    SHOW_N_BEGIN(qm_stringwidth_begin(pgs, ustr(str), size, pgs->memory, &pte));
}
int qm_charpath_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size,
                       bool stroke_path)
{
    SHOW_N_BEGIN(qm_charpath_begin(pgs, ustr(str), size, stroke_path, pgs->memory, &pte));
}
int qm_charboxpath_n_init(qm_show_enum *penum, qm_state *pgs, const char *str, uint size,
                          bool stroke_path)
{
    SHOW_N_BEGIN(qm_charboxpath_begin(pgs, ustr(str), size, stroke_path, pgs->memory, &pte));
}

int qm_show_next(qm_show_enum *penum) { return qm_text_process(penum); }
bool qm_show_width_only(const qm_show_enum *penum) { return qm_text_is_width_only(penum); }
qm_char qm_show_current_char(const qm_show_enum *penum) { return penum->returned.current_char; }
qm_glyph qm_show_current_glyph(const qm_show_enum *penum) { return penum->returned.current_glyph; }
int qm_show_current_width(const qm_show_enum *penum, qm_point *ppt)
{
    return qm_text_current_width(penum, ppt);
}
qm_char qm_kshow_previous_char(const qm_show_enum *penum) { return penum->returned.current_char; }
qm_char qm_kshow_next_char(const qm_show_enum *penum)
{
    // Looks ahead without consuming anything. With 3 bytes of text, index 2 gives the last byte
    // and index 3 gives qm_no_char.
    return penum->index < penum->text.size ? penum->text.data.bytes[penum->index] : qm_no_char;
}
void qm_show_width(const qm_show_enum *penum, qm_point *ppt) { *ppt = penum->returned.total_width; }

int qm_setcharwidth(qm_show_enum *penum, qm_state *pgs, double wx, double wy)
{
    // The enumerator is tied to the state it was begun with; another state gets a rangecheck error
    // before any width is set.
    if (penum->pgs != pgs)
        qm_return_error(qm_error_rangecheck);
    const double w[2] = {wx, wy};
    return qm_text_setcharwidth(penum, w);
}
int qm_setcachedevice_double(qm_show_enum *penum, qm_state *pgs, const double *pw)
{
    if (penum->pgs != pgs)
        qm_return_error(qm_error_rangecheck);
    return qm_text_setcachedevice(penum, pw);
}
int qm_setcachedevice2_double(qm_show_enum *penum, qm_state *pgs, const double *pw2)
{
    if (penum->pgs != pgs)
        qm_return_error(qm_error_rangecheck);
    return qm_text_setcachedevice2(penum, pw2);
}
int qm_setcachedevice_float(qm_show_enum *penum, qm_state *pgs, const float *pw)
{
    // pw must point to six values. The check of pgs is left to the double version.
    double w[6];
    for (int i = 0; i < 6; ++i)
        w[i] = pw[i];
    return qm_setcachedevice_double(penum, pgs, w);
}
int qm_setcachedevice2_float(qm_show_enum *penum, qm_state *pgs, const float *pw2)
{
    // This form takes ten values, and the caller's array must hold them all.
    double w[10];
    for (int i = 0; i < 10; ++i)
        w[i] = pw2[i];
    return qm_setcachedevice2_double(penum, pgs, w);
}

void qm_show_enum_release(qm_show_enum *penum, qm_memory_t *emem)
{
    // A record whose operation is zero is taken to hold nothing, so its procedure table is not
    // used.
    if (penum->text.operation)
        penum->procs->release(penum, "qm_show_enum_release");
    // The record is freed after the release call, which still needs it. A null emem leaves the
    // storage to the client.
    if (emem)
        qm_free_object(emem, penum, "qm_show_enum_release");
}
