// PostScript access to the DSC parser: .initialize_dsc_parser attaches a
// parser to a dictionary, .parse_dsc_comments feeds it one comment, writes
// the values of that comment into the dictionary and returns the comment's
// name. The parser record lives outside the VM; the VM structure that points
// to it frees it when the structure is reclaimed.
#include <cstring>

#include "base/errors.h"
#include "base/memory.h"
#include "base/param_list.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psi/istack.h"
#include "psi/ivm.h"
#include "psops/dsc.h"

namespace {

// The VM structure behind "DSC_struct".
struct dsc_data_struct {
    dsc_document *dsc_data_ptr;
    int32_t document_level;  // nesting of %%BeginData / %%BeginBinary blocks
};

// The null test covers a structure whose dsc_init failed. Clearing the pointer afterwards makes a
// second call harmless, where it would otherwise free the same parser twice.
void dsc_data_finalize(void *vptr)
{
    auto *st = static_cast<dsc_data_struct *>(vptr);
    if (st->dsc_data_ptr != nullptr)
        dsc_free(st->dsc_data_ptr);
    st->dsc_data_ptr = nullptr;
}

// find_dsc_data compares an object's type with the address of this descriptor, so it must stay a
// single object; a copy would make every stored parser fail with typecheck.
const qm_memory_struct_type_t st_dsc_data_t =
    qm_st_simple(sizeof(dsc_data_struct), "dsc_data_struct", dsc_data_finalize);

// Every question the parser asks is answered "ok".
int dsc_error_handler(void *, dsc_document *, unsigned, const char *, unsigned)
{
    return dsc_response_ok;
}

// ---- Value writers ---------------------------------------------------------------------------

typedef int (*dsc_value_writer)(qm_param_list *plist, const dsc_document *dsc);

// Turns the parser's orientation codes into 0 to 3; seascape, for example, gives 3. An unknown or
// unlisted value gives -1, which the callers write into the dictionary like any other number.
int convert_orientation(unsigned o)
{
    switch (o) {
    case dsc_orient_portrait:
        return 0;
    case dsc_orient_landscape:
        return 1;
    case dsc_orient_upside_down:
        return 2;
    case dsc_orient_seascape:
        return 3;
    default:
        return -1;
    }
}

// A text the parser could not store (null) writes nothing.
int write_text(qm_param_list *plist, const char *key, const char *text)
{
    if (text == nullptr)
        return 0;
    qm_param_string s;
    param_string_from_transient_string(&s, text);
    return param_write_string(plist, key, &s);
}

int write_bbox(qm_param_list *plist, const char *key, const dsc_bbox *bbox)
{
    // Without a box nothing is written and the result is still success, so the operator returns
    // the comment's name while the key keeps whatever value it had before.
    if (bbox == nullptr)
        return 0;
    const int values[4] = {bbox->llx, bbox->lly, bbox->urx, bbox->ury};
    qm_param_int_array a;
    a.data = values;
    a.size = 4;
    a.persistent = false;
    return param_write_int_array(plist, key, &a);
}

// Dereferences ctm without a null test, unlike write_bbox; dsc_viewing_orientation makes that test
// before each call.
int write_ctm(qm_param_list *plist, const char *key, const dsc_ctm *ctm)
{
    const float values[4] = {ctm->xx, ctm->xy, ctm->yx, ctm->yy};
    qm_param_float_array a;
    a.data = values;
    a.size = 4;
    a.persistent = false;
    return param_write_float_array(plist, key, &a);
}

// The entry of the page the parser reached last: with page_count 3 it is page[2]. Null while no
// page has been recorded, so each caller needs a fallback.
const dsc_page_entry *last_page(const dsc_document *dsc)
{
    return dsc->page != nullptr && dsc->page_count > 0 ? &dsc->page[dsc->page_count - 1] : nullptr;
}

int dsc_header(qm_param_list *plist, const dsc_document *dsc)
{
    const int epsf = dsc->epsf ? 1 : 0;
    return param_write_int(plist, "EPSF", &epsf);
}
int dsc_creator(qm_param_list *plist, const dsc_document *dsc)
{
    return write_text(plist, "Creator", dsc->dsc_creator);
}
int dsc_creation_date(qm_param_list *plist, const dsc_document *dsc)
{
    return write_text(plist, "CreationDate", dsc->dsc_date);
}
int dsc_title(qm_param_list *plist, const dsc_document *dsc)
{
    return write_text(plist, "Title", dsc->dsc_title);
}
int dsc_for(qm_param_list *plist, const dsc_document *dsc)
{
    return write_text(plist, "For", dsc->dsc_for);
}
int dsc_bounding_box(qm_param_list *plist, const dsc_document *dsc)
{
    return write_bbox(plist, "BoundingBox", dsc->bbox);
}
int dsc_orientation(qm_param_list *plist, const dsc_document *dsc)
{
    const int o = convert_orientation(dsc->page_orientation);
    return param_write_int(plist, "Orientation", &o);
}
int dsc_page(qm_param_list *plist, const dsc_document *dsc)
{
    const dsc_page_entry *p = last_page(dsc);
    const int num = p != nullptr ? p->ordinal : 0;
    return param_write_int(plist, "PageNum", &num);
}
int dsc_pages(qm_param_list *plist, const dsc_document *dsc)
{
    const int num = int(dsc->page_pages);
    return param_write_int(plist, "NumPages", &num);
}
int dsc_page_orientation(qm_param_list *plist, const dsc_document *dsc)
{
    const dsc_page_entry *p = last_page(dsc);
    if (p != nullptr && p->orientation != dsc_orient_unknown) {
        const int o = convert_orientation(p->orientation);
        return param_write_int(plist, "PageOrientation", &o);
    }
    // Falling back to the document's orientation also changes the key: this call writes
    // Orientation, and PageOrientation is left as it was.
    return dsc_orientation(plist, dsc);
}
int dsc_page_bounding_box(qm_param_list *plist, const dsc_document *dsc)
{
    return write_bbox(plist, "PageBoundingBox", dsc->page_bbox);
}
// A matrix of the last page wins over one of the document, and the key tells which was used. With
// neither, nothing is written and the call succeeds.
int dsc_viewing_orientation(qm_param_list *plist, const dsc_document *dsc)
{
    const dsc_page_entry *p = last_page(dsc);
    if (p != nullptr && p->viewing_orientation != nullptr)
        return write_ctm(plist, "PageViewingOrientation", p->viewing_orientation);
    if (dsc->viewing_orientation != nullptr)
        return write_ctm(plist, "ViewingOrientation", dsc->viewing_orientation);
    return 0;
}

struct dsc_cmd {
    int code;
    const char *name;
    // Null when the comment carries no value; zparse_dsc_comments then returns the name alone and
    // leaves the dictionary untouched.
    dsc_value_writer writer;
};

// Searched in order for the code; the last row catches every other code.
const dsc_cmd DSCcmdlist[] = {
    {dsc_id_psadobe, "Header", dsc_header},
    {dsc_id_creator, "Creator", dsc_creator},
    {dsc_id_creationdate, "CreationDate", dsc_creation_date},
    {dsc_id_title, "Title", dsc_title},
    {dsc_id_for, "For", dsc_for},
    {dsc_id_boundingbox, "BoundingBox", dsc_bounding_box},
    {dsc_id_orientation, "Orientation", dsc_orientation},
    {dsc_id_begindefaults, "BeginDefaults", nullptr},
    {dsc_id_enddefaults, "EndDefaults", nullptr},
    {dsc_id_page, "Page", dsc_page},
    {dsc_id_pages, "Pages", dsc_pages},
    {dsc_id_pageorientation, "PageOrientation", dsc_page_orientation},
    {dsc_id_pageboundingbox, "PageBoundingBox", dsc_page_bounding_box},
    {dsc_id_viewingorientation, "ViewingOrientation", dsc_viewing_orientation},
    {dsc_id_eof, "EOF", nullptr},
    {0, "NOP", nullptr},
};

// Data blocks whose contents never reach the parser.
const char *const BadCmdlist[] = {"%%BeginData:", "%%EndData", "%%BeginBinary:", "%%EndBinary"};

constexpr unsigned max_comment = 259;

// ---- Operators -------------------------------------------------------------------------------

// <dict> .initialize_dsc_parser -
int zinitialize_dsc_parser(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    // Allocating in the dictionary's own memory keeps the structure and the dictionary that refers
    // to it in the same VM space.
    qm_memory_t *mem = dict_memory(op->value.pdict);
    auto *data = qm_alloc_struct_t<dsc_data_struct>(mem, &st_dsc_data_t, "DSC parser init");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    data->document_level = 0;
    static char caller_data[] = "Quillmarker DSC parsing";
    data->dsc_data_ptr = dsc_init(caller_data);
    if (data->dsc_data_ptr == nullptr)
        qm_return_error(qm_error_VMerror);
    dsc_set_error_function(data->dsc_data_ptr, dsc_error_handler);
    ref local_ref;
    make_struct(&local_ref, imemory_space_of(mem) | a_readonly, data);
    const int code = dict_put_string(op, "DSC_struct", &local_ref, &i_ctx_p->dict_stack);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

// The parser structure stored under "DSC_struct": typecheck for any other object, so that a job
// cannot hand the parser a structure of another kind.
int find_dsc_data(i_ctx_t *i_ctx_p, const ref *pdict, dsc_data_struct **pdata)
{
    ref *pvalue = nullptr;
    const int code = dict_find_string(pdict, "DSC_struct", &pvalue);
    if (code < 0)
        return code;
    if (code == 0)
        qm_return_error(qm_error_undefined);
    // Only a readable structure in VM has an object header to ask for its type: structures
    // that point outside the VM are made foreign or without access.
    if (!r_has_type(pvalue, t_struct) || r_space(pvalue) == avm_foreign ||
        !r_has_attr(pvalue, a_read) || pvalue->value.pstruct == nullptr ||
        qm_object_type(imemory, pvalue->value.pstruct) != &st_dsc_data_t)
        qm_return_error(qm_error_typecheck);
    *pdata = static_cast<dsc_data_struct *>(pvalue->value.pstruct);
    if ((*pdata)->dsc_data_ptr == nullptr)
        qm_return_error(qm_error_typecheck);
    return 0;
}

// <dict> <string> .parse_dsc_comments <dict> <name>
int zparse_dsc_comments(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_type(*op, t_string);
    check_type(op[-1], t_dictionary);
    // The writers store into this dictionary, so access is checked before the parser sees the
    // comment; a later refusal would leave the parser one comment ahead.
    if (!r_has_attr(&op[-1].value.pdict->values, a_write))
        qm_return_error(qm_error_invalidaccess);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);

    char buffer[max_comment + 2];
    // Longer comments are cut without an error. A string of 300 bytes gives length 259, with the
    // carriage return at buffer[259] and the zero at buffer[260], the last element.
    const unsigned length = r_size(op) < max_comment ? r_size(op) : max_comment;
    if (length > 0)
        std::memcpy(buffer, op->value.const_bytes, length);
    buffer[length] = '\r';
    buffer[length + 1] = 0;

    dsc_data_struct *data = nullptr;
    int code = find_dsc_data(i_ctx_p, op - 1, &data);
    if (code < 0)
        return code;

    int comment_code = 0;
    bool bad = false;
    // Matches by prefix, so text after the keyword does not matter. %%BeginData: raises the level
    // from 0 to 1, a %%Title: inside the block is then answered with NOP, and %%EndData brings the
    // level back to 0. The markers themselves are not scanned either.
    for (const char *b : BadCmdlist) {
        const std::size_t n = std::strlen(b);
        if (length >= n && std::strncmp(buffer, b, n) == 0) {
            // The third character tells a begin marker from an end marker. An end without a begin
            // leaves the level at 0; below zero, the next begin marker would only bring it back to
            // 0 and its block would be scanned.
            if (b[2] == 'B')
                ++data->document_level;
            else if (data->document_level > 0)
                --data->document_level;
            bad = true;
            break;
        }
    }
    if (!bad && data->document_level <= 0) {
        // The carriage return is counted in the length and ends the line for the parser; the zero
        // is not counted. A negative result is treated as code 0 and ends as NOP.
        comment_code = dsc_scan_data(data->dsc_data_ptr, buffer, length + 1);
        if (comment_code < 0)
            comment_code = 0;
    }

    const dsc_cmd *row = DSCcmdlist;
    while (row->code != 0 && row->code != comment_code)
        ++row;

    if (row->writer != nullptr) {
        dict_param_list list;
        code = dict_param_list_write(&list, op - 1, nullptr, iimemory, &i_ctx_p->dict_stack);
        if (code < 0)
            return code;
        // The list is released before the result is tested, so a failing writer does not leave it
        // behind.
        code = row->writer(iparam_as_list(&list), data->dsc_data_ptr);
        iparam_list_release(&list);
        if (code < 0)
            return code;
    }
    // The name replaces the string operand and the dictionary stays below it. Since this is the
    // last step, an earlier error leaves both operands in place.
    return names_enter_string(the_name_table(imemory), row->name, op);
}

}  // namespace

// A const object at namespace scope is local to its file in C++; extern gives the table external
// linkage, and through it the two operators in the unnamed namespace can be reached.
extern const op_def zdscpars_op_defs[] = {
    {"1.initialize_dsc_parser", zinitialize_dsc_parser},
    {"2.parse_dsc_comments", zparse_dsc_comments},
    {nullptr, nullptr},
};
