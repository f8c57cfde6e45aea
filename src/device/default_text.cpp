// The default text_begin: the text machinery's, registered at library
// initialisation; unregistered until then.
#include "device/default_text.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"

// Both functions look up the registered text procedures at each call and pass their arguments on,
// keeping no state here.
int qx_default_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                          qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum)
{
    // A null memory only redirects the lookup to the device's allocator; text_begin still receives
    // the null.
    const qx_device_text_procs *procs =
        qm_lib_service(memory != nullptr ? memory : dev->memory, &qm_lib_ctx::device_text);
    if (procs == nullptr)
        qm_return_error(qm_error_unregistered);
    return procs->text_begin(dev, pis, text, font, path, pdcolor, pcpath, memory, ppenum);
}

void qx_text_set_imaging_device(qm_text_enum_t *penum, qx_device *dev)
{
    const qx_device_text_procs *procs = qm_lib_service(dev->memory, &qm_lib_ctx::device_text);
    // A registered table may leave set_imaging_device empty, and the call then does nothing.
    if (procs != nullptr && procs->set_imaging_device != nullptr)
        procs->set_imaging_device(penum, dev);
}
