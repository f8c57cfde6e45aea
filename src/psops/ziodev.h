// The I/O devices of the file operators: %stdin%, %stdout%, %stderr%,
// %null% and %Calendar%, registered with the stream layer at library
// initialisation.
#pragma once

#include "stream/iodev.h"

int stdin_init(qx_io_device *iodev, qm_memory_t *mem);
int stdin_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
int stdout_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
int stderr_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
int null_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *mem);
int calendar_get_params(qx_io_device *iodev, qm_param_list *plist);

// Registers these devices' procedures in mem's library context.
int qm_ziodev_init(qm_memory_t *mem);
