// Parameters of I/O devices over the operand stack, and the %null% and
// %Calendar% devices.
#include <cstring>
#include <ctime>

#include "base/param_list.h"
#include "psi/idict.h"
#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psops/zfile.h"
#include "psops/ziodev.h"
#include "psops/zusparam.h"
#include "stream/iodev.h"
#include "stream/stream_file.h"

// ---- %null% and %Calendar% -------------------------------------------------------------

int null_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem)
{
    static const char null_name[] = "/dev/null";
    // Write access only: opening this device for reading is refused.
    if (std::strcmp(access, "w") != 0)
        qm_return_error(qm_error_invalidfileaccess);
    // The size less one leaves out the terminating zero, giving a length of 9. The file is opened
    // with the device's own fopen procedure and a 256-byte buffer.
    return file_open_stream(null_name, uint(sizeof(null_name) - 1), access, 256, ps, iodev,
                            iodev->procs.fopen, mem);
}

int calendar_get_params(qx_io_device *, qm_param_list *plist)
{
    // These values stand if the clock or the conversion to local time fails: the seven numbers are
    // then all 0 and Running is false, with no error raised.
    int values[7] = {0, 0, 0, 0, 0, 0, 0};
    bool running = false;
    const time_t t = std::time(nullptr);
    struct tm ltime;
    if (t != time_t(-1) && localtime_r(&t, &ltime) != nullptr) {
        // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The
        // weekday is passed on as it is, with 0 for Sunday.
        values[0] = ltime.tm_year + 1900;
        values[1] = ltime.tm_mon + 1;
        values[2] = ltime.tm_mday;
        values[3] = ltime.tm_wday;
        values[4] = ltime.tm_hour;
        values[5] = ltime.tm_min;
        values[6] = ltime.tm_sec;
        running = true;
    }
    static const char *const keys[7] = {"Year", "Month",  "Day",   "Weekday",
                                        "Hour", "Minute", "Second"};
    int code;
    for (int i = 0; i < 7; ++i)
        if ((code = param_write_int(plist, keys[i], &values[i])) < 0)
            return code;
    return param_write_bool(plist, "Running", &running);
}

// ---- Operators -----------------------------------------------------------------------------

namespace {

// The device named by a readable string operand, or null.
int find_device(i_ctx_t *i_ctx_p, const ref *op, qx_io_device **piodev)
{
    int code = check_read_string(op);
    if (code < 0)
        return code;
    *piodev = qm_findiodevice(imemory, op->value.const_bytes, r_size(op));
    if (*piodev == nullptr)
        qm_return_error(qm_error_undefined);
    return 0;
}

// <iodevice> .getdevparams <mark> <name> <value> ...
int zgetdevparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_io_device *iodev;
    int code = find_device(i_ctx_p, op, &iodev);
    if (code < 0)
        return code;
    stack_param_list list;
    if ((code = stack_param_list_write(&list, &o_stack, nullptr, iimemory)) < 0)
        return code;
    code = qm_getdevparams(iodev, iparam_as_list(&list));
    if (code < 0) {
        // Drop the pairs written before the failure, two refs each, so the device name is back on
        // top as the operand.
        ref_stack_pop(&o_stack, list.count * 2);
        return code;
    }
    // The device name lies just below the pairs and is overwritten by the mark. With 8 parameters,
    // 16 refs lie above it, so it is at index 16.
    make_mark(ref_stack_index(&o_stack, long(list.count) * 2));
    return 0;
}

// <mark> <name> <value> ... <iodevice> .putdevparams -
int zputdevparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_io_device *iodev;
    int code = find_device(i_ctx_p, op, &iodev);
    if (code < 0)
        return code;
    qm_password system_params_password;
    if ((code = dict_read_password(&system_params_password, systemdict, "SystemParamsPassword")) <
        0)
        return code;
    stack_param_list list;
    // The 1 skips the device name on top of the stack, so that reading starts at the pairs beneath
    // it. From here on each way out has to release the list.
    if ((code = stack_param_list_read(&list, &o_stack, 1, nullptr, false, iimemory)) < 0)
        return code;
    code = param_check_password(iparam_as_list(&list), &system_params_password);
    // A positive result means the password did not match and becomes invalidaccess; a negative one
    // is an error passed on unchanged. Either way the device has not been touched.
    if (code != 0) {
        iparam_list_release(&list);
        if (code > 0)
            qm_return_error(qm_error_invalidaccess);
        return code;
    }
    code = qm_putdevparams(iodev, iparam_as_list(&list));
    // The operands are popped only after success, so an error leaves them in place.
    iparam_list_release(&list);
    if (code < 0)
        return code;
    // The pairs, the device name and the mark.
    ref_stack_pop(&o_stack, ref_stack_counttomark(&o_stack));
    return 0;
}

}  // namespace

// The entry without a procedure names the dictionary that receives the operators after it.
const op_def ziodev2_l2_op_defs[] = {
    {"level2dict", nullptr},
    {"1.getdevparams", zgetdevparams},
    {"2.putdevparams", zputdevparams},
    {nullptr, nullptr},
};
