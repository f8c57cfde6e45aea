// The interpreter's font records: font_data, the font directory, the roots
// that tie heap fonts to their VM data, and the restore hook.
#include "psi/ifont.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/char_cache.h"
#include "psi/igc.h"
#include "psi/igstate.h"
#include "psi/iname.h"
#include "psi/isave.h"
#include "psi/iutil.h"

const qm_memory_struct_type_t st_font_data = {
    sizeof(font_data),    "font_data",           nullptr, ref_struct_clear_marks,
    ref_struct_enum_ptrs, ref_struct_reloc_ptrs, nullptr, nullptr};

namespace {

// One ref in VM: the Unicode decoder's dictionary.
struct unicode_decoder {
    ref data;
};
const qm_memory_struct_type_t st_unicode_decoder = {
    sizeof(unicode_decoder), "unicode_decoder",     nullptr, ref_struct_clear_marks,
    ref_struct_enum_ptrs,    ref_struct_reloc_ptrs, nullptr, nullptr};

struct ifont_state;

// One interpreter font: the root on its client-data pointer.
struct ifont_link {
    ifont_link *next, *prev;
    qm_font *font;
    qm_gc_root_t root;
    qm_memory_t *vmem;  // the allocator holding the font_data
    ifont_state *owner;
};

struct ifont_state {
    qm_font_dir *dir;
    ifont_link *links;
    qm_memory_t *heap;
    unicode_decoder *decoder;  // VM (global)
    qm_gc_root_t decoder_root;
    qm_memory_t *decoder_mem;
    qm_ref_memory *spaces[4];  // the VM allocators by space code / 4
};

ifont_state *state_of(const qm_memory_t *mem)
{
    qm_lib_ctx *ctx = mem ? mem->lib_ctx : nullptr;
    return ctx ? static_cast<ifont_state *>(ctx->ifont) : nullptr;
}

// Run when the font object is freed: the root goes with it.
int unlink_font(void *proc_data, void *)
{
    auto *link = static_cast<ifont_link *>(proc_data);
    qm_unregister_root(link->vmem, &link->root, "ifont_attach_data");
    if (link->prev)
        link->prev->next = link->next;
    else
        link->owner->links = link->next;
    if (link->next)
        link->next->prev = link->prev;
    qm_free_object(link->owner->heap, link, "ifont_attach_data");
    return 0;
}

// Frees a purged font object (its notify list removes its root).
void free_font(qm_font *font)
{
    font->client_data = nullptr;
    qm_free_object(font->memory, font, "font_restore");
}

bool name_made_since_save(const qm_memory_t *mem, cached_char *cc, void *vsave)
{
    if (cc->code >= 0x7fff0000u)
        return false;
    ref nref;
    names_index_ref(the_name_table(mem), cc->code, &nref);
    return alloc_name_is_since_save(mem, &nref, static_cast<const alloc_save_t *>(vsave));
}

}  // namespace

font_data *ifont_data_alloc(qm_memory_t *mem, client_name_t cname)
{
    auto *pdata = static_cast<font_data *>(qm_alloc_struct(mem, &st_font_data, cname));
    if (pdata == nullptr)
        return nullptr;
    ref *p = &pdata->dict;
    for (unsigned i = 0; i < font_data_num_refs; ++i)
        make_null_new(p + i, imemory_new_mask_of(mem));
    return pdata;
}

qm_memory_t *ifont_object_memory(qm_memory_t *mem)
{
    ifont_state *st = state_of(mem);
    return st ? st->heap : mem->non_gc_memory;
}

int ifont_attach_data(qm_font *font, font_data *pdata, qm_memory_t *vmem)
{
    ifont_state *st = state_of(vmem);
    if (st == nullptr)
        qm_return_error(qm_error_undefined);
    auto *link = static_cast<ifont_link *>(
        static_cast<void *>(qm_alloc_bytes(st->heap, sizeof(ifont_link), "ifont_attach_data")));
    if (link == nullptr)
        qm_return_error(qm_error_VMerror);
    font->client_data = pdata;
    link->font = font;
    link->vmem = vmem;
    link->owner = st;
    int code = qm_register_root(vmem, &link->root, &ptr_struct_procs, &font->client_data,
                                "ifont_attach_data");
    if (code < 0) {
        qm_free_object(st->heap, link, "ifont_attach_data");
        font->client_data = nullptr;
        return code;
    }
    code = qm_font_notify_register(font, unlink_font, link);
    if (code < 0) {
        // The root lives in the link: it goes before the link does.
        qm_unregister_root(vmem, &link->root, "ifont_attach_data");
        qm_free_object(st->heap, link, "ifont_attach_data");
        font->client_data = nullptr;
        return code;
    }
    link->prev = nullptr;
    link->next = st->links;
    if (st->links)
        st->links->prev = link;
    st->links = link;
    return 0;
}

int ifont_dir_init(qm_memory_t *mem, qm_dual_memory_t *dmem)
{
    qm_lib_ctx *ctx = mem->lib_ctx;
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    if (ctx->ifont != nullptr)
        return 0;
    qm_memory_t *heap = mem->non_gc_memory;
    auto *st = static_cast<ifont_state *>(
        static_cast<void *>(qm_alloc_bytes(heap, sizeof(ifont_state), "ifont_dir")));
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    *st = ifont_state{};
    st->heap = heap;
    for (int i = 0; i < 4; ++i)
        st->spaces[i] = dmem->spaces.memories.indexed[i];
    // Defaults: 1,000,000 bytes, 200 pairs, 5,000 characters, 32,000 bytes a
    // character, 50 scaled fonts; a smaller set when that cannot be had.
    st->dir = qm_font_dir_alloc2_limits(heap, heap, 50, 1000000, 200, 5000, 32000);
    if (st->dir == nullptr)
        st->dir = qm_font_dir_alloc2_limits(heap, heap, 20, 25000, 40, 500, 100);
    if (st->dir == nullptr) {
        qm_free_object(heap, st, "ifont_dir");
        qm_return_error(qm_error_VMerror);
    }
    st->decoder = nullptr;
    st->decoder_mem = mem;
    int code = qm_register_root(mem, &st->decoder_root, &ptr_struct_procs,
                                reinterpret_cast<void **>(&st->decoder), "ifont_dir");
    if (code < 0) {
        qm_font_dir_free(st->dir);
        qm_free_object(heap, st, "ifont_dir");
        return code;
    }
    ctx->ifont = st;
    ctx->font_dir = st->dir;
    return 0;
}

qm_memory_t *ifont_space_memory(const qm_memory_t *mem, unsigned space)
{
    ifont_state *st = state_of(mem);
    if (st == nullptr)
        return nullptr;
    return static_cast<qm_memory_t *>(st->spaces[(space >> r_space_shift) & 3]);
}

qm_font_dir *ifont_dir(const qm_memory_t *mem)
{
    ifont_state *st = state_of(mem);
    return st ? st->dir : nullptr;
}

ref *ifont_unicode_decoder(const qm_memory_t *mem)
{
    ifont_state *st = state_of(mem);
    if (st == nullptr)
        return nullptr;
    if (st->decoder == nullptr) {
        auto *d = static_cast<unicode_decoder *>(
            qm_alloc_struct(st->decoder_mem, &st_unicode_decoder, "setup_unicode_decoder"));
        if (d == nullptr)
            return nullptr;
        make_null(&d->data);
        st->decoder = d;
    }
    return &st->decoder->data;
}

int font_restore(qm_ref_memory *imem, const alloc_save_t *save)
{
    qm_memory_t *mem = static_cast<qm_memory_t *>(imem);
    ifont_state *st = state_of(mem);
    if (st == nullptr)
        return 0;
    qm_font_dir *dir = st->dir;
    auto since = [save](const qm_font *font) {
        return save == nullptr || font->client_data == nullptr ||
               alloc_is_since_save(font->client_data, save);
    };
    // Every font made since the save, scaled ones first (their base may go
    // too). The fonts on the directory's lists are purged from them; a font
    // makefont already dropped from the lists is found by its link, and only
    // its cached characters go with it.
    for (int pass = 0; pass < 2; ++pass) {
    restart:
        for (ifont_link *link = st->links; link; link = link->next) {
            qm_font *font = link->font;
            if ((pass == 0) == (font->base == font) || !since(font))
                continue;
            int code = qm_font_is_listed(font) ? qm_purge_font(font)
                                               : qm_purge_font_from_char_caches(font);
            if (code < 0)
                return code;
            free_font(font);
            goto restart;
        }
    }
    if (save != nullptr && save->restore_names)
        qx_purge_selected_cached_chars(dir, name_made_since_save, const_cast<alloc_save_t *>(save));
    if (save == nullptr) {
        qm_unregister_root(st->decoder_mem, &st->decoder_root, "ifont_dir");
        qm_lib_ctx *ctx = mem->lib_ctx;
        qm_font_dir_free(dir);
        qm_memory_t *heap = st->heap;
        ctx->ifont = nullptr;
        ctx->font_dir = nullptr;
        qm_free_object(heap, st, "ifont_dir");
    }
    return 0;
}
