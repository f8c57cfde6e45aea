// Fax devices: bare CCITT streams (faxg3, faxg32d, faxg4) through the
// CCITTFax encoder, the SFF and fax-board files, and what the fax and TIFF
// writers share: fax width rounding and the minimum-feature filter.
#pragma once

#include "base/errors.h"
#include "base/param_list.h"
#include "device/prn_device.h"
#include "stream/filter_cf.h"

// The fax record: the printer followed by the width rounding switch (0 or
// 1) and the minimum feature size (0 to 4; filtering from 2).
struct qx_device_fax : qx_device_printer {
    int AdjustWidth;
    int MinFeatureSize;
};
extern const qm_memory_struct_type_t st_device_fax;

// 1728 for widths 1680 to 1736, 2048 for 2000 to 2056, else the width.
int fax_adjusted_width(int width);

// Reads an int or long parameter that must lie in lo .. hi: 1 when absent,
// 0 when read, or the error (rangecheck outside the range) signalled on key.
template <class T>
int qdev_param_read_in_range(qm_param_list *plist, const char *key, T lo, T hi, T *value)
{
    T v = *value;
    int code;
    if constexpr (sizeof(T) == sizeof(int))
        code = param_read_int(plist, key, &v);
    else
        code = param_read_long(plist, key, &v);
    if (code == 0 && (v < lo || v > hi))
        code = qm_error_rangecheck;
    if (code < 0)
        return param_signal_error(plist, key, code);
    if (code == 0)
        *value = v;
    return code;
}

qx_proc_open_device qdev_fax_open;
qx_proc_get_params qdev_fax_get_params;
qx_proc_put_params qdev_fax_put_params;

// Encoder defaults with the device's width, height and BlackIs1; Columns
// rounded by fax_adjusted_width when adjust is above 0.
void qdev_fax_init_state_adjust(stream_CFE_state *ss, const qx_device_fax *fdev, int adjust);
// Always rounded / rounded when AdjustWidth is set.
void qdev_fax_init_state(stream_CFE_state *ss, const qx_device_fax *fdev);
void qdev_fax_init_fax_state(stream_CFE_state *ss, const qx_device_fax *fdev);
// Codes rows first_row .. end_row - 1 of the page through the encoder set up
// in ss (columns wide, cut or padded with white) into file; nothing is
// written when OutputFile is "nul".
int qdev_fax_print_strip(qx_device_printer *pdev, FILE *file, stream_CFE_state *ss, int columns,
                         int first_row, int end_row);
int qdev_fax_print_page(qx_device_printer *pdev, FILE *file, stream_CFE_state *ss);
// True when OutputFile is "nul": the encoding runs, nothing is written.
bool qdev_fax_output_is_nul(const qx_device_printer *pdev);

// A fax prototype (1 bit, 1 = black, US letter at 204 x 196 or 204 x 98
// dpi) with the given record size, table and page procedure.
constexpr qx_device_printer qdev_fax_prn_body(int params_size, const qx_device_procs *procs,
                                              const char *name, float ydpi,
                                              int (*print_page)(qx_device_printer *, FILE *))
{
    return qdev_prn_device_body(params_size, procs, name, 85, 110, 204, ydpi, 0, 0, 0, 0,
                                qx_dci_black_and_white(), print_page);
}

extern const qx_device_fax qdev_faxg3_device, qdev_faxg32d_device, qdev_faxg4_device;

// ---------------------------------------------------------- minimum features

// Grows black features (1 bits, most significant bit leftmost) of a 1-bit
// page to at least N x N pixels, N = 2 to 4. The output lags one line: each
// call takes a line and gives back the previous one.
struct min_feature_data;
// limitcheck for N above 4, VMerror when memory runs out.
int min_feature_size_init(qm_memory_t *mem, int min_size, int width, int height,
                          min_feature_data **pdata);
// Filters line in place: its byte count, or 0 for the first call (no line
// out yet). After the last row, feed any line once more to get the last.
int min_feature_size_process(byte *line, min_feature_data *data);
void min_feature_size_dnit(min_feature_data *data);

// ---------------------------------------------------------- SFF, fax boards

// cfax: the structured fax file, one modified-Huffman record per row.
extern const qx_device_fax qdev_cfax_device;
// dfaxhigh, dfaxlow: fax-board page files, a 64-byte header and a Group 3
// stream per page, at fine (196 dpi) or normal (98 dpi) resolution.
struct qx_device_dfax : qx_device_fax {
    int pageno;  // pages written since the device opened
    byte header[64];
};
extern const qm_memory_struct_type_t st_device_dfax;
extern const qx_device_dfax qdev_dfaxhigh_device, qdev_dfaxlow_device;
