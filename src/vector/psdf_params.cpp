// The distiller parameters of the PostScript and PDF writers, and the small
// typed-parameter routines the writers share.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/errors.h"
#include "stream/filter_cf.h"
#include "stream/filter_dct.h"
#include "stream/filter_lzw.h"
#include "stream/filter_rl.h"
#include "stream/filter_zlib.h"
#include "vector/psdf.h"

namespace {

// In each of these name lists the position is the value stored in the parameters: param_put_enum
// stores the index of the matching name, and get_enum indexes the list with it to write the name
// back. "PageByPage" is therefore stored as 2. Reordering a list or inserting into it changes the
// meaning of stored values, and the closing nullptr ends the search for an unknown name.
const char *const AutoRotatePages_names[] = {"None", "All", "PageByPage", nullptr};
const char *const Binding_names[] = {"Left", "Right", nullptr};
const char *const DefaultRenderingIntent_names[] = {
    "Default", "Perceptual", "Saturation", "RelativeColorimetric", "AbsoluteColorimetric", nullptr};
const char *const TransferFunctionInfo_names[] = {"Preserve", "Apply", "Remove", nullptr};
const char *const UCRandBGInfo_names[] = {"Preserve", "Remove", nullptr};
const char *const ColorConversionStrategy_names[] = {"LeaveColorUnchanged",
                                                     "UseDeviceDependentColor",
                                                     "UseDeviceIndependentColor",
                                                     "UseDeviceIndependentColorForImages",
                                                     "sRGB",
                                                     "CMYK",
                                                     "Gray",
                                                     nullptr};
const char *const DownsampleType_names[] = {"Average", "Bicubic", "Subsample", nullptr};
const char *const CannotEmbedFontPolicy_names[] = {"OK", "Warning", "Error", nullptr};

// The type given here must match the C++ type of the field, because put_typed copies exactly
// type_size(type) bytes to the field's offset. A wider type would overwrite the neighbouring
// field.
#define PI(key, type, field) QM_PARAM_ITEM(key, type, psdf_distiller_params, field)
// One table drives both directions: put_items reads these keys and get_items writes them, so a
// plain parameter added here is covered both ways. LockDistillerParams is left out because
// qdev_psdf_put_params has to know it before it decides what to do with the rest.
const qm_param_item_t psdf_param_items[] = {
    PI("ASCII85EncodePages", qm_param_type_bool, ASCII85EncodePages),
    PI("CompressPages", qm_param_type_bool, CompressPages),
    PI("DetectBlends", qm_param_type_bool, DetectBlends),
    PI("DoThumbnails", qm_param_type_bool, DoThumbnails),
    PI("ImageMemory", qm_param_type_long, ImageMemory),
    PI("LZWEncodePages", qm_param_type_bool, LZWEncodePages),
    PI("OPM", qm_param_type_int, OPM),
    PI("PreserveHalftoneInfo", qm_param_type_bool, PreserveHalftoneInfo),
    PI("PreserveOPIComments", qm_param_type_bool, PreserveOPIComments),
    PI("PreserveOverprintSettings", qm_param_type_bool, PreserveOverprintSettings),
    PI("UseFlateCompression", qm_param_type_bool, UseFlateCompression),
    PI("ConvertCMYKImagesToRGB", qm_param_type_bool, ConvertCMYKImagesToRGB),
    PI("ConvertImagesToIndexed", qm_param_type_bool, ConvertImagesToIndexed),
    PI("EmbedAllFonts", qm_param_type_bool, EmbedAllFonts),
    PI("MaxSubsetPct", qm_param_type_int, MaxSubsetPct),
    PI("SubsetFonts", qm_param_type_bool, SubsetFonts),
    QM_PARAM_ITEM_END};
#undef PI

// The filters a kind of image accepts, with the lowest writer version.
struct psdf_image_filter_name {
    // The table's own string, which put_image_params stores in params->Filter. It is static, so
    // Filter is copied as a bare pointer and never freed here.
    const char *pname;
    const stream_template *templat;
    // Compared with the device's version when the filter is set: a device below this version gets
    // a range error, as for an unknown name. Zero sets no practical limit.
    int min_version;
};
const psdf_image_filter_name Poly_filters[] = {{"DCTEncode", &s_DCTE_template, 0},
                                               {"FlateEncode", &s_zlibE_template, psdf_version_ll3},
                                               {"LZWEncode", &s_LZWE_template, 0},
                                               {nullptr, nullptr, 0}};
// The first row doubles as the name reported while no filter has been set, so the order matters:
// CCITTFaxEncode for mono images, DCTEncode for the Poly_filters kinds.
const psdf_image_filter_name Mono_filters[] = {{"CCITTFaxEncode", &s_CFE_template, 0},
                                               {"FlateEncode", &s_zlibE_template, psdf_version_ll3},
                                               {"LZWEncode", &s_LZWE_template, 0},
                                               {"RunLengthEncode", &s_RLE_template, 0},
                                               {nullptr, nullptr, 0}};

// The parameter names of one kind of image; none for a key the kind lacks.
struct psdf_image_param_names {
    // Of these four only ACSDict may be null. Besides leaving out that dictionary, a null ACSDict
    // tells put_image_params to check Dict as CCITT parameters instead of DCT parameters.
    const char *ACSDict, *Dict, *DownsampleType, *Filter;
    const char *AutoFilter, *AntiAlias, *Depth, *Downsample, *DownsampleThreshold, *Encode,
        *Resolution, *AutoFilterStrategy;
    // Replaces a threshold outside 1 to 10 once the parameters have been read; it is not applied
    // to a value inside that range.
    float DownsampleThreshold_default;
    const psdf_image_filter_name *filter_names;
};
const psdf_image_param_names Color_names = {"ColorACSImageDict",
                                            "ColorImageDict",
                                            "ColorImageDownsampleType",
                                            "ColorImageFilter",
                                            "AutoFilterColorImages",
                                            "AntiAliasColorImages",
                                            "ColorImageDepth",
                                            "DownsampleColorImages",
                                            "ColorImageDownsampleThreshold",
                                            "EncodeColorImages",
                                            "ColorImageResolution",
                                            "ColorAutoFilterStrategy",
                                            1.5f,
                                            Poly_filters};
const psdf_image_param_names Gray_names = {"GrayACSImageDict",
                                           "GrayImageDict",
                                           "GrayImageDownsampleType",
                                           "GrayImageFilter",
                                           "AutoFilterGrayImages",
                                           "AntiAliasGrayImages",
                                           "GrayImageDepth",
                                           "DownsampleGrayImages",
                                           "GrayImageDownsampleThreshold",
                                           "EncodeGrayImages",
                                           "GrayImageResolution",
                                           "GrayAutoFilterStrategy",
                                           2.0f,
                                           Poly_filters};
// The three null names remove the automatic filter choice from mono images: the loops over
// image_items skip AutoFilter, and the strategy and ACSDict steps are skipped by their own null
// tests. MonoImage.ACSDict is for that reason never filled from a parameter list.
const psdf_image_param_names Mono_names = {nullptr,
                                           "MonoImageDict",
                                           "MonoImageDownsampleType",
                                           "MonoImageFilter",
                                           nullptr,
                                           "AntiAliasMonoImages",
                                           "MonoImageDepth",
                                           "DownsampleMonoImages",
                                           "MonoImageDownsampleThreshold",
                                           "EncodeMonoImages",
                                           "MonoImageResolution",
                                           nullptr,
                                           2.0f,
                                           Mono_filters};

// The typed items of a kind: AutoFilter (when the kind has it), AntiAlias,
// Depth, Downsample, DownsampleThreshold, Encode, Resolution.
struct image_item {
    // A pointer to member, so that one table serves all three kinds: pnames->*name gives the key
    // for the kind at hand, or null when the kind has no such parameter.
    const char *psdf_image_param_names::*name;
    int type;
    // Counted from the start of psdf_image_params, not of psdf_distiller_params, so it must be
    // added to the address of one image's parameters.
    size_t offset;
};
const image_item image_items[] = {
    {&psdf_image_param_names::AutoFilter, qm_param_type_bool,
     offsetof(psdf_image_params, AutoFilter)},
    {&psdf_image_param_names::AntiAlias, qm_param_type_bool,
     offsetof(psdf_image_params, AntiAlias)},
    {&psdf_image_param_names::Depth, qm_param_type_int, offsetof(psdf_image_params, Depth)},
    {&psdf_image_param_names::Downsample, qm_param_type_bool,
     offsetof(psdf_image_params, Downsample)},
    {&psdf_image_param_names::DownsampleThreshold, qm_param_type_float,
     offsetof(psdf_image_params, DownsampleThreshold)},
    {&psdf_image_param_names::Encode, qm_param_type_bool, offsetof(psdf_image_params, Encode)},
    {&psdf_image_param_names::Resolution, qm_param_type_int,
     offsetof(psdf_image_params, Resolution)},
};

// Gives the number of bytes moved between a typed value and its field. An unlisted type yields 0,
// which makes the copy do nothing, so a new type used in the item tables needs a case here too.
size_t type_size(int type)
{
    switch (type) {
    case qm_param_type_bool:
        return sizeof(bool);
    case qm_param_type_int:
        return sizeof(int);
    case qm_param_type_long:
        return sizeof(long);
    case qm_param_type_float:
        return sizeof(float);
    default:
        return 0;
    }
}

// Reads one typed item into field; returns ecode or the signalled error.
int put_typed(qm_param_list *plist, const char *key, int type, void *field, int ecode)
{
    // The list's read returns 0 for a value, 1 for an absent key and a negative code for an error.
    // The value is read into a local first, so an absent or wrong entry leaves the field as it
    // was.
    qm_param_typed_value v;
    std::memset(&v, 0, sizeof v);
    v.type = type;
    int code = param_read_requested_typed(plist, key, &v);
    // The read may succeed with another type than the one asked for; copying that value's bytes
    // into the field would give nonsense, so it becomes a type error.
    if (code == 0 && v.type != type)
        code = qm_error_here(qm_error_typecheck);
    if (code == 0) {
        std::memcpy(field, &v.value, type_size(type));
        // Returning the incoming ecode rather than 0 lets calls be chained: if an earlier key
        // failed, later successes keep its error. A failure here replaces ecode, so the caller
        // ends up with the last error, while each one has been signalled under its own key.
        return ecode;
    }
    if (code == 1)
        return ecode;
    param_signal_error(plist, key, code);
    return code;
}

int put_items(qm_param_list *plist, psdf_distiller_params *params, int ecode)
{
    // The loop does not stop at a bad entry, so the remaining keys are still read and their errors
    // signalled too.
    for (const qm_param_item_t *pi = psdf_param_items; pi->key != nullptr; ++pi)
        ecode = put_typed(plist, pi->key, pi->type, reinterpret_cast<char *>(params) + pi->offset,
                          ecode);
    return ecode;
}

int get_items(qm_param_list *plist, const psdf_distiller_params *params)
{
    return qm_param_write_items(plist, params, nullptr, psdf_param_items);
}

int write_name(qm_param_list *plist, const char *key, const char *name)
{
    qm_param_string pn;
    param_string_from_string(&pn, name);
    return param_write_name(plist, key, &pn);
}

int get_enum(qm_param_list *plist, const char *key, int value, const char *const names[])
{
    // The value is not checked, so it must be an index of a real name. param_put_enum keeps to
    // this, since it stores only indexes it has matched.
    return write_name(plist, key, names[value]);
}

// ---- Dictionaries ------------------------------------------------------------

void free_stored_list(qm_c_param_list **pplist, qm_memory_t *mem)
{
    // The contents are released before the list object itself, and the caller's pointer is
    // cleared, so a second call on the same pointer does nothing.
    if (*pplist != nullptr) {
        qm_c_param_list_release(*pplist);
        qm_free_object(mem, *pplist, "psdf_free_image_dict");
        *pplist = nullptr;
    }
}

int check_DCT(qm_param_list *plist, qm_memory_t *mem, const char *key)
{
    // The dictionary is tried out on a temporary encoder state. Only the result code survives; the
    // settings parsed into the state are thrown away with it, and the caller keeps the dictionary
    // itself.
    stream_DCT_state *ss =
        reinterpret_cast<stream_DCT_state *>(s_alloc_state(mem, s_DCTE_template.stype, key));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init_state(&ss->common, &s_DCTE_template, mem);
    s_DCTE_set_defaults(&ss->common);
    int code = psdf_DCT_filter(plist, ss, 8, 8, 3, nullptr);
    if (code >= 0)
        s_DCTE_release(&ss->common);
    qm_free_object(mem, ss, key);
    return code;
}

int check_CCITT(qm_param_list *plist, qm_memory_t *mem, const char *key)
{
    stream_CFE_state *ss =
        reinterpret_cast<stream_CFE_state *>(s_alloc_state(mem, s_CFE_template.stype, key));
    if (ss == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init_state(&ss->cf.common, &s_CFE_template, mem);
    s_CFE_set_defaults(&ss->cf.common);
    // These two are set before the dictionary is read, so they act as defaults that its own
    // entries can override. A negative K selects pure two-dimensional (Group 4) coding.
    ss->cf.K = -1;
    ss->cf.BlackIs1 = true;
    const int code = s_CF_put_params(plist, &ss->cf);
    qm_free_object(mem, ss, key);
    return code;
}

int put_image_dict_param(qm_param_list *plist, const char *key, qm_c_param_list **pstored,
                         int (*check)(qm_param_list *, qm_memory_t *, const char *),
                         qm_memory_t *mem)
{
    qm_param_dict dict;
    int code = param_begin_read_collection(plist, key, &dict, qm_param_collection_dict_any);
    // An absent key is not an error and leaves the stored dictionary alone.
    if (code == 1)
        return 0;
    if (code < 0) {
        param_signal_error(plist, key, code);
        return code;
    }
    // The check comes before any copying, so a dictionary the encoder rejects never replaces the
    // stored one.
    code = check(dict.list, mem, key);
    if (code < 0) {
        param_signal_error(plist, key, code);
    } else {
        qm_c_param_list *copy = qm_c_param_list_alloc(mem, key);
        if (copy == nullptr) {
            code = qm_error_here(qm_error_VMerror);
        } else {
            // A C parameter list is either being written or being read. The copy is put in write
            // mode to be filled and turned to read mode before it is stored, since its later users
            // read from it.
            qm_c_param_list_write(copy, mem);
            code = param_list_copy(copy, dict.list);
            if (code < 0) {
                free_stored_list(&copy, mem);
            } else {
                qm_c_param_list_read(copy);
                // The old dictionary is freed only once the new copy is complete; a failure before
                // this point leaves *pstored valid and unchanged.
                free_stored_list(pstored, mem);
                *pstored = copy;
            }
        }
    }
    // Reached on success and on every failure after the collection was opened, so that the begin
    // call is always matched.
    param_end_read_collection(plist, key, &dict);
    return code;
}

int get_image_dict_param(qm_param_list *plist, const char *key, qm_c_param_list *stored)
{
    // A null key means that the kind of image has no such dictionary, as with ACSDict for mono
    // images. A null stored list is a different case: the key exists but was never set, and an
    // empty dictionary is written.
    if (key == nullptr)
        return 0;
    qm_param_dict dict;
    dict.size = 12;
    int code = param_begin_write_collection(plist, key, &dict, qm_param_collection_dict_any);
    if (code < 0)
        return code;
    if (stored != nullptr) {
        qm_c_param_list_read(stored);
        code = param_list_copy(dict.list, stored);
    }
    // The collection is closed even when copying failed. The copying error, being the first, takes
    // precedence over one from closing.
    const int code2 = param_end_write_collection(plist, key, &dict);
    return code < 0 ? code : code2;
}

// Copies a parameter list whose values may be dictionaries into a new one.
int copy_lists_deep(qm_c_param_list **pdst, qm_c_param_list *src, qm_memory_t *mem)
{
    *pdst = nullptr;
    // A dictionary that was never set stays null in the copy and counts as success.
    if (src == nullptr)
        return 0;
    qm_c_param_list *copy = qm_c_param_list_alloc(mem, "psdf_copy_image_dict");
    if (copy == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_c_param_list_write(copy, mem);
    // The source is put in read mode before it is enumerated. param_list_copy then calls itself
    // for nested dictionaries and arrays, which is what makes the copy deep.
    qm_c_param_list_read(src);
    const int code = param_list_copy(copy, src);
    if (code < 0) {
        free_stored_list(&copy, mem);
        return code;
    }
    qm_c_param_list_read(copy);
    *pdst = copy;
    return 0;
}

// ---- Image parameters ------------------------------------------------------------

int put_image_params(const qx_device_psdf *pdev, qm_param_list *plist,
                     const psdf_image_param_names *pnames, psdf_image_params *params, int ecode,
                     qm_memory_t *mem)
{
    // The three kinds of image share this loop and differ only in their name table. Errors are
    // gathered in ecode without stopping, so one call signals the bad keys of the whole group.
    for (const image_item &it : image_items) {
        const char *key = pnames->*it.name;
        if (key != nullptr)
            ecode =
                put_typed(plist, key, it.type, reinterpret_cast<char *>(params) + it.offset, ecode);
    }
    // Below level 1.5 the strategy key is not even read, and get_image_params does not write it
    // either. The stored pointer refers to a string literal, so it needs no freeing.
    if (pnames->AutoFilterStrategy != nullptr && pdev->ParamCompatibilityLevel >= 1.5) {
        qm_param_string ps;
        int code = param_read_name(plist, pnames->AutoFilterStrategy, &ps);
        if (code == 0) {
            if (qm_param_string_eq(&ps, "JPEG"))
                params->AutoFilterStrategy = "JPEG";
            else if (qm_param_string_eq(&ps, "JPEG2000"))
                params->AutoFilterStrategy = "JPEG2000";
            else
                code = qm_error_here(qm_error_rangecheck);
        }
        if (code < 0) {
            param_signal_error(plist, pnames->AutoFilterStrategy, code);
            ecode = code;
        }
    }
    int code;
    if (pnames->ACSDict != nullptr &&
        (code = put_image_dict_param(plist, pnames->ACSDict, &params->ACSDict, check_DCT, mem)) < 0)
        ecode = code;
    // Mono images, recognised by their missing ACSDict name, have their dictionary tried on the
    // CCITT encoder; colour and gray ones go to the DCT encoder.
    if ((code = put_image_dict_param(plist, pnames->Dict, &params->Dict,
                                     pnames->ACSDict == nullptr ? check_CCITT : check_DCT, mem)) <
        0)
        ecode = code;
    ecode = param_put_enum(plist, pnames->DownsampleType, &params->DownsampleType,
                           DownsampleType_names, ecode);
    qm_param_string fs;
    code = param_read_name(plist, pnames->Filter, &fs);
    if (code == 0) {
        const psdf_image_filter_name *pn = pnames->filter_names;
        while (pn->pname != nullptr && !qm_param_string_eq(&fs, pn->pname))
            ++pn;
        // The search ends on the null row when the name is unknown. A known filter can still be
        // refused: FlateEncode on a device whose version is below psdf_version_ll3 gives the same
        // range error, and the previous filter stays.
        if (pn->pname == nullptr || pn->min_version > pdev->version) {
            code = qm_error_here(qm_error_rangecheck);
        } else {
            // The name and the template must change together, because the name is what gets
            // reported and the template is the encoder that goes with it.
            params->Filter = pn->pname;
            params->filter_template = pn->templat;
        }
    }
    if (code < 0) {
        param_signal_error(plist, pnames->Filter, code);
        ecode = code;
    }
    // Out-of-range numbers are corrected silently instead of being reported. With colour images a
    // Resolution of 0 becomes 1, a DownsampleThreshold of 0.5 becomes 1.5 and a Depth of 3 becomes
    // -1; for gray images the same threshold becomes 2.0. After an error this is skipped, as the
    // caller then discards the whole working copy.
    if (ecode >= 0) {
        if (params->Resolution < 1)
            params->Resolution = 1;
        if (params->DownsampleThreshold < 1 || params->DownsampleThreshold > 10)
            params->DownsampleThreshold = pnames->DownsampleThreshold_default;
        switch (params->Depth) {
        case -1:
        case 1:
        case 2:
        case 4:
        case 8:
            break;
        default:
            params->Depth = -1;
        }
    }
    return ecode;
}

int get_image_params(const qx_device_psdf *pdev, qm_param_list *plist,
                     const psdf_image_param_names *pnames, const psdf_image_params *params)
{
    int code = 0;
    for (const image_item &it : image_items) {
        const char *key = pnames->*it.name;
        if (key == nullptr)
            continue;
        qm_param_typed_value v;
        // Clearing the value first matters because the copy fills only type_size bytes of the
        // union; a bool, for example, sets just its first bytes.
        std::memset(&v, 0, sizeof v);
        std::memcpy(&v.value, reinterpret_cast<const char *>(params) + it.offset,
                    type_size(it.type));
        v.type = it.type;
        if ((code = param_write_typed(plist, key, &v)) < 0)
            return code;
    }
    if (pnames->AutoFilterStrategy != nullptr && pdev->ParamCompatibilityLevel >= 1.5 &&
        (code = write_name(plist, pnames->AutoFilterStrategy, params->AutoFilterStrategy)) < 0)
        return code;
    if ((code = get_image_dict_param(plist, pnames->ACSDict, params->ACSDict)) < 0 ||
        (code = get_image_dict_param(plist, pnames->Dict, params->Dict)) < 0 ||
        (code = get_enum(plist, pnames->DownsampleType, params->DownsampleType,
                         DownsampleType_names)) < 0)
        return code;
    // Without a chosen filter the first name of the kind's table is reported, so the key always
    // has a name that put_image_params knows.
    return write_name(plist, pnames->Filter,
                      params->Filter != nullptr ? params->Filter : pnames->filter_names[0].pname);
}

// ---- Font lists ---------------------------------------------------------------------

void free_name_array(qm_param_string_array *pa, qm_memory_t *mem)
{
    if (pa->data == nullptr)
        return;
    // The array must own every name as a separate block from this same allocator, which is how
    // add_embed builds it. Arrays that a parameter list has returned must not be passed here.
    for (unsigned i = 0; i < pa->size; ++i)
        qm_free_object(mem, const_cast<uint8_t *>(pa->data[i].data), "psdf_free_embed");
    qm_free_object(mem, const_cast<qm_param_string *>(pa->data), "psdf_free_embed");
    pa->data = nullptr;
    pa->size = 0;
}

bool name_in(const qm_param_string_array *pa, const qm_param_string &s)
{
    // Names carry a length and need not end in a zero byte, so the lengths are compared first and
    // memcmp stays within both names.
    for (unsigned i = 0; i < pa->size; ++i)
        if (pa->data[i].size == s.size && std::memcmp(pa->data[i].data, s.data, s.size) == 0)
            return true;
    return false;
}

// Appends the names of pnew not yet in *pa, copying them.
int add_embed(qm_param_string_array *pa, const qm_param_string_array *pnew, qm_memory_t *mem)
{
    unsigned count = pa->size;
    // A new array is built with room for the worst case, in which no name is a duplicate. The
    // extra slot keeps the request above zero bytes: with 2 old and 3 new names there is room for
    // 6, and with none there is still room for 1.
    qm_param_string *data = reinterpret_cast<qm_param_string *>(
        qm_alloc_bytes(mem, (pa->size + pnew->size + 1) * sizeof(qm_param_string),
                       "psdf_put_embed_param(update)"));
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    if (pa->size != 0)
        std::memcpy(data, pa->data, pa->size * sizeof(qm_param_string));
    // The search below runs over the growing array, so a name repeated within pnew is dropped as
    // well. Adding A, B, B to an array holding A leaves A, B.
    qm_param_string_array grown = {data, count, false};
    for (unsigned i = 0; i < pnew->size; ++i) {
        if (name_in(&grown, pnew->data[i]))
            continue;
        byte *bytes = static_cast<byte *>(qm_alloc_bytes(mem, pnew->data[i].size + 1, "add_embed"));
        if (bytes == nullptr) {
            // Entries below pa->size still belong to the old array, so only the names copied in
            // this call are freed. *pa has not been touched and stays usable.
            for (unsigned j = pa->size; j < grown.size; ++j)
                qm_free_object(mem, const_cast<uint8_t *>(data[j].data), "add_embed");
            qm_free_object(mem, data, "psdf_put_embed_param(update)");
            qm_return_error(qm_error_VMerror);
        }
        std::memcpy(bytes, pnew->data[i].data, pnew->data[i].size);
        data[grown.size++] = {bytes, pnew->data[i].size, true};
    }
    // Only the old array block is freed. Its name strings have moved to the new array by pointer,
    // and freeing them would leave that array dangling.
    if (pa->data != nullptr)
        qm_free_object(mem, const_cast<qm_param_string *>(pa->data), "psdf_put_embed_param(free)");
    *pa = grown;
    pa->persistent = true;
    return 0;
}

void remove_embed(qm_param_string_array *pa, const qm_param_string_array *prem, qm_memory_t *mem)
{
    qm_param_string *data = const_cast<qm_param_string *>(pa->data);
    for (unsigned i = 0; i < prem->size; ++i)
        for (unsigned j = 0; j < pa->size; ++j)
            if (data[j].size == prem->data[i].size &&
                std::memcmp(data[j].data, prem->data[i].data, data[j].size) == 0) {
                qm_free_object(mem, const_cast<uint8_t *>(data[j].data), "psdf_put_embed_param");
                // The last entry fills the gap, so the order of names is not kept: removing A from
                // A, B, C leaves C, B. The search can stop at the first match because add_embed
                // keeps names unique.
                data[j] = data[--pa->size];
                break;
            }
}

int read_names(qm_param_list *plist, const char *key, qm_param_string_array *pa)
{
    int code = param_read_name_array(plist, key, pa);
    if (code < 0) {
        // Font names given as strings are as good.
        code = param_read_string_array(plist, key, pa);
    }
    if (code < 0)
        param_signal_error(plist, key, code);
    return code;
}

// The font list under the keys "~X" (remove), ".X" (replace) and "X" (add).
int put_embed_param(qm_param_list *plist, const char *notkey, const char *dotkey,
                    qm_param_string_array *pa, qm_memory_t *mem, int ecode)
{
    // The plain key is the dotted one without its first character: ".AlwaysEmbed" gives
    // "AlwaysEmbed". The keys are applied in a fixed order, replace, remove, add. With A, B under
    // the dotted key, A under "~" and C under the plain key the result is B, C; a name that is
    // both removed and added ends up present.
    const char *key = dotkey + 1;
    qm_param_string_array sa;
    int code = read_names(plist, dotkey, &sa);
    if (code < 0)
        return code;
    if (code == 0) {
        // An identical list is left as it is, which spares a rebuild when reported values are fed
        // back. The comparison goes by position, so the same names in another order count as a
        // change.
        bool same = sa.size == pa->size;
        for (unsigned i = 0; same && i < sa.size; ++i)
            same = sa.data[i].size == pa->data[i].size &&
                   std::memcmp(sa.data[i].data, pa->data[i].data, sa.data[i].size) == 0;
        if (!same) {
            // The old names are freed before the new ones are copied, so running out of memory
            // here leaves the list empty. That is acceptable only because pa belongs to a working
            // copy which is dropped on error.
            free_name_array(pa, mem);
            if ((code = add_embed(pa, &sa, mem)) < 0)
                return code;
        }
    }
    code = read_names(plist, notkey, &sa);
    if (code < 0)
        return code;
    if (code == 0)
        remove_embed(pa, &sa, mem);
    code = read_names(plist, key, &sa);
    if (code < 0)
        return code;
    if (code == 0 && (code = add_embed(pa, &sa, mem)) < 0)
        return code;
    return ecode;
}

int copy_names(qm_param_string_array *pdst, const qm_param_string_array *src, qm_memory_t *mem)
{
    *pdst = {nullptr, 0, true};
    // Starting from an empty array turns the append into a full copy with its own strings. An
    // empty source still gives a non-null array with size 0.
    return add_embed(pdst, src, mem);
}

int read_string_param(qm_param_list *plist, const char *key, qm_param_string *pstr,
                      qm_memory_t *mem, int ecode)
{
    qm_param_string ps;
    int code = param_read_string(plist, key, &ps);
    if (code == 1)
        return ecode;
    if (code < 0) {
        param_signal_error(plist, key, code);
        return code;
    }
    // The extra byte means that an empty string also gets a block of its own, so its data is
    // non-null and differs from a profile that was never set.
    byte *bytes = static_cast<byte *>(qm_alloc_bytes(mem, ps.size + 1, "psdf_read_string_param"));
    if (bytes == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(bytes, ps.data, ps.size);
    // The old string is freed when the new parameters are taken.
    *pstr = {bytes, ps.size, false};
    return ecode;
}

// The parts of a copy of the parameters that it owns apart from the
// device's: on failure they are freed, on success the old ones are.
void free_owned(psdf_distiller_params *p, qm_memory_t *mem)
{
    for (qm_param_string *ps :
         {&p->CalCMYKProfile, &p->CalGrayProfile, &p->CalRGBProfile, &p->sRGBProfile}) {
        // A string marked persistent is not owned and is only forgotten. Every pointer is cleared
        // as it is handled, so calling this again on the same parameters frees nothing twice.
        if (ps->data != nullptr && ps->size + 1 > 0 && !ps->persistent)
            qm_free_object(mem, const_cast<uint8_t *>(ps->data), "psdf_free_string_param");
        *ps = {nullptr, 0, false};
    }
    for (psdf_image_params *ip : {&p->ColorImage, &p->GrayImage, &p->MonoImage}) {
        free_stored_list(&ip->ACSDict, mem);
        free_stored_list(&ip->Dict, mem);
    }
    free_name_array(&p->AlwaysEmbed, mem);
    free_name_array(&p->NeverEmbed, mem);
}

int copy_string(qm_param_string *pdst, const qm_param_string &src, qm_memory_t *mem)
{
    *pdst = {nullptr, 0, false};
    // Null data means the profile was never set, and the copy keeps that state instead of turning
    // it into an empty string.
    if (src.data == nullptr)
        return 0;
    byte *bytes = static_cast<byte *>(qm_alloc_bytes(mem, src.size + 1, "psdf_read_string_param"));
    if (bytes == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(bytes, src.data, src.size);
    *pdst = {bytes, src.size, false};
    return 0;
}

// A working copy that owns copies of everything the device's owns.
int copy_params(psdf_distiller_params *dst, const psdf_distiller_params &src, qm_memory_t *mem)
{
    *dst = src;
    // The plain assignment has just made dst point at the device's own blocks. All owned pointers
    // are cleared before the first step that can fail; otherwise free_owned on the error path
    // would free memory the device still uses. A new owned field in the parameters needs clearing
    // here, copying below and freeing in free_owned.
    dst->CalCMYKProfile = dst->CalGrayProfile = dst->CalRGBProfile =
        dst->sRGBProfile = {nullptr, 0, false};
    dst->ColorImage.ACSDict = dst->ColorImage.Dict = nullptr;
    dst->GrayImage.ACSDict = dst->GrayImage.Dict = nullptr;
    dst->MonoImage.ACSDict = dst->MonoImage.Dict = nullptr;
    dst->AlwaysEmbed = dst->NeverEmbed = {nullptr, 0, true};
    int code;
    if ((code = copy_string(&dst->CalCMYKProfile, src.CalCMYKProfile, mem)) < 0 ||
        (code = copy_string(&dst->CalGrayProfile, src.CalGrayProfile, mem)) < 0 ||
        (code = copy_string(&dst->CalRGBProfile, src.CalRGBProfile, mem)) < 0 ||
        (code = copy_string(&dst->sRGBProfile, src.sRGBProfile, mem)) < 0 ||
        (code = copy_lists_deep(&dst->ColorImage.ACSDict, src.ColorImage.ACSDict, mem)) < 0 ||
        (code = copy_lists_deep(&dst->ColorImage.Dict, src.ColorImage.Dict, mem)) < 0 ||
        (code = copy_lists_deep(&dst->GrayImage.ACSDict, src.GrayImage.ACSDict, mem)) < 0 ||
        (code = copy_lists_deep(&dst->GrayImage.Dict, src.GrayImage.Dict, mem)) < 0 ||
        (code = copy_lists_deep(&dst->MonoImage.Dict, src.MonoImage.Dict, mem)) < 0 ||
        (code = copy_names(&dst->AlwaysEmbed, &src.AlwaysEmbed, mem)) < 0 ||
        (code = copy_names(&dst->NeverEmbed, &src.NeverEmbed, mem)) < 0) {
        free_owned(dst, mem);
        return code;
    }
    return 0;
}

// Everything the parameters own is allocated and freed through the allocator chosen here, so
// putting, copying and releasing have to agree on it. v_memory is preferred to memory, and the
// non-collected allocator behind either one is used when there is one.
qm_memory_t *params_memory(const qx_device_psdf *pdev)
{
    qm_memory_t *mem = pdev->v_memory != nullptr ? pdev->v_memory : pdev->memory;
    return mem->non_gc_memory != nullptr ? mem->non_gc_memory : mem;
}

int write_string_param(qm_param_list *plist, const char *key, const qm_param_string &s)
{
    // A profile that was never set has null data; it is written as an empty string with a valid
    // pointer.
    qm_param_string ps = {s.data != nullptr ? s.data : reinterpret_cast<const uint8_t *>(""),
                          s.size, false};
    return param_write_string(plist, key, &ps);
}

}  // namespace

// ---------------------------------------------------------------- the interfaces

void psdf_release_distiller_params(qx_device_psdf *pdev)
{
    free_owned(&pdev->params, params_memory(pdev));
}

int qdev_psdf_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_psdf *pdev = static_cast<qx_device_psdf *>(dev);
    const psdf_distiller_params &p = pdev->params;
    int code;
    // The chain stops at the first failing write and returns that error. The base device's
    // parameters go first.
    if ((code = qdev_vector_get_params(dev, plist)) < 0 || (code = get_items(plist, &p)) < 0 ||
        (code = param_write_bool(plist, "LockDistillerParams", &p.LockDistillerParams)) < 0 ||
        (code = get_enum(plist, "AutoRotatePages", p.AutoRotatePages, AutoRotatePages_names)) < 0 ||
        (code = get_enum(plist, "Binding", p.Binding, Binding_names)) < 0 ||
        (code = get_enum(plist, "DefaultRenderingIntent", p.DefaultRenderingIntent,
                         DefaultRenderingIntent_names)) < 0 ||
        (code = get_enum(plist, "TransferFunctionInfo", p.TransferFunctionInfo,
                         TransferFunctionInfo_names)) < 0 ||
        (code = get_enum(plist, "UCRandBGInfo", p.UCRandBGInfo, UCRandBGInfo_names)) < 0 ||
        (code = get_image_params(pdev, plist, &Color_names, &p.ColorImage)) < 0 ||
        (code = get_enum(plist, "ColorConversionStrategy", p.ColorConversionStrategy,
                         ColorConversionStrategy_names)) < 0 ||
        (code = write_string_param(plist, "CalCMYKProfile", p.CalCMYKProfile)) < 0 ||
        (code = write_string_param(plist, "CalGrayProfile", p.CalGrayProfile)) < 0 ||
        (code = write_string_param(plist, "CalRGBProfile", p.CalRGBProfile)) < 0 ||
        (code = write_string_param(plist, "sRGBProfile", p.sRGBProfile)) < 0 ||
        (code = get_image_params(pdev, plist, &Gray_names, &p.GrayImage)) < 0 ||
        (code = get_image_params(pdev, plist, &Mono_names, &p.MonoImage)) < 0)
        return code;
    // These are views of the device's arrays, marked not persistent because a later put frees
    // those arrays. The same names are written under the dotted and the plain key; reading both
    // back replaces the list with itself and then adds nothing.
    const qm_param_string_array always = {p.AlwaysEmbed.data, p.AlwaysEmbed.size, false};
    const qm_param_string_array never = {p.NeverEmbed.data, p.NeverEmbed.size, false};
    if ((code = param_write_name_array(plist, ".AlwaysEmbed", &always)) < 0 ||
        (code = param_write_name_array(plist, "AlwaysEmbed", &always)) < 0 ||
        (code = param_write_name_array(plist, ".NeverEmbed", &never)) < 0 ||
        (code = param_write_name_array(plist, "NeverEmbed", &never)) < 0)
        return code;
    return get_enum(plist, "CannotEmbedFontPolicy", p.CannotEmbedFontPolicy,
                    CannotEmbedFontPolicy_names);
}

namespace {

// Reads every distiller parameter but LockDistillerParams into *params.
int put_distiller_params(qx_device_psdf *pdev, qm_param_list *plist, psdf_distiller_params *params,
                         qm_memory_t *mem, int ecode)
{
    int code;
    // Each step takes the ecode of the one before and returns it or a newer error, so nothing is
    // skipped after a failure. The fields of *params may then be partly updated, which is why the
    // caller must pass a copy and not the device's own parameters.
    ecode = put_items(plist, params, ecode);
    ecode = param_put_enum(plist, "AutoRotatePages", &params->AutoRotatePages,
                           AutoRotatePages_names, ecode);
    ecode = param_put_enum(plist, "Binding", &params->Binding, Binding_names, ecode);
    ecode = param_put_enum(plist, "DefaultRenderingIntent", &params->DefaultRenderingIntent,
                           DefaultRenderingIntent_names, ecode);
    ecode = param_put_enum(plist, "TransferFunctionInfo", &params->TransferFunctionInfo,
                           TransferFunctionInfo_names, ecode);
    ecode = param_put_enum(plist, "UCRandBGInfo", &params->UCRandBGInfo, UCRandBGInfo_names, ecode);
    ecode = param_put_bool(plist, "UseFlateCompression", &params->UseFlateCompression, ecode);
    ecode = put_image_params(pdev, plist, &Color_names, &params->ColorImage, ecode, mem);
    ecode = param_put_enum(plist, "ColorConversionStrategy", &params->ColorConversionStrategy,
                           ColorConversionStrategy_names, ecode);
    for (auto [key, field] : {std::pair{"CalCMYKProfile", &params->CalCMYKProfile},
                              std::pair{"CalGrayProfile", &params->CalGrayProfile},
                              std::pair{"CalRGBProfile", &params->CalRGBProfile},
                              std::pair{"sRGBProfile", &params->sRGBProfile}}) {
        // The old pointer is remembered because read_string_param overwrites the field without
        // freeing it. If the key is absent or fails, the pointer is unchanged and the string is
        // kept. The new block is allocated while the old one is still live, so the two addresses
        // cannot coincide.
        qm_param_string old = *field;
        ecode = read_string_param(plist, key, field, mem, ecode);
        if (field->data != old.data && old.data != nullptr)
            qm_free_object(mem, const_cast<uint8_t *>(old.data), "psdf_free_string_param");
    }
    ecode = put_image_params(pdev, plist, &Gray_names, &params->GrayImage, ecode, mem);
    ecode = put_image_params(pdev, plist, &Mono_names, &params->MonoImage, ecode, mem);
    code = put_embed_param(plist, "~AlwaysEmbed", ".AlwaysEmbed", &params->AlwaysEmbed, mem, ecode);
    ecode = code;
    code = put_embed_param(plist, "~NeverEmbed", ".NeverEmbed", &params->NeverEmbed, mem, ecode);
    ecode = code;
    ecode = param_put_enum(plist, "CannotEmbedFontPolicy", &params->CannotEmbedFontPolicy,
                           CannotEmbedFontPolicy_names, ecode);
    return ecode;
}

}  // namespace

int qdev_psdf_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_psdf *pdev = static_cast<qx_device_psdf *>(dev);
    qm_memory_t *mem = params_memory(pdev);
    psdf_distiller_params params;
    // All reading is done on a private copy, and the device takes it over only at the end. Any
    // error before that leaves the distiller parameters in pdev->params as they were.
    int code = copy_params(&params, pdev->params, mem);
    if (code < 0)
        return code;
    int ecode = param_put_bool(plist, "LockDistillerParams", &params.LockDistillerParams, 0);
    if (ecode >= 0) {
        // Both the old and the new setting must be true for the lock to hold. A list that sets
        // LockDistillerParams to false unlocks the device and has its other parameters applied in
        // the same call; one that sets it to true on an unlocked device still has them applied.
        if (pdev->params.LockDistillerParams && params.LockDistillerParams) {
            // Locked: the other parameters are taken from the list, so that
            // none is reported as unknown, and dropped.
            psdf_distiller_params scratch;
            if (copy_params(&scratch, pdev->params, mem) >= 0) {
                // The result is ignored, so a bad value among locked parameters does not by itself
                // make this call fail.
                put_distiller_params(pdev, plist, &scratch, mem, 0);
                free_owned(&scratch, mem);
            }
        } else {
            ecode = put_distiller_params(pdev, plist, &params, mem, ecode);
        }
    }
    if (ecode < 0) {
        free_owned(&params, mem);
        return ecode;
    }
    // The base device's parameters are put after the distiller ones have been read without error
    // but before they are installed, so a failure here still drops the new set.
    code = qdev_vector_put_params(dev, plist);
    if (code < 0) {
        free_owned(&params, mem);
        return code;
    }
    // The device's old blocks must be freed before the assignment overwrites the only pointers to
    // them. The assignment hands the copy's blocks to the device, so params must not be freed
    // afterwards.
    free_owned(&pdev->params, mem);
    pdev->params = params;
    return 0;
}

// ---------------------------------------------------------------- typed helpers

int param_put_enum(qm_param_list *plist, qm_param_name key, int *pvalue, const char *const names[],
                   int ecode)
{
    // An absent key returns ecode and leaves *pvalue alone, and so does an error. A name outside
    // the list is a range error; matching is exact, including upper and lower case.
    qm_param_string ens;
    int code = param_read_name(plist, key, &ens);
    if (code == 1)
        return ecode;
    if (code == 0) {
        for (int i = 0; names[i] != nullptr; ++i)
            if (qm_param_string_eq(&ens, names[i])) {
                *pvalue = i;
                return ecode;
            }
        code = qm_error_here(qm_error_rangecheck);
    }
    param_signal_error(plist, key, code);
    return code;
}

int param_put_bool(qm_param_list *plist, qm_param_name key, bool *pvalue, int ecode)
{
    // The four typed helpers share put_typed's contract: 0 is the usual starting ecode, the result
    // can be passed on to the next call, and an absent key keeps the current value.
    return put_typed(plist, key, qm_param_type_bool, pvalue, ecode);
}

int param_put_int(qm_param_list *plist, qm_param_name key, int *pvalue, int ecode)
{
    return put_typed(plist, key, qm_param_type_int, pvalue, ecode);
}

int param_put_long(qm_param_list *plist, qm_param_name key, long *pvalue, int ecode)
{
    return put_typed(plist, key, qm_param_type_long, pvalue, ecode);
}

bool qm_param_string_eq(const qm_param_string *pcs, const char *str)
{
    const size_t n = std::strlen(str);
    // Comparing lengths first prevents prefix matches: "JPEG" with 4 bytes does not equal
    // "JPEG2000" with 8. It also allows for a pcs that has no closing zero byte.
    return pcs->size == n && std::memcmp(pcs->data, str, n) == 0;
}

int param_list_copy(qm_param_list *plto, qm_param_list *plfrom)
{
    qm_param_enumerator key_enum;
    param_init_enumerator(&key_enum);
    qm_param_string key;
    int code;
    // A value keeps its persistent mark only when both lists use the same memory. Otherwise the
    // mark is cleared before writing, so the target is not told that it may rely on data living in
    // the other list's memory.
    const bool copy_persists = plto->memory == plfrom->memory;
    while ((code = param_get_next_key(plfrom, &key_enum, &key)) == 0) {
        char string_key[256];
        // The typed calls need a zero-terminated key, so it is copied to a local buffer. A key of
        // 255 bytes just fits with its terminator; one of 256 is a range error that ends the copy.
        if (key.size > 255)
            qm_return_error(qm_error_rangecheck);
        std::memcpy(string_key, key.data, key.size);
        string_key[key.size] = 0;
        qm_param_typed_value value;
        std::memset(&value, 0, sizeof value);
        value.type = qm_param_type_any;
        code = param_read_typed(plfrom, string_key, &value);
        // The key has just been enumerated, so being told that it is absent is a contradiction and
        // is turned into an error rather than skipped.
        if (code != 0)
            return code > 0 ? qm_error_here(qm_error_unknownerror) : code;
        // The key lives in a buffer local to this pass of the loop, so the target must not hold on
        // to the pointer.
        qm_param_list_set_persist_keys(plto, false);
        switch (value.type) {
        case qm_param_type_dict:
        case qm_param_type_dict_int_keys:
        case qm_param_type_array: {
            qm_param_dict copy;
            // The element count is passed on before the collection is opened, and the kind is
            // mapped so that integer-keyed dictionaries and arrays stay what they were.
            copy.size = value.value.d.size;
            const int kind = value.type == qm_param_type_dict ? qm_param_collection_dict_any
                             : value.type == qm_param_type_dict_int_keys
                                 ? qm_param_collection_dict_int_keys
                                 : qm_param_collection_array;
            code = param_begin_write_collection(plto, string_key, &copy, kind);
            // Nested values are copied by the same function, to any depth. A collection without a
            // list is written as an empty one.
            if (code >= 0 && value.value.d.list != nullptr)
                code = param_list_copy(copy.list, value.value.d.list);
            if (code >= 0)
                code = param_end_write_collection(plto, string_key, &copy);
            // Reading the value opened a collection on the source, which has to be closed whether
            // or not the copy succeeded. Any error in code is examined only after the switch.
            if (value.value.d.list != nullptr)
                param_end_read_collection(plfrom, string_key, &value.value.d);
            break;
        }
        case qm_param_type_string:
            value.value.s.persistent &= copy_persists;
            code = param_write_typed(plto, string_key, &value);
            break;
        case qm_param_type_name:
            value.value.n.persistent &= copy_persists;
            code = param_write_typed(plto, string_key, &value);
            break;
        case qm_param_type_int_array:
            value.value.ia.persistent &= copy_persists;
            code = param_write_typed(plto, string_key, &value);
            break;
        case qm_param_type_float_array:
            value.value.fa.persistent &= copy_persists;
            code = param_write_typed(plto, string_key, &value);
            break;
        case qm_param_type_string_array:
        case qm_param_type_name_array:
            value.value.sa.persistent &= copy_persists;
            code = param_write_typed(plto, string_key, &value);
            break;
        // The remaining types take this path because no persistent mark has to be adjusted for
        // them.
        default:
            code = param_write_typed(plto, string_key, &value);
        }
        if (code < 0)
            return code;
    }
    // The enumeration ends with a positive code when there are no more keys, which counts as
    // success; only a negative code is passed on. Entries written before an error stay in the
    // target, so callers such as copy_lists_deep discard it.
    return code < 0 ? code : 0;
}
