// The build configuration tables.
#include "config/iconf.h"

#include "color/overprint.h"
#include "device/alpha_compositor.h"
#include "device/device.h"
#include "psops/zoperators.h"
#include "transparency/pdf14trans.h"

const char qm_product[] = "Quillmarker";
const char qm_productfamily[] = "Quillmarker";
const char qm_copyright[] = "Copyright (C) 2011 The Quillmarker authors.  All rights reserved.";
// The directories below spell out 9.02 by hand, so a change of revision has to be made there as
// well.
const long qm_revision = 902;
const long qm_revisiondate = 20110330;
const long qm_serialnumber = 42;

const char qm_init_file[] = "qm_init.ps";
// The adjacent literals join into one string. Each piece but the last must end in a colon, or two
// directories would run together into one name.
const char qm_lib_default_path[] =
    "/usr/local/share/quillmarker/9.02/Resource/Init:/usr/local/share/quillmarker/9.02/lib:"
    "/usr/local/share/quillmarker/9.02/Resource/Font:/usr/local/share/quillmarker/fonts:"
    "/usr/local/share/fonts/default/quillmarker:/usr/local/share/fonts/default/Type1:"
    "/usr/local/share/fonts/default/TrueType:/usr/lib/DPS/outline/base:"
    "/usr/openwin/lib/X11/fonts/Type1:/usr/openwin/lib/X11/fonts/TrueType";
const char qm_doc_directory[] = "/usr/local/share/quillmarker/9.02/doc";
const char qm_dev_defaults[] = "x11 bbox";

namespace {

// A read-only foreign string ref over a string literal.
ref rom_string(const char *s, unsigned n)
{
    // Starts from a zeroed ref, so every field not set below is zero.
    ref r{};
    // One word carries the type, shifted into place, together with the read-only and foreign
    // marks. Foreign says that the characters lie outside the interpreter's own memory.
    r.type_attrs =
        static_cast<uint16_t>((unsigned(t_string) << r_type_shift) | a_readonly | avm_foreign);
    // The size field has 16 bits, so a literal may have at most 65535 characters.
    r.rsize = static_cast<uint16_t>(n);
    // The ref points at the literal itself, which lasts as long as the program and must not be
    // freed.
    r.value.const_bytes = reinterpret_cast<const uint8_t *>(s);
    return r;
}
// sizeof counts the terminator, hence the 1 taken off: "PDF" has sizeof 4 and length 3. The
// argument must be a literal, as a pointer would give the pointer's own size.
#define QM_ROM_STRING(s) rom_string(s, sizeof(s) - 1)
// Closes an array with a string ref whose pointer is null. A reader must test the pointer and not
// the size, since an empty literal would also have size 0.
ref rom_end()
{
    ref r{};
    r.type_attrs =
        static_cast<uint16_t>((unsigned(t_string) << r_type_shift) | a_readonly | avm_foreign);
    return r;
}

}  // namespace

// The entries come from function calls and may be filled in only as the program starts, so static
// initialisers in other files must not rely on them. The closing entry has to stay last.
const ref qm_emulator_name_array[] = {
    QM_ROM_STRING("PostScript"),
    QM_ROM_STRING("PostScriptLevel1"),
    QM_ROM_STRING("PostScriptLevel2"),
    QM_ROM_STRING("PostScriptLevel3"),
    QM_ROM_STRING("PDF"),
    rom_end(),
};

// The init files run by the start-up file, in order. Each start-up issue
// adds its files here as they are written. qm_trap.ps is optional: a
// product without trapping parameters leaves it out of this list.
const ref qm_init_file_array[] = {
    QM_ROM_STRING("qm_btokn.ps"),
    QM_ROM_STRING("qm_dps1.ps"),
    QM_ROM_STRING("qm_dps2.ps"),
    QM_ROM_STRING("qm_type1.ps"),
    QM_ROM_STRING("qm_lev2.ps"),
    QM_ROM_STRING("qm_res.ps"),
    QM_ROM_STRING("qm_typ42.ps"),
    QM_ROM_STRING("qm_cidfn.ps"),
    QM_ROM_STRING("qm_cidcm.ps"),
    QM_ROM_STRING("qm_fntem.ps"),
    QM_ROM_STRING("qm_cidtt.ps"),
    QM_ROM_STRING("qm_cidfm.ps"),
    QM_ROM_STRING("qm_cmap.ps"),
    QM_ROM_STRING("qm_setpd.ps"),
    QM_ROM_STRING("qm_typ32.ps"),
    QM_ROM_STRING("qm_frsd.ps"),
    QM_ROM_STRING("qm_ll3.ps"),
    QM_ROM_STRING("qm_mex_e.ps"),
    QM_ROM_STRING("qm_mro_e.ps"),
    QM_ROM_STRING("qm_pdf_e.ps"),
    QM_ROM_STRING("qm_wan_e.ps"),
    QM_ROM_STRING("qm_l2img.ps"),
    QM_ROM_STRING("qm_css_e.ps"),
    QM_ROM_STRING("qm_cff.ps"),
    QM_ROM_STRING("qm_mgl_e.ps"),
    QM_ROM_STRING("qm_agl.ps"),
    QM_ROM_STRING("qm_ttf.ps"),
    QM_ROM_STRING("qm_icc.ps"),
    QM_ROM_STRING("qm_dps.ps"),
    QM_ROM_STRING("qm_dpnxt.ps"),
    QM_ROM_STRING("qm_epsf.ps"),
    QM_ROM_STRING("qm_trap.ps"),
    QM_ROM_STRING("pdf_ops.ps"),
    QM_ROM_STRING("pdf_rbld.ps"),
    QM_ROM_STRING("pdf_base.ps"),
    QM_ROM_STRING("pdf_draw.ps"),
    QM_ROM_STRING("pdf_image.ps"),
    QM_ROM_STRING("pdf_font.ps"),
    QM_ROM_STRING("pdf_main.ps"),
    QM_ROM_STRING("pdf_sec.ps"),
    QM_ROM_STRING("qm_pdfwr.ps"),
    QM_ROM_STRING("qm_fapi.ps"),
    rom_end(),
};

// The compositors in id order: alpha (1), overprint (2), PDF 1.4
// transparency (3). Each is added with its subsystem.
const qm_compositor_type *const qx_compositor_list[] = {
    &qm_composite_alpha_type,
    &qm_composite_overprint_type,
    &qm_composite_pdf14trans_type,
    nullptr,
};

// The values are matched to the fields by position. Several neighbours have the same type, so two
// strings swapped by mistake would still compile; keep the order of qm_build_config.
const qm_build_config qm_configured_build = {
    qm_product,         qm_productfamily, qm_copyright,           qm_revision,
    qm_revisiondate,    qm_serialnumber,  qm_init_file,           qm_lib_default_path,
    qm_doc_directory,   qm_dev_defaults,  qm_emulator_name_array, qm_init_file_array,
    qx_compositor_list, op_defs_all,      op_defs_all_count,      &psops_language_operators,
};
