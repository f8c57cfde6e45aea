// The interpreter's side of fonts: the client data every font built from a
// dictionary carries (font_data), the font directory the interpreter owns,
// and the tracking that keeps fonts and their dictionaries together through
// collections and restores.
//
// Font objects live in the non-collected memory of their dictionary's VM
// space; their font_data (ten refs) lives in that VM space. Each font's
// client-data pointer is a collector root, so the font keeps its dictionary
// and procedures alive and the pointer follows them when they move. Fonts are
// freed by the restore that removes their font_data, or at exit.
#pragma once

#include "font/font.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct font_data {
    ref dict;       // the font dictionary
    ref BuildChar;  // procedure or executable name, or null
    ref BuildGlyph;
    ref Encoding;            // array, or null
    ref CharStrings;         // dictionary, or null
    ref GlyphNames2Unicode;  // dictionary, or null
    ref u[4];                // the font type's own refs
};
inline constexpr unsigned font_data_num_refs = 10;
static_assert(sizeof(font_data) == font_data_num_refs * sizeof(ref));
extern const qm_memory_struct_type_t st_font_data;

inline font_data *pfont_data(const qm_font *font)
{
    return static_cast<font_data *>(font->client_data);
}
inline const ref *pfont_dict(const qm_font *font) { return &pfont_data(font)->dict; }

// A new font_data with ten nulls carrying mem's new-object mask; null on VMerror.
font_data *ifont_data_alloc(qm_memory_t *mem, client_name_t cname);
// The memory font objects of mem's VM space come from.
qm_memory_t *ifont_object_memory(qm_memory_t *mem);
// Makes pdata (allocated in vmem) the font's client data and registers the
// pointer as a root until the font is freed. VMerror.
int ifont_attach_data(qm_font *font, font_data *pdata, qm_memory_t *vmem);

// Creates the instance's font directory with the default cache limits (once);
// dmem gives the VM of each space to the font procedures.
int ifont_dir_init(qm_memory_t *mem, qm_dual_memory_t *dmem);
// The VM allocator of a space code (r_space), or null.
qm_memory_t *ifont_space_memory(const qm_memory_t *mem, unsigned space);
// The instance's font directory, or null before ifont_dir_init.
qm_font_dir *ifont_dir(const qm_memory_t *mem);
// The Unicode decoding dictionary (a ref slot; null type until set), or null
// before the directory exists.
ref *ifont_unicode_decoder(const qm_memory_t *mem);
