// Named objects of pdfmarks ("{name}") in nested namespaces, the predefined
// page names, and the small PostScript token scanner that finds references
// in operand texts and takes dictionary operands apart.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "pdfout/pdf_mark.h"

namespace {

// Zero counts as white space, which pdf_scan_token relies on to step over the NULs around a
// delimited name.
bool is_ws(byte c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// strchr also finds the closing zero of its string, so c == 0 must be ruled out separately.
bool is_delim(byte c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }

// Besides white space and delimiters, byte 4 and the bytes 128 to 159 end a name; bytes from 160
// up belong to it.
bool is_name_char(byte c) { return !is_ws(c) && !is_delim(c) && c != 4 && !(c >= 128 && c <= 159); }

// The end of a literal string body starting after its "(": nesting and
// escapes as the PostScript scanner reads them; the end of the text when
// the string is not closed.
const byte *string_end(const byte *p, const byte *end, bool *pclosed = nullptr)
{
    // Counts the inner parentheses still open. For the body "a(b)c)d" the first ")" brings the
    // depth back to 0 and the second ends the string, so the result points at "d".
    int depth = 0;
    if (pclosed != nullptr)
        *pclosed = false;
    while (p < end) {
        const byte c = *p++;
        // The byte after a backslash is passed over unseen, so "\)" neither closes the string nor
        // changes the depth.
        if (c == '\\') {
            if (p < end)
                ++p;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) {
                if (pclosed != nullptr)
                    *pclosed = true;
                return p;
            }
            --depth;
        }
    }
    return end;
}

// Page numbers start at 1 and next_page counts the pages before the current one. With next_page at
// 2, {ThisPage} is 3, {NextPage} 4 and {PrevPage} 2; with next_page at 0, {PrevPage} gives 0,
// which the caller must refuse. Returns 0 and leaves *ppage alone for any other name.
int page_number_of(qx_device_pdf *pdev, const byte *name, uint size, int *ppage)
{
    const int produced = pdev->next_page;
    auto is = [&](const char *t) {
        return size == std::strlen(t) && std::memcmp(name, t, size) == 0;
    };
    if (is("{ThisPage}"))
        *ppage = produced + 1;
    else if (is("{NextPage}"))
        *ppage = produced + 2;
    else if (is("{PrevPage}"))
        *ppage = produced;
    else
        return 0;
    return 1;
}

// A "{Page%d}" name: its number, or false.
bool scan_page_name(const byte *name, uint size, int *ppage)
{
    // The shortest name is "{Page1}" with 7 bytes; 17 bytes leave room for 11 characters of sign
    // and digits.
    if (size < 7 || size > 17 || std::memcmp(name, "{Page", 5) != 0 || name[size - 1] != '}')
        return false;
    long v = 0;
    bool neg = false;
    uint i = 5;
    if (i < size - 1 && (name[i] == '-' || name[i] == '+'))
        neg = name[i++] == '-';
    // At least one digit must follow the sign: "{Page}" is stopped by the size test, "{Page+}"
    // here.
    if (i == size - 1)
        return false;
    for (; i < size - 1; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        v = v * 10 + (name[i] - '0');
    }
    *ppage = (int)(neg ? -v : v);
    return true;
}

}  // namespace

// The first "}" found must also be the last byte, so "{a}" is valid while "{a}b}" and the nested
// "{a{b}}" are not.
bool pdf_objname_is_valid(const byte *data, uint size)
{
    return size >= 2 && data[0] == '{' &&
           std::memchr(data, '}', size) == static_cast<const void *>(data + size - 1);
}

// Looks in the current local namespace before the global one, so a local name hides a global one.
// Names in levels saved on Namespace_stack are not seen until those levels are popped.
int pdf_find_named(qx_device_pdf *pdev, const byte *name, uint size, cos_object_t **ppco)
{
    if (!pdf_objname_is_valid(name, size))
        qm_return_error(qm_error_rangecheck);
    const cos_value_t *v = nullptr;
    if (pdev->local_named_objects != nullptr)
        v = cos_dict_find(pdev->local_named_objects, name, size);
    if (v == nullptr && pdev->global_named_objects != nullptr)
        v = cos_dict_find(pdev->global_named_objects, name, size);
    if (v == nullptr)
        return qm_error_undefined;  // an answer, not a failure to report
    // A resource value holds its object in the same member as an object value, so an entry changed
    // by pdf_named_to_resource can still be found.
    if (v->value_type != COS_VALUE_OBJECT && v->value_type != COS_VALUE_RESOURCE)
        qm_return_error(qm_error_rangecheck);
    *ppco = v->contents.object;
    return 0;
}

// The id argument has three uses: -1 leaves the object without a number, 0 takes a new one from
// pdf_obj_ref, and any other value is used as it is. A named object is entered in the local
// namespace, which must exist; a null name makes an object that no lookup can find.
int pdf_create_named(qx_device_pdf *pdev, const byte *name, uint size,
                     const cos_object_procs *procs, cos_object_t **ppco, long id)
{
    cos_object_t *pco = cos_object_alloc(pdev, "pdf_create_named");
    if (pco == nullptr)
        qm_return_error(qm_error_VMerror);
    pco->id = id == -1 ? 0 : id == 0 ? pdf_obj_ref(pdev) : id;
    if (name != nullptr) {
        cos_value_t v;
        const int code =
            cos_dict_put(pdev->local_named_objects, name, size, cos_object_value(&v, pco));
        // The object was not entered, so nobody else holds it and it is freed here.
        if (code < 0) {
            cos_free(pco, "pdf_create_named");
            return code;
        }
    }
    if (procs != &cos_generic_procs)
        cos_become(pco, procs);
    *ppco = pco;
    return 0;
}

// Returns 0 for an object that exists, 1 for a placeholder made now, or an error. The order is a
// defined name, then a page name, then a new object. An explicit entry for a page name therefore
// wins over the page's own object.
int pdf_refer_named(qx_device_pdf *pdev, const byte *name, uint size, cos_object_t **ppco)
{
    int code = pdf_find_named(pdev, name, size, ppco);
    if (code != qm_error_undefined)
        return code;
    int page = 0;
    if (!scan_page_name(name, size, &page)) {
        if (!page_number_of(pdev, name, size, &page)) {
            // An unknown name becomes a generic object that has its number at once, so that
            // references to it can be written before it is defined.
            code = pdf_create_named(pdev, name, size, &cos_generic_procs, ppco, 0L);
            return code < 0 ? code : 1;
        }
        // {PrevPage} on the first page leads here with page 0.
        if (page <= 0)
            return qm_error_undefined;
        char pname[32];
        // A relative name is looked up again under its absolute form: with next_page at 2,
        // {ThisPage} finds an entry stored as {Page3}.
        std::snprintf(pname, sizeof pname, "{Page%d}", page);
        code = pdf_find_named(pdev, reinterpret_cast<const byte *>(pname), (uint)std::strlen(pname),
                              ppco);
        if (code != qm_error_undefined)
            return code;
    }
    // The page must be positive and have an id before the array is read; pages is indexed from 0,
    // so page 3 is pages[2].
    if (page <= 0 || pdf_page_id(pdev, page) <= 0)
        qm_return_error(qm_error_rangecheck);
    *ppco = pdev->pages[page - 1].Page;
    return 0;
}

// Defines a name. Returns 1 when the object was made now, and 0 when the name was known already;
// an earlier reference then left a placeholder, and changing that same object keeps its number, so
// references already written stay right.
int pdf_make_named(qx_device_pdf *pdev, const byte *name, uint size, const cos_object_procs *procs,
                   cos_object_t **ppco, bool assign_id)
{
    if (name == nullptr) {
        const int code = pdf_create_named(pdev, nullptr, 0, procs, ppco, assign_id ? 0L : -1L);
        return code < 0 ? code : 1;
    }
    cos_object_t *pco;
    const int code = pdf_refer_named(pdev, name, size, &pco);
    if (code < 0)
        return code;
    // Only a generic placeholder can be given a type. An object that already has one is refused,
    // so a name is not defined twice.
    if (pco->cos_procs != &cos_generic_procs)
        qm_return_error(qm_error_rangecheck);
    if (assign_id && pco->id == 0)
        pco->id = pdf_obj_ref(pdev);
    cos_become(pco, procs);
    *ppco = pco;
    return code;
}

// Unlike pdf_make_named, this does not define: the object must already have the wanted type. An
// unknown name yields a generic placeholder and hence typecheck for any other type; the
// placeholder stays in the namespace.
int pdf_get_named(qx_device_pdf *pdev, const byte *name, uint size, const cos_object_procs *procs,
                  cos_object_t **ppco)
{
    const int code = pdf_refer_named(pdev, name, size, ppco);
    if (code < 0)
        return code;
    if ((*ppco)->cos_procs != procs)
        qm_return_error(qm_error_typecheck);
    return code;
}

namespace {
void free_name_level(qx_device_pdf *pdev, cos_dict_t *local, cos_array_t *ni);
}

int pdf_push_namespace(qx_device_pdf *pdev)
{
    // The stack is made at the first push and holds two entries per level, the local dictionary
    // and above it the NI_stack. Other routines depend on this order.
    cos_array_t *stack = pdev->Namespace_stack;
    if (stack == nullptr) {
        stack = pdev->Namespace_stack = cos_array_alloc(pdev, "pdf_push_namespace(stack)");
        if (stack == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    // Both parts of the new level are made before the stack is touched, so running out of memory
    // here leaves the current level in use.
    cos_dict_t *local = cos_dict_alloc(pdev, "pdf_push_namespace(local_named_objects)");
    cos_array_t *ni = cos_array_alloc(pdev, "pdf_push_namespace(NI_stack)");
    if (local == nullptr || ni == nullptr) {
        if (local != nullptr)
            cos_free(local, "pdf_push_namespace(local_named_objects)");
        if (ni != nullptr)
            cos_free(ni, "pdf_push_namespace(NI_stack)");
        qm_return_error(qm_error_VMerror);
    }
    int code = cos_array_add_object(stack, pdev->local_named_objects);
    if (code >= 0)
        code = cos_array_add_object(stack, pdev->NI_stack);
    if (code < 0) {
        cos_free(local, "pdf_push_namespace(local_named_objects)");
        cos_free(ni, "pdf_push_namespace(NI_stack)");
        return code;
    }
    // The new level takes effect only once the old one has been saved.
    pdev->local_named_objects = local;
    pdev->NI_stack = ni;
    return 0;
}

// Comes back to the level saved last and frees the current one. An empty or missing stack gives an
// error, so pops must match pushes.
int pdf_pop_namespace(qx_device_pdf *pdev)
{
    if (pdev->Namespace_stack == nullptr)
        qm_return_error(qm_error_rangecheck);
    cos_value_t ni, local;
    // The entries come off in reverse order of the push, the NI_stack first. The current level is
    // freed only after both have been obtained.
    int code = cos_array_unadd(pdev->Namespace_stack, &ni);
    if (code < 0)
        return code;
    if ((code = cos_array_unadd(pdev->Namespace_stack, &local)) < 0)
        return code;
    // The level's objects were written by the NamespacePop mark.
    free_name_level(pdev, pdev->local_named_objects, pdev->NI_stack);
    pdev->local_named_objects = local.contents.object;
    pdev->NI_stack = ni.contents.object;
    return 0;
}

// ---------------------------------------------------------------- named images

cos_dict_t *pdf_take_named_image(qx_device_pdf *pdev)
{
    // Takes the newest entry of the NI_stack. It must be a dictionary object with a number that
    // has not been written yet, so that its contents can still be filled in.
    cos_value_t v;
    // The entry leaves the stack even when the tests below reject it.
    if (pdev->NI_stack == nullptr || cos_array_unadd(pdev->NI_stack, &v) < 0)
        return nullptr;
    cos_object_t *pco = v.value_type == COS_VALUE_OBJECT ? v.contents.object : nullptr;
    if (pco == nullptr || pco->cos_procs != &cos_dict_procs || pco->written || pco->id <= 0)
        return nullptr;
    return pco;
}

// The counterpart of pdf_take_named_image: puts the dictionary back on top, so that the next take
// finds it again. Without a dictionary or a stack there is nothing to do, which counts as success.
int pdf_give_back_named_image(qx_device_pdf *pdev, cos_dict_t *named)
{
    if (named == nullptr || pdev->NI_stack == nullptr)
        return 0;
    cos_value_t v;
    return cos_array_add(pdev->NI_stack, cos_object_value(&v, named));
}

// Marks the entries of an object as resource values, which keeps free_name_level from deleting an
// object that the resources own. Only the current local and the global dictionary are searched,
// not the levels on the stack.
void pdf_named_to_resource(qx_device_pdf *pdev, const cos_object_t *pco)
{
    for (cos_dict_t *pcd : {pdev->local_named_objects, pdev->global_named_objects}) {
        if (pcd == nullptr)
            continue;
        // The loop does not stop at the first match, because several names may refer to the same
        // object.
        for (cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
            cos_dict_element_t *de = static_cast<cos_dict_element_t *>(e);
            if (de->value.value_type == COS_VALUE_OBJECT && de->value.contents.object == pco)
                de->value.value_type = COS_VALUE_RESOURCE;
        }
    }
}

// ---------------------------------------------------------------- token scanner

int pdf_scan_token(const byte **pscan, const byte *end, const byte **ptoken)
{
    // Returns 1 with the token between *ptoken and *pscan, 0 at the end of the text, or an error.
    // On an error *pscan keeps its old value, so the caller chooses where to go on.
    const byte *p = *pscan;
    while (p < end && is_ws(*p)) {
        // Two NULs before "/" open such a name and the next NUL ends it: NUL NUL "/A B" NUL gives
        // the single token "/A B". The scan stops at the closing NUL, which the next call skips as
        // white space.
        if (*p == 0 && end - p >= 3 && p[1] == 0 && p[2] == '/') {
            // A name that holds delimiters, between NULs.
            const byte *q = static_cast<const byte *>(std::memchr(p + 2, 0, (size_t)(end - p - 2)));
            if (q == nullptr)
                qm_return_error(qm_error_rangecheck);
            *ptoken = p + 2;
            *pscan = q;
            return 1;
        }
        ++p;
    }
    *ptoken = p;
    if (p >= end) {
        *pscan = end;
        return 0;
    }
    switch (*p) {
    case '%':
    case ')':
        qm_return_error(qm_error_rangecheck);
    // A string that is not closed still counts as a token and reaches to the end of the text;
    // pdf_operand_is_one_token tests for that separately.
    case '(':
        *pscan = string_end(p + 1, end);
        return 1;
    case '<':
        if (p + 1 >= end)
            qm_return_error(qm_error_rangecheck);
        // "<<" is a token of its own, while a hex string is taken whole, up to and including its
        // ">".
        if (p[1] == '<') {
            *pscan = p + 2;
            return 1;
        } else {
            const byte *q = static_cast<const byte *>(std::memchr(p, '>', (size_t)(end - p)));
            if (q == nullptr)
                qm_return_error(qm_error_rangecheck);
            *pscan = q + 1;
            return 1;
        }
    case '>':
        if (p + 1 < end && p[1] == '>') {
            *pscan = p + 2;
            return 1;
        }
        qm_return_error(qm_error_rangecheck);
    case '[':
    case ']':
    case '{':
    case '}':
        *pscan = p + 1;
        return 1;
    case '/':
        // The slash is stepped over before the name characters are read, so a lone "/" is a valid,
        // empty name.
        ++p;
        break;
    }
    while (p < end && is_name_char(*p))
        ++p;
    // Nothing was consumed: the byte is neither a delimiter nor a name character, such as byte 4.
    // Returning it as an empty token would keep callers at the same place for ever.
    if (p == *ptoken)
        qm_return_error(qm_error_rangecheck);
    *pscan = p;
    return 1;
}

int pdf_scan_token_composite(const byte **pscan, const byte *end, const byte **ptoken)
{
    // Counts the open brackets and goes on until none is left. In "<</A [1 2]>> 3" the level runs
    // 1, 2, 1, 0 and the token ends after ">>"; a simple token leaves the level at 0 and ends the
    // loop at once.
    int level = 0;
    const byte *p = *pscan;
    const byte *first = nullptr;
    do {
        const byte *tok;
        const int code = pdf_scan_token(&p, end, &tok);
        if (code < 0)
            return code;
        if (code == 0) {
            // The text ended inside an open bracket.
            if (level != 0)
                qm_return_error(qm_error_rangecheck);
            *ptoken = first != nullptr ? first : tok;
            *pscan = p;
            return first != nullptr ? 1 : 0;
        }
        if (first == nullptr)
            first = tok;
        // A NUL-delimited name begins with "/" and counts as any name.
        switch (*tok) {
        case '<':
        case '[':
        case '{':
            ++level;
            break;
        case '>':
        case ']':
        case '}':
            if (--level < 0)
                qm_return_error(qm_error_rangecheck);
            break;
        }
        // A hex string is one token and closes its own level.
        if (*tok == '<' && !(p - tok == 2 && tok[1] == '<'))
            --level;
    } while (level != 0);
    *ptoken = first;
    *pscan = p;
    return 1;
}

// The position after the next resolvable reference, with its object; the
// end of the text (and no object) when none is left.
static const byte *next_object(qx_device_pdf *pdev, const byte *scan, const byte *end,
                               const byte **pref, cos_object_t **ppco)
{
    // Strings, hex strings and names are passed over as whole tokens, so a "{x}" inside a closed
    // string is not taken for a reference.
    while (scan < end) {
        const byte *tok;
        const byte *p = scan;
        int code = pdf_scan_token(&p, end, &tok);
        // The scanner cannot read the text here, so one byte is skipped and the search goes on;
        // the byte is still copied to the output as ordinary text.
        if (code < 0) {
            scan = scan + 1;
            continue;
        }
        if (code == 0)
            break;
        if (*tok != '{') {
            scan = p;
            continue;
        }
        // The scanner returned just the brace. Reading again from it as a composite gives the
        // whole "{name}".
        p = tok;
        code = pdf_scan_token_composite(&p, end, &tok);
        if (code < 0) {
            scan = tok + 1;
            continue;
        }
        cos_object_t *pco;
        // This may create a placeholder for a name not defined yet. A reference that cannot be
        // resolved is left in the text as it is.
        code = pdf_refer_named(pdev, tok, (uint)(p - tok), &pco);
        if (code < 0) {
            scan = p;
            continue;
        }
        *pref = tok;
        *ppco = pco;
        return p;
    }
    *pref = end;
    *ppco = nullptr;
    return end;
}

// Runs over the text twice, first to measure and then to write. Both passes meet the same
// references with the same numbers, because names unknown in the first pass have been entered by
// the time of the second. *pallocated is the buffer for the caller to free, or null when the
// result is the input itself.
int pdf_replace_names(qx_device_pdf *pdev, const byte *data, uint size, const byte **pout,
                      uint *pout_size, byte **pallocated)
{
    const byte *end = data + size;
    size_t total = 0;
    bool any = false;
    char ref[40];
    for (const byte *scan = data; scan < end;) {
        const byte *refp;
        cos_object_t *pco;
        const byte *next = next_object(pdev, scan, end, &refp, &pco);
        // Up to refp the text is kept as it is; with no reference left refp is the end, so the
        // rest of the text is counted too.
        total += (size_t)(refp - scan);
        if (pco != nullptr) {
            any = true;
            // The blanks on both sides keep the reference apart from its neighbours, as in
            // "[{a}{b}]". For an object numbered 12, "/Dest {p}" needs 6 + 8 = 14 bytes.
            total += (size_t)std::snprintf(ref, sizeof ref, " %ld 0 R ", pco->id);
        }
        scan = next;
    }
    *pallocated = nullptr;
    if (!any) {
        *pout = data;
        *pout_size = size;
        return 0;
    }
    byte *out = qm_alloc_bytes(pdev->pdf_memory, (uint)total, "pdf_replace_names");
    if (out == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *o = out;
    for (const byte *scan = data; scan < end;) {
        const byte *refp;
        cos_object_t *pco;
        const byte *next = next_object(pdev, scan, end, &refp, &pco);
        std::memcpy(o, scan, (size_t)(refp - scan));
        o += refp - scan;
        if (pco != nullptr) {
            const int n = std::snprintf(ref, sizeof ref, " %ld 0 R ", pco->id);
            std::memcpy(o, ref, (size_t)n);
            o += n;
        }
        scan = next;
    }
    *pout = out;
    *pout_size = (uint)(o - out);
    *pallocated = out;
    return 0;
}

// True when the text is exactly one simple or composite token, with nothing but white space after
// it. An empty text is refused.
bool pdf_operand_is_one_token(const byte *data, uint size)
{
    const byte *scan = data, *end = data + size, *tok;
    if (pdf_scan_token_composite(&scan, end, &tok) <= 0)
        return false;
    if (pdf_scan_token(&scan, end, &tok) != 0)
        return false;
    // Every string in it must be closed, so that the written object is too.
    for (const byte *p = data; p < end;) {
        const int code = pdf_scan_token(&p, end, &tok);
        if (code <= 0)
            return code == 0;
        if (*tok == '(') {
            bool closed;
            // Only the closed flag matters here, since the scanner accepts an unclosed string
            // without an error.
            string_end(tok + 1, end, &closed);
            if (!closed)
                return false;
        }
    }
    return true;
}

// Objects already written are skipped, so the routine can run more than once over the same
// dictionary, and an object with two names is written once.
int pdf_write_named_objects(qx_device_pdf *pdev, const cos_dict_t *pcd)
{
    for (const cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        if (de->value.value_type != COS_VALUE_OBJECT && de->value.value_type != COS_VALUE_RESOURCE)
            continue;
        cos_object_t *pco = de->value.contents.object;
        // A name referred to but never defined has a number and no object.
        if (pco->id > 0 && !pco->written && pco->cos_procs != &cos_generic_procs) {
            const int code = cos_write_object(pco, pdev, resourceOther);
            if (code < 0)
                return code;
        }
    }
    return 0;
}

// Covers the current level and the levels saved on the stack, and stops at the first error. The
// global dictionary is passed over wherever it turns up, so the caller has to write it separately.
int pdf_write_all_named_objects(qx_device_pdf *pdev)
{
    int code = 0;
    if (pdev->local_named_objects != nullptr &&
        pdev->local_named_objects != pdev->global_named_objects)
        code = pdf_write_named_objects(pdev, pdev->local_named_objects);
    if (pdev->Namespace_stack != nullptr)
        for (const cos_array_element_t *e = cos_array_element_first(pdev->Namespace_stack);
             e != nullptr && code >= 0;) {
            long index;
            const cos_value_t *v;
            // e moves on before the value is used, which is why the loop header has no step of its
            // own.
            e = cos_array_element_next(e, &index, &v);
            // Each push adds the dictionary first and the NI_stack second, so dictionaries have
            // the even indexes 0, 2, 4; the odd entries are skipped.
            if (v->value_type == COS_VALUE_OBJECT && v->contents.object != nullptr &&
                v->contents.object->cos_procs == &cos_dict_procs &&
                v->contents.object != pdev->global_named_objects && (index & 1) == 0)
                code = pdf_write_named_objects(pdev, v->contents.object);
        }
    return code;
}

namespace {
// Frees one level. The global dictionary can itself be the local one at the outermost level and
// must outlive it, so it is left alone.
void free_name_level(qx_device_pdf *pdev, cos_dict_t *local, cos_array_t *ni)
{
    if (ni != nullptr)
        cos_free(ni, "pdf_free_namespaces(NI_stack)");
    if (local == nullptr || local == pdev->global_named_objects)
        return;
    // Resources own their objects.
    for (cos_element_t *e = local->elements; e != nullptr; e = e->next) {
        cos_dict_element_t *de = static_cast<cos_dict_element_t *>(e);
        // Replacing the value by a constant takes the object out of reach of the deletion below,
        // which would otherwise free what the resources still use.
        if (de->value.value_type == COS_VALUE_RESOURCE)
            cos_c_string_value(&de->value, "null");
    }
    cos_dict_objects_delete(local);
    cos_free(local, "pdf_free_namespaces(local_named_objects)");
}
}  // namespace

// Frees the current level and then the saved ones, newest first, taking each pair in reverse order
// of the push. The global dictionary is kept. The pointers are cleared, so a second call finds
// nothing to free.
void pdf_free_namespaces(qx_device_pdf *pdev)
{
    free_name_level(pdev, pdev->local_named_objects, pdev->NI_stack);
    pdev->local_named_objects = nullptr;
    pdev->NI_stack = nullptr;
    if (pdev->Namespace_stack != nullptr) {
        cos_value_t ni, local;
        while (cos_array_unadd(pdev->Namespace_stack, &ni) >= 0 &&
               cos_array_unadd(pdev->Namespace_stack, &local) >= 0)
            free_name_level(pdev, local.contents.object, ni.contents.object);
        cos_free(pdev->Namespace_stack, "pdf_free_namespaces(stack)");
        pdev->Namespace_stack = nullptr;
    }
}
