// Memory raster devices: a raster image kept in memory (page and band
// buffers, pattern tiles, glyph bitmaps, masks, scratch rows). Rows start on
// 32-bit boundaries and are ((width x depth + 31) / 32) x 4 bytes; pixels are
// packed from the most significant bit, multi-byte pixels most significant
// byte first. The word-order devices store each 32-bit group least
// significant byte first instead.
//
// A device that allocates its own storage takes one block: the bitmap, then
// the table of row pointers.
#pragma once

#include <cstdint>

#include "device/bitmap.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/get_bits.h"

struct qx_strip_bitmap;

// One plane of a planar device: its depth, the position of its bits in a
// colour index, and its index.
struct qx_render_plane {
    int depth;
    int shift;
    int index;
};
inline constexpr int QX_DEVICE_MEMORY_MAX_PLANES = 64;

struct qx_device_memory : qx_device_forward {
    uint raster;                       // bytes from one row to the next
    byte *base;                        // first byte of the bitmap
    qm_memory_t *bitmap_memory;        // allocates bitmap and row pointers together
    bool foreign_bits;                 // the device does not own the bitmap
    qm_memory_t *line_pointer_memory;  // allocates only the row pointers
    bool foreign_line_pointers;        // the device does not own the row pointers
    int num_planes;                    // 0 for a chunky device
    qx_render_plane planes[QX_DEVICE_MEMORY_MAX_PLANES];
    qm_matrix initial_matrix;
    byte **line_ptrs;         // entry y: row y (planar: p x rows + y)
    qm_const_string palette;  // RGB triples, 8 bits per component
    // Fill caches: the last colour (all bits set when none) and the bytes of
    // whole pixels as 32-bit words in memory order (24 bits: R G B R, G B R G,
    // B R G B; 40 and 56 bits: four pixels; 48 bits: two pixels).
    struct {
        qx_color_index key;
        std::uint32_t words[3];
    } color24;
    struct {
        qx_color_index key;
        std::uint32_t words[5];
    } color40;
    struct {
        qx_color_index key;
        std::uint32_t words[3];
    } color48;
    struct {
        qx_color_index key;
        std::uint32_t words[7];
    } color56;
    // Used only by the alpha buffer device.
    qm_log2_scale_point oversample_log2;
    int alpha_log2;
    int origin_x;
    int window_y;
    int window_height;
    int window_start;
    qx_color_index paint_color;
    int plane_depth;  // depth shared by all planes, 0 when they differ
    bool is_for_band;
};

extern const qm_memory_struct_type_t st_device_memory;

// ------------------------------------------------------------ prototypes

extern const qx_device_memory mem_mono_device;       // "image1"
extern const qx_device_memory mem_mono_word_device;  // "image1w"
extern const qx_device_memory mem_mapped2_device, mem_mapped2_word_device;
extern const qx_device_memory mem_mapped4_device, mem_mapped4_word_device;
extern const qx_device_memory mem_mapped8_device, mem_mapped8_word_device;
extern const qx_device_memory mem_true16_device;
extern const qx_device_memory mem_true24_device, mem_true24_word_device;
extern const qx_device_memory mem_true32_device, mem_true32_word_device;
extern const qx_device_memory mem_true40_device, mem_true40_word_device;
extern const qx_device_memory mem_true48_device, mem_true48_word_device;
extern const qx_device_memory mem_true56_device, mem_true56_word_device;
extern const qx_device_memory mem_true64_device, mem_true64_word_device;

// Indexed by depth 0 .. 64; null where there is no prototype.
extern const qx_device_memory *const mem_devices[65];
extern const qx_device_memory *const mem_word_devices[65];

// The polarity palettes of 1-bit devices: index 0 black (w_b) or white (b_w).
extern const qm_const_string mem_mono_w_b_palette;
extern const qm_const_string mem_mono_b_w_palette;

const qx_device_memory *qdev_mem_device_for_bits(int depth);
const qx_device_memory *qdev_mem_word_device_for_bits(int depth);
// 1 when dev is a memory device of its depth (byte or word order).
int qm_device_is_memory(const qx_device *dev);

// ------------------------------------------------------------ making

// Initialises dev in place from a memory-device prototype. page_device: -1
// not a page device, 1 a page device, other values keep the prototype's.
void qm_make_mem_device(qx_device_memory *dev, const qx_device_memory *proto, qm_memory_t *mem,
                        int page_device, qx_device *target);
// The same on a device allocated by qm_copydevice; 0, -1 without mem, or
// the copy's error.
int qm_make_mem_device_with_copydevice(qx_device_memory **pdev, const qx_device_memory *proto,
                                       qm_memory_t *mem, int page_device, qx_device *target);
// An internal 1-bit byte-order device, not a page device, inverted.
void qm_make_mem_mono_device(qx_device_memory *dev, qm_memory_t *mem, qx_device *target);
int qm_make_mem_mono_device_with_copydevice(qx_device_memory **pdev, qm_memory_t *mem,
                                            qx_device *target);
void qdev_mem_mono_set_inverted(qx_device_memory *dev, bool inverted);

// ------------------------------------------------------------ sizes

// Bytes of the bitmap; VMerror when it would pass the 32-bit limit.
int qdev_mem_bits_size(const qx_device_memory *dev, int width, int height, std::uint32_t *psize);
// Bytes of the row-pointer table.
std::uint64_t qdev_mem_line_ptrs_size(const qx_device_memory *dev, int width, int height);
// Bitmap and row pointers together; VMerror past the 32-bit limit.
int qdev_mem_data_size(const qx_device_memory *dev, int width, int height, std::uint32_t *psize);
// The largest height whose data fits in size bytes.
int qdev_mem_max_height(const qx_device_memory *dev, int width, std::uint32_t size,
                        bool page_uses_transparency);

// ------------------------------------------------------------ open, close

int qdev_mem_open_scan_lines(qx_device_memory *dev, int setup_height);
// (Re)builds the row-pointer table; base and line_ptrs may be null to keep
// the device's own.
int qdev_mem_set_line_ptrs(qx_device_memory *dev, byte *base, int raster, byte **line_ptrs,
                           int setup_height);
qx_proc_open_device mem_open;
qx_proc_close_device mem_close;
qx_proc_get_initial_matrix mem_get_initial_matrix;
// The default thin-line procedure, under a name of its own so that a
// memory device can be recognised by it.
qx_proc_draw_thin_line mem_draw_thin_line;

// ------------------------------------------------------------ palette mapping

qx_proc_map_rgb_color mem_mapped_map_rgb_color;
qx_proc_map_color_rgb mem_mapped_map_color_rgb;

// ------------------------------------------------------------ reading back

qx_proc_get_bits_rectangle mem_get_bits_rectangle;
qx_proc_get_bits_rectangle mem_word_get_bits_rectangle;
// Reverses the bytes of the 32-bit words holding bits x .. x + w - 1 of h
// rows; with store only the partial words at the ends of a wide span.
void mem_swap_byte_rect(byte *base, uint raster, int x, int w, int h, bool store);

// Row y of a memory device.
inline byte *qdev_mem_scan_line(const qx_device_memory *mdev, int y) { return mdev->line_ptrs[y]; }

// ------------------------------------------------------------ drawing procedures

// 1 bit.
qx_proc_map_rgb_color mem_mono_map_rgb_color;
qx_proc_map_color_rgb mem_mono_map_color_rgb;
qx_proc_fill_rectangle mem_mono_fill_rectangle;
qx_proc_copy_mono mem_mono_copy_mono;
qx_proc_strip_tile_rectangle mem_mono_strip_tile_rectangle;
// The 1-bit raster-operation engine.
qx_proc_strip_copy_rop mem_mono_strip_copy_rop_dev;
qx_proc_fill_rectangle mem1_word_fill_rectangle;
qx_proc_copy_mono mem1_word_copy_mono;

// 2, 4 and 8 bits.
qx_proc_fill_rectangle mem_mapped2_fill_rectangle;
qx_proc_copy_mono mem_mapped2_copy_mono;
qx_proc_copy_color mem_mapped2_copy_color;
qx_proc_fill_rectangle mem_mapped4_fill_rectangle;
qx_proc_copy_mono mem_mapped4_copy_mono;
qx_proc_copy_color mem_mapped4_copy_color;
qx_proc_fill_rectangle mem_mapped8_fill_rectangle;
qx_proc_copy_mono mem_mapped8_copy_mono;
qx_proc_copy_color mem_mapped8_copy_color;

// 16 to 64 bits.
qx_proc_map_rgb_color mem_true16_map_rgb_color;
qx_proc_map_color_rgb mem_true16_map_color_rgb;
qx_proc_copy_alpha mem_true24_copy_alpha;

#define QX_MEM_TRUE_PROCS(n)                                                                       \
    int mem_true##n##_fill_rectangle(qx_device *dev, int x, int y, int w, int h,                   \
                                     qx_color_index color);                                        \
    int mem_true##n##_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,          \
                                qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,  \
                                qx_color_index one);                                               \
    int mem_true##n##_copy_color(qx_device *dev, const byte *data, int data_x, int raster,         \
                                 qx_bitmap_id id, int x, int y, int w, int h);
QX_MEM_TRUE_PROCS(16)
QX_MEM_TRUE_PROCS(24)
QX_MEM_TRUE_PROCS(32)
QX_MEM_TRUE_PROCS(40)
QX_MEM_TRUE_PROCS(48)
QX_MEM_TRUE_PROCS(56)
QX_MEM_TRUE_PROCS(64)
#undef QX_MEM_TRUE_PROCS

// Word-order forms.
#define QX_MEM_WORD_PROCS(n)                                                                       \
    int mem##n##_word_fill_rectangle(qx_device *dev, int x, int y, int w, int h,                   \
                                     qx_color_index color);                                        \
    int mem##n##_word_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,          \
                                qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,  \
                                qx_color_index one);                                               \
    int mem##n##_word_copy_color(qx_device *dev, const byte *data, int data_x, int raster,         \
                                 qx_bitmap_id id, int x, int y, int w, int h);
QX_MEM_WORD_PROCS(2)
QX_MEM_WORD_PROCS(4)
QX_MEM_WORD_PROCS(8)
QX_MEM_WORD_PROCS(24)
QX_MEM_WORD_PROCS(32)
QX_MEM_WORD_PROCS(40)
QX_MEM_WORD_PROCS(48)
QX_MEM_WORD_PROCS(56)
QX_MEM_WORD_PROCS(64)
#undef QX_MEM_WORD_PROCS
