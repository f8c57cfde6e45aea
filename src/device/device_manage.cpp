// Device management: finding prototypes, making instances, reference
// counting, opening and closing, page output, scan-line copying, page
// geometry and copying parameters between devices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/device_holder.h"

// ---------------------------------------------------- finding and copying

namespace {

// Keeps the registered device table, makes counted instances from prototypes and manages their
// life, page size and colour settings. An instance comes from qm_copydevice2, which picks a
// descriptor, copies the prototype's bytes through qx_device_init and then lets the device finish
// the copy. It starts closed unless keep_open applies, and qm_opendevice fills its procedure slots
// before calling the device. PostScript objects reach a device through a holder that may own one
// of its references. Pixel size, media size and resolution are kept in step by the setters, each
// deriving one of them from the other two.
const qx_device_registration *const *registered_devices = nullptr;
int registered_device_count = 0;

}  // namespace

// The table is kept by pointer and not copied, so the array has to outlive its use here. A later
// call replaces the earlier table as a whole.
void qm_register_device_list(const qx_device_registration *const *list, int count)
{
    registered_devices = list;
    // A null list or a negative count becomes a count of 0, so the loops and range checks below
    // never index a null table.
    registered_device_count = list != nullptr && count > 0 ? count : 0;
}

int qm_lib_device_list(const qx_device_registration *const **plist)
{
    if (plist)
        *plist = registered_devices;
    return registered_device_count;
}

const qx_device *qm_getdevice(int index)
{
    // An index out of range gives null, so a caller can count up from 0 until null comes back.
    if (index < 0 || index >= registered_device_count)
        return nullptr;
    return registered_devices[index]->proto;
}

static const qx_device *find_device(const char *name)
{
    // The match is exact and case-sensitive; with duplicate names the first in list order wins.
    for (int i = 0; i < registered_device_count; ++i)
        if (std::strcmp(registered_devices[i]->proto->dname, name) == 0)
            return registered_devices[i]->proto;
    return nullptr;
}

// The default output device is the X11 window device "x11": an interpreter
// run without -sDEVICE shows its pages on the display. A build without it
// falls back to "bbox", which needs no display and writes no file (it
// reports each page's bounding box).
const qx_device *qm_getdefaultdevice()
{
    const qx_device *dev = find_device("x11");
    // The result is null when neither device is registered.
    return dev != nullptr ? dev : find_device("bbox");
}

const char *qm_devicename(const qx_device *dev) { return dev->dname; }

void qx_device_init(qx_device *dev, const qx_device *proto, qm_memory_t *mem, bool internal)
{
    // The prototype's params_size bytes are copied whole, so dev's storage must be at least that
    // large. Pointers inside are copied without taking references; the fields that must differ are
    // reset below, hence after this line.
    std::memcpy((void *)dev, (const void *)proto, (size_t)proto->params_size);
    dev->holder = nullptr;  // the prototype's objects are not the copy's
    dev->memory = mem;
    dev->retained = !internal;
    // An internal device starts with a count of 0, any other with 1. That 1 is the reference the
    // retained flag stands for, which qx_device_retain can later give up.
    rc_init_free(dev, mem, internal ? 0 : 1, rc_free_struct_only);
}

void qx_device_retain(qx_device *dev, bool retained)
{
    // The flag stands for exactly one reference, so repeating a request changes nothing: two calls
    // with true add one reference, not two.
    if (dev->retained == retained)
        return;
    dev->retained = retained;
    if (retained) {
        rc_increment(dev);
    } else {
        // This may be the last reference and free the device, so the flag is written before it and
        // dev is not touched after it.
        rc_decrement(dev, "qx_device_retain");
    }
}

// ------------------------------------------------------ PostScript holders

namespace {

// Runs when a holder is freed. A holder that was already revoked has a null dev and drops nothing,
// so its reference is given back only once.
void device_holder_finalize(void *vh)
{
    auto *h = static_cast<qx_device_holder *>(vh);
    qx_device *dev = h->dev;
    // Emptied before the reference is dropped, so nothing run by that drop can still reach the
    // device through this holder.
    h->dev = nullptr;
    if (dev == nullptr)
        return;
    // The device may by now be linked to another holder, and that link must stay.
    if (dev->holder == h)
        dev->holder = nullptr;
    if (h->counted)
        rc_decrement(dev, "device_holder_finalize");
}

}  // namespace

const qm_memory_struct_type_t st_device_holder =
    qm_st_simple(sizeof(qx_device_holder), "qx_device_holder", device_holder_finalize);

qx_device_holder *qx_device_current_holder(qx_device *dev)
{
    // A copy made field by field may carry another device's holder.
    return dev->holder != nullptr && dev->holder->dev == dev ? dev->holder : nullptr;
}

// Overwrites h without releasing anything it held, so h must be new or empty. With adopt the
// caller's own reference passes to h and the count stays as it is; without it the count rises by
// one.
void qx_device_attach_holder(qx_device *dev, qx_device_holder *h, bool counted, bool adopt,
                             unsigned space)
{
    h->dev = dev;
    h->space = space;
    // A prototype has no memory and is constant, so it is neither counted nor, below, written to.
    h->counted = counted && dev->memory != nullptr;
    if (h->counted && !adopt)
        rc_increment(dev);
    if (dev->memory != nullptr)
        dev->holder = h;
}

void qx_device_revoke_holder(qx_device *dev)
{
    qx_device_holder *h = qx_device_current_holder(dev);
    // Cleared even when the link was only copied from another device; in that case h is null and
    // the other device's holder is left alone.
    dev->holder = nullptr;
    if (h == nullptr)
        return;
    // The holder itself stays allocated for the objects that refer to it. It is emptied first
    // because the drop below may free dev.
    h->dev = nullptr;
    if (h->counted)
        rc_decrement(dev, "qx_device_revoke_holder");
}

// Whether a device's table marks it as a forwarding device.
static bool is_forwarding(const qx_device *dev)
{
    // A static table, when there is one, decides instead of the device's own slots. The xfont slot
    // serves as the mark because qx_device_procs_forward puts the forwarder there.
    const qx_device_procs *p = dev->static_procs ? dev->static_procs : &dev->procs;
    return p->get_xfont_procs == qx_forward_get_xfont_procs;
}

// Returns 0 and sets *pnew_dev only on success; on failure *pnew_dev is left untouched. The new
// device carries one reference, which belongs to the caller.
int qm_copydevice2(qx_device **pnew_dev, const qx_device *dev, bool keep_open, qm_memory_t *mem)
{
    qm_memory_t *non_gc = mem->non_gc_memory ? mem->non_gc_memory : mem;
    qm_memory_type_ptr_t std = dev->stype;
    qm_memory_struct_type_t *a_std = nullptr;
    bool new_std = false;

    // A dynamic descriptor belongs to one device, so the copy gets its own instead of sharing the
    // pointer.
    if (dev->stype_is_dynamic) {
        a_std = (qm_memory_struct_type_t *)qm_alloc_bytes_immovable(non_gc, sizeof(*a_std),
                                                                    "qm_copydevice(stype)");
        if (a_std == nullptr)
            qm_return_error(qm_error_VMerror);
        *a_std = *dev->stype;
        new_std = true;
    } else if (std != nullptr && std->ssize == (uint)dev->params_size) {
        // Use the descriptor as it is.
    } else {
        a_std = (qm_memory_struct_type_t *)qm_alloc_bytes_immovable(non_gc, sizeof(*a_std),
                                                                    "qm_copydevice(stype)");
        if (a_std == nullptr)
            qm_return_error(qm_error_VMerror);
        if (std != nullptr)
            *a_std = *std;
        else if (is_forwarding(dev))
            *a_std = st_device_forward;
        else
            *a_std = st_device;
        // The allocation below is sized by the descriptor, while qx_device_init copies params_size
        // bytes. With a descriptor of 800 bytes and params_size 900, the private copy says 900 and
        // the whole device fits.
        a_std->ssize = (uint)dev->params_size;
        new_std = true;
    }
    if (new_std)
        std = a_std;

    qx_device *new_dev = (qx_device *)qm_alloc_struct_immovable(mem, std, "qm_copydevice(device)");
    if (new_dev == nullptr) {
        if (new_std)
            qm_free_object(non_gc, a_std, "qm_copydevice(stype)");
        qm_return_error(qm_error_VMerror);
    }
    qx_device_init(new_dev, dev, mem, false);
    qx_device_set_procs(new_dev);
    // Set after qx_device_init, whose byte copy brought in the prototype's descriptor and dynamic
    // flag.
    new_dev->stype = std;
    new_dev->stype_is_dynamic = new_std;
    // keep_open can only preserve an open state; it does not open a closed source.
    new_dev->is_open = dev->is_open && keep_open;
    // The byte copy duplicated the profile pointer without counting it, so the new device takes
    // its own reference.
    if (new_dev->device_icc_profile != nullptr)
        rc_increment(new_dev->device_icc_profile);
    fill_dev_proc(new_dev, finish_copydevice, qx_default_finish_copydevice);
    // Called last, when descriptor, procedures and profile are in place, so the device's hook sees
    // a complete copy and may still refuse it.
    int code = new_dev->procs.finish_copydevice(new_dev, dev);
    if (code < 0) {
        // Discard the copy without closing or finalising what it never owned.
        if (new_dev->device_icc_profile != nullptr)
            rc_decrement(new_dev->device_icc_profile, "qm_copydevice(icc_profile)");
        new_dev->device_icc_profile = nullptr;
        new_dev->is_open = false;
        // With no finalize procedure, freeing the copy cannot run the device's clean-up on
        // resources shared with the source.
        new_dev->finalize = nullptr;
        qm_free_object(mem, new_dev, "qm_copydevice(device)");
        return code;
    }
    *pnew_dev = new_dev;
    return 0;
}

int qm_copydevice(qx_device **pnew_dev, const qx_device *dev, qm_memory_t *mem)
{
    return qm_copydevice2(pnew_dev, dev, false, mem);
}

// ------------------------------------------------------ opening and closing

int qm_opendevice(qx_device *dev)
{
    // The result tells the cases apart: 0 for already open, 1 for opened by this call, negative
    // for failure.
    if (dev->is_open)
        return 0;
    check_device_separable(dev);
    // Empty slots are filled first, since open_device is called without a null check and may
    // itself use other slots.
    qx_device_fill_in_procs(dev);
    int code = dev->procs.open_device(dev);
    if (code < 0)
        return code;
    // Set only after success, so a failed open leaves the device closed and it can be tried again.
    dev->is_open = true;
    return 1;
}

int qm_closedevice(qx_device *dev)
{
    if (!dev->is_open)
        return 0;
    int code = dev->procs.close_device ? dev->procs.close_device(dev) : 0;
    // The device counts as closed even when close_device fails; the error is still returned, but a
    // second call does nothing and gives 0.
    dev->is_open = false;
    return code;
}

// --------------------------------------------------- pages and scan lines

int qx_finish_output_page(qx_device *dev, int num_copies, int)
{
    // Counts copies, not calls: one page printed three times adds 3.
    dev->PageCount += num_copies;
    return 0;
}

int qm_copyscanlines(qx_device *dev, int start_y, byte *data, uint size, int *plines_copied,
                     uint *pbytes_copied)
{
    const uint line_size = qx_device_raster(dev, false);
    // Only whole lines are copied: 1050 bytes with 100-byte lines give 10 lines and leave 50 bytes
    // unused. A line size of 0 gives no lines instead of a division by zero.
    const uint count = line_size == 0 ? 0 : size / line_size;
    uint i = 0;
    byte *dest = data;
    for (; i < count; ++i, dest += line_size) {
        int code = dev->procs.get_bits(dev, start_y + (int)i, dest, nullptr);
        if (code < 0) {
            // One past the last line ends the copy without error.
            if (start_y + (long)i == dev->height)
                break;
            return code;
        }
    }
    if (plines_copied)
        *plines_copied = (int)i;
    if (pbytes_copied)
        *pbytes_copied = i * line_size;
    return 0;
}

void qm_deviceinitialmatrix(qx_device *dev, qm_matrix *pmat)
{
    // Filled here so that the call also works on a device that was never opened.
    fill_dev_proc(dev, get_initial_matrix, qx_default_get_initial_matrix);
    dev->procs.get_initial_matrix(dev, pmat);
}

// ---------------------------------------------------------------- geometry

void qx_device_set_width_height(qx_device *dev, int width, int height)
{
    dev->width = width;
    dev->height = height;
    // Pixels to points: 2550 pixels at 300 per inch are 612 points. A resolution of zero or less
    // gives size 0 instead of a division by zero.
    const float w = dev->HWResolution[0] > 0 ? (float)(width * 72.0 / dev->HWResolution[0]) : 0.0f;
    const float h = dev->HWResolution[1] > 0 ? (float)(height * 72.0 / dev->HWResolution[1]) : 0.0f;
    // An odd LeadingEdge means the media lies a quarter turn from the pixel axes, so width and
    // height change places. qx_device_set_hwsize_from_media makes the same swap in the other
    // direction.
    if (dev->LeadingEdge & 1) {
        dev->MediaSize[0] = h;
        dev->MediaSize[1] = w;
    } else {
        dev->MediaSize[0] = w;
        dev->MediaSize[1] = h;
    }
}

// A pixel count from points, held within the int range.
static int points_to_pixels(double points, double res)
{
    // Rounds to the nearest pixel: 612 points at 300 per inch give 2550.
    const double v = std::floor(points * res / 72.0 + 0.5);
    // Written as a negated comparison so that NaN also lands here; converting NaN or an
    // out-of-range value to int would be undefined.
    if (!(v > -2147483648.0))
        return INT32_MIN;
    if (v > 2147483647.0)
        return INT32_MAX;
    return (int)v;
}

void qx_device_set_hwsize_from_media(qx_device *dev)
{
    double w_pt = dev->MediaSize[0], h_pt = dev->MediaSize[1];
    if (dev->LeadingEdge & 1)
        std::swap(w_pt, h_pt);
    dev->width = points_to_pixels(w_pt, dev->HWResolution[0]);
    dev->height = points_to_pixels(h_pt, dev->HWResolution[1]);
}

// The media size stays fixed and the pixel size follows, unlike qx_device_set_width_height, where
// the media size follows the pixels.
void qx_device_set_resolution(qx_device *dev, float xres, float yres)
{
    dev->HWResolution[0] = xres;
    dev->HWResolution[1] = yres;
    qx_device_set_hwsize_from_media(dev);
}

void qx_device_set_media_size(qx_device *dev, float media_width, float media_height)
{
    dev->MediaSize[0] = media_width;
    dev->MediaSize[1] = media_height;
    qx_device_set_hwsize_from_media(dev);
}

void qx_device_adjust_resolution(qx_device *dev, int actual_width, int actual_height, bool fit)
{
    if (dev->width <= 0 || dev->height <= 0)
        return;
    const double rw = (double)actual_width / dev->width;
    const double rh = (double)actual_height / dev->height;
    // One factor serves both axes, so their ratio is kept. For 600 x 800 pixels at 100 per inch
    // going to 300 x 600, the ratios are 0.5 and 0.75: fit takes 0.5, giving 50 per inch, and
    // otherwise 0.75 gives 75.
    const double r = fit ? std::min(rw, rh) : std::max(rw, rh);
    dev->HWResolution[0] = (float)(dev->HWResolution[0] * r);
    dev->HWResolution[1] = (float)(dev->HWResolution[1] * r);
    // Comes after the new resolution is stored, because the media size is worked out from it.
    qx_device_set_width_height(dev, actual_width, actual_height);
}

void qx_device_set_margins(qx_device *dev, const float *margins, bool move_origin)
{
    // Margins come in inches and are stored in points: 0.25 becomes 18.
    for (int i = 0; i < 4; ++i)
        dev->HWMargins[i] = margins[i] * 72.0f;
    if (move_origin) {
        // The origin offset is in pixels at MarginsHWResolution, not HWResolution: 0.25 inch at
        // 300 gives -75. Entries 0 and 3 supply the x and y offsets.
        dev->Margins[0] = -margins[0] * dev->MarginsHWResolution[0];
        dev->Margins[1] = -margins[3] * dev->MarginsHWResolution[1];
    }
}

void qx_device_request_leadingedge(qx_device *dev, int le_req)
{
    // The old requested value is cleared before the new one is put in, and bits of le_req that do
    // not fit the field are masked off. The request bit is set as well, marking that a value was
    // asked for.
    dev->LeadingEdge = (dev->LeadingEdge & ~QX_LEADINGEDGE_REQ_VAL) |
                       ((le_req << QX_LEADINGEDGE_REQ_VAL_SHIFT) & QX_LEADINGEDGE_REQ_VAL) |
                       QX_LEADINGEDGE_REQ_BIT;
}

// ------------------------------------------ copying parameters between devices

void qx_device_copy_params(qx_device *dev, const qx_device *target)
{
    dev->width = target->width;
    dev->height = target->height;
    std::copy(target->MediaSize, target->MediaSize + 2, dev->MediaSize);
    std::copy(target->ImagingBBox, target->ImagingBBox + 4, dev->ImagingBBox);
    dev->ImagingBBox_set = target->ImagingBBox_set;
    std::copy(target->HWResolution, target->HWResolution + 2, dev->HWResolution);
    std::copy(target->MarginsHWResolution, target->MarginsHWResolution + 2,
              dev->MarginsHWResolution);
    std::copy(target->Margins, target->Margins + 2, dev->Margins);
    std::copy(target->HWMargins, target->HWMargins + 4, dev->HWMargins);
    dev->PageCount = target->PageCount;
    dev->MaxPatternBitmap = target->MaxPatternBitmap;
    // When both devices share a profile the counts are already right. Otherwise the new one is
    // counted before the old one is released, and the pointer changes last.
    if (target->device_icc_profile != dev->device_icc_profile) {
        rc_increment(target->device_icc_profile);
        if (dev->device_icc_profile != nullptr)
            rc_decrement(dev->device_icc_profile, "qx_device_copy_params");
        dev->device_icc_profile = target->device_icc_profile;
    }
    qx_device_copy_color_params(dev, target);
}

void qx_device_copy_color_params(qx_device *dev, const qx_device *target)
{
    dev->color_info = target->color_info;
    dev->cached_colors.black = target->cached_colors.black;
    dev->cached_colors.white = target->cached_colors.white;
    qx_device_copy_color_procs(dev, target);
}

// Changes only slots that hold a forwarder or a standard mapper; a mapper of dev's own stays. A
// standard mapper of the target is taken over directly, while any other is reached through the
// forwarder, which calls it with the target as the device. So dev must be a device the forwarders
// can work on.
void qx_device_copy_color_procs(qx_device *dev, const qx_device *target)
{
    qx_device_procs &p = dev->procs;
    const qx_device_procs &t = target->procs;

    auto cmyk_mapper = p.map_cmyk_color;
    if (cmyk_mapper == qx_forward_map_cmyk_color || cmyk_mapper == cmyk_1bit_map_cmyk_color ||
        cmyk_mapper == cmyk_8bit_map_cmyk_color) {
        const bool target_std = t.map_cmyk_color == cmyk_1bit_map_cmyk_color ||
                                t.map_cmyk_color == cmyk_8bit_map_cmyk_color;
        // For example, a target with cmyk_8bit_map_cmyk_color gives dev that same procedure. If
        // the target later has a mapper of its own, another call puts the forwarder back.
        p.map_cmyk_color = target_std ? t.map_cmyk_color : qx_forward_map_cmyk_color;
    }
    auto rgb_mapper = p.map_rgb_color;
    if (rgb_mapper == qx_forward_map_rgb_color || rgb_mapper == qx_default_rgb_map_rgb_color) {
        p.map_rgb_color = t.map_rgb_color == qx_default_rgb_map_rgb_color
                              ? qx_default_rgb_map_rgb_color
                              : qx_forward_map_rgb_color;
    }
    auto rgb_unmapper = p.map_color_rgb;
    if (rgb_unmapper == qx_forward_map_color_rgb || rgb_unmapper == cmyk_1bit_map_color_rgb ||
        rgb_unmapper == cmyk_8bit_map_color_rgb) {
        const bool target_std = t.map_color_rgb == cmyk_1bit_map_color_rgb ||
                                t.map_color_rgb == cmyk_8bit_map_color_rgb;
        p.map_color_rgb = target_std ? t.map_color_rgb : qx_forward_map_color_rgb;
    }
}
