// Putting the composited page buffer onto the target: through the target's
// put_image, as an 8-bit image, or pixel by pixel for the CMYK-and-spot and
// custom colour models.
#include "transparency/pdf14.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/errors.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"
#include "device/image_enum.h"
#include "image/image_type1.h"

namespace {

// The page buffer's painted area inside the device, or false when there is
// nothing to put.
struct put_area {
    pdf14_buf *buf;
    int x0, y0, width, height;
    const byte *buf_ptr;  // the area's first pixel in plane 0
    // White for additive buffers, no ink for the others.
    byte bg;
};

// Intersects buffer, dirty box and device: a buffer from 0 to 600, dirty from 50 to 700, on a
// device 612 wide gives x0 = 50 and width = 550. On false nothing in a is set, so callers must not
// read it.
bool get_put_area(qx_device *dev, put_area *a)
{
    const pdf14_device *pdev = static_cast<const pdf14_device *>(dev);
    if (pdev->ctx == nullptr || pdev->ctx->stack == nullptr)
        return false;
    pdf14_buf *buf = pdev->ctx->stack;
    if (buf->data == nullptr)
        return false;
    const int x0 = std::max({buf->rect.p.x, buf->dirty.p.x, 0});
    const int y0 = std::max({buf->rect.p.y, buf->dirty.p.y, 0});
    const int x1 = std::min({buf->rect.q.x, buf->dirty.q.x, dev->width});
    const int y1 = std::min({buf->rect.q.y, buf->dirty.q.y, dev->height});
    if (x0 >= x1 || y0 >= y1)
        return false;
    a->buf = buf;
    a->x0 = x0;
    a->y0 = y0;
    a->width = x1 - x0;
    a->height = y1 - y0;
    // The same pixel in plane k lies k * planestride further on.
    a->buf_ptr = buf->data + (size_t)(y0 - buf->rect.p.y) * buf->rowstride + (x0 - buf->rect.p.x);
    a->bg = pdev->ctx->additive ? 255 : 0;
    return true;
}

// v over bg with alpha a (0 < a < 255).
inline int over_bg(int v, int a, int bg)
{
    // Moves v towards bg by (255 - a) / 255 of the distance, rounded without a division: v = 100,
    // a = 51, bg = 255 gives t = 31748, a step of 124 and the result 224.
    const int t = (255 - a) * (bg - v) + 128;
    return v + ((t + (t >> 8)) >> 8);
}

// The area as an ImageType 1 of 8 bits through the target's begin_typed_image.
int put_as_image(qx_device *dev, qm_imager_state *pis, qx_device *target, const put_area &a,
                 bool blended)
{
    // The image carries no alpha, so the background must be in the colours: either the caller has
    // blended it in already (blended) or each row is blended here.
    const pdf14_buf *buf = a.buf;
    const int n = buf->n_chan - 1;
    qm_memory_t *mem = dev->memory != nullptr ? dev->memory : target->memory;
    qm_color_space *pcs = nullptr;
    // n_chan counts alpha too, so 2, 4 and 5 stand for one, three and four colours. Other counts
    // fail before anything is created.
    switch (buf->n_chan) {
    case 2:
        pcs = qm_cspace_new_DeviceGray(mem);
        break;
    case 4:
        pcs = qm_cspace_new_DeviceRGB(mem);
        break;
    case 5:
        pcs = qm_cspace_new_DeviceCMYK(mem);
        break;
    default:
        return qm_error_here(qm_error_rangecheck);
    }
    if (pcs == nullptr)
        return qm_error_here(qm_error_VMerror);
    if (dev->device_icc_profile != nullptr) {
        qmicc_profile *prof = qmicc_prof(dev->device_icc_profile);
        qmicc_profile_reference(prof, 1);
        qmicc_set_qmcs_profile(pcs, prof, mem);
        // A page blended in a profile of its own (RGB over a Lab output
        // profile) is converted to the target's through the profiles.
        if (target->device_icc_profile != nullptr &&
            qmicc_prof(target->device_icc_profile)->s.data_cs == qmicc_lab &&
            prof->s.data_cs != qmicc_lab)
            pcs->type = &qm_color_space_type_ICC;
    }
    qm_image1_t image;
    std::memset(static_cast<void *>(&image), 0, sizeof image);
    qm_image_t_init_adjust(&image, pcs, false);
    image.Width = a.width;
    image.Height = a.height;
    image.BitsPerComponent = 8;
    // Rows from the top: image space is the area's pixels, y downward.
    image.ImageMatrix = {(float)a.width, 0, 0, (float)a.height, 0, 0};

    // The image's unit square onto the area.
    const qm_matrix_fixed save_ctm = pis->ctm;
    // This matrix replaces the state's only while the image is drawn; save_ctm is put back after
    // errors too. (1, 1) lands on (x0 + width, y0 + height), so y grows downward.
    qm_matrix m{};
    m.xx = (float)a.width;
    m.yy = (float)a.height;
    m.tx = (float)a.x0;
    m.ty = (float)a.y0;
    qm_matrix_fixed_from_matrix(&pis->ctm, &m);

    byte *linebuf = nullptr;
    qx_image_enum_common_t *info = nullptr;
    int code = target->procs.begin_typed_image(target, pis, nullptr, &image, nullptr, nullptr,
                                               nullptr, mem, &info);
    if (code >= 0 && info != nullptr) {
        // A failed allocation only sets code: the rows are skipped, but qx_image_end still closes
        // the image that was begun.
        linebuf = qm_alloc_bytes(mem, (uint)(n * a.width), "pdf14_put_image");
        if (linebuf == nullptr)
            code = qm_error_here(qm_error_VMerror);
        const size_t ps = (size_t)buf->planestride;
        for (int y = 0; y < a.height && code >= 0; ++y) {
            const byte *row = a.buf_ptr + (size_t)y * buf->rowstride;
            // The buffer is planar and the image wants interleaved bytes, so plane k of pixel x
            // goes to x * n + k.
            if (blended) {
                for (int x = 0; x < a.width; ++x)
                    for (int k = 0; k < n; ++k)
                        linebuf[x * n + k] = row[ps * k + x];
            } else {
                qx_build_blended_image_row(row, buf->planestride, a.width, n, a.bg, linebuf);
            }
            const byte *planes[1] = {linebuf};
            code = qx_image_data(info, planes, 0, (uint)(n * a.width), 1);
            // A code of 1 ends the rows early and is no error; the image is closed as usual.
            if (code == 1)
                break;
        }
        const int ecode = qx_image_end(info, true);
        if (code >= 0)
            code = ecode;
    }
    pis->ctm = save_ctm;
    if (linebuf != nullptr)
        qm_free_object(mem, linebuf, "pdf14_put_image");
    // Drops the reference from the creation above, once the image that used the space has ended.
    rc_decrement_cs(pcs, "pdf14_put_image");
    return code < 0 ? code : 0;
}

// Encodes one pixel of 16-bit values and paints it.
int put_pixel(qx_device *target, int x, int y, const qx_color_value *cv)
{
    // The target does the encoding, so cv has to be in the target's component order.
    const qx_color_index color = target->procs.encode_color(target, cv);
    return target->procs.fill_rectangle(target, x, y, 1, 1, color);
}

}  // namespace

// ---- Blending onto the background -----------------------------------------------------------

void qx_build_blended_image_row(const byte *buf_ptr, int planestride, int width, int num_comp,
                                byte bg, byte *linebuf)
{
    // Reads planar pixels and writes interleaved ones, leaving the buffer unchanged; linebuf needs
    // width * num_comp bytes. Plane num_comp is alpha. At alpha 0 the result is bg, whatever the
    // colour bytes hold.
    const size_t ps = (size_t)planestride;
    for (int x = 0; x < width; ++x) {
        const int a = buf_ptr[ps * num_comp + x];
        byte *out = linebuf + (size_t)x * num_comp;
        for (int k = 0; k < num_comp; ++k) {
            const int v = buf_ptr[ps * k + x];
            out[k] = (byte)(a == 255 ? v : a == 0 ? bg : over_bg(v, a, bg));
        }
    }
}

// Blends in place and keeps the planes apart. The alpha plane is not updated, so a second run
// would blend the same pixels again; pdf14_put_image notes the run in blended to prevent that.
void qx_blend_image_buffer(byte *buf_ptr, int width, int height, int rowstride, int planestride,
                           int num_comp, byte bg)
{
    const size_t ps = (size_t)planestride;
    for (int y = 0; y < height; ++y) {
        byte *row = buf_ptr + (size_t)y * rowstride;
        for (int x = 0; x < width; ++x) {
            const int a = row[ps * num_comp + x];
            if (a == 255)
                continue;
            for (int k = 0; k < num_comp; ++k) {
                byte &v = row[ps * k + x];
                v = (byte)(a == 0 ? bg : over_bg(v, a, bg));
            }
        }
    }
}

// ---- Gray, RGB and CMYK ---------------------------------------------------------------------

int pdf14_put_image(qx_device *dev, qm_imager_state *pis, qx_device *target)
{
    // Tries put_image with alpha, then put_image on blended pixels, then an image for the rows
    // still left. Rows that one way has taken are not sent again.
    put_area a;
    if (!get_put_area(dev, &a))
        return 0;
    pdf14_buf *buf = a.buf;
    const int n = buf->n_chan - 1;
    bool blended = false;
    if (target->procs.put_image != nullptr) {
        // Room for colours and alpha plus the shape, alpha_g and tag planes.
        const byte *planes[PDF14_MAX_CHAN + 3];
        int alpha_index = n;
        // Tags come after the optional planes: RGB with shape but no alpha_g has n_chan = 4 and
        // its tags in plane 5. 0 can stand for no tags, as plane 0 holds a colour.
        const int tag_index = buf->has_tags ? buf->n_chan + buf->has_shape + buf->has_alpha_g : 0;
        int done = 0;
        // Offers the rows from done on, moving the pointers and the y position together. A
        // positive answer is the number of rows taken, which may be fewer than offered.
        auto offer = [&]() {
            for (int k = 0; k < buf->n_planes; ++k)
                planes[k] = a.buf_ptr + (size_t)k * buf->planestride +
                            (size_t)done * buf->rowstride;
            return target->procs.put_image(target, planes, n, a.x0, a.y0 + done, a.width,
                                           a.height - done, buf->rowstride, buf->planestride,
                                           alpha_index, tag_index);
        };
        int code = offer();
        if (code == 0) {
            // Declined: blend onto the background here and offer it again without alpha.
            qx_blend_image_buffer(const_cast<byte *>(a.buf_ptr), a.width, a.height, buf->rowstride,
                                  buf->planestride, n, a.bg);
            blended = true;
            alpha_index = 0;
            code = offer();
        }
        // With 100 rows and answers of 40 and then 0, rows 40 to 99 are left for the image.
        while (code > 0) {
            done += code;
            if (done >= a.height)
                return 0;
            code = offer();
        }
        // What the target did not take goes as an image.
        a.y0 += done;
        a.height -= done;
        a.buf_ptr += (size_t)done * buf->rowstride;
    }
    return put_as_image(dev, pis, target, a, blended);
}

// ---- CMYK and spots -------------------------------------------------------------------------

int qx_put_blended_image_cmykspot(qx_device *target, const byte *buf_ptr, int planestride,
                                  int rowstride, int x0, int y0, int width, int height,
                                  int num_comp, byte bg, const qx_devn_separations *pseparations)
{
    // Target component of each input plane, -1 where the target has none.
    int comp_map[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::fill(std::begin(comp_map), std::end(comp_map), -1);
    const int n = std::clamp(num_comp, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // Planes are matched by colorant name, because the target may order its components differently
    // or lack some; those stay at -1 and are skipped.
    auto map_name = [&](int plane, const char *name, int size) {
        if (plane >= n || target->procs.get_color_comp_index == nullptr)
            return;
        const int comp = target->procs.get_color_comp_index(target, name, size, 0);
        if (comp >= 0 && comp < QX_DEVICE_COLOR_MAX_COMPONENTS)
            comp_map[plane] = comp;
    };
    for (int i = 0; i < 4; ++i)
        map_name(i, DeviceCMYKComponents[i], (int)std::strlen(DeviceCMYKComponents[i]));
    const int nsep = pseparations != nullptr
                         ? std::clamp(pseparations->num_separations, 0, QX_DEVN_MAX_SEPARATIONS)
                         : 0;
    // Spot planes follow the four process planes, so separation 0 is plane 4.
    for (int j = 0; j < nsep; ++j)
        map_name(4 + j, (const char *)pseparations->names[j].data, pseparations->names[j].size);

    const size_t ps = (size_t)planestride;
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS];
    for (int y = 0; y < height; ++y) {
        const byte *row = buf_ptr + (size_t)y * rowstride;
        for (int x = 0; x < width; ++x) {
            // Target components that no plane maps to stay at 0.
            std::fill(std::begin(cv), std::end(cv), (qx_color_value)0);
            // Indexed with num_comp and not the clamped n, since alpha comes after all the colour
            // planes.
            const int a = row[ps * num_comp + x];
            for (int k = 0; k < n; ++k) {
                if (comp_map[k] < 0)
                    continue;
                // v over the background at alpha a, in 16 bits: 257 times
                // bg + (v - bg) a / 255, rounded (a = 0 gives bg, 255 v).
                const int v = row[ps * k + x];
                // With v = 100, bg = 0 and a = 128 this is (257 * 12800 + 127) / 255 = 12900;
                // blending in 8 bits first would give 50 * 257 = 12850.
                const int out = (257 * (bg * 255 + (v - bg) * a) + 127) / 255;
                cv[comp_map[k]] = (qx_color_value)out;
            }
            const int code = put_pixel(target, x0 + x, y0 + y, cv);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

int pdf14_cmykspot_put_image(qx_device *dev, qm_imager_state *, qx_device *target)
{
    put_area a;
    if (!get_put_area(dev, &a))
        return 0;
    // The separation names come from the compositing device, whose planes they describe, and are
    // looked up in the target.
    const pdf14_device *pdev = static_cast<const pdf14_device *>(dev);
    return qx_put_blended_image_cmykspot(target, a.buf_ptr, a.buf->planestride, a.buf->rowstride,
                                         a.x0, a.y0, a.width, a.height, a.buf->n_chan - 1, a.bg,
                                         &pdev->devn_params.separations);
}

// ---- Custom colour models -------------------------------------------------------------------

int qx_put_blended_image_custom(qx_device *target, const byte *buf_ptr, int planestride,
                                int rowstride, int x0, int y0, int width, int height, int num_comp,
                                byte bg)
{
    // Planes go to target components by index, without names, so both must use the same order.
    const size_t ps = (size_t)planestride;
    const int n = std::clamp(num_comp, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    for (int y = 0; y < height; ++y) {
        const byte *row = buf_ptr + (size_t)y * rowstride;
        for (int x = 0; x < width; ++x) {
            const int a = row[ps * num_comp + x];
            for (int k = 0; k < n; ++k) {
                const int v = row[ps * k + x];
                const int out = a == 255 ? v : a == 0 ? bg : over_bg(v, a, bg);
                // The factor 257 spreads 8 bits over 16 exactly: 255 becomes 65535 and 128 becomes
                // 32896.
                cv[k] = (qx_color_value)(out * 257);
            }
            const int code = put_pixel(target, x0 + x, y0 + y, cv);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

int pdf14_custom_put_image(qx_device *dev, qm_imager_state *, qx_device *target)
{
    put_area a;
    if (!get_put_area(dev, &a))
        return 0;
    return qx_put_blended_image_custom(target, a.buf_ptr, a.buf->planestride, a.buf->rowstride,
                                       a.x0, a.y0, a.width, a.height, a.buf->n_chan - 1, a.bg);
}

// ---- The per-model records ------------------------------------------------------------------

const pdf14_procs_t gray_pdf14_procs = {pdf14_unpack_additive, pdf14_put_image};
const pdf14_procs_t rgb_pdf14_procs = {pdf14_unpack_additive, pdf14_put_image};
// Gray, RGB and CMYK share one put routine, which tells them apart by n_chan; CMYK differs only in
// its unpacking.
const pdf14_procs_t cmyk_pdf14_procs = {pdf14_unpack_subtractive, pdf14_put_image};
// put_as_image handles one, three or four colours only, so the models that may have other counts
// paint pixel by pixel.
const pdf14_procs_t cmykspot_pdf14_procs = {pdf14_unpack_compressed, pdf14_cmykspot_put_image};
const pdf14_procs_t custom_pdf14_procs = {pdf14_unpack_custom, pdf14_custom_put_image};
