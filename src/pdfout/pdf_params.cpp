// The PDF writer's parameters: its own table, the special parameters, the
// process colour model, the DSC pseudo-parameter, and the checks and derived
// settings of a change, which either takes effect whole or not at all.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_mark.h"

namespace {

// Tells how a table row's field is stored. Each value stands for one C++ type (P_LONG for long,
// P_INTS for qm_param_int_array and so on), and the functions that walk the table switch on it. A
// new kind needs a case in every one of those switches; commit_table, for one, would copy zero
// bytes for a kind it does not know.
enum ptype : int { P_BOOL, P_INT, P_LONG, P_STRING, P_FLOATS, P_INTS };

// One row ties a list key to a member of qx_device_pdf by its byte offset. Because it is an offset
// and not a pointer, the same row serves the device itself and the scratch copy that
// qdev_pdf_put_params fills.
struct pdf_param_item {
    const char *key;
    ptype type;
    size_t offset;
    // Besides reading back empty, such a string is kept when the list sends an empty value, as
    // read_table shows.
    bool write_only;  // read back empty
};

// The ptype given here must match the member's real type. The member is later reached by a cast
// from its offset, so the compiler cannot notice a mismatch.
#define PP(key, type, field)                                                                       \
    {                                                                                              \
        key, type, offsetof(qx_device_pdf, field), false                                           \
    }
#define PW(key, type, field)                                                                       \
    {                                                                                              \
        key, type, offsetof(qx_device_pdf, field), true                                            \
    }
// Adding a row is enough to have a parameter read, copied, committed, written back and released,
// since those steps all loop over this table. Only members listed here travel from the scratch
// copy to the device; a change made in the copy to any other member is lost.
const pdf_param_item pdf_param_items[] = {
    PP("PDFEndPage", P_INT, EndPage),
    PP("PDFStartPage", P_INT, StartPage),
    PP("Optimize", P_BOOL, Optimize),
    PP("ParseDSCCommentsForDocInfo", P_BOOL, ParseDSCCommentsForDocInfo),
    PP("ParseDSCComments", P_BOOL, ParseDSCComments),
    PP("EmitDSCWarnings", P_BOOL, EmitDSCWarnings),
    PP("CreateJobTicket", P_BOOL, CreateJobTicket),
    PP("PreserveEPSInfo", P_BOOL, PreserveEPSInfo),
    PP("AutoPositionEPSFiles", P_BOOL, AutoPositionEPSFiles),
    PP("PreserveCopyPage", P_BOOL, PreserveCopyPage),
    PP("UsePrologue", P_BOOL, UsePrologue),
    PP("OffOptimizations", P_INT, OffOptimizations),
    PP("ReAssignCharacters", P_BOOL, ReAssignCharacters),
    PP("ReEncodeCharacters", P_BOOL, ReEncodeCharacters),
    PP("FirstObjectNumber", P_LONG, FirstObjectNumber),
    PP("CompressFonts", P_BOOL, CompressFonts),
    PP("PrintStatistics", P_BOOL, PrintStatistics),
    PP("MaxInlineImageSize", P_LONG, MaxInlineImageSize),
    PP("DSCEncodingToUnicode", P_INTS, DSCEncodingToUnicode),
    // Passwords are write-only: they are read back empty, so that no
    // program or log can learn them from the device.
    PW("OwnerPassword", P_STRING, OwnerPassword),
    PW("UserPassword", P_STRING, UserPassword),
    PP("KeyLength", P_INT, KeyLength),
    PP("Permissions", P_INT, Permissions),
    PP("EncryptionR", P_INT, EncryptionR),
    PP("NoEncrypt", P_STRING, NoEncrypt),
    PP("ProduceDSC", P_BOOL, ProduceDSC),
    PP("PatternImagemask", P_BOOL, PatternImagemask),
    PP("MaxClipPathSize", P_INT, MaxClipPathSize),
    PP("MaxShadingBitmapSize", P_INT, MaxShadingBitmapSize),
    PP("MaxViewerMemorySize", P_INT, MaxViewerMemorySize),
    PP("HaveTrueTypes", P_BOOL, HaveTrueTypes_param),
    PP("HaveCIDSystem", P_BOOL, HaveCIDSystem_param),
    PP("HaveTransparency", P_BOOL, HaveTransparency),
    PP("CompressEntireFile", P_BOOL, CompressEntireFile),
    PP("PDFX", P_BOOL, PDFX),
    PP("PDFA", P_BOOL, PDFA),
    PP("DocumentUUID", P_STRING, DocumentUUID),
    PP("InstanceUUID", P_STRING, InstanceUUID),
    PP("DocumentTimeSeq", P_INT, DocumentTimeSeq),
    PP("PDFXTrimBoxToMediaBoxOffset", P_FLOATS, PDFXTrimBoxToMediaBoxOffset),
    PP("PDFXSetBleedBoxToMediaBox", P_BOOL, PDFXSetBleedBoxToMediaBox),
    PP("PDFXBleedBoxToTrimBoxOffset", P_FLOATS, PDFXBleedBoxToTrimBoxOffset),
    PP("SetPageSize", P_BOOL, SetPageSize),
    PP("RotatePages", P_BOOL, RotatePages),
    PP("FitPages", P_BOOL, FitPages),
    PP("CenterPages", P_BOOL, CenterPages),
    PP("DoNumCopies", P_BOOL, DoNumCopies),
    PP("PreserveSeparation", P_BOOL, PreserveSeparation),
    PP("PreserveDeviceN", P_BOOL, PreserveDeviceN),
    PP("PDFACompatibilityPolicy", P_INT, PDFACompatibilityPolicy),
    PP("DetectDuplicateImages", P_BOOL, DetectDuplicateImages),
    PP("AllowIncrementalCFF", P_BOOL, AllowIncrementalCFF),
    PP("HighLevelDevice", P_BOOL, HighLevelDevice),
    PP("WantsToUnicode", P_BOOL, WantsToUnicode),
    PP("AllowPSRepeatFunctions", P_BOOL, AllowPSRepeatFunctions),
    PP("IsDistiller", P_BOOL, IsDistiller),
    PP("PreserveSMask", P_BOOL, PreserveSMask),
    PP("PreserveTrMode", P_BOOL, PreserveTrMode),
};
#undef PP
#undef PW

// Reaches the member a row describes, in whichever device structure is passed. T has to be the
// type that the row's ptype stands for, because the cast is unchecked.
template <class T>
T &field(qx_device_pdf *pdev, const pdf_param_item &it)
{
    return *reinterpret_cast<T *>(reinterpret_cast<byte *>(pdev) + it.offset);
}

// The position in this array is the process colour model's index: read_writer_params hands the
// matching position to pdf_set_process_color_model, and check_color_conversion looks the name up
// by pcm_index. The order must therefore agree with the pdf_pcm values.
const char *const pcm_names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "DeviceN"};

// The table's values as the list gives them; strings and arrays point into
// the list until they are copied.
int read_table(qx_device_pdf *tmp, qm_param_list *plist)
{
    int ecode = 0;
    for (const pdf_param_item &it : pdf_param_items) {
        int code = 0;
        switch (it.type) {
        case P_BOOL:
            code = param_read_bool(plist, it.key, &field<bool>(tmp, it));
            break;
        case P_INT:
            code = param_read_int(plist, it.key, &field<int>(tmp, it));
            break;
        case P_LONG:
            code = param_read_long(plist, it.key, &field<long>(tmp, it));
            break;
        case P_STRING: {
            // Saved before the read, which writes over the descriptor in place. With the old
            // descriptor put back, own_table_values finds the same pointer on both sides and
            // treats the password as unchanged.
            const qm_param_string old = field<qm_param_string>(tmp, it);
            code = param_read_string(plist, it.key, &field<qm_param_string>(tmp, it));
            // A write-only value reads back empty: sending back what was
            // read (a page device's round trip) keeps the value.
            if (code == 0 && it.write_only && field<qm_param_string>(tmp, it).size == 0)
                field<qm_param_string>(tmp, it) = old;
            break;
        }
        case P_FLOATS:
            code = param_read_float_array(plist, it.key, &field<qm_param_float_array>(tmp, it));
            break;
        case P_INTS:
            code = param_read_int_array(plist, it.key, &field<qm_param_int_array>(tmp, it));
            break;
        }
        // The read calls give 0 for a value found, 1 for a key that is absent and a negative code
        // for an error, so only negative codes count here.
        if (code < 0) {
            param_signal_error(plist, it.key, code);
            ecode = code;
        }
    }
    return ecode;
}

// Copies the strings and arrays that changed into the device's memory.
int own_table_values(qx_device_pdf *pdev, qx_device_pdf *tmp)
{
    // The same order of preference as in pdf_release_params, which later frees these copies. The
    // two choices have to be changed together, or a block would go back to an allocator it did not
    // come from.
    qm_memory_t *mem =
        pdev->pdf_memory != nullptr
            ? pdev->pdf_memory
            : (pdev->memory->non_gc_memory != nullptr ? pdev->memory->non_gc_memory : pdev->memory);
    for (const pdf_param_item &it : pdf_param_items) {
        const void *oldp = nullptr, *newp = nullptr;
        // size counts elements and esize is the bytes in each, so an array of 4 floats at 4 bytes
        // each needs a block of 16 bytes. Strings keep the element size of 1.
        uint size = 0, esize = 1;
        switch (it.type) {
        case P_STRING:
            oldp = field<qm_param_string>(pdev, it).data;
            newp = field<qm_param_string>(tmp, it).data;
            size = field<qm_param_string>(tmp, it).size;
            break;
        case P_FLOATS:
            oldp = field<qm_param_float_array>(pdev, it).data;
            newp = field<qm_param_float_array>(tmp, it).data;
            size = field<qm_param_float_array>(tmp, it).size;
            esize = sizeof(float);
            break;
        case P_INTS:
            oldp = field<qm_param_int_array>(pdev, it).data;
            newp = field<qm_param_int_array>(tmp, it).data;
            size = field<qm_param_int_array>(tmp, it).size;
            esize = sizeof(int);
            break;
        // Booleans and numbers live inside the structure itself and own no memory, so they go on
        // to the next row.
        default:
            continue;
        }
        // The pointers are compared, not the contents. Equal pointers mean that the list gave no
        // new value and the device already owns the block. A value sent again with the same text
        // sits at another address and is copied like a new one.
        if (oldp == newp)
            continue;
        // Stays null for an empty value, which is then stored as a null pointer with size 0. The
        // get and release code both allow for a null data pointer.
        byte *copy = nullptr;
        if (size > 0) {
            copy = qm_alloc_bytes(mem, size * esize, "pdf_put_params(string)");
            if (copy == nullptr)
                qm_return_error(qm_error_VMerror);
            std::memcpy(copy, newp, size * esize);
        }
        switch (it.type) {
        case P_STRING:
            field<qm_param_string>(tmp, it) = {copy, size, true};
            break;
        case P_FLOATS:
            field<qm_param_float_array>(tmp, it) = {reinterpret_cast<float *>(copy), size, true};
            break;
        default:
            field<qm_param_int_array>(tmp, it) = {reinterpret_cast<int *>(copy), size, true};
            break;
        }
        if (oldp != nullptr)
            qm_free_object(mem, const_cast<void *>(oldp), "pdf_put_params(string)");
    }
    return 0;
}

// Moves just the table's members. Copying the whole structure would also overwrite what
// apply_level and qdev_psdf_put_params have by then written straight into pdev, with the older
// values held in tmp.
void commit_table(qx_device_pdf *pdev, qx_device_pdf *tmp)
{
    for (const pdf_param_item &it : pdf_param_items) {
        byte *to = reinterpret_cast<byte *>(pdev) + it.offset;
        const byte *from = reinterpret_cast<const byte *>(tmp) + it.offset;
        // The size comes from the row's type. For strings and arrays it is the size of the
        // descriptor alone, so device and tmp share the data afterwards, and freeing tmp as a
        // plain block leaves that data with the device.
        size_t n = 0;
        switch (it.type) {
        case P_BOOL:
            n = sizeof(bool);
            break;
        case P_INT:
            n = sizeof(int);
            break;
        case P_LONG:
            n = sizeof(long);
            break;
        case P_STRING:
            n = sizeof(qm_param_string);
            break;
        case P_FLOATS:
            n = sizeof(qm_param_float_array);
            break;
        case P_INTS:
            n = sizeof(qm_param_int_array);
            break;
        }
        std::memmove(to, from, n);
    }
}

// Snaps a level to the nearest supported tenth and clamps it to the range 1.1 to 1.7. The cuts lie
// halfway between tenths, which absorbs float error: 1.4 arrives from a float as about 1.39999998,
// is below 1.45 and not below 1.35, and becomes exactly 1.4. A request for 2.0 gives 1.7.
double round_level(double v)
{
    return v < 1.15   ? 1.1
           : v < 1.25 ? 1.2
           : v < 1.35 ? 1.3
           : v < 1.45 ? 1.4
           : v < 1.55 ? 1.5
           : v < 1.65 ? 1.6
                      : 1.7;
}

void message(qx_device_pdf *pdev, const char *text)
{
    emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
    // The text goes through "%s", so a percent sign in it is printed and not taken as a format.
    errprintf(pdev->memory, "%s", text);
}

// ---------------------------------------------------------------- DSC comments

int viewing_orientation(const char *value)
{
    float a, b, c, d;
    if (std::strlen(value) > 198 || std::sscanf(value, "[%g %g %g %g]", &a, &b, &c, &d) != 4)
        return -2;
    // Quarter turns by -90 degrees that bring [a b c d] to the identity.
    for (int i = 0; i < 4; ++i) {
        // Worked example: [0 1 -1 0] becomes [-1 0 0 -1], then [0 -1 1 0], then [1 0 0 1], so the
        // result is 3. The identity itself gives 0 at once. Exact comparison works because the
        // steps only swap and negate; a negative zero still equals 0. A scaled matrix such as [2 0
        // 0 2] never matches.
        if (a == 1 && b == 0 && c == 0 && d == 1)
            return i;
        // [a b c d] x [0 -1 1 0]
        const float na = c, nb = d, nc = -a, nd = -b;
        // The new values are worked out in temporaries first, since each of the four depends on an
        // old one that these assignments overwrite.
        a = na, b = nb, c = nc, d = nd;
    }
    return -1;
}

// Takes a flat list of key and value strings in turn. Keys it does not know are passed over, and
// an error while storing an Info entry ends the loop, leaving the pairs before it applied.
int process_dsc(qx_device_pdf *pdev, const qm_param_string_array &dsc)
{
    if (!pdev->ParseDSCComments || dsc.size < 2)
        return 0;
    // Testing i + 1 keeps the value's index inside the array; a last key without a value is
    // ignored.
    for (uint i = 0; i + 1 < dsc.size; i += 2) {
        char key[64], value[256];
        const qm_param_string &k = dsc.data[i], &v = dsc.data[i + 1];
        // List strings carry a length and need not end in a zero byte, so bounded copies are made
        // for strcmp and sscanf. A key cut at 63 characters cannot equal any of the short names
        // below. The value is cut at 255, which matters only to the parsing, as the Info entries
        // take their bytes from v.
        std::snprintf(key, sizeof key, "%.*s", (int)k.size, (const char *)k.data);
        std::snprintf(value, sizeof value, "%.*s", (int)v.size, (const char *)v.data);
        // DSC names differ from Info names in one case: For is stored as /Author.
        const char *info_key = std::strcmp(key, "Creator") == 0 ? "/Creator"
                               : std::strcmp(key, "Title") == 0 ? "/Title"
                               : std::strcmp(key, "For") == 0   ? "/Author"
                                                                : nullptr;
        if (info_key != nullptr) {
            // Either flag is enough, but without an Info dictionary the comment is dropped and no
            // error is raised.
            if ((pdev->ParseDSCCommentsForDocInfo || pdev->PreserveEPSInfo) &&
                pdev->Info != nullptr) {
                // A string's text (the PostScript procedures send each
                // value as text) is kept as it is; other text becomes a
                // literal string.
                int code;
                // A value that already reads as one parenthesised string, such as (My Title), goes
                // in unchanged. Writing it as a string again would make the outer parentheses part
                // of the title.
                if (v.size >= 2 && v.data[0] == '(' && pdf_operand_is_one_token(v.data, v.size)) {
                    code = cos_dict_put_c_key_string(pdev->Info, info_key, v.data, v.size);
                } else {
                    byte buf[600];
                    stream s;
                    s_init(&s, nullptr);
                    swrite_string(&s, buf, sizeof buf);
                    s_write_ps_string(&s, v.data, std::min<uint>(v.size, 255), 0);
                    code = cos_dict_put_c_key_string(pdev->Info, info_key, buf, (uint)stell(&s));
                }
                if (code < 0)
                    return code;
            }
        } else if (std::strcmp(key, "Orientation") == 0 ||
                   std::strcmp(key, "PageOrientation") == 0) {
            // Just a single digit from 0 to 3 counts: "2" gives 2, while "12", "4" or an empty
            // value gives -1. Unlike an unreadable ViewingOrientation, this replaces the earlier
            // value. The key's first letter then picks the document's record or the page's.
            const int o = v.size == 1 && v.data[0] >= '0' && v.data[0] <= '3' ? v.data[0] - '0'
                                                                              : -1;
            (key[0] == 'O' ? pdev->doc_dsc_info : pdev->page_dsc_info).orientation = o;
        } else if (std::strcmp(key, "ViewingOrientation") == 0 ||
                   std::strcmp(key, "PageViewingOrientation") == 0) {
            const int o = viewing_orientation(value);
            if (o >= -1)
                (key[0] == 'V' ? pdev->doc_dsc_info : pdev->page_dsc_info).viewing_orientation = o;
        } else if (std::strcmp(key, "EPSF") == 0) {
            // Only the first byte is looked at: an empty value or one that starts with 0 means the
            // input is not EPS.
            pdev->is_EPS = v.size > 0 && v.data[0] != '0';
        } else if (std::strcmp(key, "BoundingBox") == 0 ||
                   std::strcmp(key, "PageBoundingBox") == 0) {
            // Parsed into a local array so that the stored box changes only when all four numbers
            // were read. Text that stops after two numbers leaves the earlier box complete.
            double bb[4];
            if (v.size <= 198 &&
                std::sscanf(value, "[%lg %lg %lg %lg]", &bb[0], &bb[1], &bb[2], &bb[3]) == 4)
                std::memcpy((key[0] == 'B' ? pdev->doc_dsc_info : pdev->page_dsc_info).bounding_box,
                            bb, sizeof bb);
        }
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- the process colour model

void pdf_set_process_color_model(qx_device_pdf *pdev, int index)
{
    qx_device *dev = pdev;
    pdev->pcm_index = index;
    switch (index) {
    case pdf_pcm_gray:
        dev->color_info = qx_dci_gray(8);
        set_dev_proc(dev, map_rgb_color, qx_default_gray_map_rgb_color);
        set_dev_proc(dev, map_color_rgb, qx_default_gray_map_color_rgb);
        // Cleared on purpose: a device that was CMYK before would otherwise keep its CMYK mapping
        // beside a one-component layout.
        set_dev_proc(dev, map_cmyk_color, nullptr);
        set_dev_proc(dev, get_color_mapping_procs, qx_default_DevGray_get_color_mapping_procs);
        set_dev_proc(dev, get_color_comp_index, qx_default_DevGray_get_color_comp_index);
        set_dev_proc(dev, encode_color, qx_default_gray_encode);
        set_dev_proc(dev, decode_color, qx_default_decode_color);
        break;
    case pdf_pcm_rgb:
        dev->color_info = qx_dci_rgb(24, 255, 256);
        set_dev_proc(dev, map_rgb_color, qx_default_rgb_map_rgb_color);
        set_dev_proc(dev, map_color_rgb, qx_default_rgb_map_color_rgb);
        set_dev_proc(dev, map_cmyk_color, nullptr);
        set_dev_proc(dev, get_color_mapping_procs, qx_default_DevRGB_get_color_mapping_procs);
        set_dev_proc(dev, get_color_comp_index, qx_default_DevRGB_get_color_comp_index);
        set_dev_proc(dev, encode_color, qx_default_rgb_map_rgb_color);
        set_dev_proc(dev, decode_color, qx_default_rgb_map_color_rgb);
        break;
    // CMYK and DeviceN share this branch. DeviceN uses the same four-component, 32-bit layout and
    // procedures and differs in the model's name alone.
    default:
        dev->color_info = qx_dci_cmyk(32, 255, 256);
        if (index == pdf_pcm_devicen)
            dev->color_info.cm_name = "DeviceN";
        set_dev_proc(dev, map_rgb_color, nullptr);
        set_dev_proc(dev, map_color_rgb, cmyk_8bit_map_color_rgb);
        set_dev_proc(dev, map_cmyk_color, cmyk_8bit_map_cmyk_color);
        set_dev_proc(dev, get_color_mapping_procs, qx_default_DevCMYK_get_color_mapping_procs);
        set_dev_proc(dev, get_color_comp_index, qx_default_DevCMYK_get_color_comp_index);
        set_dev_proc(dev, encode_color, cmyk_8bit_map_cmyk_color);
        set_dev_proc(dev, decode_color, cmyk_8bit_map_color_rgb);
        break;
    }
    // Has to come after the switch, since the masks and shifts depend on the color_info that the
    // chosen branch has just replaced.
    set_linear_color_bits_mask_shift(dev);
}

// ---------------------------------------------------------------- reading back

int qdev_pdf_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pdf *pdev = pdfdev(dev);
    // During a put this member holds the level being set, so it is brought back to the level in
    // force before the base layer reads its parameters.
    pdev->ParamCompatibilityLevel = pdev->CompatibilityLevel;
    int code = qdev_psdf_get_params(dev, plist);
    if (code < 0)
        return code;
    // The one value read_writer_params accepts, so the key survives a round trip.
    int cdv = 5000;
    // Narrowed to float for the list; round_level removes the small error when the value comes
    // back.
    float level = (float)pdev->CompatibilityLevel;
    if ((code = param_write_int(plist, "CoreDistVersion", &cdv)) < 0 ||
        (code = param_write_float(plist, "CompatibilityLevel", &level)) < 0)
        return code;
    // Offers one key or the other by the same test that read_writer_params uses to decide which
    // one it reads.
    if (pdev->is_ps2write)
        code = param_write_string(plist, "OPDFReadProcsetPath", &pdev->OPDFReadProcsetPath);
    else
        code = param_write_bool(plist, "ForOPDFRead", &pdev->ForOPDFRead);
    if (code < 0)
        return code;
    // These two carry content and have nothing to read back, so a null is written, and only when
    // the caller asked for the key by name.
    for (const char *key : {"pdfmark", "DSC"})
        if (param_requested(plist, key) > 0 && (code = param_write_null(plist, key)) < 0)
            return code;
    for (const pdf_param_item &it : pdf_param_items) {
        switch (it.type) {
        case P_BOOL:
            code = param_write_bool(plist, it.key, &field<bool>(pdev, it));
            break;
        case P_INT:
            code = param_write_int(plist, it.key, &field<int>(pdev, it));
            break;
        case P_LONG:
            code = param_write_long(plist, it.key, &field<long>(pdev, it));
            break;
        case P_STRING: {
            // A local copy of the descriptor, so that hiding a password or replacing a null
            // pointer affects the list and not the device.
            qm_param_string s = field<qm_param_string>(pdev, it);
            if (it.write_only || s.data == nullptr)
                s = {reinterpret_cast<const uint8_t *>(""), 0, true};
            code = param_write_string(plist, it.key, &s);
            break;
        }
        case P_FLOATS: {
            qm_param_float_array fa = field<qm_param_float_array>(pdev, it);
            // An empty array still needs a pointer that is not null. It is static because the
            // descriptor is marked persistent, so the address must stay valid after this function
            // returns.
            static const float none = 0;
            if (fa.data == nullptr)
                fa = {&none, 0, true};
            code = param_write_float_array(plist, it.key, &fa);
            break;
        }
        case P_INTS: {
            qm_param_int_array ia = field<qm_param_int_array>(pdev, it);
            static const int none = 0;
            if (ia.data == nullptr)
                ia = {&none, 0, true};
            code = param_write_int_array(plist, it.key, &ia);
            break;
        }
        }
        if (code < 0)
            return code;
    }
    return 0;
}

// ---------------------------------------------------------------- putting

namespace {

// The writer's own parameters into tmp and the values the call settles
// later: the level, output for the PostScript reader, the reader's procset
// and the process colour model (-1 unchanged). Every bad value is signalled;
// the last error is returned.
int read_writer_params(qx_device_pdf *pdev, qx_device_pdf *tmp, qm_param_list *plist,
                       double *plevel, bool *pfor_opdf, qm_param_string *pprocset_path,
                       int *pnew_pcm)
{
    int ecode = 0;
    // Preset to the accepted value, so a missing key passes. The key can be sent, but only with
    // the value 1.
    int efo = 1;
    int code = param_read_int(plist, ".EmbedFontObjects", &efo);
    if (code < 0 || efo != 1) {
        ecode = code < 0 ? code : qm_error_here(qm_error_rangecheck);
        param_signal_error(plist, ".EmbedFontObjects", ecode);
    }
    int cdv = 5000;
    code = param_read_int(plist, "CoreDistVersion", &cdv);
    if (code < 0)
        return code;
    if (cdv != 5000) {
        ecode = qm_error_here(qm_error_rangecheck);
        param_signal_error(plist, "CoreDistVersion", ecode);
    }
    float fl;
    code = param_read_float(plist, "CompatibilityLevel", &fl);
    if (code == 0)
        *plevel = round_level(fl);
    else if (code < 0) {
        ecode = code;
        param_signal_error(plist, "CompatibilityLevel", code);
    }
    // Runs after the level but before the FirstObjectNumber check below, which compares what the
    // table read put into tmp with the device's current value.
    code = read_table(tmp, plist);
    if (code < 0)
        ecode = code;
    if (pdev->is_ps2write) {
        code = param_read_string(plist, "OPDFReadProcsetPath", pprocset_path);
    } else {
        code = param_read_bool(plist, "ForOPDFRead", pfor_opdf);
    }
    if (code < 0) {
        ecode = code;
        param_signal_error(plist, pdev->is_ps2write ? "OPDFReadProcsetPath" : "ForOPDFRead", code);
    }
    if (tmp->FirstObjectNumber != pdev->FirstObjectNumber) {
        // The number may change only while no object has been given out beyond the starting state.
        // With FirstObjectNumber 1, a next_id of 0 or 4 passes, while 5 makes the change a range
        // error. Sending the current number again is accepted at any time, as the outer test skips
        // it.
        const bool fresh = pdev->next_id == 0 || pdev->next_id == pdev->FirstObjectNumber + 3;
        if (tmp->FirstObjectNumber < 1 || tmp->FirstObjectNumber > 0x7FFF0000 || !fresh) {
            ecode = qm_error_here(qm_error_rangecheck);
            param_signal_error(plist, "FirstObjectNumber", ecode);
        }
    }
    qm_param_string pcm;
    code = param_read_name(plist, "ProcessColorModel", &pcm);
    if (code == 0) {
        // The length is compared first because the name is not zero-terminated and a mere prefix
        // must not match. DeviceGray and DeviceCMYK are both 10 characters long, so there the
        // bytes decide.
        for (int i = 0; i < 4; ++i)
            if (pcm.size == std::strlen(pcm_names[i]) &&
                std::memcmp(pcm.data, pcm_names[i], pcm.size) == 0)
                *pnew_pcm = i;
        // Relies on the caller having set *pnew_pcm to -1; a name that matched nothing leaves it
        // so.
        if (*pnew_pcm < 0) {
            ecode = qm_error_here(qm_error_rangecheck);
            param_signal_error(plist, "ProcessColorModel", ecode);
        }
    } else if (code < 0) {
        ecode = code;
        param_signal_error(plist, "ProcessColorModel", code);
    }
    return ecode;
}

// PDF/A and PDF/X: not both, neither with output for the PostScript
// reader; each raises the level it needs.
int check_standards(const qx_device_pdf *pdev, qx_device_pdf *tmp, qm_param_list *plist,
                    bool for_opdf, double *plevel)
{
    int code;
    // Comes before the checks, so once the device has given up on the standards, a request for
    // both is cleared and not refused.
    if (pdev->AbortPDFAX)
        tmp->PDFA = tmp->PDFX = false;
    if (tmp->PDFX && tmp->PDFA) {
        code = qm_error_here(qm_error_rangecheck);
        param_signal_error(plist, "PDFA", code);
        return code;
    }
    if (tmp->PDFX && for_opdf) {
        code = qm_error_here(qm_error_rangecheck);
        param_signal_error(plist, "PDFX", code);
        return code;
    }
    if (tmp->PDFA && for_opdf) {
        code = qm_error_here(qm_error_rangecheck);
        param_signal_error(plist, "PDFA", code);
        return code;
    }
    if (tmp->PDFA)
        tmp->HaveTransparency = false;
    // PDF/X fixes the level in both directions: a request for 1.6 comes down to 1.3. PDF/A below
    // only sets a floor, so 1.3 becomes 1.4 and 1.6 stays. The two cannot meet here, as having
    // both set was refused above.
    if (tmp->PDFX)
        *plevel = 1.3;
    if (tmp->PDFA && *plevel < 1.4)
        *plevel = 1.4;
    return 0;
}

// The process colour model, and the PostScript level and font formats
// the PDF level allows; output for the PostScript reader is written at 1.2
// with no inline image limit.
void apply_level(qx_device_pdf *pdev, qx_device_pdf *tmp, int new_pcm, bool for_opdf,
                 double *plevel)
{
    // A reference to the caller's variable, so the 1.2 forced below is also the level that
    // check_color_conversion and commit_params see.
    double &level = *plevel;
    if (new_pcm >= 0) {
        pdf_set_process_color_model(pdev, new_pcm);
        // Follows the model change because the starting colours are set up again for a device
        // whose colour layout is now different.
        pdf_set_initial_color(pdev, &pdev->saved_fill_color, &pdev->saved_stroke_color,
                              &pdev->fill_used_process_color, &pdev->stroke_used_process_color);
    }
    pdev->version = level < 1.2 ? psdf_version_level2 : psdf_version_ll3;
    if (for_opdf) {
        // This wins over whatever the list asked for: a request for 1.5 ends as level 1.2,
        // language level 2 and no CFF. The inline limit goes into tmp, replacing a
        // MaxInlineImageSize from the same list, and reaches the device with the table.
        pdev->HaveCFF = false;
        level = 1.2;
        tmp->MaxInlineImageSize = 2147483647;
        pdev->version = psdf_version_level2;
    } else {
        pdev->HaveCFF = true;
    }
    pdev->ParamCompatibilityLevel = level;
    // For ordinary output this leaves CFF on from 1.2 upwards and takes it away at 1.1.
    if (level < 1.2)
        pdev->HaveCFF = false;
}

// A new OutputFile for an open writer: the document so far is finished
// in the old file first. The writer's streams are built on that file,
// which the vector layer would otherwise close and reopen under them;
// the device opens again on the new file when it is next used.
int close_for_new_output_file(qx_device *dev, qx_device_pdf *pdev, qm_param_list *plist)
{
    qm_param_string ofs;
    // The document is ended only when a name is given, fits in fname and differs from the current
    // one, so sending back the same OutputFile does not cut a document in two. Lengths are
    // compared before bytes, since the list string is not zero-terminated.
    if (dev->is_open && pdev->file != nullptr && !qx_device_names_locked(dev) &&
        param_read_string(plist, "OutputFile", &ofs) == 0 && ofs.size < sizeof pdev->fname &&
        !(ofs.size == std::strlen(pdev->fname) &&
          std::memcmp(ofs.data, pdev->fname, ofs.size) == 0)) {
        const int code = pdf_close(dev);
        // Cleared even when closing failed, so that a device whose document has been ended is no
        // longer taken for an open one.
        dev->is_open = false;
        if (code < 0) {
            param_signal_error(plist, "OutputFile", code);
            return code;
        }
    }
    return 0;
}

// ColorConversionStrategy against the process colour model (a strategy the
// model cannot take keeps the one before the call; deprecated and
// unsupported ones are replaced), and the filters the level cannot take.
void check_color_conversion(qx_device_pdf *pdev, int save_ccs, double level)
{
    int &ccs = pdev->params.ColorConversionStrategy;
    const char *model = pcm_names[pdev->pcm_index];
    if ((ccs == ccs_CMYK && std::strcmp(model, "DeviceCMYK") != 0) ||
        (ccs == ccs_sRGB && std::strcmp(model, "DeviceRGB") != 0) ||
        (ccs == ccs_Gray && std::strcmp(model, "DeviceGray") != 0)) {
        message(pdev, "ColorConversionStrategy is incompatible to ProcessColorModel.\n");
        ccs = save_ccs;
    }
    // The order of these tests matters, as one feeds the next. With UseCIEColor off,
    // UseDeviceIndependentColorForImages becomes UseDeviceIndependentColor here, and the next test
    // then turns UseCIEColor on.
    if (ccs == ccs_UseDeviceIndependentColorForImages && !pdev->UseCIEColor) {
        message(
            pdev,
            "UseDeviceDependentColorForImages is not supported. Use UseDeviceIndependentColor.\n");
        ccs = ccs_UseDeviceIndependentColor;
    }
    if (ccs == ccs_UseDeviceIndependentColor && !pdev->UseCIEColor) {
        message(pdev, "Set UseCIEColor for UseDeviceIndependentColor to work properly.\n");
        pdev->UseCIEColor = true;
    }
    if (ccs == ccs_UseDeviceDependentColor) {
        // The replacement is chosen from the model, which is why this can stand after the
        // compatibility test: a CMYK model gives CMYK and an RGB model gives sRGB, both pairs that
        // the test would accept.
        if (pdev->pcm_index == pdf_pcm_cmyk) {
            message(pdev, "Replacing the deprecated device parameter value UseDeviceDependentColor "
                          "with CMYK.\n");
            ccs = ccs_CMYK;
        } else if (pdev->pcm_index == pdf_pcm_rgb) {
            message(pdev, "Replacing the deprecated device parameter value UseDeviceDependentColor "
                          "with sRGB.\n");
            ccs = ccs_sRGB;
        } else {
            message(pdev, "Replacing the deprecated device parameter value UseDeviceDependentColor "
                          "with Gray.\n");
            ccs = ccs_Gray;
        }
    }
    // This check and the next one only print a warning; the filter and the level both stay as set.
    // A filter that was never set is a null pointer, hence the tests before strcmp.
    if (level < 1.5 && ((pdev->params.ColorImage.Filter != nullptr &&
                         std::strcmp(pdev->params.ColorImage.Filter, "JPXEncode") == 0) ||
                        (pdev->params.GrayImage.Filter != nullptr &&
                         std::strcmp(pdev->params.GrayImage.Filter, "JPXEncode") == 0)))
        message(pdev, "JPXEncode requires CompatibilityLevel >= 1.5 .\n");
    if (level < 1.4 && pdev->params.MonoImage.Filter != nullptr &&
        std::strcmp(pdev->params.MonoImage.Filter, "JBIG2Encode") == 0)
        message(pdev, "JBIG2Encode requires CompatibilityLevel >= 1.4 .\n");
}

// Makes the checked values the writer's: the first object number and the
// owner password start the document again where that is still possible.
// Returns ecode, or the error of doing so.
int commit_params(qx_device *dev, qx_device_pdf *pdev, qx_device_pdf *tmp, qm_param_list *plist,
                  bool for_opdf, const qm_param_string &procset_path, double level, int ecode)
{
    // Must be worked out before commit_table, which makes tmp and pdev agree and so hides the
    // change.
    const bool fon_changed = tmp->FirstObjectNumber != pdev->FirstObjectNumber;
    const bool owner_changed = tmp->OwnerPassword.size != pdev->OwnerPassword.size ||
                               (tmp->OwnerPassword.size != 0 &&
                                std::memcmp(tmp->OwnerPassword.data, pdev->OwnerPassword.data,
                                            tmp->OwnerPassword.size) != 0);
    commit_table(pdev, tmp);
    pdev->ForOPDFRead = for_opdf;
    // Output for the PostScript reader writes page contents and
    // resources before their use and has one current colour.
    pdev->ResourcesBeforeUsage = for_opdf;
    pdev->HavePDFWidths = pdev->HaveStrokeColor = !for_opdf;
    pdev->OPDFReadProcsetPath = procset_path;
    // Rounds to one decimal, because a level that was not in the list comes from the device and
    // has not been through round_level. For example 1.39999998 gives 14.4999998 after scaling and
    // adding the half, then 14, then 1.4.
    pdev->CompatibilityLevel = std::floor(level * 10 + 0.5) / 10;
    // The table holds what was asked for and these hold what is in use, so they can be set only
    // once commit_table has brought in the new requests.
    pdev->HaveTrueTypes = pdev->HaveTrueTypes_param;
    pdev->HaveCIDSystem = pdev->HaveCIDSystem_param;
    // apply_level chooses version afresh in each call, so this test starts from the plain level
    // and not from the result of an earlier call.
    if (pdev->HaveTrueTypes && pdev->version == psdf_version_level2)
        pdev->version = psdf_version_level2_with_TT;
    // Pages stay within 14670 units.
    if (pdev->width > 14670 || pdev->height > 14670) {
        // Both resolutions are divided by the larger of the two ratios, which keeps their
        // proportion. A width of 29340 at 720 dpi gives a factor of 2 and a resolution of 360 dpi.
        const double f = std::max(pdev->width / 14670.0, pdev->height / 14670.0);
        qx_device_set_resolution(dev, (float)(pdev->HWResolution[0] / f),
                                 (float)(pdev->HWResolution[1] / f));
    }
    if (fon_changed && pdev->xref.file != nullptr) {
        // Buffered output is flushed first, or it would land in the file after the cut. The seek
        // is needed because ftruncate does not move the position, and later writes would leave a
        // gap of zeros at the front. After that, pdf_initialize_ids starts the numbering again
        // from the number just committed.
        std::fflush(pdev->xref.file);
        if (ftruncate(fileno(pdev->xref.file), 0) != 0 ||
            std::fseek(pdev->xref.file, 0, SEEK_SET) != 0)
            ecode = qm_error_here(qm_error_ioerror);
        else
            ecode = pdf_initialize_ids(pdev);
    }
    if (ecode >= 0 && owner_changed && dev->is_open) {
        // Once a page has been written the document cannot be begun again, so the call still
        // succeeds and prints a message.
        if (pdev->next_page > 0) {
            message(pdev, "Owner Password changed mid-job, ignoring.\n");
        } else {
            // The document begun with the old password ends unwritten,
            // and a new one opens at once on the same output file.
            pdf_close(dev);
            ecode = dev->procs.open_device(dev);
            if (ecode < 0) {
                dev->is_open = false;
                param_signal_error(plist, "OwnerPassword", ecode);
            }
        }
    }
    return ecode;
}

}  // namespace

// Works in stages: read into the scratch copy tmp, check the combination, apply the level, let the
// base layer put its own parameters, copy the strings, then commit. Failures in the stages go to
// done, where the members already changed in the device are put back. The order keeps what can be
// refused cheaply ahead of what touches the device.
int qdev_pdf_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_pdf *pdev = pdfdev(dev);
    qm_memory_t *mem = dev->memory->non_gc_memory != nullptr ? dev->memory->non_gc_memory
                                                             : dev->memory;
    // pdfmark and DSC carry document content, not settings.
    qm_param_string_array marks;
    int code = param_read_string_array(plist, "pdfmark", &marks);
    // A result of 1 means that the key is absent. Otherwise the call deals with the marks alone
    // and returns, so settings in the same list are not read.
    if (code != 1) {
        if (code >= 0)
            code = pdfmark_process(pdev, &marks);
        if (code < 0)
            param_signal_error(plist, "pdfmark", code);
        return code;
    }
    code = param_read_string_array(plist, "DSC", &marks);
    if (code == 0) {
        if (dev->is_open)
            pdf_open_document(pdev);
        return process_dsc(pdev, marks);
    }
    qx_device_pdf *save = reinterpret_cast<qx_device_pdf *>(
        qm_alloc_bytes(mem, sizeof(qx_device_pdf), "saved qx_device_pdf"));
    if (save == nullptr)
        qm_return_error(qm_error_VMerror);
    // A shallow byte copy: its pointers are shared with the device, so it can bring back plain
    // members but owns nothing.
    std::memcpy(static_cast<void *>(save), pdev, sizeof *pdev);
    const int save_ccs = pdev->params.ColorConversionStrategy;
    bool locked = pdev->params.LockDistillerParams;
    int ecode = param_read_bool(plist, "LockDistillerParams", &locked);
    if (ecode < 0)
        param_signal_error(plist, "LockDistillerParams", ecode);
    double level = pdev->CompatibilityLevel;
    bool for_opdf = pdev->ForOPDFRead;
    qm_param_string procset_path = pdev->OPDFReadProcsetPath;
    qx_device_pdf *tmp = reinterpret_cast<qx_device_pdf *>(
        qm_alloc_bytes(mem, sizeof(qx_device_pdf), "pdf_put_params(tmp)"));
    if (tmp == nullptr) {
        qm_free_object(mem, save, "saved qx_device_pdf");
        qm_return_error(qm_error_VMerror);
    }
    // Starting from the device's values is what lets a key missing from the list mean no change.
    std::memcpy(static_cast<void *>(tmp), pdev, sizeof *pdev);
    int new_pcm = -1;
    // The writer's parameters are skipped only if the lock was on and stays on. A call that sends
    // LockDistillerParams false is read in full, and so is the call that first turns the lock on.
    // When skipped, tmp still equals the device and the later steps run without new table values.
    if (ecode >= 0 && !(locked && pdev->params.LockDistillerParams)) {
        code = read_writer_params(pdev, tmp, plist, &level, &for_opdf, &procset_path, &new_pcm);
        if (code < 0)
            ecode = code;
    }
    if (ecode < 0)
        goto done;
    if (pdev->is_ps2write) {
        // Read again outside the lock test, so this output kind takes ProduceDSC even while the
        // other settings are locked.
        bool dsc = tmp->ProduceDSC;
        if (param_read_bool(plist, "ProduceDSC", &dsc) == 0)
            tmp->ProduceDSC = dsc;
    }
    // Comes before apply_level because it can still refuse the call and because it settles the
    // level that apply_level works from.
    if ((code = check_standards(pdev, tmp, plist, for_opdf, &level)) < 0) {
        ecode = code;
        goto done;
    }
    apply_level(pdev, tmp, new_pcm, for_opdf, &level);
    if ((code = close_for_new_output_file(dev, pdev, plist)) < 0) {
        ecode = code;
        goto done;
    }
    code = qdev_psdf_put_params(dev, plist);
    if (code < 0) {
        ecode = code;
        goto done;
    }
    check_color_conversion(pdev, save_ccs, level);
    // Left until the base layer has accepted its parameters. Until then tmp's new strings still
    // belong to the list, so the earlier exits can drop tmp without freeing any of them.
    if ((code = own_table_values(pdev, tmp)) < 0) {
        ecode = code;
        goto done;
    }
    ecode = commit_params(dev, pdev, tmp, plist, for_opdf, procset_path, level, ecode);
done:
    // Table values need no undoing after a failure ahead of commit_params, as they were still in
    // tmp.
    if (ecode < 0) {
        // Restore what this call may have changed.
        pdev->version = save->version;
        pdev->ParamCompatibilityLevel = save->ParamCompatibilityLevel;
        pdev->HaveCFF = save->HaveCFF;
        // Goes through the setter and not a plain copy of the index, because the colour layout and
        // the procedures have to return along with it. The saved colours are restored afterwards,
        // in the form that suits the old model.
        if (pdev->pcm_index != save->pcm_index)
            pdf_set_process_color_model(pdev, save->pcm_index);
        pdev->saved_fill_color = save->saved_fill_color;
        pdev->saved_stroke_color = save->saved_stroke_color;
        pdev->params.ColorConversionStrategy = save_ccs;
    }
    // Both are freed as plain blocks; the strings they point to are not theirs to free.
    qm_free_object(mem, tmp, "pdf_put_params(tmp)");
    qm_free_object(mem, save, "saved qx_device_pdf");
    // Counted up after failures too, since members may have changed and been restored on the way.
    // The pdfmark and DSC calls return earlier and do not count.
    ++pdev->params_generation;
    return ecode < 0 ? ecode : 0;
}

void pdf_release_params(qx_device_pdf *pdev)
{
    // Allows for a device whose memory is not set; if there is no pdf_memory either, nothing can
    // be freed and the function returns.
    qm_memory_t *mem = pdev->memory != nullptr && pdev->memory->non_gc_memory != nullptr
                           ? pdev->memory->non_gc_memory
                           : pdev->memory;
    if (pdev->pdf_memory != nullptr)
        mem = pdev->pdf_memory;
    if (mem == nullptr)
        return;
    for (const pdf_param_item &it : pdf_param_items) {
        const void *p = nullptr;
        switch (it.type) {
        case P_STRING:
            p = field<qm_param_string>(pdev, it).data;
            // The member is emptied as soon as its pointer is taken, so no dangling pointer stays
            // in the device and a second call finds null and frees nothing.
            field<qm_param_string>(pdev, it) = {};
            break;
        case P_FLOATS:
            p = field<qm_param_float_array>(pdev, it).data;
            field<qm_param_float_array>(pdev, it) = {};
            break;
        case P_INTS:
            p = field<qm_param_int_array>(pdev, it).data;
            field<qm_param_int_array>(pdev, it) = {};
            break;
        default:
            break;
        }
        if (p != nullptr)
            qm_free_object(mem, const_cast<void *>(p), "pdf_release_params");
    }
}
