// The duzudide prototype and its registration.
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_pattern.h"

qx_proc_open_device pdf_open;
qx_proc_output_page pdf_output_page;

namespace {

// Called through the device's finalize pointer, set in make_pdf_device. The image sink is freed
// last, and its pointer is cleared so that a second call would not free it again.
void pdf_finalize(qx_device *dev)
{
    qx_device_pdf *pdev = pdfdev(dev);
    pdf_release_params(pdev);
    psdf_release_distiller_params(pdev);
    if (pdev->image_sink != nullptr) {
        qm_free_object(pdev->memory, pdev->image_sink, "pdf_image_sink");
        pdev->image_sink = nullptr;
    }
}

// The table starts value-initialised, so a procedure not named here stays null. Being constexpr,
// it is built at compile time and needs no start-up code.
constexpr qx_device_procs pdf_procs()
{
    qx_device_procs p{};
    p.open_device = pdf_open;
    p.get_initial_matrix = qx_upright_get_initial_matrix;
    p.output_page = pdf_output_page;
    p.close_device = pdf_close;
    p.map_rgb_color = qx_default_rgb_map_rgb_color;
    p.map_color_rgb = qx_default_rgb_map_color_rgb;
    p.fill_rectangle = qdev_pdf_fill_rectangle;
    p.get_bits = psdf_get_bits;
    p.get_params = qdev_pdf_get_params;
    p.put_params = qdev_pdf_put_params;
    p.get_page_device = qx_page_device_get_page_device;
    p.fill_path = qdev_pdf_fill_path;
    p.stroke_path = qdev_pdf_stroke_path;
    p.get_bits_rectangle = psdf_get_bits_rectangle;
    p.create_compositor = qdev_pdf_create_compositor;
    p.fill_rectangle_hl_color = qdev_pdf_fill_rectangle_hl_color;
    p.fillpage = qdev_pdf_fillpage;
    p.pattern_manage = qdev_pdf_pattern_manage;
    p.strip_tile_rectangle = qdev_pdf_strip_tile_rectangle;
    p.begin_typed_image = qdev_pdf_begin_typed_image;
    p.copy_mono = qdev_pdf_copy_mono;
    p.copy_color = qdev_pdf_copy_color;
    p.fill_mask = qdev_pdf_fill_mask;
    p.text_begin = qdev_pdf_text_begin;
    return p;
}
// One table serves both devices, because ps2write begins as a copy of the duzudide prototype and
// keeps its procedure pointer.
constexpr qx_device_procs qdev_pdf_procs = pdf_procs();

const qm_memory_struct_type_t st_device_pdf = {
    sizeof(qx_device_pdf),   "qx_device_pdf",    nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

// Starts from a zeroed device, so a field without an assignment here is zero, false or null.
constexpr qx_device_pdf make_pdf_device()
{
    qx_device_pdf d{};
    // 6120 by 7920 pixels at 720 dpi make 612 by 792 points, or 8.5 by 11 inches. This assignment
    // replaces the whole base part, so it has to come before the settings that follow.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_pdf), &qdev_pdf_procs,
                                                     "duzudide", 6120, 7920, 720, 720,
                                                     qx_dci_rgb(24, 255, 256));
    d.stype = &st_device_pdf;
    d.finalize = pdf_finalize;
    d.version = psdf_version_ll3;
    d.binary_ok = true;
    d.HaveCFF = true;
    d.HaveTrueTypes = true;
    d.HaveCIDSystem = false;
    d.ParamCompatibilityLevel = 1.4;
    d.params = psdf_default_distiller_params(false);
    d.is_ps2write = false;
    d.CompatibilityLevel = 1.4;
    d.EndPage = -1;
    d.StartPage = 1;
    d.Optimize = true;
    d.ParseDSCComments = true;
    d.AutoPositionEPSFiles = true;
    d.PreserveCopyPage = true;
    d.ReAssignCharacters = true;
    d.ReEncodeCharacters = true;
    d.FirstObjectNumber = 1;
    d.CompressFonts = true;
    d.MaxInlineImageSize = 4000;
    d.Permissions = -4;
    d.ProduceDSC = true;
    d.MaxClipPathSize = 12000;
    // Compared with width times height times components in pdf_shading_fill_as_image. A full
    // default page has 6120 * 7920 * 3 samples, about 568 times this limit, and is painted
    // sub-sampled.
    d.MaxShadingBitmapSize = 256000;
    d.MaxViewerMemorySize = 2147483647;
    d.HaveTrueTypes_param = true;
    d.HaveTransparency = true;
    d.PDFXSetBleedBoxToMediaBox = true;
    d.PreserveSeparation = true;
    d.PreserveDeviceN = true;
    d.DetectDuplicateImages = true;
    d.HighLevelDevice = true;
    d.WantsToUnicode = true;
    d.IsDistiller = true;
    d.PreserveSMask = true;
    d.PreserveTrMode = true;
    d.EncryptMetadata = true;
    d.ComputeDocumentDigest = true;
    d.HaveStrokeColor = true;
    d.HavePDFWidths = true;
    d.pcm_index = pdf_pcm_rgb;
    d.doc_dsc_info = {-1, -1, {0, 0, 0, 0}};
    d.page_dsc_info = {-1, -1, {0, 0, 0, 0}};
    return d;
}

}  // namespace

constexpr qx_device_pdf qdev_duzudide_device = make_pdf_device();

QM_DEVICE(duzudide, qdev_duzudide_device, st_device_pdf);

// ps2write: the same writer for the reader procset, level-2 PostScript with
// DSC comments by default.
namespace {

// Copies the finished duzudide prototype and overrides some fields, so a default changed in
// make_pdf_device also changes here unless it is set again below.
constexpr qx_device_pdf make_ps2write_device()
{
    qx_device_pdf d = make_pdf_device();
    d.dname = "ps2write";
    d.is_ps2write = true;
    // ps2write_dsc_header and ps2write_close_plain return at once without this flag. ProduceDSC
    // stays true from the copy, so by default the DSC head is written and ps2write_plain_header
    // only clears CompressEntireFile.
    d.ForOPDFRead = true;
    d.ResourcesBeforeUsage = true;
    d.HaveCFF = false;
    d.HavePDFWidths = false;
    d.HaveStrokeColor = false;
    d.version = psdf_version_level2_with_TT;
    // The largest 32-bit int, so no int size can exceed the limit.
    d.MaxInlineImageSize = 2147483647;
    d.WantsToUnicode = false;
    d.AllowPSRepeatFunctions = true;
    d.PreserveSMask = false;
    d.PreserveTrMode = false;
    return d;
}

}  // namespace

constexpr qx_device_pdf qdev_ps2write_device = make_ps2write_device();

QM_DEVICE(ps2write, qdev_ps2write_device, st_device_pdf);
