// The OPVP printer-driver interface as the opvp and oprp devices use it: a
// vendor library's entry point fills a table of 71 procedures (version 1.0)
// or 74 (version 0.2, adapted to the 1.0 layout); each takes the printer
// context first and returns 0 on success. Coordinates are 24.8 fixed point.
// The recording test libraries include this header too.
#pragma once

#include <cstdint>

typedef std::int32_t opvp_fix_t;

struct opvp_point_t {
    opvp_fix_t x, y;
};
struct opvp_rectangle_t {
    opvp_point_t p0, p1;
};
struct opvp_brush_t {
    int colorSpace;
    int color[4];  // blue, green, red (0 .. 65535); -1 for no colour, else 0
    void *pbrush;  // pattern: always none
    int xorg, yorg;
};
struct opvp_ctm_t {
    float a, b, c, d, e, f;
};

// A double as 24.8 fixed point: the floor shifted left 8, ORed with the
// fraction's 8 bits.
inline opvp_fix_t opvp_fix(double v)
{
    const double f = __builtin_floor(v);
    return (opvp_fix_t)(((std::uint32_t)(std::int32_t)f << 8) |
                        ((std::uint32_t)((v - f) * 256) & 0xff));
}

// Colour-space codes and image formats.
enum : int {
    OPVP_CSPACE_BW = 0,
    OPVP_CSPACE_DEVICEGRAY = 1,
    OPVP_CSPACE_DEVICERGB = 4,
    OPVP_CSPACE_STANDARDRGB = 6,
    OPVP_IFORMAT_RAW = 0,
    OPVP_IFORMAT_MASK = 1,
};

// The 1.0 slots the devices call.
enum opvp_slot : int {
    OPVP_ClosePrinter = 1,
    OPVP_StartJob = 2,
    OPVP_EndJob = 3,
    OPVP_StartDoc = 5,
    OPVP_EndDoc = 6,
    OPVP_StartPage = 7,
    OPVP_EndPage = 8,
    OPVP_QueryDeviceCapability = 9,
    OPVP_QueryDeviceInfo = 10,
    OPVP_ResetCTM = 11,
    OPVP_SetCTM = 12,
    OPVP_InitGS = 14,
    OPVP_QueryColorSpace = 17,
    OPVP_SetColorSpace = 18,
    OPVP_GetColorSpace = 19,
    OPVP_SetFillMode = 20,
    OPVP_SetAlphaConstant = 22,
    OPVP_SetLineWidth = 24,
    OPVP_SetLineDash = 26,
    OPVP_GetLineDash = 27,
    OPVP_SetLineDashOffset = 28,
    OPVP_SetLineStyle = 30,
    OPVP_SetLineCap = 32,
    OPVP_SetLineJoin = 34,
    OPVP_SetMiterLimit = 36,
    OPVP_SetPaintMode = 38,
    OPVP_SetStrokeColor = 40,
    OPVP_SetFillColor = 41,
    OPVP_SetBgColor = 42,
    OPVP_NewPath = 43,
    OPVP_EndPath = 44,
    OPVP_StrokePath = 45,
    OPVP_FillPath = 46,
    OPVP_StrokeFillPath = 47,
    OPVP_SetClipPath = 48,
    OPVP_ResetClipPath = 49,
    OPVP_SetCurrentPoint = 50,
    OPVP_LinePath = 51,
    OPVP_RectanglePath = 53,
    OPVP_BezierPath = 55,
    OPVP_DrawImage = 57,
    OPVP_StartDrawImage = 58,
    OPVP_TransferDrawImage = 59,
    OPVP_EndDrawImage = 60,
    OPVP_StartRaster = 64,
    OPVP_TransferRasterData = 65,
    OPVP_SkipRaster = 66,
    OPVP_EndRaster = 67,
};
inline constexpr int opvp_slots = 71;
inline constexpr int opvp_slots_0_2 = 74;

typedef void (*opvp_proc_t)();
struct opvp_driver_table {
    opvp_proc_t slot[opvp_slots];
};
struct opvp_driver_table_0_2 {
    opvp_proc_t slot[opvp_slots_0_2];
};

// The 1.0 entry point "opvpOpenPrinter" (with the int "opvpErrorNo") and the
// 0.2 entry point "OpenPrinter" (with the int "errorno").
typedef int (*opvp_open_printer_t)(int outputFD, const char *model, const int version[2],
                                   opvp_driver_table **table);
typedef int (*opvp_open_printer_0_2_t)(int outputFD, const char *model, int *nApiEntry,
                                       opvp_driver_table_0_2 **table);
