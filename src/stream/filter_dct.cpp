/*
 * Adapts the JPEG library to the stream interface in both directions. A set-up function allocates
 * the library's data, reads and checks the parameters and gives the stream its template; init then
 * attaches the library's source or destination, and the process function is called until it
 * reports EOFC or ERRC. Both process functions can be resumed: `phase` records the step reached,
 * and they return 0 for more input and 1 for more output room. The parameter code also works
 * backwards, writing settings and tables out again. Release frees the library data, which belongs
 * to the stream.
 */
#include "stream/filter_dct.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "stream/jpeg_glue.h"

// Maps a position in zigzag order, in which the tables arrive as parameters, to an index into the
// 8 by 8 block stored by rows. Position 2 maps to 8, the first value of the second row.
const byte natural_order[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// The reverse mapping: entry 8 is 2, which undoes entry 2 of natural_order.
const byte inverse_natural_order[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

namespace {

inline stream_DCT_state *dct(stream_state *st) { return s_state_as<stream_DCT_state>(st); }

const qm_ptr_element_t dct_ptrs[] = {
    {qm_ptr_kind_const_string, offsetof(stream_DCT_state, Markers)},
    {qm_ptr_kind_struct, offsetof(stream_DCT_state, data)},
};
// The 2 is the number of entries in dct_ptrs and has to change with it.
const qm_struct_ptr_table_t dct_ptr_table = {2, 0, nullptr, dct_ptrs};

const qm_param_item_t s_DCT_param_items[] = {
    QM_PARAM_ITEM("ColorTransform", qm_param_type_int, stream_DCT_state, ColorTransform),
    QM_PARAM_ITEM("QFactor", qm_param_type_float, stream_DCT_state, QFactor),
    QM_PARAM_ITEM_END,
};
// These two live in the library data and not in the stream state, hence a table of their own.
// data.common must be set before it is used.
const qm_param_item_t jsd_param_items[] = {
    QM_PARAM_ITEM("Picky", qm_param_type_int, jpeg_stream_data, Picky),
    QM_PARAM_ITEM("Relax", qm_param_type_int, jpeg_stream_data, Relax),
    QM_PARAM_ITEM_END,
};

// Holds the encoder's scalars on their way in and out. s_DCTE_put_params checks them here before
// it touches the library's structures, and s_DCTE_get_params fills one to write them back.
struct dcte_scalars {
    int Columns;
    int Rows;
    int Colors;
    qm_param_string Marker;
    bool NoMarker;
    int Resync;
    int Blend;
};
const qm_param_item_t s_DCTE_param_items[] = {
    QM_PARAM_ITEM("Columns", qm_param_type_int, dcte_scalars, Columns),
    QM_PARAM_ITEM("Rows", qm_param_type_int, dcte_scalars, Rows),
    QM_PARAM_ITEM("Colors", qm_param_type_int, dcte_scalars, Colors),
    QM_PARAM_ITEM("Marker", qm_param_type_string, dcte_scalars, Marker),
    QM_PARAM_ITEM("NoMarker", qm_param_type_bool, dcte_scalars, NoMarker),
    QM_PARAM_ITEM("Resync", qm_param_type_int, dcte_scalars, Resync),
    QM_PARAM_ITEM("Blend", qm_param_type_int, dcte_scalars, Blend),
    QM_PARAM_ITEM_END,
};

// Reports a bad entry on the list and fails with the code whatever the
// list's policy for the key.
int fail_key(qm_param_list *plist, qm_param_name key, int code)
{
    param_signal_error(plist, key, code);
    return code;
}

// count numbers from position start of an entry: a string, or an array of
// numbers 0..255.
int read_values(qm_param_list *plist, qm_param_name key, int start, int count, float *vals,
                bool bytes_only)
{
    // Returns 0 with vals filled, 1 when the key is absent, or an error code. An entry may be
    // longer than needed, which lets a Huffman entry be read in two parts: 16 counts from position
    // 0, then the values from 16.
    qm_param_typed_value tv;
    tv.type = qm_param_type_any;
    int code = param_read_typed(plist, key, &tv);
    if (code != 0)
        return code;
    unsigned need = static_cast<unsigned>(start + count);
    switch (tv.type) {
    // Leaving the switch by `break` means that the entry is too short, and ends in the rangecheck
    // after it.
    case qm_param_type_string:
        if (tv.value.s.size < need)
            break;
        for (int i = 0; i < count; ++i)
            vals[i] = tv.value.s.data[start + i];
        return 0;
    case qm_param_type_int_array:
        if (tv.value.ia.size < need)
            break;
        for (int i = 0; i < count; ++i) {
            int v = tv.value.ia.data[start + i];
            if (bytes_only && (v < 0 || v > 255))
                return fail_key(plist, key, qm_error_rangecheck);
            vals[i] = static_cast<float>(v);
        }
        return 0;
    case qm_param_type_float_array:
        if (tv.value.fa.size < need)
            break;
        for (int i = 0; i < count; ++i) {
            float v = tv.value.fa.data[start + i];
            // The range is tested in negated form so that a NaN is refused as well.
            if (bytes_only && !(v >= 0 && v <= 255))
                return fail_key(plist, key, qm_error_rangecheck);
            // Rounds to the nearest whole number: 16.6 gives 17, while 255 gives 255.5 and is cut
            // back to 255.
            vals[i] = bytes_only ? static_cast<float>(static_cast<int>(v + 0.5f)) : v;
        }
        return 0;
    default:
        return fail_key(plist, key, qm_error_typecheck);
    }
    return fail_key(plist, key, qm_error_rangecheck);
}

// The longest int, -2147483648, takes 11 characters and a terminator, so the buffer must have the
// 12 bytes that the callers provide.
void index_key(char *key, int i) { std::snprintf(key, 12, "%d", i); }

// These follow data without a check, so they may be used only after the set-up function has stored
// the matching kind of library data there.
jpeg_compress_struct &cinfo_of(stream_DCT_state *ss) { return ss->data.compress->cinfo; }
jpeg_decompress_struct &dinfo_of(stream_DCT_state *ss) { return ss->data.decompress->dinfo; }

}  // namespace

const qm_memory_struct_type_t st_DCT_state =
    qm_st_basic(sizeof(stream_DCT_state), "DCTEncode/Decode state", &dct_ptr_table);

// ---- Parameters ------------------------------------------------------------------

void s_DCT_set_defaults(stream_state *st)
{
    stream_DCT_state *ss = dct(st);
    ss->jpeg_memory = st->memory ? st->memory->non_gc_memory : nullptr;
    ss->data.common = nullptr;
    // -1 means that no transform was asked for. The encoder then chooses one by the number of
    // colours, and the decoder leaves the library's own choice alone.
    ss->ColorTransform = -1;
    ss->QFactor = 1.0f;
    ss->Markers = {nullptr, 0};
    ss->NoMarker = false;
}

void s_DCTE_set_defaults(stream_state *st)
{
    s_DCT_set_defaults(st);
    // Holds only until s_DCTE_put_params runs, which replaces it with the parameter's value, or
    // false when none is given.
    dct(st)->NoMarker = true;
}

void s_DCTD_set_defaults(stream_state *st) { s_DCT_set_defaults(st); }

// Reads count bytes from position start of an entry. When the key is absent it returns 1 and
// leaves pvals alone, which lets the sampling factors keep their preset values.
int s_DCT_byte_params(qm_param_list *plist, qm_param_name key, int start, int count, byte *pvals)
{
    // 256 + 16 is the size of the largest Huffman entry, 16 counts and 256 values.
    float vals[256 + 16] = {};
    if (count > 256 + 16)
        qm_return_error(qm_error_rangecheck);
    int code = read_values(plist, key, start, count, vals, true);
    if (code != 0)
        return code;
    for (int i = 0; i < count; ++i)
        pvals[i] = static_cast<byte>(vals[i]);
    return 0;
}

// Reads the settings shared by both directions. data.common must already point to the library
// data, whose Picky and Relax are filled here; the table readers use Relax and QFactor and
// therefore have to run later.
int s_DCT_put_params(qm_param_list *plist, stream_DCT_state *ss)
{
    int code = qm_param_read_items(plist, ss, s_DCT_param_items);
    if (code < 0)
        return code;
    jpeg_stream_data *jsd = ss->data.common;
    code = qm_param_read_items(plist, jsd, jsd_param_items);
    if (code < 0)
        return code;
    // Writing the test as !(QFactor >= 0) also refuses a NaN, which would pass a plain `< 0`.
    if (jsd->Picky < 0 || jsd->Picky > 1 || jsd->Relax < 0 || jsd->Relax > 1 ||
        ss->ColorTransform < -1 || ss->ColorTransform > 2 || !(ss->QFactor >= 0.0f) ||
        ss->QFactor > 1000000.0f)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Reads the tables, scales them by QFactor and stores each distinct one once. Returns 1 when there
// is no QuantTables entry, which tells the encoder to scale the library's default tables instead.
int s_DCT_put_quantization_tables(qm_param_list *plist, stream_DCT_state *ss, bool is_encoder)
{
    qm_param_dict dict;
    int code =
        param_begin_read_collection(plist, "QuantTables", &dict, qm_param_collection_dict_int_keys);
    if (code == 1)
        return 1;
    if (code < 0)
        return fail_key(plist, "QuantTables", code);
    JQUANT_TBL **slots = is_encoder ? cinfo_of(ss).quant_tbl_ptrs : dinfo_of(ss).quant_tbl_ptrs;
    // The encoder needs one table for each component, and extra entries are ignored. The decoder
    // takes as many as the list has.
    int num_out = is_encoder ? cinfo_of(ss).num_components : static_cast<int>(dict.size);
    UINT16 kept[NUM_QUANT_TBLS][DCTSIZE2];
    int num_kept = 0;
    // The error keeps the loop from running but still passes through the end of the collection,
    // which has to be closed on success and failure alike.
    if (static_cast<int>(dict.size) < num_out)
        code = qm_error_rangecheck;
    for (int i = 0; code >= 0 && i < num_out; ++i) {
        char key[12];
        index_key(key, i);
        float vals[DCTSIZE2];
        code = read_values(dict.list, key, 0, DCTSIZE2, vals, false);
        if (code == 1)
            code = qm_error_rangecheck;  // a missing entry: no table to take
        if (code < 0)
            break;
        UINT16 table[DCTSIZE2];
        for (int k = 0; k < DCTSIZE2; ++k) {
            // Scales, rounds and limits to 1..255: 16 with a QFactor of 0.5 gives 8, and a QFactor
            // of 0 turns each value into 1. A divisor of 0 can thus not arise.
            float v = vals[k] * ss->QFactor + 0.5f;
            int q = v < 1 ? 1 : v > 255 ? 255 : static_cast<int>(v);
            // The entry is in zigzag order but the library keeps its tables by rows, so value 2
            // goes to index 8.
            table[natural_order[k]] = static_cast<UINT16>(q);
        }
        int j = 0;
        // An equal table is shared. If components 1 and 2 have the same table, both refer to slot
        // 1, and three components need only two slots.
        while (j < num_kept && std::memcmp(kept[j], table, sizeof(table)) != 0)
            ++j;
        if (j == num_kept) {
            if (num_kept == NUM_QUANT_TBLS) {
                code = qm_error_rangecheck;
                break;
            }
            // A slot may already hold a table, for instance one of the encoder's defaults; it is
            // then overwritten and not allocated again.
            if (slots[j] == nullptr && (slots[j] = qm_jpeg_alloc_quant_table(ss)) == nullptr) {
                code = qm_error_VMerror;
                break;
            }
            std::memcpy(slots[j]->quantval, table, sizeof(table));
            // Marks the table as not yet written, so that the encoder puts it into its output.
            slots[j]->sent_table = FALSE;
            std::memcpy(kept[j], table, sizeof(table));
            ++num_kept;
        }
        // The component is linked to the slot and not to its entry number, as the two differ once
        // a table is shared.
        if (is_encoder)
            cinfo_of(ss).comp_info[i].quant_tbl_no = j;
    }
    param_end_read_collection(plist, "QuantTables", &dict);
    return code < 0 ? fail_key(plist, "QuantTables", code) : 0;
}

// Entries alternate between DC and AC tables, each 16 counts followed by the values. Equal tables
// of one class share a slot, as with the quantisation tables, and 1 is returned when there is no
// HuffTables entry.
int s_DCT_put_huffman_tables(qm_param_list *plist, stream_DCT_state *ss, bool is_encoder)
{
    qm_param_dict dict;
    int code =
        param_begin_read_collection(plist, "HuffTables", &dict, qm_param_collection_dict_int_keys);
    if (code == 1)
        return 1;
    if (code < 0)
        return fail_key(plist, "HuffTables", code);
    int relax = ss->data.common->Relax;
    int num_in = static_cast<int>(dict.size), max_tables;
    JHUFF_TBL **dc_slots, **ac_slots;
    if (is_encoder) {
        int colors = cinfo_of(ss).num_components;
        if (num_in < 2 * colors)
            code = qm_error_rangecheck;
        num_in = 2 * colors;
        // Two tables of each class are the baseline limit. Relax raises it to one for each
        // component, but not below two.
        max_tables = relax ? (colors > 2 ? colors : 2) : 2;
        dc_slots = cinfo_of(ss).dc_huff_tbl_ptrs;
        ac_slots = cinfo_of(ss).ac_huff_tbl_ptrs;
    } else {
        max_tables = relax ? 4 : 2;
        dc_slots = dinfo_of(ss).dc_huff_tbl_ptrs;
        ac_slots = dinfo_of(ss).ac_huff_tbl_ptrs;
    }
    // Copies of the distinct tables so far, with class 0 for DC and 1 for AC. Only the first
    // nvalues bytes of `values` are set, so comparisons must stop there.
    struct {
        byte counts[16];
        byte values[256];
        int nvalues;
    } kept[2][NUM_HUFF_TBLS];
    int num_kept[2] = {0, 0};
    for (int i = 0; code >= 0 && i < num_in; ++i) {
        char key[12];
        index_key(key, i);
        byte counts[16] = {}, values[256];
        code = s_DCT_byte_params(dict.list, key, 0, 16, counts);
        if (code == 1)
            code = qm_error_rangecheck;
        if (code < 0)
            break;
        // The counts tell how many codes there are of each length from 1 to 16, so their sum is
        // the number of values that follow. It must fit the 256 bytes of `values` before the
        // second read.
        int sum = 0;
        for (byte c : counts)
            sum += c;
        if (sum > 256) {
            code = qm_error_rangecheck;
            break;
        }
        code = s_DCT_byte_params(dict.list, key, 16, sum, values);
        if (code == 1)
            code = qm_error_rangecheck;
        if (code < 0)
            break;
        // Entry 5 is the AC table (class 1) of component 5 / 2 = 2.
        int cls = i & 1;
        int j = 0;
        while (j < num_kept[cls] &&
               !(kept[cls][j].nvalues == sum && std::memcmp(kept[cls][j].counts, counts, 16) == 0 &&
                 std::memcmp(kept[cls][j].values, values, static_cast<size_t>(sum)) == 0))
            ++j;
        if (j == num_kept[cls]) {
            if (j == NUM_HUFF_TBLS) {
                code = qm_error_rangecheck;
                break;
            }
            JHUFF_TBL **slot = cls ? &ac_slots[j] : &dc_slots[j];
            if (*slot == nullptr && (*slot = qm_jpeg_alloc_huff_table(ss)) == nullptr) {
                code = qm_error_VMerror;
                break;
            }
            (*slot)->bits[0] = 0;
            // The library counts code lengths from 1, so count 0 of the entry goes to bits[1] and
            // bits[0] stays unused.
            std::memcpy((*slot)->bits + 1, counts, 16);
            std::memcpy((*slot)->huffval, values, static_cast<size_t>(sum));
            (*slot)->sent_table = FALSE;
            std::memcpy(kept[cls][j].counts, counts, 16);
            std::memcpy(kept[cls][j].values, values, static_cast<size_t>(sum));
            kept[cls][j].nvalues = sum;
            ++num_kept[cls];
        }
        if (is_encoder) {
            jpeg_component_info &ci = cinfo_of(ss).comp_info[i / 2];
            (cls ? ci.ac_tbl_no : ci.dc_tbl_no) = j;
        }
    }
    // Tested after the loop, when sharing has settled how many distinct tables there are. Slots
    // have been filled by then, so on failure the set-up function discards the library data as a
    // whole.
    if (code >= 0 && (num_kept[0] > max_tables || num_kept[1] > max_tables))
        code = qm_error_rangecheck;
    param_end_read_collection(plist, "HuffTables", &dict);
    return code < 0 ? fail_key(plist, "HuffTables", code) : 0;
}

// Reads and checks the encoder's parameters and configures the library in a fixed order: image
// size and colours, library defaults, colour space, tables, sampling factors. Each step overrides
// part of what the one before has set, so they cannot be swapped freely.
int s_DCTE_put_params(qm_param_list *plist, stream_DCT_state *ss)
{
    jpeg_compress_data *jcdp = ss->data.compress;
    jpeg_compress_struct &cinfo = jcdp->cinfo;
    // The starting values for Columns, Rows and Colors lie outside the accepted ranges, so the
    // checks fail if these are left unset.
    dcte_scalars params = {0, 0, -1, {nullptr, 0, false}, false, 0, 0};
    int code = qm_param_read_items(plist, &params, s_DCTE_param_items);
    if (code < 0)
        return code;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in(params.Columns, 1, 65535) || !in(params.Rows, 1, 65535) ||
        !(params.Colors == 1 || params.Colors == 3 || params.Colors == 4) ||
        !in(params.Resync, 0, 65535) || !in(params.Blend, 0, 1))
        qm_return_error(qm_error_rangecheck);
    jcdp->head.Picky = 0;
    jcdp->head.Relax = 0;
    if ((code = s_DCT_put_params(plist, ss)) < 0)
        return code;
    cinfo.image_width = static_cast<JDIMENSION>(params.Columns);
    cinfo.image_height = static_cast<JDIMENSION>(params.Rows);
    cinfo.input_components = params.Colors;
    cinfo.in_color_space = params.Colors == 1   ? JCS_GRAYSCALE
                           : params.Colors == 3 ? JCS_RGB
                                                : JCS_CMYK;
    // The library derives its defaults from the input colour space, which therefore has to be set
    // before this call.
    if ((code = qm_jpeg_set_defaults(ss)) < 0)
        return code;
    // The colour transform comes before the tables: setting the JPEG colour
    // space resets every component's table numbers.
    switch (params.Colors) {
    case 3:
        // The library's default for RGB input is to convert to YCbCr. Only an explicit 0 keeps
        // RGB; -1 and 2 are both recorded as 1, the value that goes into the marker.
        if (ss->ColorTransform == 0) {
            if ((code = qm_jpeg_set_colorspace(ss, JCS_RGB)) < 0)
                return code;
        } else {
            ss->ColorTransform = 1;
        }
        break;
    case 4:
        // CMYK is left unconverted unless a transform was asked for. A 1 or 2 selects YCCK and is
        // recorded as 2.
        if (ss->ColorTransform == -1)
            ss->ColorTransform = 0;
        if ((code = qm_jpeg_set_colorspace(ss, ss->ColorTransform == 0 ? JCS_CMYK : JCS_YCCK)) < 0)
            return code;
        if (ss->ColorTransform != 0)
            ss->ColorTransform = 2;
        break;
    default:
        ss->ColorTransform = 0;
        break;
    }
    if ((code = s_DCT_put_huffman_tables(plist, ss, true)) < 0)
        return code;
    code = s_DCT_put_quantization_tables(plist, ss, true);
    if (code < 0)
        return code;
    // Without tables of its own the stream uses the library's, scaled in percent: a QFactor of 0.5
    // gives 50, and from 100 upwards the scale stays at 10000. `true` limits the values to the
    // baseline range.
    if (code == 1 && ss->QFactor != 1.0f) {
        int scale = ss->QFactor >= 100.0f ? 10000 : static_cast<int>(ss->QFactor * 100.0f + 0.5f);
        if ((code = qm_jpeg_set_linear_quality(ss, scale, true)) < 0)
            return code;
    }
    // Only the pointer is kept, so the marker bytes must stay in place until s_DCTE_process has
    // written them.
    ss->Markers = {params.Marker.data, params.Marker.size};
    ss->NoMarker = params.NoMarker;
    for (int pass = 0; pass < 2; ++pass) {
        // An absent key leaves the ones in place. They are stored too, replacing the library's
        // defaults, which subsample the chroma of YCbCr images.
        byte samples[4] = {1, 1, 1, 1};
        code = s_DCT_byte_params(plist, pass ? "VSamples" : "HSamples", 0, params.Colors, samples);
        if (code < 0)
            return code;
        for (int i = 0; i < params.Colors; ++i) {
            if (samples[i] < 1 || samples[i] > 4)
                return fail_key(plist, pass ? "VSamples" : "HSamples", qm_error_rangecheck);
            (pass ? cinfo.comp_info[i].v_samp_factor : cinfo.comp_info[i].h_samp_factor) =
                samples[i];
        }
    }
    cinfo.restart_interval = static_cast<unsigned>(params.Resync);
    // The library must not write these headers: s_DCTE_process puts its own marker out after the
    // start of the compressed data, depending on NoMarker.
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
    // JPEG allows at most 10 blocks in one interleaved unit. Four components sampled 2x2, 1x1, 1x1
    // and 2x2 need 4 + 1 + 1 + 4 = 10 and just pass; Relax leaves the test out.
    if (!jcdp->head.Relax) {
        int sum = 0;
        for (int i = 0; i < params.Colors; ++i)
            sum += cinfo.comp_info[i].h_samp_factor * cinfo.comp_info[i].v_samp_factor;
        if (sum > 10)
            qm_return_error(qm_error_rangecheck);
    }
    return 0;
}

// Both table readers may return 1 for an absent entry. That is no error here, as a JPEG stream
// normally brings its own tables, so it ends up as 0.
int s_DCTD_put_params(qm_param_list *plist, stream_DCT_state *ss)
{
    int code = s_DCT_put_params(plist, ss);
    if (code < 0)
        return code;
    if ((code = s_DCT_put_huffman_tables(plist, ss, false)) < 0)
        return code;
    code = s_DCT_put_quantization_tables(plist, ss, false);
    return code < 0 ? code : 0;
}

// ---- Writing back ---------------------------------------------------------------------

namespace {

// Matches the starting values in s_DCTE_put_params, so that a value skipped on writing is the one
// assumed on reading. The two have to be changed together.
const dcte_scalars dcte_scalars_default = {0, 0, -1, {nullptr, 0, false}, false, 0, 0};

// A component's quantisation table, or null.
const JQUANT_TBL *component_quant_table(const jpeg_compress_struct &ci, int c)
{
    // Also covers a component number beyond num_components, which comes up when the defaults have
    // fewer components than the stream.
    if (ci.comp_info == nullptr || c >= ci.num_components)
        return nullptr;
    int n = ci.comp_info[c].quant_tbl_no;
    return n >= 0 && n < NUM_QUANT_TBLS ? ci.quant_tbl_ptrs[n] : nullptr;
}

// The caller must have made sure that comp_info is set and that c is in range; only the table
// number is checked here.
const JHUFF_TBL *component_huff_table(const jpeg_compress_struct &ci, int c, bool ac)
{
    int n = ac ? ci.comp_info[c].ac_tbl_no : ci.comp_info[c].dc_tbl_no;
    if (n < 0 || n >= NUM_HUFF_TBLS)
        return nullptr;
    return ac ? ci.ac_huff_tbl_ptrs[n] : ci.dc_huff_tbl_ptrs[n];
}

}  // namespace

// Without defaults each setting is written. With defaults that carry no library data, as
// s_DCTD_get_params passes them, Picky and Relax are compared with zero.
int s_DCT_get_params(qm_param_list *plist, const stream_DCT_state *ss,
                     const stream_DCT_state *defaults)
{
    int code = qm_param_write_items(plist, ss, defaults, s_DCT_param_items);
    if (code < 0)
        return code;
    jpeg_stream_data zero;
    std::memset(static_cast<void *>(&zero), 0, sizeof(zero));
    const jpeg_stream_data *jsd_default = nullptr;
    if (defaults != nullptr)
        jsd_default = defaults->data.common != nullptr ? defaults->data.common : &zero;
    return qm_param_write_items(plist, ss->data.common, jsd_default, jsd_param_items);
}

int s_DCT_get_quantization_tables(qm_param_list *plist, const stream_DCT_state *ss,
                                  const stream_DCT_state *defaults, bool is_encoder)
{
    // The decoder's tables come with its data; only the encoder's are written.
    if (!is_encoder)
        return 0;
    const jpeg_compress_struct &ci = ss->data.compress->cinfo;
    const int n = ci.num_components;
    // The entry is left out when each component's table equals the default one. The comparison is
    // by content, because a component may use another slot for the same values.
    if (defaults != nullptr) {
        const jpeg_compress_struct &di = defaults->data.compress->cinfo;
        bool same = true;
        for (int c = 0; c < n && same; ++c) {
            const JQUANT_TBL *t = component_quant_table(ci, c), *d = component_quant_table(di, c);
            same = t == d || (t != nullptr && d != nullptr &&
                              std::memcmp(t->quantval, d->quantval, sizeof(t->quantval)) == 0);
        }
        if (same)
            return 0;
    }
    qm_param_dict dict;
    dict.size = static_cast<unsigned>(n);
    int code = param_begin_write_collection(plist, "QuantTables", &dict, qm_param_collection_array);
    if (code < 0)
        return code;
    // The keys are built in a local buffer that is reused for each component, so the list must not
    // hold on to them.
    qm_param_list_set_persist_keys(dict.list, false);
    // A QFactor of 0 scaled every value to the lower limit: nothing to divide out.
    const float qf = ss->QFactor > 0.0f ? ss->QFactor : 1.0f;
    for (int c = 0; c < n && code >= 0; ++c) {
        const JQUANT_TBL *t = component_quant_table(ci, c);
        if (t == nullptr)
            continue;
        char key[12];
        index_key(key, c);
        float vals[DCTSIZE2];
        byte bytes[DCTSIZE2];
        // A string holds whole bytes only, so it is used just for an unscaled table whose values
        // all lie in 1..255. Otherwise the table goes out as floats.
        bool as_bytes = ss->QFactor == 1.0f;
        for (int k = 0; k < DCTSIZE2; ++k) {
            // Zigzag position k holds the value put at natural position natural_order[k].
            vals[k] = t->quantval[natural_order[k]] / qf;
            as_bytes = as_bytes && vals[k] >= 1 && vals[k] <= 255;
            bytes[k] = static_cast<byte>(t->quantval[natural_order[k]]);
        }
        if (as_bytes) {
            qm_param_string str{bytes, DCTSIZE2, false};
            code = param_write_string(dict.list, key, &str);
        } else {
            code = param_write_float_values(dict.list, key, vals, DCTSIZE2, false);
        }
    }
    // The collection is closed even after an error, and the earlier error takes precedence over
    // one from closing.
    int end = param_end_write_collection(plist, "QuantTables", &dict);
    return code < 0 ? code : end;
}

int s_DCT_get_huffman_tables(qm_param_list *plist, const stream_DCT_state *ss,
                             const stream_DCT_state *, bool is_encoder)
{
    if (!is_encoder)
        return 0;
    const jpeg_compress_struct &ci = ss->data.compress->cinfo;
    const int n = 2 * ci.num_components;
    if (ci.comp_info == nullptr || n <= 0)
        return 0;
    // Entries 2c and 2c+1 are component c's DC and AC tables, as they are read.
    std::vector<byte> packed(static_cast<size_t>(n) * (16 + 256));
    // Both vectors get their full size at once. The strings point into `packed`, and growing it
    // later would leave those pointers dangling.
    std::vector<qm_param_string> strs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each entry has a fixed 272 bytes, so the AC table of component 1, entry 3, starts at
        // 816. Only the used part is written out.
        byte *p = packed.data() + static_cast<size_t>(i) * (16 + 256);
        const JHUFF_TBL *t = component_huff_table(ci, i / 2, (i & 1) != 0);
        unsigned len = 16;
        // A missing table becomes 16 zero counts. The entry is kept so that the ones after it do
        // not move to other components.
        std::memset(p, 0, 16);
        if (t != nullptr) {
            unsigned sum = 0;
            for (int l = 1; l <= 16; ++l) {
                p[l - 1] = t->bits[l];
                sum += t->bits[l];
            }
            // huffval has 256 bytes, so larger counts must not lead the copy beyond it.
            if (sum > 256)
                sum = 256;
            std::memcpy(p + 16, t->huffval, sum);
            len += sum;
        }
        strs[static_cast<size_t>(i)] = {p, len, false};
    }
    qm_param_string_array arr{strs.data(), static_cast<unsigned>(n), false};
    return param_write_string_array(plist, "HuffTables", &arr);
}

// Writes the parameters in the form s_DCTE_put_params reads. Unless `all` is set, a second,
// temporary compressor is created to learn the library's defaults, and it is destroyed again on
// success and failure alike.
int s_DCTE_get_params(qm_param_list *plist, stream_DCT_state *ss, bool all)
{
    jpeg_compress_data *jcdp = ss->data.compress;
    const jpeg_compress_struct &ci = jcdp->cinfo;
    stream_DCT_state dflt;
    stream_DCT_state *defaults = nullptr;
    qm_memory_t *mem = ss->common.memory;
    if (!all) {
        // The library's own defaults for an image of the same kind.
        std::memset(static_cast<void *>(&dflt), 0, sizeof(dflt));
        dflt.common.memory = mem;
        dflt.common.report_error = ss->common.report_error;
        // Comes after the memory pointer is set, because the defaults take jpeg_memory from it.
        s_DCTE_set_defaults(&dflt.common);
        auto *jd = static_cast<jpeg_compress_data *>(
            qm_alloc_struct_immovable(mem, &st_jpeg_compress_data, "s_DCTE_get_params"));
        if (jd == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(static_cast<void *>(jd), 0, sizeof(*jd));
        jd->head.memory = mem;
        dflt.data.compress = jd;
        int code = qm_jpeg_create_compress(&dflt);
        if (code >= 0) {
            // The default tables and component settings depend on the kind of image, so they can
            // be compared only if both compressors have the same input colours.
            jd->cinfo.input_components = ci.input_components;
            jd->cinfo.in_color_space = ci.in_color_space;
            code = qm_jpeg_set_defaults(&dflt);
        }
        if (code < 0) {
            qm_jpeg_destroy(&dflt);
            qm_free_object(mem, jd, "s_DCTE_get_params");
            return code;
        }
        jd->head.Picky = jd->head.Relax = 0;
        defaults = &dflt;
    }
    int code = s_DCT_get_params(plist, ss, defaults);
    if (code >= 0) {
        dcte_scalars params = {static_cast<int>(ci.image_width),
                               static_cast<int>(ci.image_height),
                               ci.input_components,
                               {ss->Markers.data, ss->Markers.size, false},
                               ss->NoMarker,
                               static_cast<int>(ci.restart_interval),
                               0};
        code = qm_param_write_items(plist, &params, &dcte_scalars_default, s_DCTE_param_items);
    }
    if (code >= 0 && ci.comp_info != nullptr) {
        int h[MAX_COMPONENTS], v[MAX_COMPONENTS];
        bool ones = true;
        const int n = ci.num_components < MAX_COMPONENTS ? ci.num_components : MAX_COMPONENTS;
        for (int c = 0; c < n; ++c) {
            h[c] = ci.comp_info[c].h_samp_factor;
            v[c] = ci.comp_info[c].v_samp_factor;
            ones = ones && h[c] == 1 && v[c] == 1;
        }
        // Factors of 1 are what reading assumes when the keys are absent, so they are written only
        // on request or when one of them differs.
        if (all || !ones) {
            code = param_write_int_values(plist, "HSamples", h, static_cast<unsigned>(n), false);
            if (code >= 0)
                code =
                    param_write_int_values(plist, "VSamples", v, static_cast<unsigned>(n), false);
        }
    }
    if (code >= 0)
        code = s_DCT_get_quantization_tables(plist, ss, defaults, true);
    if (code >= 0)
        code = s_DCT_get_huffman_tables(plist, ss, defaults, true);
    // Reached with errors from the steps above as well, so the temporary compressor does not leak.
    if (defaults != nullptr) {
        qm_jpeg_destroy(&dflt);
        qm_free_object(mem, dflt.data.compress, "s_DCTE_get_params");
    }
    return code;
}

// The temporary defaults need no decompressor: s_DCT_set_defaults leaves their data pointer null,
// and s_DCT_get_params then compares with zeros.
int s_DCTD_get_params(qm_param_list *plist, stream_DCT_state *ss, bool all)
{
    stream_DCT_state dflt;
    std::memset(static_cast<void *>(&dflt), 0, sizeof(dflt));
    dflt.common.memory = ss->common.memory;
    s_DCTD_set_defaults(&dflt.common);
    return s_DCT_get_params(plist, ss, all ? nullptr : &dflt);
}

// ---- Set-up by the filter operators ------------------------------------------------

int qx_DCTE_setup(stream_DCT_state *ss, qm_memory_t *mem, qm_param_list *plist)
{
    auto *jcdp = static_cast<jpeg_compress_data *>(
        qm_alloc_struct_immovable(mem, &st_jpeg_compress_data, "zDCTE"));
    if (jcdp == nullptr)
        qm_return_error(qm_error_VMerror);
    // Cleared before the compressor is created, so that a failure further on does not leave stray
    // pointers for the clean-up.
    std::memset(static_cast<void *>(jcdp), 0, sizeof(*jcdp));
    ss->data.compress = jcdp;
    jcdp->head.memory = mem;
    ss->jpeg_memory = mem;
    int code = qm_jpeg_create_compress(ss);
    if (code >= 0)
        code = s_DCTE_put_params(plist, ss);
    if (code < 0) {
        qm_jpeg_destroy(ss);
        qm_free_object(mem, jcdp, "zDCTE fail");
        ss->data.compress = nullptr;
        return code;
    }
    // The stream gets its own copy of the template, because the sizes are adjusted to the image.
    // 2000 RGB pixels a row raise min_in_size from 1000 to 6000, as s_DCTE_process takes whole
    // rows only.
    jcdp->head.templat = s_DCTE_template;
    ss->scan_line_size = jcdp->cinfo.image_width * static_cast<uint>(jcdp->cinfo.input_components);
    if (jcdp->head.templat.min_in_size < ss->scan_line_size)
        jcdp->head.templat.min_in_size = ss->scan_line_size;
    // The marker string is written in one piece, so the output has to be able to hold all of it.
    if (jcdp->head.templat.min_out_size < ss->Markers.size)
        jcdp->head.templat.min_out_size = ss->Markers.size;
    ss->common.templat = &jcdp->head.templat;
    return 0;
}

int qx_DCTD_setup(stream_DCT_state *ss, qm_memory_t *mem, qm_param_list *plist)
{
    auto *jddp = static_cast<jpeg_decompress_data *>(
        qm_alloc_struct_immovable(mem, &st_jpeg_decompress_data, "zDCTD"));
    if (jddp == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(jddp), 0, sizeof(*jddp));
    ss->data.decompress = jddp;
    jddp->head.memory = mem;
    ss->jpeg_memory = mem;
    int code = qm_jpeg_create_decompress(ss);
    if (code >= 0)
        code = s_DCTD_put_params(plist, ss);
    if (code < 0) {
        qm_jpeg_destroy(ss);
        qm_free_object(mem, jddp, "zDCTD fail");
        ss->data.decompress = nullptr;
        return code;
    }
    // The row size is unknown until the header has been read, so the minimum sizes stay as they
    // are. Rows larger than min_out_size go through a buffer made in s_DCTD_process.
    jddp->head.templat = s_DCTD_template;
    ss->common.templat = &jddp->head.templat;
    return 0;
}

// ---- DCTEncode ---------------------------------------------------------------------

int s_DCTE_init(stream_state *st)
{
    stream_DCT_state *ss = dct(st);
    qm_jpeg_install_destination(ss->data.compress);
    ss->phase = 0;
    return 0;
}

// Each case falls through to the next once its part is done, and `phase` is advanced only then. A
// return of 1 or 0 therefore repeats just the unfinished part on the next call.
int s_DCTE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_DCT_state *ss = dct(st);
    jpeg_compress_data *jcdp = ss->data.compress;
    jpeg_destination_mgr *dest = &jcdp->destination;
    // The stream cursor points at the last byte written and the library at the next free one,
    // hence the + 1 here and the - 1 on the way back. Library calls that write to the stream need
    // both around them.
    auto to_output = [&] {
        dest->next_output_byte = pw->ptr + 1;
        dest->free_in_buffer = static_cast<size_t>(pw->limit - pw->ptr);
    };
    auto from_output = [&] { pw->ptr = dest->next_output_byte - 1; };
    switch (ss->phase) {
    case 0:
        to_output();
        if (qm_jpeg_start_compress(ss, true) < 0)
            return ERRC;
        from_output();
        ss->phase = 1;
        [[fallthrough]];
    case 1:
        if (ss->Markers.size) {
            // Waits for room for the whole string, since no record is kept of a partly written
            // one.
            if (static_cast<uint>(pw->limit - pw->ptr) < ss->Markers.size)
                return 1;
            std::memcpy(pw->ptr + 1, ss->Markers.data, ss->Markers.size);
            pw->ptr += ss->Markers.size;
        }
        ss->phase = 2;
        [[fallthrough]];
    case 2:
        if (!ss->NoMarker) {
            static const byte adobe[15] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o', 'b',
                                           'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00};
            // 15 fixed bytes and the ColorTransform byte are written together, which makes 16. The
            // last tells a decoder which colour transform to undo, so it must be the value settled
            // in s_DCTE_put_params.
            if (pw->limit - pw->ptr < 16)
                return 1;
            std::memcpy(pw->ptr + 1, adobe, sizeof(adobe));
            pw->ptr[16] = static_cast<byte>(ss->ColorTransform);
            pw->ptr += 16;
        }
        ss->phase = 3;
        [[fallthrough]];
    case 3:
        while (jcdp->cinfo.next_scanline < jcdp->cinfo.image_height) {
            // The library reads the row directly from the input buffer, so all of it has to be
            // there. If the input ends before the last row of the image, that is an error.
            if (static_cast<uint>(pr->limit - pr->ptr) < ss->scan_line_size)
                return last ? ERRC : 0;
            JSAMPROW row = const_cast<JSAMPROW>(pr->ptr + 1);
            to_output();
            int written = qm_jpeg_write_scanlines(ss, &row, 1);
            from_output();
            if (written < 0)
                return ERRC;
            // The library ran out of output room and did not take the row. The input is not
            // advanced, so the same row is offered again next time.
            if (written == 0)
                return 1;
            pr->ptr += ss->scan_line_size;
        }
        ss->phase = 4;
        [[fallthrough]];
    case 4:
        // Finishing cannot suspend: the last bytes go through the finish buffer.
        dest->next_output_byte = jcdp->finish_buffer;
        dest->free_in_buffer = sizeof(jcdp->finish_buffer);
        if (qm_jpeg_finish_compress(ss) < 0)
            return ERRC;
        // What is no longer free in the buffer has been used. The default case hands these bytes
        // out in as many calls as the output needs.
        jcdp->finish_count = static_cast<int>(sizeof(jcdp->finish_buffer) - dest->free_in_buffer);
        jcdp->finish_pos = 0;
        ss->phase = 5;
        [[fallthrough]];
    default: {
        int left = jcdp->finish_count - jcdp->finish_pos;
        int room = static_cast<int>(pw->limit - pw->ptr);
        int n = left < room ? left : room;
        std::memcpy(pw->ptr + 1, jcdp->finish_buffer + jcdp->finish_pos, static_cast<size_t>(n));
        pw->ptr += n;
        jcdp->finish_pos += n;
        return n < left ? 1 : EOFC;
    }
    }
}

void s_DCTE_release(stream_state *st)
{
    stream_DCT_state *ss = dct(st);
    if (ss->data.compress) {
        // The memory manager is stored inside the block that is about to be freed, so it is
        // fetched first.
        qm_memory_t *mem = ss->data.compress->head.memory;
        qm_jpeg_destroy(ss);
        qm_free_object(mem, ss->data.compress, "s_DCTE_release");
        ss->data.compress = nullptr;
    }
    // The template in use was a copy inside the freed block, so the stream is pointed back at the
    // static one.
    st->templat = &s_DCTE_template;
}

// ---- DCTDecode ---------------------------------------------------------------------

int s_DCTD_init(stream_state *st)
{
    stream_DCT_state *ss = dct(st);
    jpeg_decompress_data *jddp = ss->data.decompress;
    qm_jpeg_install_source(jddp);
    jddp->skip = 0;
    jddp->input_eod = false;
    jddp->faked_eoi = false;
    ss->phase = 0;
    return 0;
}

// Works like the encoder, with phases that fall through. The library can suspend in each of its
// calls when input runs short; 0 is then returned without advancing `phase`, and the same call is
// made again with more data.
int s_DCTD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_DCT_state *ss = dct(st);
    jpeg_decompress_data *jddp = ss->data.decompress;
    jpeg_decompress_struct &dinfo = jddp->dinfo;
    jpeg_source_mgr *src = &jddp->source;
    // The library asked to skip more than the buffer held. With 5000 bytes to skip and 2000
    // available, 3000 remain for the next call; if the input ends first, the rest is dropped.
    if (jddp->skip != 0) {
        long avail = static_cast<long>(pr->limit - pr->ptr);
        if (jddp->skip > avail) {
            jddp->skip -= avail;
            pr->ptr = pr->limit;
            if (!last)
                return 0;
            jddp->skip = 0;
        } else {
            pr->ptr += jddp->skip;
            jddp->skip = 0;
        }
    }
    src->next_input_byte = pr->ptr + 1;
    src->bytes_in_buffer = static_cast<size_t>(pr->limit - pr->ptr);
    jddp->input_eod = last;
    // Once an end marker has been faked, the library's position no longer tells how much was read,
    // so the whole input counts as used.
    auto from_input = [&] { pr->ptr = jddp->faked_eoi ? pr->limit : src->next_input_byte - 1; };
    int code;
    switch (ss->phase) {
    case 0: {
        const byte *p = pr->ptr;
        // Drops anything before the first 0xFF, the byte that opens each JPEG marker. If none is
        // found the input is used up and the search goes on in the next call.
        while (p < pr->limit && p[1] != 0xFF)
            ++p;
        pr->ptr = p;
        if (p == pr->limit)
            return 0;
        // The scan has moved the input position, so the library's view of it has to be set again.
        src->next_input_byte = pr->ptr + 1;
        src->bytes_in_buffer = static_cast<size_t>(pr->limit - pr->ptr);
        ss->phase = 1;
    }
        [[fallthrough]];
    case 1:
        code = qm_jpeg_read_header(ss, true);
        from_input();
        if (code < 0)
            return ERRC;
        if (code == JPEG_SUSPENDED)
            return 0;
        // A marker in the data takes precedence over the parameter. The override must fall between
        // the header and the start of decompression, where the library sets up its colour
        // conversion.
        if (ss->ColorTransform != -1 && !dinfo.saw_Adobe_marker) {
            if (dinfo.num_components == 3)
                dinfo.jpeg_color_space = ss->ColorTransform ? JCS_YCbCr : JCS_RGB;
            else if (dinfo.num_components == 4)
                dinfo.jpeg_color_space = ss->ColorTransform ? JCS_YCCK : JCS_CMYK;
        }
        ss->phase = 2;
        [[fallthrough]];
    case 2:
        code = qm_jpeg_start_decompress(ss);
        from_input();
        if (code < 0)
            return ERRC;
        if (code == 0)
            return 0;
        ss->scan_line_size = dinfo.output_width * static_cast<uint>(dinfo.output_components);
        // Such a row might never fit into the output at once, so it is decoded into a buffer and
        // copied in pieces. 2000 RGB pixels need 6000 bytes against a minimum of 4000 and get one;
        // 1000 pixels do not.
        if (ss->scan_line_size > jddp->head.templat.min_out_size) {
            jddp->scanline_buffer = qm_alloc_bytes_immovable(qm_memory_stable(jddp->head.memory),
                                                             ss->scan_line_size,
                                                             "s_DCTD_process(scanline_buffer)");
            if (jddp->scanline_buffer == nullptr)
                return ERRC;
        }
        jddp->bytes_in_scanline = 0;
        ss->phase = 3;
        [[fallthrough]];
    case 3:
        for (;;) {
            // The buffered row goes out before the end test below, or the last row of the image
            // would be lost. The count runs down to 0, so copying starts at the row size minus
            // what is left.
            if (jddp->bytes_in_scanline) {
                uint room = static_cast<uint>(pw->limit - pw->ptr);
                uint n = jddp->bytes_in_scanline < room ? jddp->bytes_in_scanline : room;
                std::memcpy(pw->ptr + 1,
                            jddp->scanline_buffer + (ss->scan_line_size - jddp->bytes_in_scanline),
                            n);
                pw->ptr += n;
                jddp->bytes_in_scanline -= n;
                if (jddp->bytes_in_scanline)
                    return 1;
            }
            if (dinfo.output_scanline >= dinfo.output_height)
                break;
            JSAMPROW row;
            if (jddp->scanline_buffer) {
                row = jddp->scanline_buffer;
            } else {
                // Without a buffer the library writes straight into the output, which must have
                // room for a full row.
                if (static_cast<uint>(pw->limit - pw->ptr) < ss->scan_line_size)
                    return 1;
                row = pw->ptr + 1;
            }
            code = qm_jpeg_read_scanlines(ss, &row, 1);
            from_input();
            if (code < 0)
                return ERRC;
            if (code == 0)
                return 0;
            // A buffered row is only marked as pending here; the next turn of the loop copies it.
            if (jddp->scanline_buffer)
                jddp->bytes_in_scanline = ss->scan_line_size;
            else
                pw->ptr += ss->scan_line_size;
        }
        ss->phase = 4;
        [[fallthrough]];
    case 4:
        code = qm_jpeg_finish_decompress(ss);
        from_input();
        if (code < 0)
            return ERRC;
        if (code == 0)
            return 0;
        ss->phase = 5;
        [[fallthrough]];
    default:
        return EOFC;
    }
}

void s_DCTD_release(stream_state *st)
{
    stream_DCT_state *ss = dct(st);
    jpeg_decompress_data *jddp = ss->data.decompress;
    if (jddp) {
        qm_memory_t *mem = jddp->head.memory;
        qm_jpeg_destroy(ss);
        // The row buffer came from the stable allocator and has to go back to the same one. Its
        // pointer lives in jddp, so it is freed before jddp is.
        if (jddp->scanline_buffer)
            qm_free_object(qm_memory_stable(mem), jddp->scanline_buffer,
                           "s_DCTD_release(scanline_buffer)");
        qm_free_object(mem, jddp, "s_DCTD_release");
        ss->data.decompress = nullptr;
    }
    st->templat = &s_DCTD_template;
}

// 1000 and 4000 are the smallest input and output sizes; qx_DCTE_setup raises them in its copy for
// wide rows and long markers.
const stream_template s_DCTE_template = {
    &st_DCT_state, s_DCTE_init,    s_DCTE_process,      1000,
    4000,          s_DCTE_release, s_DCTE_set_defaults, nullptr,
};
// The second size, 4000, is also the limit above which s_DCTD_process decodes rows into a buffer
// of their own.
const stream_template s_DCTD_template = {
    &st_DCT_state, s_DCTD_init,    s_DCTD_process,      2000,
    4000,          s_DCTD_release, s_DCTD_set_defaults, nullptr,
};
