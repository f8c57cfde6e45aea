// Raster image-file devices on the printer base: BMP, PNG, PCX, SGI RGB,
// Sun raster and CalComp. Each prototype is a printer device whose page
// printer writes the rendered page into the base's output file; every write
// is checked and a short one ends the page with ioerror.
#pragma once

#include <cstddef>
#include <cstdio>

#include "color/devicen_params.h"
#include "device/prn_device.h"

// Checked output (qx_file_write, qx_file_putc) is the output-file layer's.

// Little- and big-endian fields of file headers.
inline void qx_put_le16(byte *p, unsigned v)
{
    p[0] = (byte)v;
    p[1] = (byte)(v >> 8);
}
inline void qx_put_le32(byte *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (byte)(v >> (8 * i));
}
inline void qx_put_be16(byte *p, unsigned v)
{
    p[0] = (byte)(v >> 8);
    p[1] = (byte)v;
}
inline void qx_put_be32(byte *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (byte)(v >> (24 - 8 * i));
}
// Pixels per metre of a resolution in dpi, truncated (or rounded), clamped
// to 32 bits.
std::uint32_t qx_pixels_per_metre(float dpi, bool round);

// ------------------------------------------------------------ prototypes' bodies

// A printer table for a CMYK device: the base's procedures with these maps.
constexpr qx_device_procs qx_cmyk_prn_procs(qx_proc_map_cmyk_color *map_cmyk_color,
                                            qx_proc_map_color_rgb *map_color_rgb)
{
    qx_device_procs p = qdev_prn_procs(nullptr, map_color_rgb);
    p.map_cmyk_color = map_cmyk_color;
    return p;
}
// A US letter printer at 72 dpi (612 x 792), no margins.
constexpr qx_device_printer qx_letter_prn_device(int params_size, const qx_device_procs *procs,
                                                 const char *name, const qx_device_color_info &ci,
                                                 int (*print_page)(qx_device_printer *, FILE *))
{
    return qdev_prn_device_body(params_size, procs, name, 85, 110, 72, 72, 0, 0, 0, 0, ci,
                                print_page);
}
// The same for a plain printer record.
constexpr qx_device_printer qx_letter_prn_device(const qx_device_procs *procs, const char *name,
                                                 const qx_device_color_info &ci,
                                                 int (*print_page)(qx_device_printer *, FILE *))
{
    return qx_letter_prn_device(sizeof(qx_device_printer), procs, name, ci, print_page);
}

// ------------------------------------------------------------ the PC palettes

// 16 colours: bit 2 red, bit 1 green, bit 0 blue, bit 3 bright (set for
// every colour but black).
qx_proc_map_rgb_color pc_4bit_map_rgb_color;
qx_proc_map_color_rgb pc_4bit_map_color_rgb;
// 256 colours: a 6 x 6 x 6 cube r * 36 + g * 6 + b; 216 to 255 are black.
qx_proc_map_rgb_color pc_8bit_map_rgb_color;
qx_proc_map_color_rgb pc_8bit_map_color_rgb;
// The high bytes of R, G, B of indices 0 .. count - 1: 0 or ioerror.
int pc_write_palette(qx_device *dev, unsigned count, FILE *file);

// ------------------------------------------------------------ encoders

// PCX run-length encoding of the bytes from .. end taken every step bytes.
int pcx_write_rle(const byte *from, const byte *end, int step, FILE *file);
// The same as the separation devices name it.
int devn_pcx_write_rle(const byte *from, const byte *end, int step, FILE *file);
// Turns the raw file filename, from byte offset on (dev's height lines of
// linesize bytes, ncomp components of bpc bits a pixel), into the PCX image
// filename.pcx: invalidfileaccess when either file cannot be opened,
// ioerror for a short line or write, rangecheck for a layout with no PCX
// form.
int devn_write_pcx_file(qx_device *dev, const char *filename, int ncomp, int bpc, int linesize,
                        long offset = 0);
// SGI run-length encoding of row[0 .. n - 1] into out (at least
// n + n / 126 + 2 bytes): the encoded length.
std::size_t sgi_encode_row(const byte *row, std::size_t n, byte *out);

// ------------------------------------------------------------ prototypes

extern const qx_device_printer qdev_bmpmono_device, qdev_bmpgray_device, qdev_bmpsep1_device,
    qdev_bmpsep8_device, qdev_bmp16_device, qdev_bmp256_device, qdev_bmp16m_device,
    qdev_bmp32b_device;
extern const qx_device_printer qdev_pngmono_device, qdev_pnggray_device, qdev_png16_device,
    qdev_png256_device, qdev_png16m_device, qdev_png48_device;
extern const qx_device_printer qdev_pcxmono_device, qdev_pcxgray_device, qdev_pcx16_device,
    qdev_pcx256_device, qdev_pcx24b_device, qdev_pcxcmyk_device;
// pcx2up: two pages side by side; the odd page is kept in its band files
// until the next (the record holds no pointer, so the printer's pointer
// procedures serve).
struct qx_device_pcx2up : qx_device_printer {
    bool have_odd_page;
    qx_saved_page odd_page;
};
extern const qm_memory_struct_type_t st_device_pcx2up;
extern const qx_device_pcx2up qdev_pcx2up_device;
extern const qx_device_printer qdev_sgirgb_device, qdev_sunhmono_device, qdev_ccr_device;

// ------------------------------------------------------------ separations

// spotcmyk and devicen: a printer with the DeviceN parameter block.
struct qx_device_spotcmyk : qx_device_printer {
    qx_devn_params devn_params;
};
extern const qm_memory_struct_type_t st_spotcmyk_device;
extern const qx_device_spotcmyk qdev_spotcmyk_device, qdev_devicen_device;
// Each component's top bits, the first component highest; all ones (no
// colour) becomes all ones minus 1.
qx_proc_encode_color spotcmyk_encode_color;
qx_proc_decode_color spotcmyk_decode_color;
// The process colorants into file, each separation into the file named by
// the output file plus "s" and its number, then each into a PCX image.
int spotcmyk_print_page(qx_device_printer *pdev, FILE *file);
// The field of bit_width bits at first_bit (from the least significant) of
// each of npixel pixels of depth bits, packed from the high end (whole bytes
// for 8 bits or more): the bytes written.
int repack_data(const byte *source, byte *dest, int depth, int first_bit, int bit_width,
                int npixel);

// ------------------------------------------------------------ pngalpha

// RGB with alpha; the page starts out transparent white. Colour index: R, G,
// B in the top three bytes, the inverted alpha (0 opaque) in the lowest.
struct qx_device_pngalpha : qx_device_printer {
    qx_proc_fill_rectangle *orig_fill_rectangle;  // what the erase hook forwards to
    int BackgroundColor;                          // 24-bit RGB, for the bKGD chunk
};
extern const qm_memory_struct_type_t st_device_pngalpha;
extern const qx_device_pngalpha qdev_pngalpha_device;
int png_print_page(qx_device_printer *pdev, FILE *file);
qx_proc_open_device pngalpha_open;
qx_proc_get_params pngalpha_get_params;
qx_proc_put_params pngalpha_put_params;
qx_proc_encode_color pngalpha_encode_color;
qx_proc_decode_color pngalpha_decode_color;
// A fill of the whole page with opaque white becomes transparent white.
qx_proc_fill_rectangle pngalpha_fill_rectangle;
// Anti-aliased coverage composited over the page's own alpha.
qx_proc_copy_alpha pngalpha_copy_alpha;

// ------------------------------------------------------------ raw bits

// The raw bit devices' record: the lines written, FirstLine to LastLine
// (both 0: the whole page; LastLine before FirstLine: in reverse).
struct qx_device_bit : qx_device_printer {
    int FirstLine;
    int LastLine;
};
extern const qm_memory_struct_type_t st_device_bit;
extern const qx_device_bit qdev_bit_device, qdev_bitrgb_device, qdev_bitcmyk_device;
// Depth 1: 1 is black; deeper: the first component's high bits.
qx_proc_map_rgb_color bit_mono_map_color;
// C highest, K lowest; all ones (no colour) becomes all ones minus 1.
qx_proc_map_cmyk_color bit_map_cmyk_color;
qx_proc_map_color_rgb bit_map_color_rgb;
// GrayValues (or Red, Green, BlueValues) 2 ... 65536 choose the bits per
// component; ForceMono; FirstLine and LastLine.
qx_proc_get_params bit_get_params;
qx_proc_put_params bit_put_params;
int bit_print_page(qx_device_printer *pdev, FILE *file);
// bitrgbtags: the object tag, R, G, B per pixel, after a "P6" text header.
extern const qx_device_bit qdev_bitrgbtags_device;
qx_proc_map_rgb_color bittag_rgb_map_rgb_color;
qx_proc_map_color_rgb bittag_map_color_rgb;
qx_proc_get_color_mapping_procs bittag_get_color_mapping_procs;
// Finished rows of the compositor: the tag plane and three colour planes
// written as tag, R, G, B; the height, 0 when the compositor keeps them
// (an alpha plane, no plane stride), -1 for other layouts.
qx_proc_put_image bit_put_image;
qx_proc_put_params bittag_put_params;

// ------------------------------------------------------------ PostScript image

// Each page a PostScript program painting the raster: psmono (1-bit) and
// psgray (8-bit) in a run encoding decoded by the file's own procedures,
// psrgb through RunLengthDecode and ASCII85Decode.
extern const qx_device_printer qdev_psmono_device, qdev_psgray_device, qdev_psrgb_device;
// One literal block of the psmono/psgray run encoding, bytes XORed with
// invert: 0 or ioerror.
int write_data_run(const byte *data, int count, FILE *file, byte invert);

// ------------------------------------------------------------ JPEG

// Baseline JPEG through the DCTEncode filter. JPEGQ (1 to 100) or else
// QFactor (linear quality x 100) sets the quantisation; 0 means not set.
// The view scale (at least 1) and translation (pixels) enlarge and shift the
// page inside the raster (jpeg and jpeggray).
struct qx_device_jpeg : qx_device_printer {
    int JPEGQ;
    float QFactor;
    double ViewScaleX, ViewScaleY;
    double ViewTransX, ViewTransY;
};
extern const qm_memory_struct_type_t st_device_jpeg;
extern const qx_device_jpeg qdev_jpeg_device, qdev_jpeggray_device, qdev_jpegcmyk_device;
// Stores C, M, Y, K high bytes inverted (255 - value), cyan highest.
qx_proc_map_cmyk_color jpegcmyk_map_cmyk_color;
qx_proc_map_color_rgb jpegcmyk_map_color_rgb;
qx_proc_get_initial_matrix jpeg_get_initial_matrix;
qx_proc_get_params jpeg_get_params;
qx_proc_put_params jpeg_put_params;
int jpeg_print_page(qx_device_printer *pdev, FILE *file);
