// The memory-device prototypes of every depth in byte and word order, and
// the tables that choose one for a depth.
#include "device/default_draw.h"
#include "device/device_rop.h"
#include "device/mem_device.h"
#include "device/tile_bitmap.h"

namespace {

// Builds one constant template device for each supported pixel depth, in byte and word order, and
// lists them in two tables indexed by depth. A common builder fills in the settings and procedures
// shared by all the templates, and small wrappers then replace single procedures where a depth
// needs something different. The templates own no storage and hold no pixels; a usable device is
// made by initialising from one and giving it a size and memory. Since the builders are ordinary
// functions, the templates are filled during program start-up, while the tables hold nothing but
// addresses.
typedef qx_proc_fill_rectangle *fill_proc;
typedef qx_proc_copy_mono *mono_proc;
typedef qx_proc_copy_color *color_proc;
typedef qx_proc_map_rgb_color *map_rgb_proc;
typedef qx_proc_map_color_rgb *map_color_proc;

// Returns a finished template by value from the parts that vary: name, colour information, byte or
// word order, and the drawing and colour-mapping procedures. The word flag does not select the
// drawing procedures; the caller must pass ones that match it, or pixels would be drawn in one
// byte order and read back in the other.
qx_device_memory proto(const char *name, const qx_device_color_info &ci, bool word, fill_proc fill,
                       mono_proc mono, color_proc color, map_rgb_proc map_rgb,
                       map_color_proc map_color)
{
    // Value-initialisation clears the fields set nowhere below: base and line_ptrs start null,
    // raster is 0, the palette is empty, and num_planes is 0, which marks the device as chunky.
    qx_device_memory d{};
    // The assignment goes through a qx_device reference, so it replaces that base part alone and
    // leaves the memory-specific fields as they were cleared. It overwrites the whole base part,
    // so it has to come before the individual settings that follow. The size passed is that of the
    // full qx_device_memory, not of the base type.
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(qx_device_memory), nullptr, name, 0, 0, 72, 72, ci);
    d.stype = &st_device_memory;
    qx_device_procs &p = d.procs;
    p.open_device = mem_open;
    p.get_initial_matrix = mem_get_initial_matrix;
    p.close_device = mem_close;
    p.map_rgb_color = map_rgb;
    p.map_color_rgb = map_color;
    p.fill_rectangle = fill;
    p.copy_mono = mono;
    // May be null: mono_proto passes no colour copy, and the null is stored as it stands. Code
    // must not call copy_color through the 1-bit templates without checking or filling this slot.
    p.copy_color = color;
    p.get_page_device = qx_forward_get_page_device;
    // Set for both byte orders, so recognising a memory device by this procedure does not depend
    // on how its pixels are stored.
    p.draw_thin_line = mem_draw_thin_line;
    // Reading back has to follow the stored byte order. In a word-order row the first pixel byte
    // lies at offset 3 of its 32-bit group, so the byte-order reader would return the bytes of
    // each group reversed.
    p.get_bits_rectangle = word ? mem_word_get_bits_rectangle : mem_get_bits_rectangle;
    // The RasterOp of word-order devices is not supported; the byte-order
    // devices have the memory-device RasterOp of their depth.
    p.strip_copy_rop = word ? qx_no_strip_copy_rop : mem_strip_copy_rop_for_depth(ci.depth);
    // Both ownership flags start as foreign because a template has neither a bitmap nor a
    // row-pointer table. Code that gives a device storage of its own must clear the matching flag,
    // so that the flags keep telling who owns what.
    d.foreign_bits = true;
    d.foreign_line_pointers = true;
    // The identity matrix: x and y pass through unscaled and unshifted.
    d.initial_matrix = {1, 0, 0, 1, 0, 0};
    // The word arrays were cleared above, and the "no colour" key marks them as not yet computed
    // for a colour. Key and words must be changed together, since the key is the sole record of
    // which colour the words belong to. There is no such cache for 64-bit pixels, which already
    // fill two whole words.
    d.color24.key = d.color40.key = d.color48.key = d.color56.key = qx_no_color_index;
    d.paint_color = qx_no_color_index;
    return d;
}

// Adds the 1-bit particulars to the common template. Both orders share colour information, colour
// mapping and palette, and differ in the drawing procedures.
qx_device_memory mono_proto(const char *name, bool word)
{
    qx_device_memory d = proto(name, qx_dci_black_and_white(), word,
                               word ? mem1_word_fill_rectangle : mem_mono_fill_rectangle,
                               word ? mem1_word_copy_mono : mem_mono_copy_mono, nullptr,
                               mem_mono_map_rgb_color, mem_mono_map_color_rgb);
    // Only the byte-order device gets the special tiling procedure; the word-order one keeps what
    // the common template left in the slot.
    if (!word)
        d.procs.strip_tile_rectangle = mem_mono_strip_tile_rectangle;
    d.procs.copy_alpha = qx_no_copy_alpha;
    // With this palette index 0 is white and index 1 black. It is the one palette set in a
    // template; the mapped 2-, 4- and 8-bit templates leave theirs empty.
    d.palette = mem_mono_b_w_palette;
    return d;
}

// Takes the template by value, changes that copy and returns it, so it can wrap a proto call
// directly in an initialiser. It is applied to both 32-bit templates, whose four components of 8
// bits fill the pixel exactly.
qx_device_memory with_cmyk(qx_device_memory d)
{
    d.procs.map_cmyk_color = cmyk_8bit_map_cmyk_color;
    return d;
}

// Works like with_cmyk, but is applied to the byte-order 24-bit template alone; the word-order one
// is built without it.
qx_device_memory with_alpha24(qx_device_memory d)
{
    d.procs.copy_alpha = mem_true24_copy_alpha;
    return d;
}

}  // namespace

// The header declares these objects extern, which gives them external linkage; a const object at
// namespace scope would otherwise be local to this source file.
const qx_device_memory mem_mono_device = mono_proto("image1", false);
// Neither table below lists this template, so it has to be named directly to be used.
const qx_device_memory mem_mono_word_device = mono_proto("image1w", true);

// A 2-bit pixel holds the indices 0 to 3, four values in all, which agrees with the 3 and 4 given
// here. The mapping procedures work from the device's palette, and since the template has none,
// whoever sets up a device from it must supply one before mapping colours.
const qx_device_memory mem_mapped2_device =
    proto("image2", qx_dci_rgb(2, 3, 4), false, mem_mapped2_fill_rectangle, mem_mapped2_copy_mono,
          mem_mapped2_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);
const qx_device_memory mem_mapped2_word_device =
    proto("image2w", qx_dci_rgb(2, 3, 4), true, mem2_word_fill_rectangle, mem2_word_copy_mono,
          mem2_word_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);
const qx_device_memory mem_mapped4_device =
    proto("image4", qx_dci_cmyk(4, 1, 2), false, mem_mapped4_fill_rectangle, mem_mapped4_copy_mono,
          mem_mapped4_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);
const qx_device_memory mem_mapped4_word_device =
    proto("image4w", qx_dci_rgb(4, 15, 16), true, mem4_word_fill_rectangle, mem4_word_copy_mono,
          mem4_word_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);
const qx_device_memory mem_mapped8_device = proto(
    "image8", qx_dci_rgb(8, 255, 256), false, mem_mapped8_fill_rectangle, mem_mapped8_copy_mono,
    mem_mapped8_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);
const qx_device_memory mem_mapped8_word_device =
    proto("image8w", qx_dci_rgb(8, 255, 256), true, mem8_word_fill_rectangle, mem8_word_copy_mono,
          mem8_word_copy_color, mem_mapped_map_rgb_color, mem_mapped_map_color_rgb);

// Has its own pair of colour-mapping procedures instead of the default RGB pair used from 24 bits
// up. There are no word-order drawing procedures for this depth, hence no word-order twin.
const qx_device_memory mem_true16_device = proto(
    "image16", qx_dci_rgb(16, 255, 256), false, mem_true16_fill_rectangle, mem_true16_copy_mono,
    mem_true16_copy_color, mem_true16_map_rgb_color, mem_true16_map_color_rgb);

// Defines the byte- and word-order templates of one depth by pasting n into the names: 24 gives
// mem_true24_device, named "image24", and mem_true24_word_device, named "image24w". The depth must
// be written as a plain number, because pasting uses the argument's text unexpanded. byte_wrap
// touches the byte-order template alone. The expansion ends with its own semicolon, so the uses
// below have none.
#define QX_TRUE_PROTOS(n, byte_wrap, ci)                                                           \
    const qx_device_memory mem_true##n##_device =                                                  \
        byte_wrap(proto("image" #n, ci, false, mem_true##n##_fill_rectangle,                       \
                        mem_true##n##_copy_mono, mem_true##n##_copy_color, rgb_map, rgb_unmap));   \
    const qx_device_memory mem_true##n##_word_device =                                             \
        proto("image" #n "w", ci, true, mem##n##_word_fill_rectangle, mem##n##_word_copy_mono,     \
              mem##n##_word_copy_color, rgb_map, rgb_unmap);

namespace {
// Returns its argument unchanged, filling the byte_wrap place for depths that need no adjustment.
qx_device_memory plain(qx_device_memory d) { return d; }
// The macro above already mentions rgb_map and rgb_unmap, but the names are looked up where it is
// expanded, so they need to be declared only before its first use. Both hold plain function
// addresses and are therefore set before any template is built at start-up.
const map_rgb_proc rgb_map = qx_default_rgb_map_rgb_color;
const map_color_proc rgb_unmap = qx_default_rgb_map_color_rgb;
}  // namespace

// Depth 32 is absent from this list because its templates use CMYK colour information and other
// mapping procedures, and need a wrapper on the word-order form too, which the macro does not
// offer.
QX_TRUE_PROTOS(24, with_alpha24, qx_dci_rgb(24, 255, 256))
QX_TRUE_PROTOS(40, plain, qx_dci_rgb(40, 255, 256))
QX_TRUE_PROTOS(48, plain, qx_dci_rgb(48, 255, 256))
QX_TRUE_PROTOS(56, plain, qx_dci_rgb(56, 255, 256))
QX_TRUE_PROTOS(64, plain, qx_dci_rgb(64, 255, 256))
#undef QX_TRUE_PROTOS

const qx_device_memory mem_true32_device = with_cmyk(proto(
    "image32", qx_dci_cmyk(32, 255, 256), false, mem_true32_fill_rectangle, mem_true32_copy_mono,
    mem_true32_copy_color, qx_default_w_b_map_rgb_color, qx_default_w_b_map_color_rgb));
// Must keep the same colour information, mapping procedures and wrapper as the byte-order template
// above, so that a colour index means the same in both orders.
const qx_device_memory mem_true32_word_device = with_cmyk(proto(
    "image32w", qx_dci_cmyk(32, 255, 256), true, mem32_word_fill_rectangle, mem32_word_copy_mono,
    mem32_word_copy_color, qx_default_w_b_map_rgb_color, qx_default_w_b_map_color_rgb));

// The position in the list is the depth: entry 24 is the 24-bit template and entry 3 is null.
// Adding a depth means replacing the null at its position, not inserting a line, which would shift
// every later entry. If an entry were dropped, the compiler would quietly fill the end with null
// and depth 64 would be lost. Nothing here checks the index, so callers must keep it within 0 to
// 64 and test the result for null. The addresses are fixed before start-up code runs, but the
// templates they point to are not yet filled then.
const qx_device_memory *const mem_devices[65] = {nullptr,
                                                 &mem_mono_device,
                                                 &mem_mapped2_device,
                                                 nullptr,
                                                 &mem_mapped4_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_mapped8_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true16_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true24_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true32_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true40_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true48_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true56_device,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 &mem_true64_device};

// The word-order table holds the byte-order 1-bit device and no 16-bit one.
const qx_device_memory *const mem_word_devices[65] = {nullptr,
                                                      &mem_mono_device,
                                                      &mem_mapped2_word_device,
                                                      nullptr,
                                                      &mem_mapped4_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_mapped8_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true24_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true32_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true40_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true48_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true56_word_device,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &mem_true64_word_device};
