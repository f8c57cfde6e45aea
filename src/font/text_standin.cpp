// STAND-IN: the text machinery (text API, show, the character cache) of
// src/font replaces this file: starting text is refused.
#include "font/text_begin.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/default_text.h"

namespace {

int text_begin(qx_device *, qm_imager_state *, const qm_text_params_t *, qm_font *, qx_path *,
               const qx_device_color *, const qx_clip_path *, qm_memory_t *, qm_text_enum_t **) {
    qm_return_error(qm_error_unregistered);
}

const qx_device_text_procs text_procs = {text_begin};

}  // namespace

int qm_font_text_init(qm_memory_t *mem) {
    return qm_lib_register(mem, &qm_lib_ctx::device_text, &text_procs);
}
