// The PCL XL stream writer: tagged values, attribute identifiers, operator
// bytes, embedded data lengths, the job prelude and session header, media
// selection and the job trailer. It keeps no state: every call writes bytes to
// the stream (the trailer to the file) it is given. Multi-byte numbers are low
// byte first, as the session header declares, except px_put_us_be.
// Failures of the stream are not reported here: the device owning the stream
// checks it after the page.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/fixed_type.h"
#include "device/device.h"
#include "stream/stream.h"

// Data-type tags.
enum : byte {
    pxt_ubyte = 0xc0,
    pxt_uint16 = 0xc1,
    pxt_uint32 = 0xc2,
    pxt_sint16 = 0xc3,
    pxt_real32 = 0xc5,
    pxt_ubyte_array = 0xc8,
    pxt_uint16_array = 0xc9,
    pxt_uint16_xy = 0xd1,
    pxt_sint16_xy = 0xd3,
    pxt_real32_xy = 0xd5,
    pxt_uint16_box = 0xe1,
    pxt_attr_ubyte = 0xf8,
    pxt_dataLength = 0xfa,
    pxt_dataLengthByte = 0xfb,
};

// Attribute identifiers.
enum : byte {
    pxaPaletteDepth = 0x02,
    pxaColorSpace = 0x03,
    pxaNullBrush = 0x04,
    pxaNullPen = 0x05,
    pxaPaletteData = 0x06,
    pxaGrayLevel = 0x09,
    pxaRGBColor = 0x0b,
    pxaMediaSize = 0x25,
    pxaMediaSource = 0x26,
    pxaOrientation = 0x28,
    pxaPageAngle = 0x29,
    pxaPageOrigin = 0x2a,
    pxaPageScale = 0x2b,
    pxaROP3 = 0x2c,
    pxaTxMode = 0x2d,
    pxaCustomMediaSize = 0x2f,
    pxaCustomMediaSizeUnits = 0x30,
    pxaPageCopies = 0x31,
    pxaSimplexPageMode = 0x34,
    pxaDuplexPageMode = 0x35,
    pxaDuplexPageSide = 0x36,
    pxaBoundingBox = 0x42,
    pxaDashOffset = 0x43,
    pxaEndPoint = 0x45,
    pxaFillMode = 0x46,
    pxaLineCapStyle = 0x47,
    pxaLineJoinStyle = 0x48,
    pxaMiterLength = 0x49,
    pxaLineDashStyle = 0x4a,
    pxaPenWidth = 0x4b,
    pxaPoint = 0x4c,
    pxaNumberOfPoints = 0x4d,
    pxaSolidLine = 0x4e,
    pxaPointType = 0x50,
    pxaClipRegion = 0x53,
    pxaClipMode = 0x54,
    pxaColorDepth = 0x62,
    pxaBlockHeight = 0x63,
    pxaColorMapping = 0x64,
    pxaCompressMode = 0x65,
    pxaDestinationSize = 0x67,
    pxaSourceHeight = 0x6b,
    pxaSourceWidth = 0x6c,
    pxaStartLine = 0x6d,
    pxaDataOrg = 0x82,
    pxaMeasure = 0x86,
    pxaSourceType = 0x88,
    pxaUnitsPerMeasure = 0x89,
    pxaErrorReport = 0x8f,
    pxaCharCode = 0xa2,
    pxaCharDataSize = 0xa3,
    pxaCharSize = 0xa6,
    pxaFontHeaderLength = 0xa7,
    pxaFontName = 0xa8,
    pxaFontFormat = 0xa9,
    pxaSymbolSet = 0xaa,
    pxaTextData = 0xab,
};

// Operator bytes.
enum : byte {
    pxtBeginSession = 0x41,
    pxtEndSession = 0x42,
    pxtBeginPage = 0x43,
    pxtEndPage = 0x44,
    pxtOpenDataSource = 0x48,
    pxtCloseDataSource = 0x49,
    pxtBeginFontHeader = 0x4f,
    pxtReadFontHeader = 0x50,
    pxtEndFontHeader = 0x51,
    pxtBeginChar = 0x52,
    pxtReadChar = 0x53,
    pxtEndChar = 0x54,
    pxtSetClipReplace = 0x62,
    pxtSetBrushSource = 0x63,
    pxtSetClipRectangle = 0x68,
    pxtSetColorSpace = 0x6a,
    pxtSetCursor = 0x6b,
    pxtSetFillMode = 0x6e,
    pxtSetFont = 0x6f,
    pxtSetLineDash = 0x70,
    pxtSetLineCap = 0x71,
    pxtSetLineJoin = 0x72,
    pxtSetMiterLimit = 0x73,
    pxtSetPageOrigin = 0x75,
    pxtSetPageRotation = 0x76,
    pxtSetPageScale = 0x77,
    pxtSetPaintTxMode = 0x78,
    pxtSetPenSource = 0x79,
    pxtSetPenWidth = 0x7a,
    pxtSetROP = 0x7b,
    pxtSetSourceTxMode = 0x7c,
    pxtSetClipMode = 0x7f,
    pxtCloseSubPath = 0x84,
    pxtNewPath = 0x85,
    pxtPaintPath = 0x86,
    pxtBezierPath = 0x93,
    pxtBezierRelPath = 0x95,
    pxtLinePath = 0x9b,
    pxtLineRelPath = 0x9d,
    pxtRectangle = 0xa0,
    pxtText = 0xa8,
    pxtBeginImage = 0xb0,
    pxtReadImage = 0xb1,
    pxtEndImage = 0xb2,
};

// Enumerated attribute values.
enum : byte {
    eGray = 1,
    eRGB = 2,
    e1Bit = 0,
    e4Bit = 1,
    e8Bit = 2,
    eDirectPixel = 0,
    eIndexedPixel = 1,
    eNoCompression = 0,
    eRLECompression = 1,
    eDeltaRowCompression = 3,
    eInch = 0,
    eBackChAndErrPage = 3,
    eDefaultDataSource = 0,
    eBinaryLowByteFirst = 1,
    ePortraitOrientation = 0,
    eAutoSelect = 1,
    eSimplexFrontSide = 0,
    eDuplexHorizontalBinding = 0,
    eDuplexVerticalBinding = 1,
    eFrontMediaSide = 0,
    eBackMediaSide = 1,
    eNonZeroWinding = 0,
    eEvenOdd = 1,
    eInterior = 0,
    eOpaque = 0,
    eTransparent = 1,
    eUByte = 0,
    eSByte = 1,
    eSInt16 = 3,
};

// One row of the media table: the MediaSize code, a name (never written) and
// the size in inches.
struct px_media_size {
    std::int32_t code;
    const char *name;
    float width, height;
};
// Row 0 and row 25 are never matched; media selection searches rows 24 down
// to 1.
inline constexpr int px_media_count = 26;
extern const px_media_size media_sizes[px_media_count];
// The MediaSize code of a custom page size.
inline constexpr std::int32_t px_custom_media_code = 96;

// ---------------------------------------------------------------- raw values

// count bytes as they are.
void px_put_bytes(stream *s, const byte *data, uint count);
// 16 bits low byte first; a negative value keeps bit 15 set.
void px_put_s(stream *s, int value);
// 32 bits low byte first.
void px_put_l(stream *s, std::int32_t value);
// An IEEE single-precision number rounded toward zero, low byte first; zero
// for magnitudes below the smallest normal number.
void px_put_r(stream *s, double value);
// 16 bits high byte first (inside font data).
void px_put_us_be(stream *s, uint value);

// ---------------------------------------------------------------- tagged values

void px_put_ub(stream *s, byte b);               // C0 b
void px_put_us(stream *s, uint v);               // C1 v
void px_put_u(stream *s, uint v);                // C0 below 256, else C1
void px_put_sint16(stream *s, int v);            // C3 v: a signed 16-bit value
void px_put_usp(stream *s, uint x, uint y);      // D1 x y
void px_put_sint16_xy(stream *s, int x, int y);  // D3 x y: a signed 16-bit point
// E1 and the four fixed-point device coordinates in whole pixels (floored).
void px_put_usq_fixed(stream *s, fixed x0, fixed y0, fixed x1, fixed y1);
void px_put_real32(stream *s, double r);               // C5 r: a single-precision real
void px_put_real32_xy(stream *s, double x, double y);  // D5 x y: a single-precision point
// C8 (narrow) or C9 (wide, 2 bytes an element as they lie in memory), the
// element count through px_put_u, then the data.
void px_put_string(stream *s, const byte *data, uint length, bool wide);
// FB and one byte below 256, else FA and 32 bits.
void px_put_data_length(stream *s, uint n);

// ---------------------------------------------------------------- attributes, operators

void px_put_a(stream *s, byte attribute);            // F8 attribute
void px_put_ac(stream *s, byte attribute, byte op);  // F8 attribute op
void px_put_uba(stream *s, byte b, byte attribute);
void px_put_usa(stream *s, uint v, byte attribute);
void px_put_rpa(stream *s, double x, double y, byte attribute);
// NumberOfPoints count and PointType type, both as single bytes.
void px_put_np(stream *s, int count, byte type);

// ---------------------------------------------------------------- job and page framing

// The text naming this program in the stream header line.
inline constexpr char px_producer_comment[] = "Quillmarker 9.02";
// A resolution rounded to an unsigned 32-bit integer (0 for negatives, the
// largest value for overflow).
std::uint32_t px_round_resolution(float res);
// The PJL prelude, the stream header line and the session header for dev's
// component count and resolution. Returns 0.
int px_write_file_header(stream *s, const qx_device *dev);
// Orientation portrait. Returns 0.
int px_write_page_header(stream *s);
// The media attributes of a BeginPage for dev's page size: MediaSize (or a
// custom size in inches), MediaSource (media_source, or eAutoSelect when
// null), then duplex or simplex for page number page. The code used (96 for
// a custom size) goes to *media_code_out when given. Returns 0.
int px_write_select_media(stream *s, const qx_device *dev, std::int32_t *media_code_out,
                          const byte *media_source, int page, bool duplex, bool tumble);
// CloseDataSource, EndSession and the PJL universal exit, straight to the
// file. Returns 0.
int px_write_file_trailer(FILE *file);
