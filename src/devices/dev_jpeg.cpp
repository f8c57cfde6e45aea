// JPEG devices: jpeg (RGB), jpeggray and jpegcmyk write each page as a
// baseline JPEG file through the DCTEncode filter. jpeg and jpeggray also
// take a view transform that enlarges and shifts the page inside the raster.
#include <cstring>

#include "base/errors.h"
#include "device/device_color.h"
#include "devices/raster_file.h"
#include "stream/filter_dct.h"
#include "stream/jpeg_glue.h"
#include "stream/stream_file.h"

// Enumeration and relocation are the printer base's routines, which know nothing of fields added
// in qx_device_jpeg. The fields used here are plain numbers; a pointer field that needs tracing
// would need routines of its own in this descriptor.
const qm_memory_struct_type_t st_device_jpeg = {
    sizeof(qx_device_jpeg), "qx_device_jpeg",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

namespace {

// The cast is unchecked, so it holds only for devices built by jpeg_device, whose procedures are
// the ones that call it.
qx_device_jpeg *jpegdev(qx_device *dev) { return static_cast<qx_device_jpeg *>(dev); }

// Turns a QFactor into a percentage scale for the quantization tables, rounded to the nearest
// integer: 0.5 gives 50 and 1.234 gives 123. From 100 upwards the result stays at 10000, so
// QFactor 100 and QFactor 5000 write the same tables.
int jpeg_linear_quality(float qfactor)
{
    return qfactor >= 100.0f ? 10000 : (int)(qfactor * 100 + 0.5f);
}

}  // namespace

// Packs one byte per ink, cyan highest and black lowest, and stores each inverted: full ink is 0
// and no ink is 255. Pure cyan {65535, 0, 0, 0} becomes 0x00ffffff. jpegcmyk_map_color_rgb undoes
// exactly this layout, so the two must change together.
qx_color_index jpegcmyk_map_cmyk_color(qx_device *, const qx_color_value cv[])
{
    qx_color_index c = 0;
    for (int i = 0; i < 4; ++i)
        c = c << 8 | (qx_color_index)(255 - (cv[i] >> 8));
    return c;
}

int jpegcmyk_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    // The stored byte is inverted, so this recovers the amount of black ink, 0 to 255.
    const int k = 255 - (int)(color & 0xff);
    for (int i = 0; i < 3; ++i) {
        // Reduces to the stored byte minus k, that is 255 less the colour ink less the black. For
        // 0xffffff7f k is 128 and each component is 127; heavy ink plus black can go below zero,
        // hence the clamp on the next line.
        const int v = 255 - (255 - (int)((color >> (24 - 8 * i)) & 0xff)) - k;
        // Multiplying by 257 spreads 0..255 over the full 16-bit range, 255 giving 65535 exactly.
        rgb[i] = (qx_color_value)((v < 0 ? 0 : v) * 257);
    }
    return 0;
}

void jpeg_get_initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    // The default matrix with the x scale (on whichever axis it lands) times
    // ViewScaleX, the y scale times ViewScaleY, and the origin moved by the
    // view translation.
    const qx_device_jpeg *jdev = jpegdev(dev);
    const float vx = (float)jdev->ViewScaleX, vy = (float)jdev->ViewScaleY;
    // The default matrix must be filled in first, since each later statement scales what it left
    // in pmat.
    qx_default_get_initial_matrix(dev, pmat);
    // xx, yx and tx together make up the device x coordinate, so they share one factor even when
    // the default matrix is rotated.
    pmat->xx *= vx;
    pmat->yx *= vx;
    pmat->xy *= vy;
    pmat->yy *= vy;
    // The translation is subtracted after scaling, so it counts in units of the enlarged page: a
    // default tx of 50 with scale 2 and ViewTransX 30 gives 70.
    pmat->tx = (float)(pmat->tx * jdev->ViewScaleX - jdev->ViewTransX);
    pmat->ty = (float)(pmat->ty * jdev->ViewScaleY - jdev->ViewTransY);
}

int jpeg_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_jpeg *jdev = jpegdev(dev);
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    // From here a failing key does not stop the others from being written; the last failure is
    // what the caller gets.
    int ecode = 0;
    if ((code = param_write_int(plist, "JPEGQ", &jdev->JPEGQ)) < 0)
        ecode = code;
    if ((code = param_write_float(plist, "QFactor", &jdev->QFactor)) < 0)
        ecode = code;
    const double *views[4] = {&jdev->ViewScaleX, &jdev->ViewScaleY, &jdev->ViewTransX,
                              &jdev->ViewTransY};
    static const char *const keys[4] = {"ViewScaleX", "ViewScaleY", "ViewTransX", "ViewTransY"};
    for (int i = 0; i < 4; ++i) {
        // The view fields are doubles while the list takes floats, so each value goes through a
        // float copy.
        const float f = (float)*views[i];
        if ((code = param_write_float(plist, keys[i], &f)) < 0)
            ecode = code;
    }
    return ecode;
}

// Reads its own keys, then hands the list to the printer base. JPEGQ and QFactor are kept in
// locals meanwhile and reach the device only when neither their checks nor the base reported an
// error.
int jpeg_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_jpeg *jdev = jpegdev(dev);
    int ecode = 0, code;
    // The locals start from the current settings, so a key that supplies no value writes the old
    // one back at the end.
    int jq = jdev->JPEGQ;
    float qf = jdev->QFactor;
    code = param_read_int(plist, "JPEGQ", &jq);
    // The range is tested only when a value was really read (code 0). 0 is accepted and means that
    // JPEGQ is not in use, which lets QFactor decide in jpeg_print_page.
    if (code == 0 && (jq < 0 || jq > 100))
        code = qm_error_limitcheck;
    // A refused value is never stored, also when the list's policy lets
    // the put go on without it.
    if (code < 0) {
        jq = jdev->JPEGQ;
        ecode = param_signal_error(plist, "JPEGQ", code);
    }
    code = param_read_float(plist, "QFactor", &qf);
    if (code == 0 && (qf < 0.0f || qf > 1000000.0f))
        code = qm_error_limitcheck;
    if (code < 0) {
        qf = jdev->QFactor;
        code = param_signal_error(plist, "QFactor", code);
        // An error already recorded for JPEGQ is kept in preference to this one.
        if (code < 0 && ecode == 0)
            ecode = code;
    }
    double *views[4] = {&jdev->ViewScaleX, &jdev->ViewScaleY, &jdev->ViewTransX, &jdev->ViewTransY};
    static const char *const keys[4] = {"ViewScaleX", "ViewScaleY", "ViewTransX", "ViewTransY"};
    for (int i = 0; i < 4; ++i) {
        float f = 0;
        code = param_read_float(plist, keys[i], &f);
        if (code < 0) {
            ecode = param_signal_error(plist, keys[i], code);
        } else if (code == 0) {
            // Only the first two keys are scales and have a lower limit; the translations may be
            // zero or negative.
            if (i < 2 && f < 1.0f)
                // A view scale below 1 is refused on its key but does not
                // fail the put.
                param_signal_error(plist, keys[i], qm_error_limitcheck);
            else
                *views[i] = f;
        }
    }
    // The base sees the list even when a key above failed, and its own error takes precedence over
    // ecode.
    code = qdev_prn_put_params(dev, plist);
    if (code < 0)
        return code;
    if (ecode < 0)
        return ecode;
    jdev->JPEGQ = jq;
    jdev->QFactor = qf;
    return 0;
}

// Sets up a chain in which rows enter the encoder stream js, compressed bytes pass to the file
// stream fs, and fs writes to file. After the first allocations, failures are carried in code
// rather than returned, so that each path runs through the same cleanup at the end.
int jpeg_print_page(qx_device_printer *pdev, FILE *file)
{
    qdev_prn_warn_one_page_format(pdev, "JPEG");
    qx_device_jpeg *jdev = jpegdev(pdev);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint raster = qx_device_raster(pdev, false);
    // The depths 24, 8 and 32 of the three devices give 3, 1 and 4 components.
    const int ncomp = pdev->color_info.depth / 8;
    // The encoder must receive exactly this many bytes per row, whereas the read buffer is sized
    // by the device's raster.
    const uint row_bytes = (uint)ncomp * (uint)pdev->width;
    byte *in = qm_alloc_bytes(mem, raster, "jpeg_print_page(in)");
    auto *jcdp = static_cast<jpeg_compress_data *>(qm_alloc_struct_immovable(
        mem, &st_jpeg_compress_data, "jpeg_print_page(jpeg_compress_data)"));
    if (in == nullptr || jcdp == nullptr) {
        qm_free_object(mem, jcdp, "jpeg_print_page(jpeg_compress_data)");
        qm_free_object(mem, in, "jpeg_print_page(in)");
        qm_return_error(qm_error_VMerror);
    }
    // The cleanup and the JPEG library read fields that are not set explicitly below, so both
    // structures start zeroed.
    std::memset(static_cast<void *>(jcdp), 0, sizeof(*jcdp));
    // The filter stream owns its state: closing it releases the compressor
    // and frees the state.
    auto *pstate = reinterpret_cast<stream_DCT_state *>(
        s_alloc_state(mem, &st_DCT_state, "jpeg_print_page(state)"));
    if (pstate == nullptr) {
        qm_free_object(mem, jcdp, "jpeg_print_page(jpeg_compress_data)");
        qm_free_object(mem, in, "jpeg_print_page(in)");
        qm_return_error(qm_error_VMerror);
    }
    stream_DCT_state &state = *pstate;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    state.common.memory = mem;
    s_DCTE_set_defaults(&state.common);
    state.common.report_error = s_no_report_error;
    state.data.compress = jcdp;
    state.jpeg_memory = mem;
    jcdp->head.memory = mem;
    // The template is copied into jcdp because min_in_size is raised further down for this page's
    // width; changing the shared s_DCTE_template would affect other users. The stream then points
    // at the copy, so jcdp has to live as long as the stream uses it.
    jcdp->head.templat = s_DCTE_template;
    state.common.templat = &jcdp->head.templat;
    // These start null because the cleanup looks at them even when setup fails before they are
    // allocated.
    byte *jbuf = nullptr, *fbuf = nullptr;
    stream *fs = nullptr, *js = nullptr;
    // created records that a compressor exists to be destroyed, filter_open that js was
    // initialized and has to be closed.
    bool created = false, filter_open = false;
    int code = qm_jpeg_create_compress(&state);
    if (code >= 0) {
        created = true;
        jpeg_compress_struct &ci = jcdp->cinfo;
        ci.image_width = (JDIMENSION)pdev->width;
        ci.image_height = (JDIMENSION)pdev->height;
        ci.input_components = ncomp;
        // libjpeg's defaults depend on the input colour space, so this has to be set before
        // qm_jpeg_set_defaults.
        ci.in_color_space = ncomp == 3 ? JCS_RGB : ncomp == 4 ? JCS_CMYK : JCS_GRAYSCALE;
        code = qm_jpeg_set_defaults(&state);
    }
    // JPEGQ wins over QFactor when both are positive. With both at 0 the tables chosen by
    // qm_jpeg_set_defaults stay. The true argument asks for quantization values that fit a
    // baseline file.
    if (code >= 0 && jdev->JPEGQ > 0)
        code = qm_jpeg_set_quality(&state, jdev->JPEGQ, true);
    else if (code >= 0 && jdev->QFactor > 0.0f)
        code = qm_jpeg_set_linear_quality(&state, jpeg_linear_quality(jdev->QFactor), true);
    if (code >= 0) {
        jpeg_compress_struct &ci = jcdp->cinfo;
        ci.restart_interval = 0;
        // Unit 1 means dots per inch in the JFIF header. The densities are whole numbers, so a
        // fractional resolution is cut: 72.9 is recorded as 72.
        ci.density_unit = 1;
        ci.X_density = (UINT16)pdev->HWResolution[0];
        ci.Y_density = (UINT16)pdev->HWResolution[1];
        state.scan_line_size = row_bytes;
        // The encoder's input buffer must hold at least one complete row, or the filter's own
        // minimum if that is larger. The raised minimum is stored in the template before
        // s_init_filter runs.
        const uint jsize =
            row_bytes > jcdp->head.templat.min_in_size ? row_bytes : jcdp->head.templat.min_in_size;
        jcdp->head.templat.min_in_size = jsize;
        const uint fsize = jcdp->head.templat.min_out_size > 512 ? jcdp->head.templat.min_out_size
                                                                 : 512;
        jbuf = qm_alloc_bytes(mem, jsize, "jpeg_print_page(jbuf)");
        fbuf = qm_alloc_bytes(mem, fsize, "jpeg_print_page(fbuf)");
        fs = s_alloc(mem, "jpeg_print_page(fs)");
        js = s_alloc(mem, "jpeg_print_page(js)");
        if (jbuf == nullptr || fbuf == nullptr || fs == nullptr || js == nullptr) {
            code = qm_error_here(qm_error_VMerror);
        } else {
            swrite_file(fs, file, fbuf, fsize);
            // fs must be ready before this call, because js takes it as its target.
            code = s_init_filter(js, &state.common, jbuf, jsize, fs);
            if (code < 0)
                code = qm_error_here(qm_error_ioerror);
            else
                filter_open = true;
        }
    }
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        // qdev_prn_get_bits reports through data where the row is, so the row is read from there
        // and not from in.
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, in, &data);
        if (code < 0)
            break;
        uint used = 0;
        // A short write counts as a failure too, since the encoder expects exactly height rows of
        // row_bytes.
        if (sputs(js, data, row_bytes, &used) < 0 || used != row_bytes)
            code = qm_error_here(qm_error_ioerror);
    }
    bool state_freed = false;
    if (filter_open) {
        // Closing the filter finishes the JPEG data, releases the compressor
        // and frees the state; a failure there is an output error too.
        const int ccode = sclose(js);
        // From here on state must not be touched, as it has been freed; clearing both flags' work
        // below depends on this. If the close failed, the cleanup still destroys the compressor
        // and frees the state.
        if (ccode >= 0) {
            created = false;
            state_freed = true;
        } else if (code >= 0) {
            code = qm_error_here(qm_error_ioerror);
        }
        // Data moves down the chain one stage at a time: closing js fills fs, flushing fs fills
        // the stdio buffer, and fflush brings out errors such as a full disk. An earlier error
        // code is kept.
        if (sflush(fs) < 0 && code >= 0)
            code = qm_error_here(qm_error_ioerror);
        if (code >= 0 && (std::fflush(file) != 0 || std::ferror(file)))
            code = qm_error_here(qm_error_ioerror);
    }
    // The order matters: the compressor is destroyed while state and its compress data exist, and
    // state.data.compress is read before pstate goes.
    if (!state_freed) {
        if (created)
            qm_jpeg_destroy(&state);
        qm_free_object(mem, state.data.compress, "jpeg_print_page(jpeg_compress_data)");
        qm_free_object(mem, pstate, "jpeg_print_page(state)");
    }
    if (fs != nullptr) {
        // The output file belongs to the printer base: detach it so that
        // freeing the stream does not close it.
        fs->file = nullptr;
        s_disable(fs);
    }
    qm_free_object(mem, js, "jpeg_print_page(js)");
    qm_free_object(mem, fs, "jpeg_print_page(fs)");
    qm_free_object(mem, fbuf, "jpeg_print_page(fbuf)");
    qm_free_object(mem, jbuf, "jpeg_print_page(jbuf)");
    qm_free_object(mem, in, "jpeg_print_page(in)");
    return code;
}

namespace {

// A non-null cmyk mapper selects the CMYK base table and rgb is then ignored. The parameter
// procedures are installed in each case, the view matrix only on request.
constexpr qx_device_procs jpeg_table(qx_proc_map_rgb_color *rgb, qx_proc_map_cmyk_color *cmyk,
                                     qx_proc_map_color_rgb *back, bool view)
{
    qx_device_procs p = cmyk ? qx_cmyk_prn_procs(cmyk, back) : qdev_prn_procs(rgb, back);
    if (view)
        p.get_initial_matrix = jpeg_get_initial_matrix;
    p.get_params = jpeg_get_params;
    p.put_params = jpeg_put_params;
    return p;
}

constexpr qx_device_procs jpeg_procs =
    jpeg_table(qx_default_rgb_map_rgb_color, nullptr, qx_default_rgb_map_color_rgb, true);
constexpr qx_device_procs jpeggray_procs =
    jpeg_table(qx_default_gray_map_rgb_color, nullptr, qx_default_gray_map_color_rgb, true);
constexpr qx_device_procs jpegcmyk_procs =
    jpeg_table(nullptr, jpegcmyk_map_cmyk_color, jpegcmyk_map_color_rgb, false);

constexpr qx_device_jpeg jpeg_device(const qx_device_procs *procs, const char *name,
                                     const qx_device_color_info &ci)
{
    qx_device_jpeg d{};
    // Only the printer part is assigned here; the fields that qx_device_jpeg adds are set one by
    // one afterwards, and stype is replaced so that it describes the larger structure.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_jpeg), procs, name, ci, jpeg_print_page);
    d.stype = &st_device_jpeg;
    // Zero for both quality settings selects the library's default tables, and scale 1 with
    // translation 0 leaves the default matrix unchanged.
    d.JPEGQ = 0;
    d.QFactor = 0.0f;
    d.ViewScaleX = d.ViewScaleY = 1.0;
    d.ViewTransX = d.ViewTransY = 0.0;
    return d;
}

}  // namespace

constexpr qx_device_jpeg qdev_jpeg_device =
    jpeg_device(&jpeg_procs, "jpeg", qx_dci_rgb(24, 255, 256));
constexpr qx_device_jpeg qdev_jpeggray_device =
    jpeg_device(&jpeggray_procs, "jpeggray", qx_dci_gray(8));
constexpr qx_device_jpeg qdev_jpegcmyk_device =
    jpeg_device(&jpegcmyk_procs, "jpegcmyk", qx_dci_cmyk(32, 255, 256));

QM_DEVICE(jpeg, qdev_jpeg_device, st_device_jpeg);
QM_DEVICE(jpeggray, qdev_jpeggray_device, st_device_jpeg);
QM_DEVICE(jpegcmyk, qdev_jpegcmyk_device, st_device_jpeg);
