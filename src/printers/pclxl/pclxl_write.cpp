// PCL XL stream writer.
#include "printers/pclxl/pclxl_write.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Writes a PCL XL job from small pieces: raw numbers, type-tagged values built on them, and
// attribute helpers that put the value first and its identifier after it. An operator closes its
// attribute list, so the attributes must already be in the stream. px_write_file_header leaves the
// session and its data source open, px_write_page_header and px_write_select_media add attributes
// for a BeginPage the caller writes, and px_write_file_trailer ends the session. The table here is
// searched by page size when the media is chosen.
const px_media_size media_sizes[px_media_count] = {
    {96, "defaultpaper", 1.0f, 1.0f},
    {0, "letter", 8.5f, 11.0f},
    {1, "legal", 8.5f, 14.0f},
    {2, "a4", 8.2667f, 11.69f},
    {3, "executive", 7.25f, 10.5f},
    {4, "ledger", 11.0f, 17.0f},
    {5, "a3", 11.69f, 16.5333f},
    {6, "com10", 4.1233f, 9.5f},
    {7, "monarch", 3.8733f, 7.5f},
    {8, "c5", 6.3767f, 9.0133f},
    {9, "dl", 4.33f, 8.66f},
    {10, "jisb4", 10.1167f, 14.33f},
    {10, "jis b4", 10.1167f, 14.33f},
    {11, "jisb5", 7.1667f, 10.1167f},
    {11, "jis b5", 7.1667f, 10.1167f},
    {12, "b5", 6.9267f, 9.84f},
    {13, "b5paper", 7.1667f, 10.1167f},
    {14, "jpost", 3.9367f, 5.8267f},
    {15, "jpostd", 7.8733f, 5.8267f},
    {16, "a5", 5.8267f, 8.2667f},
    {17, "a6", 4.1333f, 5.8267f},
    {18, "jisb6", 5.04f, 7.1667f},
    {19, "jis8K", 10.5133f, 15.3533f},
    {20, "jis16K", 7.6767f, 10.5133f},
    {21, "jisexec", 8.5033f, 12.9933f},
    {97, "", 0.0f, 0.0f},
};

// ---------------------------------------------------------------- raw values

void px_put_bytes(stream *s, const byte *data, uint count)
{
    uint written = 0;
    sputs(s, data, count, &written);
}

void px_put_s(stream *s, int value)
{
    sputc(s, (byte)value);
    // The forced bit matters below -32768: -40000 has 0x63 as its second byte and would read back
    // as a positive number; with the bit set the byte is 0xe3.
    sputc(s, (byte)(value < 0 ? ((value >> 8) & 0xff) | 0x80 : (value >> 8) & 0xff));
}

void px_put_l(stream *s, std::int32_t value)
{
    const std::uint32_t v = (std::uint32_t)value;
    for (int i = 0; i < 32; i += 8)
        sputc(s, (byte)(v >> i));
}

namespace {

// The single-precision bits of value, rounded toward zero: the fraction in
// [0.5, 1) times 2^24 truncated gives the mantissa with its implicit one.
// Magnitudes beyond the largest finite number give that number; NaN gives 0.
std::uint32_t real_bits(double value)
{
    if (!(value == value) || value == 0)
        return 0;
    const std::uint32_t sign = value < 0 ? 0x80000000u : 0;
    int e = 0;
    // frexp gives a fraction in [0.5, 1) where the format wants [1, 2), so the exponent bias is
    // 126 instead of 127. For 1.0, f is 0.5 and e is 1: biased is 127 and the result 0x3f800000.
    const double f = std::frexp(std::fabs(value), &e);
    const int biased = e + 126;
    if (biased <= 0)
        return 0;
    // 254 is the largest exponent of a finite number. An infinity is asked for separately because
    // frexp gives it no meaningful exponent.
    if (biased >= 255 || std::isinf(value))
        return sign | 0x7f7fffffu;
    // The cast drops the rest: 0.1 is 0.8 * 2^-3, the mantissa 13421772.8 becomes 0xcccccc, and
    // the result is 0x3dcccccc, one below the nearest single.
    const std::uint32_t mantissa = (std::uint32_t)std::ldexp(f, 24);
    return sign | (std::uint32_t)biased << 23 | (mantissa & 0x7fffffu);
}

}  // namespace

void px_put_r(stream *s, double value) { px_put_l(s, (std::int32_t)real_bits(value)); }

void px_put_us_be(stream *s, uint value)
{
    sputc(s, (byte)(value >> 8));
    sputc(s, (byte)value);
}

// ---------------------------------------------------------------- tagged values

void px_put_ub(stream *s, byte b)
{
    sputc(s, pxt_ubyte);
    sputc(s, b);
}

void px_put_us(stream *s, uint v)
{
    sputc(s, pxt_uint16);
    px_put_s(s, (int)v);
}

void px_put_u(stream *s, uint v)
{
    // There is no 32-bit branch, so v has to fit in 16 bits: 70000 would go out as 4464. This also
    // bounds the element count of px_put_string.
    if (v <= 255)
        px_put_ub(s, (byte)v);
    else
        px_put_us(s, v);
}

void px_put_sint16(stream *s, int v)
{
    sputc(s, pxt_sint16);
    px_put_s(s, v);
}

void px_put_usp(stream *s, uint x, uint y)
{
    sputc(s, pxt_uint16_xy);
    px_put_s(s, (int)x);
    px_put_s(s, (int)y);
}

void px_put_sint16_xy(stream *s, int x, int y)
{
    sputc(s, pxt_sint16_xy);
    px_put_s(s, x);
    px_put_s(s, y);
}

void px_put_usq_fixed(stream *s, fixed x0, fixed y0, fixed x1, fixed y1)
{
    sputc(s, pxt_uint16_box);
    // Fixed values carry 8 fraction bits, so 2.75 pixels is 704 and goes out as 2.
    for (const fixed v : {x0, y0, x1, y1})
        px_put_s(s, v >> 8);
}

void px_put_real32(stream *s, double r)
{
    sputc(s, pxt_real32);
    px_put_r(s, r);
}

void px_put_real32_xy(stream *s, double x, double y)
{
    sputc(s, pxt_real32_xy);
    px_put_r(s, x);
    px_put_r(s, y);
}

void px_put_string(stream *s, const byte *data, uint length, bool wide)
{
    sputc(s, wide ? pxt_uint16_array : pxt_ubyte_array);
    // The count is in elements, not bytes: three wide characters give C9 C0 03 and then six bytes.
    // Wide data is copied unswapped, so it must already lie low byte first.
    px_put_u(s, length);
    px_put_bytes(s, data, wide ? 2 * length : length);
}

void px_put_data_length(stream *s, uint n)
{
    if (n <= 255) {
        sputc(s, pxt_dataLengthByte);
        sputc(s, (byte)n);
    } else {
        // The long form is 32 bits with no type tag of its own: 300 goes out as FA 2C 01 00 00.
        sputc(s, pxt_dataLength);
        px_put_l(s, (std::int32_t)n);
    }
}

// ---------------------------------------------------------------- attributes, operators

void px_put_a(stream *s, byte attribute)
{
    sputc(s, pxt_attr_ubyte);
    sputc(s, attribute);
}

void px_put_ac(stream *s, byte attribute, byte op)
{
    px_put_a(s, attribute);
    sputc(s, op);
}

void px_put_uba(stream *s, byte b, byte attribute)
{
    px_put_ub(s, b);
    px_put_a(s, attribute);
}

void px_put_usa(stream *s, uint v, byte attribute)
{
    px_put_us(s, v);
    px_put_a(s, attribute);
}

void px_put_rpa(stream *s, double x, double y, byte attribute)
{
    px_put_real32_xy(s, x, y);
    px_put_a(s, attribute);
}

void px_put_np(stream *s, int count, byte type)
{
    // The count is cut to one byte, so a longer path must be sent in batches of at most 255
    // points; 256 would be written as 0.
    px_put_uba(s, (byte)count, pxaNumberOfPoints);
    px_put_uba(s, type, pxaPointType);
}

// ---------------------------------------------------------------- job and page framing

std::uint32_t px_round_resolution(float res)
{
    const double r = (double)res + 0.5;
    // Written as a negation so that NaN also gives 0. Both range tests come before the cast, which
    // is undefined for a double outside the target type.
    if (!(r > 0))
        return 0;
    if (r >= 4294967296.0)
        return 0xffffffffu;
    return (std::uint32_t)r;
}

namespace {

void put_text(stream *s, const char *text)
{
    px_put_bytes(s, (const byte *)text, (uint)std::strlen(text));
}

// The PJL name of a resolution: the printers know only these values.
const char *resolution_string(std::uint32_t r)
{
    switch (r) {
    case 150:
        return "150";
    case 300:
        return "300";
    case 1200:
        return "1200";
    case 2400:
        return "2400";
    // The PJL line falls back to 600 for other values, while UnitsPerMeasure still carries the
    // real number: 360 dpi is announced as 600 with 360 units an inch.
    default:
        return "600";
    }
}

}  // namespace

int px_write_file_header(stream *s, const qx_device *dev)
{
    const std::uint32_t xres = px_round_resolution(dev->HWResolution[0]);
    const std::uint32_t yres = px_round_resolution(dev->HWResolution[1]);
    put_text(s, "\x1b%-12345X@PJL SET RENDERMODE=");
    put_text(s, dev->color_info.num_components == 1 ? "GRAYSCALE" : "COLOR");
    put_text(s, "\n@PJL SET RESOLUTION=");
    put_text(s, resolution_string(xres));
    // The numbers are compared, not their names, so 360 by 400 dpi gives "600x600".
    if (yres != xres) {
        put_text(s, "x");
        put_text(s, resolution_string(yres));
    }
    // The closing parenthesis opens the stream header and announces low-byte-first binary, which
    // must agree with px_put_s, px_put_l and the DataOrg value below.
    put_text(s, "\n@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;1;1;Comment ");
    put_text(s, px_producer_comment);
    // put_text stops at a NUL, so this byte has to be written by itself.
    sputc(s, 0x00);
    sputc(s, 0x0a);
    // With eInch as the measure, one session unit is one device pixel, so device coordinates need
    // no scaling. Each value has 16 bits.
    px_put_usp(s, xres & 0xffff, yres & 0xffff);
    px_put_a(s, pxaUnitsPerMeasure);
    // BeginSession takes UnitsPerMeasure, Measure and ErrorReport; OpenDataSource takes SourceType
    // and DataOrg. Moving an attribute past its operator would hand it to the next one.
    static const byte session[] = {
        pxt_ubyte,          eInch,          pxt_attr_ubyte,    pxaMeasure,      pxt_ubyte,
        eBackChAndErrPage,  pxt_attr_ubyte, pxaErrorReport,    pxtBeginSession, pxt_ubyte,
        eDefaultDataSource, pxt_attr_ubyte, pxaSourceType,     pxt_ubyte,       eBinaryLowByteFirst,
        pxt_attr_ubyte,     pxaDataOrg,     pxtOpenDataSource,
    };
    px_put_bytes(s, session, sizeof session);
    return 0;
}

int px_write_page_header(stream *s)
{
    px_put_uba(s, ePortraitOrientation, pxaOrientation);
    return 0;
}

int px_write_select_media(stream *s, const qx_device *dev, std::int32_t *media_code_out,
                          const byte *media_source, int page, bool duplex, bool tumble)
{
    const float w = (float)dev->width / dev->HWResolution[0];
    const float h = (float)dev->height / dev->HWResolution[1];
    std::int32_t code = px_custom_media_code;
    // Searching from the end lets the later of two equal sizes win: 7.1667 by 10.1167 gives
    // b5paper, code 13, not jisb5. A4 at 600 dpi, 4961 by 7016 pixels, is 8.268 by 11.693 inches
    // and is within the tolerance. Width and height are not swapped, so landscape letter becomes a
    // custom size.
    for (int i = px_media_count - 2; i >= 1; --i)
        if (std::fabs(w - media_sizes[i].width) < 0.05f &&
            std::fabs(h - media_sizes[i].height) < 0.05f) {
            code = media_sizes[i].code;
            break;
        }
    if (code == px_custom_media_code) {
        px_put_rpa(s, w, h, pxaCustomMediaSize);
        px_put_uba(s, eInch, pxaCustomMediaSizeUnits);
    } else {
        px_put_uba(s, (byte)code, pxaMediaSize);
    }
    px_put_uba(s, media_source != nullptr ? *media_source : (byte)eAutoSelect, pxaMediaSource);
    if (duplex) {
        px_put_uba(s, tumble ? eDuplexHorizontalBinding : eDuplexVerticalBinding,
                   pxaDuplexPageMode);
        // Page numbers count from 1 here: odd pages are fronts.
        px_put_uba(s, page & 1 ? eFrontMediaSide : eBackMediaSide, pxaDuplexPageSide);
    } else {
        px_put_uba(s, eSimplexFrontSide, pxaSimplexPageMode);
    }
    if (media_code_out != nullptr)
        *media_code_out = code;
    return 0;
}

int px_write_file_trailer(FILE *file)
{
    static const byte trailer[] = {
        pxtCloseDataSource, pxtEndSession, 0x1b, '%', '-', '1', '2', '3', '4', '5', 'X'};
    // These bytes bypass the stream, so what it still buffers must reach the file first or it
    // would land after the end of the job.
    std::fwrite(trailer, 1, sizeof trailer, file);
    return 0;
}
