// The colour-management bridge: every call into lcms2 goes through these
// functions, so that no other file includes its headers. Profile handles and
// link handles are opaque here.
#pragma once

#include <cstdint>

#include "base/memory.h"

// An opened profile and a ready transform between two profiles.
typedef void *qmcms_profile_t;
struct qmcms_link;
typedef qmcms_link *qmcms_link_t;

// What a link request passes besides the two profiles: the rendering intent
// (0..3, the only field the transform sees), the object type (8 colour
// remapping, 4 images and compositor conversions) and a variant flag.
struct qmicc_rendering_param {
    std::int32_t rendering_intent;
    std::int32_t object_type;
    std::int32_t cmm;
};

// A pixel buffer's layout (filled by qmicc_init_buffer).
struct qmicc_buffer_descriptor {
    std::uint8_t num_chan;
    std::uint8_t bytes_per_chan;  // 1 or 2
    std::int32_t has_alpha;
    std::int32_t alpha_first;
    std::int32_t little_endian;  // qmicc_init_buffer always sets 1
    std::int32_t is_planar;
    std::int32_t plane_stride;  // pixels in one plane
    std::int32_t row_stride;    // bytes from row to row
    std::int32_t num_rows;
    std::int32_t pixels_per_row;
};

// Data colour spaces of profiles (the data space field of a profile).
enum qmicc_colorbuffer : int {
    qmicc_gray = 0,
    qmicc_rgb = 1,
    qmicc_cmyk = 2,
    qmicc_ncomp = 3,
    qmicc_xyz = 4,
    qmicc_lab = 5,
    qmicc_named_color_text = 6,
};

// Makes the instance's lcms2 context over mem's non-GC memory (client name
// "lcms"), unless it has one. 0 or VMerror.
int qmcms_create(qm_memory_t *mem);
// Releases the instance's context; its profiles and links must be gone.
void qmcms_destroy(qm_memory_t *mem);

// A handle on the profile in the bytes (kept by the caller until the handle
// is closed), or none when they are no profile.
qmcms_profile_t qmcms_get_profile_handle_mem(qm_memory_t *mem, const unsigned char *buffer,
                                             unsigned int size);
void qmcms_release_profile(qmcms_profile_t profile);
// Channels of the data space and of the connection space.
int qmcms_get_input_channel_count(qmcms_profile_t profile);
int qmcms_get_output_channel_count(qmcms_profile_t profile);
// The data space as a qmicc_colorbuffer code (3 for any other signature).
int qmcms_get_profile_data_space(qmcms_profile_t profile);
// Colorants of the profile's colorant table (0 without one) and the name of
// one, copied into buf (NUL-terminated, at most size - 1 characters); none
// when index is out of range.
int qmcms_get_numberclrtnames(qmcms_profile_t profile);
const char *qmcms_get_clrtname(qmcms_profile_t profile, int index, char *buf, int size);

// A link from source to destination with 16-bit channels, or none; a device
// link source takes no destination (null). The link
// keeps copies of both profiles, so the handles may be closed afterwards.
qmcms_link_t qmcms_get_link(qmcms_profile_t source, qmcms_profile_t destination,
                            const qmicc_rendering_param *rendering_params);
// The same without linking the pair now: every transform is made on first
// use, and a pair lcms2 refuses fails there (for links that are never
// applied, such as identity links).
qmcms_link_t qmcms_get_link_unchecked(qmcms_profile_t source, qmcms_profile_t destination,
                                      const qmicc_rendering_param *rendering_params);
void qmcms_release_link(qmcms_link_t link);
// One colour with num_bytes per channel (1 or 2): 0, or rangecheck for any
// other count, or -1 when no transform for the formats can be made.
int qmcms_transform_color(qmcms_link_t link, const void *input, void *output, int num_bytes);
// A buffer laid out as the descriptors say: 0, rangecheck for a channel size
// above 2, or -1.
int qmcms_transform_color_buffer(qmcms_link_t link, const qmicc_buffer_descriptor *input_buff_desc,
                                 const qmicc_buffer_descriptor *output_buff_desc,
                                 const void *inputbuffer, void *outputbuffer);
void qmicc_init_buffer(qmicc_buffer_descriptor *desc, int num_chan, int bytes_per_chan,
                       bool has_alpha, bool alpha_first, bool is_planar, int plane_stride,
                       int row_stride, int num_rows, int pixels_per_row);

// What the link has done: transform calls made and the pixels of the last.
struct qmcms_link_stats {
    long calls;
    long last_pixels;
    int formats;  // transforms made, one per format pair
};
void qmcms_get_link_stats(qmcms_link_t link, qmcms_link_stats *stats);
// Pipelines the instance's context has linked from two profiles so far (a
// transform whose pipeline was kept links none).
long qmcms_pipelines_linked(qm_memory_t *mem);
// Whether transforms of 8-bit CMYK rows are taken over by the glue's row
// worker: only when lcms2 exports its pipeline optimisation. use_optimizer
// 0 makes the glue act as over an lcms2 without it, 1 as over the one it
// runs on (tests compare the two); -1 only asks.
bool qmcms_rows_taken_over(int use_optimizer);
// The table lcms2's cmsReverseToneCurveEx(samples, curve) gives for the
// tabulated curve of a non-decreasing table of entries values rising from
// its first to its last, in time linear in entries + samples instead of
// their product; false, nothing written, for any other table.
bool qmcms_reverse_rising_table(const std::uint16_t *table, int entries, int samples,
                                std::uint16_t *out);
