// The registered build configuration.
#include "psi/build_config.h"

#include "device/device.h"

namespace {

const ref empty_string_list[1] = {};
const qm_compositor_type *const empty_compositor_list[1] = {nullptr};
const op_def *const empty_op_tables[1] = {nullptr};
const qm_language_operators empty_language_operators = {};

}  // namespace

const qm_build_config qm_empty_build_config = {
    "",
    "",
    "",
    0,
    0,
    0,
    "",
    "",
    "",
    "",
    empty_string_list,
    empty_string_list,
    empty_compositor_list,
    empty_op_tables,
    0,
    &empty_language_operators,
};

const qm_build_config *qm_registered_build_config = nullptr;

void qm_register_build_config(const qm_build_config *config)
{
    qm_registered_build_config = config;
}

const qm_compositor_type *qm_find_compositor(int comp_id)
{
    for (const qm_compositor_type *const *p = qm_build_conf().compositor_list; *p != nullptr; ++p)
        if ((*p)->comp_id == comp_id)
            return *p;
    return nullptr;
}
