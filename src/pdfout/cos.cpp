// The cos object model: arrays, dictionaries and streams, their values,
// writing, hashing and comparison.
#include "pdfout/cos.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_encrypt.h"
#include "stream/stream.h"
#include "stream/stream_print.h"

namespace {

// Builds, compares and writes the objects of a PDF file. Arrays, dictionaries and streams share
// one record, whose cos_procs table selects how it is released, written, compared and hashed.
// Entries hang off a linked list: arrays keep the highest index first, and dict_put appends new
// keys at the end. Stream data stays in the device's stream-data file, and the object lists its
// pieces, newest first. An object value with id 0 belongs to its container, is written in place
// and is freed with it; one with an id is written as a reference. Puts clear md5_valid, so that
// the cached digest is computed again.
qm_memory_t *pdf_mem(const qx_device_pdf *pdev) { return pdev->pdf_memory; }

template <class T>
T *alloc_zeroed(qm_memory_t *mem, client_name_t cname)
{
    // No constructor runs; the zero bytes are the initial state. For an object that means no
    // entries, no pieces, id 0, not written and no valid digest.
    void *p = qm_alloc_bytes_immovable(mem, sizeof(T), cname);
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

byte *copy_bytes(qm_memory_t *mem, const byte *data, uint size, client_name_t cname)
{
    // An empty string still gets one byte, so that a null result means failure and nothing else.
    byte *p = qm_alloc_bytes(mem, size == 0 ? 1 : size, cname);
    if (p != nullptr && size != 0)
        std::memcpy(p, data, size);
    return p;
}

// Copies a value's owned bytes when it is stored with copying.
int value_copy(cos_value_t *pcv, const cos_value_t *pvalue, qm_memory_t *mem, client_name_t cname)
{
    *pcv = *pvalue;
    // Constant bytes, objects and resources are shared by pointer; a scalar is the one kind whose
    // bytes are duplicated here.
    if (pvalue->value_type == COS_VALUE_SCALAR) {
        byte *p = copy_bytes(mem, pvalue->contents.chars.data, pvalue->contents.chars.size, cname);
        if (p == nullptr)
            qm_return_error(qm_error_VMerror);
        pcv->contents.chars.data = p;
    }
    return 0;
}

bool values_same(const cos_value_t *a, const cos_value_t *b)
{
    // The <= tests rely on the scalar and constant kinds coming first in the enumeration. A new
    // kind has to be placed after them.
    if (a->value_type != b->value_type) {
        // Owned and constant bytes count as the same kind.
        const bool sa = a->value_type <= COS_VALUE_CONST, sb = b->value_type <= COS_VALUE_CONST;
        if (!(sa && sb))
            return false;
    }
    if (a->value_type <= COS_VALUE_CONST)
        return a->contents.chars.size == b->contents.chars.size &&
               std::memcmp(a->contents.chars.data, b->contents.chars.data,
                           a->contents.chars.size) == 0;
    // Objects and resources are the same when they are the same record; their contents are not
    // compared here.
    return a->contents.object == b->contents.object;
}

stream *cur_strm(qx_device_pdf *pdev) { return pdev->strm; }

bool is_pdfa(const qx_device_pdf *pdev) { return pdev->PDFA; }

// The PDF/A size limits: the policy's message and what follows it.
int pdfa_limit(qx_device_pdf *pdev, bool array)
{
    const char *what = array ? "Too many entries in array,\n max 8191 in PDF/A"
                             : "Too many entries in dictionary,\n max 4095 in PDF/A";
    const char *tail;
    int code = 0;
    switch (pdev->PDFACompatibilityPolicy) {
    case 0:
        tail = ", reverting to normal PDF output\n";
        break;
    case 1:
        tail = ". Cannot simply elide dictionary, reverting to normal output\n";
        break;
    case 2:
        tail = ". aborting conversion\n";
        code = qm_error_here(qm_error_limitcheck);
        break;
    default:
        tail = ". Unrecognised PDFACompatibilityLevel,\nreverting to normal PDF output\n";
    }
    emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
    errprintf(pdev->memory, "%s%s", what, tail);
    // Under the policies that go on, PDF/A is switched off at once, so later size checks no longer
    // fire and the message is not repeated. Policy 2 leaves the flag alone and returns the limit
    // error, which stops the writer.
    if (code >= 0) {
        pdev->PDFA = false;
        pdev->AbortPDFAX = true;
    }
    return code;
}

// A value inside an array or dictionary: the spaced form (no blank in arrays).
int value_write_spaced(const cos_value_t *pcv, qx_device_pdf *pdev, bool do_space, long object_id)
{
    stream *s = cur_strm(pdev);
    switch (pcv->value_type) {
    case COS_VALUE_SCALAR:
    case COS_VALUE_CONST: {
        const byte *d = pcv->contents.chars.data;
        const uint n = pcv->contents.chars.size;
        // A blank is needed unless the value opens with a character that ends the key before it:
        // /Type and /Page give /Type/Page, while /Count and 12 give /Count 12.
        if (do_space && !(n > 0 && (d[0] == '(' || d[0] == '/' || d[0] == '<')))
            sputc(s, ' ');
        return pdf_write_value(pdev, d, n, object_id);
    }
    case COS_VALUE_RESOURCE:
        pprintld1(s, "/R%ld", pcv->contents.object->id);
        return 0;
    case COS_VALUE_OBJECT: {
        const cos_object_t *pco = pcv->contents.object;
        // An object without an id cannot be referred to, so its text goes in place. Arrays and
        // dictionaries open with a bracket of their own and need no blank.
        if (pco->id == 0) {
            if (do_space && pco->cos_procs != &cos_array_procs && pco->cos_procs != &cos_dict_procs)
                sputc(s, ' ');
            return cos_write(pco, pdev, object_id);
        }
        if (do_space)
            sputc(s, ' ');
        // Numbered objects appear as a reference such as 12 0 R; their text is written separately
        // by cos_write_object.
        pprintld1(s, "%ld 0 R", pco->id);
        return 0;
    }
    }
    qm_return_error(qm_error_Fatal);
}

// ---------------------------------------------------------------- generic

void cos_generic_release(cos_object_t *, client_name_t) {}
// A generic object has no content of its own to write, compare or hash until cos_become or
// cos_stream_hand_over gives it a type, so these three report an error.
int cos_generic_write(const cos_object_t *, qx_device_pdf *, long)
{
    qm_return_error(qm_error_Fatal);
}
int cos_generic_equal(const cos_object_t *, const cos_object_t *, qx_device_pdf *)
{
    qm_return_error(qm_error_Fatal);
}
int cos_generic_hash(const cos_object_t *, qm_md5_state_t *, qx_device_pdf *)
{
    qm_return_error(qm_error_Fatal);
}

// ---------------------------------------------------------------- hashing

int value_hash(const cos_value_t *pcv, qm_md5_state_t *md5, qx_device_pdf *pdev)
{
    switch (pcv->value_type) {
    case COS_VALUE_SCALAR:
    case COS_VALUE_CONST:
        qm_md5_append(md5, pcv->contents.chars.data, (int)pcv->contents.chars.size);
        return 0;
    // A nested object adds its content through its own hash procedure, so two separate records
    // with equal content contribute the same bytes.
    case COS_VALUE_OBJECT: {
        const cos_object_t *pco = pcv->contents.object;
        return pco->cos_procs->hash(pco, md5, pdev);
    }
    case COS_VALUE_RESOURCE:
        return 0;
    }
    return 0;
}

// The entry digest, computed when not valid.
int entry_digest(cos_object_t *pco, qx_device_pdf *pdev)
{
    // The digest is kept until a change clears md5_valid. If hashing fails the flag stays false,
    // and the next comparison tries again.
    if (pco->md5_valid)
        return 0;
    qm_md5_state_t md5;
    qm_md5_init(&md5);
    const int code = pco->cos_procs->hash(pco, &md5, pdev);
    if (code < 0)
        return code;
    qm_md5_finish(&md5, pco->hash);
    pco->md5_valid = true;
    return 0;
}

// Returns 1 for equal, 0 for different and a negative code on error, so callers must not treat the
// result as a plain truth value. The const is cast away because the digests are cached in the
// objects.
int digests_equal(const cos_object_t *a, const cos_object_t *b, qx_device_pdf *pdev)
{
    cos_object_t *ma = const_cast<cos_object_t *>(a), *mb = const_cast<cos_object_t *>(b);
    int code = entry_digest(ma, pdev);
    if (code < 0)
        return code;
    if ((code = entry_digest(mb, pdev)) < 0)
        return code;
    return std::memcmp(a->hash, b->hash, 16) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- arrays

void cos_array_release(cos_object_t *pca, client_name_t cname)
{
    qm_memory_t *mem = cos_object_memory(pca);
    for (cos_element_t *e = pca->elements; e != nullptr;) {
        cos_array_element_t *ae = static_cast<cos_array_element_t *>(e);
        // The element is remembered and e moved on before the free, since next lies in the memory
        // that is about to go.
        e = e->next;
        cos_value_free(&ae->value, pca, cname);
        qm_free_object(mem, ae, cname);
    }
    pca->elements = nullptr;
}

// Reverses the list in place and returns the new head; null gives null. Calling it twice restores
// the order, which the writers use to go from oldest to newest.
cos_element_t *reverse_elements(cos_element_t *e)
{
    cos_element_t *r = nullptr;
    while (e != nullptr) {
        cos_element_t *n = e->next;
        e->next = r;
        r = e;
        e = n;
    }
    return r;
}

int cos_array_write(const cos_object_t *pco, qx_device_pdf *pdev, long object_id)
{
    // The object is logically unchanged: its list is turned round for writing and turned back
    // before returning.
    cos_object_t *pca = const_cast<cos_object_t *>(pco);
    stream *s = cur_strm(pdev);
    pca->elements = reverse_elements(pca->elements);
    sputc(s, '[');
    long expected = 0;
    int code = 0;
    long count = 0;
    // An error ends the loop instead of returning, because the list must be turned back below.
    for (cos_element_t *e = pca->elements; e != nullptr && code >= 0; e = e->next) {
        const cos_array_element_t *ae = static_cast<cos_array_element_t *>(e);
        // The 8192nd element is the first one over the limit of 8191, and the equality test makes
        // the check fire once per array.
        if (++count == 8192 && is_pdfa(pdev) && (code = pdfa_limit(pdev, true)) < 0)
            break;
        if (e != pca->elements)
            sputc(s, '\n');
        // Indexes that were not stored are filled in with null. Elements at 0 and 3 come out as
        // the first value, two nulls, then the second value.
        for (; expected < ae->index; ++expected)
            stream_puts(s, "null\n");
        code = value_write_spaced(&ae->value, pdev, false, object_id);
        expected = ae->index + 1;
    }
    // Needed after an error too: array_put, next_index and cos_array_unadd take the head to be the
    // highest index.
    pca->elements = reverse_elements(pca->elements);
    sputc(s, ']');
    if (is_pdfa(pdev))
        sputc(s, '\n');
    return code;
}

int cos_array_hash(const cos_object_t *pco, qm_md5_state_t *md5, qx_device_pdf *pdev)
{
    // Runs in stored order, highest index first. array_put keeps that order however the elements
    // arrived, so the order of the puts does not affect the digest.
    for (const cos_element_t *e = pco->elements; e != nullptr; e = e->next) {
        const int code = value_hash(&static_cast<const cos_array_element_t *>(e)->value, md5, pdev);
        if (code < 0)
            return code;
    }
    return 0;
}

// ---------------------------------------------------------------- dictionaries

void cos_dict_release(cos_object_t *pcd, client_name_t cname)
{
    qm_memory_t *mem = cos_object_memory(pcd);
    for (cos_element_t *e = pcd->elements; e != nullptr;) {
        cos_dict_element_t *de = static_cast<cos_dict_element_t *>(e);
        e = e->next;
        cos_value_free(&de->value, pcd, cname);
        // Keys given as C strings are stored by pointer and belong to the caller; freeing them
        // here would release memory the dictionary did not allocate.
        if (de->owns_key)
            qm_free_object(mem, de->key, cname);
        qm_free_object(mem, de, cname);
    }
    pcd->elements = nullptr;
}

bool is_noencrypt_key(const qx_device_pdf *pdev, const cos_dict_element_t *de)
{
    // Size 0 means that no key is exempt. Otherwise length and bytes must both match, so a longer
    // key that merely begins the same does not count.
    return pdev->NoEncrypt.size != 0 && de->key_size == pdev->NoEncrypt.size &&
           std::memcmp(de->key, pdev->NoEncrypt.data, de->key_size) == 0;
}

int dict_elements_write(const cos_object_t *pcd, qx_device_pdf *pdev, long object_id,
                        bool final_newline)
{
    stream *s = cur_strm(pdev);
    int count = 0;
    for (const cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        int code;
        if (++count == 4096 && is_pdfa(pdev) && (code = pdfa_limit(pdev, false)) < 0)
            return code;
        // The exempt key and its value are written with -1 in place of the object id, the number
        // from which encryption is set up. The -1 is passed on to objects nested in the value.
        const long id = is_noencrypt_key(pdev, de) ? -1 : object_id;
        if ((code = pdf_write_value(pdev, de->key, de->key_size, id)) < 0 ||
            (code = value_write_spaced(&de->value, pdev, true, id)) < 0)
            return code;
        // The newline separates entries; the last one gets it only for callers that write the
        // entries without the surrounding brackets.
        if (e->next != nullptr || final_newline)
            sputc(s, '\n');
    }
    return 0;
}

int cos_dict_write(const cos_object_t *pco, qx_device_pdf *pdev, long object_id)
{
    stream *s = cur_strm(pdev);
    stream_puts(s, "<<");
    const int code = dict_elements_write(pco, pdev, object_id, false);
    stream_puts(s, ">>");
    if (is_pdfa(pdev))
        sputc(s, '\n');
    return code;
}

int dict_hash(const cos_object_t *pco, qm_md5_state_t *md5, qx_device_pdf *pdev)
{
    // Entry order counts: two dictionaries with the same entries in a different order get
    // different digests.
    for (const cos_element_t *e = pco->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        qm_md5_append(md5, de->key, (int)de->key_size);
        const int code = value_hash(&de->value, md5, pdev);
        if (code < 0)
            return code;
    }
    return 0;
}

// ---------------------------------------------------------------- streams

void cos_stream_release(cos_object_t *pcs, client_name_t cname)
{
    qm_memory_t *mem = cos_object_memory(pcs);
    // Frees the piece records; the bytes they describe stay in the stream-data file. The entries
    // of the stream's dictionary are then released as for a plain dictionary.
    for (cos_stream_piece_t *p = pcs->pieces; p != nullptr;) {
        cos_stream_piece_t *n = p->next;
        qm_free_object(mem, p, cname);
        p = n;
    }
    pcs->pieces = nullptr;
    cos_dict_release(pcs, cname);
}

// Reads size bytes of the stream-data file at pos into buf; the file's
// writing position is kept.
bool read_data(qx_device_pdf *pdev, int64_t pos, byte *buf, size_t size)
{
    FILE *f = pdev->streams.file;
    // The file is also being appended to, so its position is saved and put back even when the read
    // fails. Bytes still buffered in the stream on top of it are not visible here; callers flush
    // that first.
    const long save = std::ftell(f);
    bool ok = std::fseek(f, (long)pos, SEEK_SET) == 0 && std::fread(buf, 1, size, f) == size;
    std::fseek(f, save, SEEK_SET);
    return ok;
}

// The data digest: the pieces in the order they were written.
int stream_data_digest(cos_object_t *pcs, qx_device_pdf *pdev)
{
    if (pcs->stream_md5_valid)
        return 0;
    // Without pieces there is nothing to digest, and stream_md5_valid stays false. Callers
    // therefore look at pieces before they trust the flag.
    if (pcs->pieces == nullptr)
        return 0;
    // The newest bytes may still sit in the stream's buffer, and read_data goes to the file
    // directly.
    if (pdev->streams.strm != nullptr)
        sflush(pdev->streams.strm);
    qm_md5_state_t md5;
    qm_md5_init(&md5);
    // The casts let the element routine reverse the piece list. They hold only as long as both
    // records keep next at the same offset.
    pcs->pieces = reinterpret_cast<cos_stream_piece_t *>(
        reverse_elements(reinterpret_cast<cos_element_t *>(pcs->pieces)));
    bool ok = true;
    byte buf[512];
    for (const cos_stream_piece_t *p = pcs->pieces; p != nullptr && ok; p = p->next)
        for (int64_t done = 0; done < p->size && ok;) {
            // Reads in blocks of at most 512 bytes: a piece of 1200 bytes takes 512, 512 and 176.
            const size_t n = (size_t)std::min<int64_t>(sizeof buf, p->size - done);
            ok = read_data(pdev, p->position + done, buf, n);
            qm_md5_append(&md5, buf, (int)n);
            done += (int64_t)n;
        }
    pcs->pieces = reinterpret_cast<cos_stream_piece_t *>(
        reverse_elements(reinterpret_cast<cos_element_t *>(pcs->pieces)));
    if (!ok)
        return 0;  // a short read leaves the digest invalid
    qm_md5_finish(&md5, pcs->stream_hash);
    pcs->stream_md5_valid = true;
    return 0;
}

int cos_stream_hash(const cos_object_t *pco, qm_md5_state_t *md5, qx_device_pdf *pdev)
{
    cos_object_t *pcs = const_cast<cos_object_t *>(pco);
    if (pcs->pieces == nullptr)
        return 0;
    int code = stream_data_digest(pcs, pdev);
    if (code < 0)
        return code;
    // The data enters the object's digest through its own 16-byte digest, so it is not read again
    // when only a dictionary entry has changed.
    qm_md5_append(md5, pcs->stream_hash, 16);
    return dict_hash(pco, md5, pdev);
}

int cos_stream_equal(const cos_object_t *a, const cos_object_t *b, qx_device_pdf *pdev)
{
    cos_object_t *ma = const_cast<cos_object_t *>(a), *mb = const_cast<cos_object_t *>(b);
    // A failure while digesting counts as not equal rather than as an error.
    if (stream_data_digest(ma, pdev) < 0 || stream_data_digest(mb, pdev) < 0)
        return 0;
    // Pieces without a valid digest mean that the data could not be read. Such a stream must not
    // pass as a match on the strength of an old stream_hash.
    if (ma->pieces != nullptr && !ma->stream_md5_valid)
        return 0;
    if (mb->pieces != nullptr && !mb->stream_md5_valid)
        return 0;
    // A stream with data never equals one without, and two with data must agree in their data
    // digests before the entries are looked at.
    if ((ma->pieces == nullptr) != (mb->pieces == nullptr) ||
        (ma->pieces != nullptr && std::memcmp(ma->stream_hash, mb->stream_hash, 16) != 0))
        return 0;
    return digests_equal(a, b, pdev);
}

int cos_stream_write(const cos_object_t *pco, qx_device_pdf *pdev, long object_id)
{
    cos_object_t *pcs = const_cast<cos_object_t *>(pco);
    stream *s = cur_strm(pdev);
    stream_puts(s, "<<");
    int code = dict_elements_write(pco, pdev, object_id, false);
    if (code < 0)
        return code;
    // length is the sum of the piece sizes, kept by cos_stream_add. It also holds for encrypted
    // data, because arcfour leaves the number of bytes unchanged.
    pprintld1(s, "/Length %ld>>stream\n", (long)pcs->length);
    sflush(s);
    // cos_stream_copy_data reads from the file and does not flush, so buffered stream data has to
    // be pushed out before the call.
    if (pdev->streams.strm != nullptr)
        sflush(pdev->streams.strm);
    cos_stream_copy_data(pcs, s, object_id);
    stream_puts(s, "\nendstream\n");
    return 0;
}

}  // namespace

void cos_stream_copy_data(cos_stream_t *pcs, stream *s, long object_id)
{
    qx_device_pdf *pdev = pcs->pdev;
    // Pieces are stored newest first, while the data must leave in the order it was written. The
    // list is turned back at the end.
    pcs->pieces = reinterpret_cast<cos_stream_piece_t *>(
        reverse_elements(reinterpret_cast<cos_element_t *>(pcs->pieces)));
    byte buf[512];
    // The data is encrypted with the stream's own key as it is copied.
    stream_arcfour_state rc4;
    // The cipher state is set up once for the whole stream and carries on from block to block, so
    // the blocks must pass through it in order.
    const bool encrypt = pdf_encrypting(pdev, object_id) &&
                         pdf_encrypt_init(pdev, object_id, &rc4) >= 0;
    for (const cos_stream_piece_t *p = pcs->pieces; p != nullptr; p = p->next)
        for (int64_t done = 0; done < p->size;) {
            const size_t n = (size_t)std::min<int64_t>(sizeof buf, p->size - done);
            if (!read_data(pdev, p->position + done, buf, n))
                break;  // the device's file check reports it
            if (encrypt)
                s_arcfour_process_buffer(&rc4, buf, (int)n);
            stream_write(s, buf, (uint)n);
            done += (int64_t)n;
        }
    pcs->pieces = reinterpret_cast<cos_stream_piece_t *>(
        reverse_elements(reinterpret_cast<cos_element_t *>(pcs->pieces)));
}

// The address of these tables also serves as the type of an object: cos_become and
// value_write_spaced compare cos_procs with them.
const cos_object_procs cos_generic_procs = {cos_generic_release, cos_generic_write,
                                            cos_generic_equal, cos_generic_hash};
// Arrays and dictionaries compare by digest alone. Streams have their own comparison because data
// that could not be read must be ruled out first.
const cos_object_procs cos_array_procs = {cos_array_release, cos_array_write, digests_equal,
                                          cos_array_hash};
const cos_object_procs cos_dict_procs = {cos_dict_release, cos_dict_write, digests_equal,
                                         dict_hash};
const cos_object_procs cos_stream_procs = {cos_stream_release, cos_stream_write, cos_stream_equal,
                                           cos_stream_hash};

// ---------------------------------------------------------------- objects

namespace {
cos_object_t *object_alloc(qx_device_pdf *pdev, const cos_object_procs *procs, client_name_t cname)
{
    cos_object_t *pco = alloc_zeroed<cos_object_t>(pdf_mem(pdev), cname);
    if (pco == nullptr)
        return nullptr;
    // Fields not set here stay zero, notably id: a new object is unnumbered and would belong to
    // the container it is put in.
    pco->cos_procs = procs;
    pco->pdev = pdev;
    pco->is_open = true;
    // -1 marks that no data section is open; 0 would be a valid position in the data file.
    pco->data_start = -1;
    return pco;
}
}  // namespace

cos_object_t *cos_object_alloc(qx_device_pdf *pdev, client_name_t cname)
{
    return object_alloc(pdev, &cos_generic_procs, cname);
}
cos_array_t *cos_array_alloc(qx_device_pdf *pdev, client_name_t cname)
{
    return object_alloc(pdev, &cos_array_procs, cname);
}
cos_dict_t *cos_dict_alloc(qx_device_pdf *pdev, client_name_t cname)
{
    return object_alloc(pdev, &cos_dict_procs, cname);
}
cos_stream_t *cos_stream_alloc(qx_device_pdf *pdev, client_name_t cname)
{
    return object_alloc(pdev, &cos_stream_procs, cname);
}

int cos_become(cos_object_t *pco, const cos_object_procs *procs)
{
    // Only a generic object can take on a type. Changing a typed one would leave its entries to
    // procedures that expect a different kind of element.
    if (pco->cos_procs != &cos_generic_procs)
        qm_return_error(qm_error_typecheck);
    pco->cos_procs = procs;
    return 0;
}

// Empties the object but keeps its record, id and type; cos_free gives up the record as well.
void cos_release(cos_object_t *pco, client_name_t cname) { pco->cos_procs->release(pco, cname); }

void cos_free(cos_object_t *pco, client_name_t cname)
{
    cos_release(pco, cname);
    // The allocator is found through the object's device pointer, so the record itself has to be
    // freed last.
    qm_free_object(cos_object_memory(pco), pco, cname);
}

int cos_write(const cos_object_t *pco, qx_device_pdf *pdev, long object_id)
{
    return pco->cos_procs->write(pco, pdev, object_id);
}

int cos_write_object(cos_object_t *pco, qx_device_pdf *pdev, int resource_type)
{
    // The object needs an id to be written under, and may be written once; a second call returns
    // the error without any output.
    if (pco->id == 0 || pco->written)
        qm_return_error(qm_error_Fatal);
    pdf_open_separate(pdev, pco->id, resource_type);
    // The object's own id goes down to the values inside it, since strings and stream data are
    // encrypted by the number of the object they stand in.
    const int code = cos_write(pco, pdev, pco->id);
    stream_puts(pdev->strm, "\n");
    pdf_end_separate(pdev, resource_type);
    // Set even when writing failed, so the object is not started a second time under the same id.
    pco->written = true;
    return code;
}

qm_memory_t *cos_object_memory(const cos_object_t *pco) { return pco->pdev->pdf_memory; }

// ---------------------------------------------------------------- values

cos_value_t *cos_string_value(cos_value_t *pcv, const byte *data, uint size)
{
    // Points at the caller's bytes without copying. A copying put duplicates them; a put without
    // copying hands them to the container, which later frees them, so they must then come from the
    // device's PDF memory.
    pcv->value_type = COS_VALUE_SCALAR;
    pcv->contents.chars.data = const_cast<byte *>(data);
    pcv->contents.chars.size = size;
    return pcv;
}
cos_value_t *cos_c_string_value(cos_value_t *pcv, const char *text)
{
    // Text of this kind is neither copied nor freed by a container, so it must outlive it, as a
    // string literal does.
    pcv->value_type = COS_VALUE_CONST;
    pcv->contents.chars.data = reinterpret_cast<byte *>(const_cast<char *>(text));
    pcv->contents.chars.size = (uint)std::strlen(text);
    return pcv;
}
cos_value_t *cos_object_value(cos_value_t *pcv, cos_object_t *pco)
{
    // Stored as an object value, a record with id 0 becomes the property of the container and must
    // not be put in a second one.
    pcv->value_type = COS_VALUE_OBJECT;
    pcv->contents.object = pco;
    return pcv;
}
cos_value_t *cos_resource_value(cos_value_t *pcv, cos_object_t *pco)
{
    // A resource is written by name, as /R and its id, and is not freed with the container.
    pcv->value_type = COS_VALUE_RESOURCE;
    pcv->contents.object = pco;
    return pcv;
}

void cos_value_free(const cos_value_t *pcv, const cos_object_t *pco, client_name_t cname)
{
    // Frees what the container owns: scalar bytes, and objects that have no id. Constants,
    // resources and numbered objects are left alone. pco serves to find the allocator.
    switch (pcv->value_type) {
    case COS_VALUE_SCALAR:
        qm_free_object(cos_object_memory(pco), pcv->contents.chars.data, cname);
        break;
    case COS_VALUE_OBJECT:
        if (pcv->contents.object->id == 0)
            cos_free(pcv->contents.object, cname);
        break;
    default:
        break;
    }
}

int cos_value_write(const cos_value_t *pcv, qx_device_pdf *pdev)
{
    // Object id 0 stands for a value outside any numbered object, and no blank is put before it.
    return value_write_spaced(pcv, pdev, false, 0);
}

// ---------------------------------------------------------------- arrays

namespace {
int array_put(cos_array_t *pca, long index, const cos_value_t *pvalue, bool copy)
{
    qm_memory_t *mem = cos_object_memory(pca);
    cos_value_t v;
    // The copy is made before the list is touched, so running out of memory here leaves the array
    // as it was.
    if (copy) {
        const int code = value_copy(&v, pvalue, mem, "cos_array_put");
        if (code < 0)
            return code;
    } else {
        v = *pvalue;
    }
    cos_element_t **pprev = &pca->elements;
    cos_array_element_t *e;
    // Indexes fall along the list, so the search stops at the first one not above the new index.
    // Putting 4 into 5, 3, 1 stops at 3 and links the new element between 5 and 3. Appending stops
    // at the head and needs no walk.
    while ((e = static_cast<cos_array_element_t *>(*pprev)) != nullptr && e->index > index)
        pprev = &e->next;
    if (e != nullptr && e->index == index) {
        // The old value is owned by the array and must be released before it is overwritten; the
        // element and its place in the list stay.
        cos_value_free(&e->value, pca, "cos_array_put(old value)");
        e->value = v;
    } else {
        cos_array_element_t *ne = alloc_zeroed<cos_array_element_t>(mem, "cos_array_put(element)");
        if (ne == nullptr) {
            // Frees just the copy made above. After a failed put without copying, the value still
            // belongs to the caller.
            if (copy && v.value_type == COS_VALUE_SCALAR)
                qm_free_object(mem, v.contents.chars.data, "cos_array_put");
            qm_return_error(qm_error_VMerror);
        }
        ne->index = index;
        ne->value = v;
        ne->next = *pprev;
        *pprev = ne;
    }
    pca->md5_valid = false;
    return 0;
}
long next_index(const cos_array_t *pca)
{
    // The head holds the highest index. An array whose one element is at 7 continues at 8; an
    // empty one starts at 0.
    return pca->elements == nullptr ? 0
                                    : static_cast<cos_array_element_t *>(pca->elements)->index + 1;
}
}  // namespace

int cos_array_put(cos_array_t *pca, long index, const cos_value_t *pvalue)
{
    return array_put(pca, index, pvalue, true);
}
int cos_array_put_no_copy(cos_array_t *pca, long index, const cos_value_t *pvalue)
{
    // On success the array takes over the value's bytes, so the caller must not free or reuse
    // them.
    return array_put(pca, index, pvalue, false);
}
int cos_array_add(cos_array_t *pca, const cos_value_t *pvalue)
{
    return cos_array_put(pca, next_index(pca), pvalue);
}
int cos_array_add_no_copy(cos_array_t *pca, const cos_value_t *pvalue)
{
    return cos_array_put_no_copy(pca, next_index(pca), pvalue);
}
int cos_array_add_c_string(cos_array_t *pca, const char *text)
{
    cos_value_t v;
    // The array keeps the pointer to text, because constant values are not duplicated even by a
    // copying put.
    return cos_array_add(pca, cos_c_string_value(&v, text));
}
int cos_array_add_int(cos_array_t *pca, int i)
{
    char str[20];
    std::snprintf(str, sizeof str, "%d", i);
    cos_value_t v;
    // str lives on this stack frame, so the put has to be the copying one.
    return cos_array_add(
        pca, cos_string_value(&v, reinterpret_cast<byte *>(str), (uint)std::strlen(str)));
}
int cos_array_add_real(cos_array_t *pca, double r)
{
    byte str[50];
    stream s;
    s_init(&s, nullptr);
    // Prints into the local buffer through a string stream. The text has no terminating zero, and
    // the stream's position gives its length.
    swrite_string(&s, str, sizeof str);
    pprintg1(&s, "%g", r);
    cos_value_t v;
    return cos_array_add(pca, cos_string_value(&v, str, (uint)stell(&s)));
}
int cos_array_add_object(cos_array_t *pca, cos_object_t *pco)
{
    cos_value_t v;
    return cos_array_add(pca, cos_object_value(&v, pco));
}

cos_array_t *cos_array_from_floats(qx_device_pdf *pdev, const float *pf, uint size,
                                   client_name_t cname)
{
    cos_array_t *pca = cos_array_alloc(pdev, cname);
    if (pca == nullptr)
        return nullptr;
    // An array is returned complete or not at all: one failed element frees the ones already
    // added.
    for (uint i = 0; i < size; ++i)
        if (cos_array_add_real(pca, pf[i]) < 0) {
            cos_free(pca, cname);
            return nullptr;
        }
    return pca;
}

int cos_array_unadd(cos_array_t *pca, cos_value_t *pvalue)
{
    cos_array_element_t *e = static_cast<cos_array_element_t *>(pca->elements);
    if (e == nullptr)
        qm_return_error(qm_error_rangecheck);
    const cos_array_element_t *below = static_cast<cos_array_element_t *>(e->next);
    // Undoes an add, so the last element must directly follow the one below it, or have index 0
    // when it is alone. With 0, 1, 2 the value at 2 is taken off; with 0, 1, 5 the call fails and
    // changes nothing.
    if (below == nullptr ? e->index != 0 : e->index != below->index + 1)
        qm_return_error(qm_error_rangecheck);
    *pvalue = e->value;
    // Only the element record is freed. Ownership of the value passes to the caller through
    // pvalue.
    pca->elements = e->next;
    qm_free_object(cos_object_memory(pca), e, "cos_array_unadd");
    pca->md5_valid = false;
    return 0;
}

const cos_array_element_t *cos_array_element_first(const cos_array_t *pca)
{
    // Iteration starts at the highest index and runs downwards; an empty array gives null.
    return static_cast<const cos_array_element_t *>(pca->elements);
}
// Reports the index and value of the element passed in, not of the one returned. A loop must
// therefore test the pointer for null before the call and use the two outputs before moving on.
const cos_array_element_t *cos_array_element_next(const cos_array_element_t *pca, long *pindex,
                                                  const cos_value_t **ppvalue)
{
    *pindex = pca->index;
    *ppvalue = &pca->value;
    return static_cast<const cos_array_element_t *>(pca->next);
}

// ---------------------------------------------------------------- dictionaries

namespace {
// DICT_COPY_KEY duplicates the key and DICT_FREE_KEY makes the entry own it. The callers pass both
// or neither: a copy without ownership would leak, and ownership without a copy would free the
// caller's memory.
enum : int { DICT_COPY_KEY = 1, DICT_COPY_VALUE = 2, DICT_FREE_KEY = 4 };

int dict_put(cos_dict_t *pcd, const byte *key_data, uint key_size, const cos_value_t *pvalue,
             int flags)
{
    qm_memory_t *mem = cos_object_memory(pcd);
    cos_element_t **pprev = &pcd->elements;
    cos_dict_element_t *e;
    // When the key is not found, pprev ends up at the last link, so a new entry goes to the end
    // and the order of insertion is kept.
    while ((e = static_cast<cos_dict_element_t *>(*pprev)) != nullptr &&
           !(e->key_size == key_size && std::memcmp(e->key, key_data, key_size) == 0))
        pprev = &e->next;
    cos_value_t v;
    // Putting an equal value changes nothing, so the digest stays valid. For an object this is
    // essential: replacing it by itself would free it as the old value and then store the freed
    // pointer.
    if (e != nullptr && values_same(&e->value, pvalue))
        return 0;
    if (flags & DICT_COPY_VALUE) {
        const int code = value_copy(&v, pvalue, mem, "cos_dict_put(value)");
        if (code < 0)
            return code;
    } else {
        v = *pvalue;
    }
    if (e != nullptr) {
        // The entry keeps its existing key and its place; only the value changes hands.
        cos_value_free(&e->value, pcd, "cos_dict_put(old value)");
        e->value = v;
    } else {
        byte *key = const_cast<byte *>(key_data);
        if (flags & DICT_COPY_KEY)
            key = copy_bytes(mem, key_data, key_size, "cos_dict_put(key)");
        // A failed key copy skips the element allocation, so both failures share the clean-up
        // below. It frees just the copies made in this call.
        cos_dict_element_t *ne =
            key == nullptr ? nullptr
                           : alloc_zeroed<cos_dict_element_t>(mem, "cos_dict_put(element)");
        if (ne == nullptr) {
            if (key != nullptr && (flags & DICT_COPY_KEY))
                qm_free_object(mem, key, "cos_dict_put(key)");
            if ((flags & DICT_COPY_VALUE) && v.value_type == COS_VALUE_SCALAR)
                qm_free_object(mem, v.contents.chars.data, "cos_dict_put(value)");
            qm_return_error(qm_error_VMerror);
        }
        ne->key = key;
        ne->key_size = key_size;
        ne->owns_key = (flags & DICT_FREE_KEY) != 0;
        ne->value = v;
        *pprev = ne;
    }
    pcd->md5_valid = false;
    return 0;
}
}  // namespace

int cos_dict_put(cos_dict_t *pcd, const byte *key_data, uint key_size, const cos_value_t *pvalue)
{
    return dict_put(pcd, key_data, key_size, pvalue,
                    DICT_COPY_KEY | DICT_COPY_VALUE | DICT_FREE_KEY);
}
int cos_dict_put_no_copy(cos_dict_t *pcd, const byte *key_data, uint key_size,
                         const cos_value_t *pvalue)
{
    // The key is still copied here; it is the value's bytes that are taken over from the caller.
    return dict_put(pcd, key_data, key_size, pvalue, DICT_COPY_KEY | DICT_FREE_KEY);
}
int cos_dict_put_c_key(cos_dict_t *pcd, const char *key, const cos_value_t *pvalue)
{
    // The key is stored by pointer, so it must outlive the dictionary. String literals do; a key
    // built in a local buffer has to go through cos_dict_put, which copies it.
    return dict_put(pcd, reinterpret_cast<const byte *>(key), (uint)std::strlen(key), pvalue,
                    DICT_COPY_VALUE);
}
int cos_dict_put_c_key_string(cos_dict_t *pcd, const char *key, const byte *data, uint size)
{
    cos_value_t v;
    return cos_dict_put_c_key(pcd, key, cos_string_value(&v, data, size));
}
int cos_dict_put_c_key_int(cos_dict_t *pcd, const char *key, int value)
{
    char str[20];
    std::snprintf(str, sizeof str, "%d", value);
    return cos_dict_put_c_key_string(pcd, key, reinterpret_cast<byte *>(str),
                                     (uint)std::strlen(str));
}
int cos_dict_put_c_key_bool(cos_dict_t *pcd, const char *key, bool value)
{
    // 4 and 5 are the lengths of the two words, without the terminating zero.
    return cos_dict_put_c_key_string(
        pcd, key, reinterpret_cast<const byte *>(value ? "true" : "false"), value ? 4 : 5);
}
int cos_dict_put_c_key_real(cos_dict_t *pcd, const char *key, double value)
{
    byte str[50];
    stream s;
    s_init(&s, nullptr);
    swrite_string(&s, str, sizeof str);
    pprintg1(&s, "%g", value);
    return cos_dict_put_c_key_string(pcd, key, str, (uint)stell(&s));
}
int cos_dict_put_c_key_floats(cos_dict_t *pcd, const char *key, const float *pf, uint size)
{
    cos_array_t *pca = cos_array_from_floats(pcd->pdev, pf, size, "cos_dict_put_c_key_floats");
    if (pca == nullptr)
        qm_return_error(qm_error_VMerror);
    const int code = cos_dict_put_c_key_object(pcd, key, pca);
    // The dictionary did not take the array, so it is freed here. After success it belongs to the
    // dictionary, having no id.
    if (code < 0)
        cos_free(pca, "cos_dict_put_c_key_floats");
    return code;
}
int cos_dict_put_c_key_object(cos_dict_t *pcd, const char *key, cos_object_t *pco)
{
    cos_value_t v;
    return cos_dict_put_c_key(pcd, key, cos_object_value(&v, pco));
}
int cos_dict_put_c_strings(cos_dict_t *pcd, const char *key, const char *value)
{
    cos_value_t v;
    cos_c_string_value(&v, value);
    // With no flags set, neither the key nor the value is copied, and both texts must outlive the
    // dictionary.
    return dict_put(pcd, reinterpret_cast<const byte *>(key), (uint)std::strlen(key), &v, 0);
}
int cos_dict_put_string(cos_dict_t *pcd, const byte *key_data, uint key_size, const byte *data,
                        uint size)
{
    cos_value_t v;
    return cos_dict_put(pcd, key_data, key_size, cos_string_value(&v, data, size));
}
int cos_dict_put_string_copy(cos_dict_t *pcd, const char *key, const char *value)
{
    // The value is copied, but the key is kept by pointer as in cos_dict_put_c_key.
    return cos_dict_put_c_key_string(pcd, key, reinterpret_cast<const byte *>(value),
                                     (uint)std::strlen(value));
}

const cos_value_t *cos_dict_find(const cos_dict_t *pcd, const byte *key_data, uint key_size)
{
    // A linear search. The result points into the entry, so it lasts until that entry is replaced
    // or released.
    for (const cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        if (de->key_size == key_size && std::memcmp(de->key, key_data, key_size) == 0)
            return &de->value;
    }
    return nullptr;
}
const cos_value_t *cos_dict_find_c_key(const cos_dict_t *pcd, const char *key)
{
    return cos_dict_find(pcd, reinterpret_cast<const byte *>(key), (uint)std::strlen(key));
}

int cos_dict_move_all(cos_dict_t *pcdto, cos_dict_t *pcdfrom)
{
    qm_memory_t *mem = cos_object_memory(pcdfrom);
    cos_element_t *head = pcdto->elements;
    for (cos_element_t *e = pcdfrom->elements; e != nullptr;) {
        cos_dict_element_t *de = static_cast<cos_dict_element_t *>(e);
        e = e->next;
        // On a key that both have, the destination's entry wins and the source's is freed with its
        // value and any key it owns.
        if (cos_dict_find(pcdto, de->key, de->key_size) != nullptr) {
            cos_value_free(&de->value, pcdfrom, "cos_dict_move_all");
            if (de->owns_key)
                qm_free_object(mem, de->key, "cos_dict_move_all");
            qm_free_object(mem, de, "cos_dict_move_all");
        } else {
            // The record itself is moved, without allocating, so the move cannot run out of
            // memory. Entries go to the front one by one: moving B, C into a dictionary holding A
            // gives C, B, A.
            de->next = head;
            head = de;
        }
    }
    pcdto->elements = head;
    // The source ends up empty but usable; without this both dictionaries would own the moved
    // entries.
    pcdfrom->elements = nullptr;
    pcdto->md5_valid = pcdfrom->md5_valid = false;
    return 0;
}

int cos_dict_forall(const cos_dict_t *pcd, void *client_data,
                    int (*proc)(void *client_data, const byte *key_data, uint key_size,
                                const cos_value_t *v))
{
    for (const cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        // Any non-zero result from proc, not just an error, ends the loop and is returned. The
        // next link is read after the call, so proc must not remove the entry it is given.
        const int code = proc(client_data, de->key, de->key_size, &de->value);
        if (code != 0)
            return code;
    }
    return 0;
}

int cos_dict_elements_write(const cos_dict_t *pcd, qx_device_pdf *pdev)
{
    // Writes the entries without the surrounding << and >>, each followed by a newline, for
    // callers that supply the brackets themselves.
    return dict_elements_write(pcd, pdev, pcd->id, true);
}
int cos_stream_elements_write(const cos_stream_t *pcs, qx_device_pdf *pdev)
{
    return dict_elements_write(pcs, pdev, pcs->id, true);
}

int cos_dict_objects_write(const cos_dict_t *pcd, qx_device_pdf *pdev)
{
    for (const cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        const cos_dict_element_t *de = static_cast<const cos_dict_element_t *>(e);
        if (de->value.value_type == COS_VALUE_OBJECT ||
            de->value.value_type == COS_VALUE_RESOURCE) {
            cos_object_t *pco = de->value.contents.object;
            // Objects without an id are written inside the dictionary, and the written flag keeps
            // an object stored under two keys from being written twice.
            if (pco->id > 0 && !pco->written) {
                const int code = cos_write_object(pco, pdev, resourceOther);
                if (code < 0)
                    return code;
            }
        }
    }
    return 0;
}

int cos_dict_objects_delete(cos_dict_t *pcd)
{
    for (cos_element_t *e = pcd->elements; e != nullptr; e = e->next) {
        cos_dict_element_t *de = static_cast<cos_dict_element_t *>(e);
        if (de->value.value_type != COS_VALUE_OBJECT && de->value.value_type != COS_VALUE_RESOURCE)
            continue;
        cos_object_t *pco = de->value.contents.object;
        // Later entries that hold the same object are turned into the constant null, so that a
        // single entry refers to it.
        for (cos_element_t *f = e->next; f != nullptr; f = f->next) {
            cos_dict_element_t *df = static_cast<cos_dict_element_t *>(f);
            if ((df->value.value_type == COS_VALUE_OBJECT ||
                 df->value.value_type == COS_VALUE_RESOURCE) &&
                df->value.contents.object == pco)
                cos_c_string_value(&df->value, "null");
        }
        // With id 0 an object value now belongs to the dictionary, whose release will free it. Had
        // a second entry kept the pointer, it would be freed twice.
        pco->id = 0;
    }
    return 0;
}

// ---------------------------------------------------------------- stream data

int cos_stream_add(cos_stream_t *pcs, int64_t size)
{
    qx_device_pdf *pdev = pcs->pdev;
    const int64_t end = stell(pdev->streams.strm);
    // The bytes must already be in the data stream, with nothing written after them: the piece is
    // taken to be the last size bytes. At position 1000 with size 200 it starts at 800.
    const int64_t position = end - size;
    cos_stream_piece_t *prev = pcs->pieces;
    // Data that follows directly on the newest piece extends it, so many small writes in a row
    // cost one record. A piece at 500 of size 300 grows to 500 when 200 bytes arrive at 800.
    if (prev != nullptr && prev->position + prev->size == position) {
        prev->size += size;
    } else {
        cos_stream_piece_t *p =
            alloc_zeroed<cos_stream_piece_t>(cos_object_memory(pcs), "cos_stream_add");
        if (p == nullptr)
            qm_return_error(qm_error_VMerror);
        p->position = position;
        p->size = size;
        p->next = pcs->pieces;
        pcs->pieces = p;
    }
    pcs->length += size;
    // Both digests go: the one over the data, and the object's digest that was built from it.
    pcs->stream_md5_valid = false;
    pcs->md5_valid = false;
    return 0;
}

int cos_stream_add_bytes(cos_stream_t *pcs, const byte *data, uint size)
{
    stream *s = pcs->pdev->streams.strm;
    stream_write(s, data, size);
    return cos_stream_add(pcs, size);
}

int cos_stream_add_stream_contents(cos_stream_t *pcs, stream *s)
{
    // Starts from the beginning of s, wherever its position was before.
    if (spseek(s, 0) < 0)
        qm_return_error(qm_error_ioerror);
    byte buf[200];
    for (;;) {
        uint n = 0;
        const int status = sgets(s, buf, sizeof buf, &n);
        // Bytes are stored before the status is looked at, because the read that reaches the end
        // can still deliver some.
        if (n > 0) {
            const int code = cos_stream_add_bytes(pcs, buf, n);
            if (code < 0)
                return code;
        }
        if (status == EOFC)
            return 0;
        if (status < 0)
            qm_return_error(qm_error_ioerror);
        // No bytes and no error would otherwise repeat for ever.
        if (n == 0)
            return 0;
    }
}

void cos_stream_hand_over(cos_stream_t *pcs, cos_object_t *pco)
{
    pco->cos_procs = &cos_stream_procs;
    // The lists are taken over by pointer, and what pco held in these fields is overwritten
    // without being released, so it should be empty. Its id and device stay as they were.
    pco->elements = pcs->elements;
    pco->pieces = pcs->pieces;
    pco->pres = pcs->pres;
    pco->is_open = pcs->is_open;
    pco->is_graphics = pcs->is_graphics;
    pco->length = pcs->length;
    pco->data_start = pcs->data_start;
    pco->md5_valid = pco->stream_md5_valid = false;
    pcs->elements = nullptr;
    pcs->pieces = nullptr;
    // The record alone is freed, not its contents, which now belong to pco. The caller must not
    // use pcs afterwards.
    qm_free_object(cos_object_memory(pcs), pcs, "cos_stream_hand_over");
}

int cos_stream_release_pieces(cos_stream_t *pcs)
{
    qx_device_pdf *pdev = pcs->pdev;
    stream *s = pdev->streams.strm;
    const int64_t end = stell(s);
    cos_stream_piece_t *p = pcs->pieces;
    // Space can be taken back only at the very end of the data file; otherwise other data would be
    // cut off, and the stream is left as it is.
    if (p == nullptr || p->position + p->size != end)
        return 0;
    int64_t start = end;
    qm_memory_t *mem = cos_object_memory(pcs);
    // Walks back from the newest piece while each one ends where the last began. With the end at
    // 1000 and pieces at 900 (100 bytes), 700 (200) and 300 (100), the first two go and start
    // becomes 700.
    while (p != nullptr && p->position + p->size == start) {
        start = p->position;
        cos_stream_piece_t *n = p->next;
        pcs->length -= p->size;
        qm_free_object(mem, p, "cos_stream_release_pieces");
        p = n;
    }
    pcs->pieces = p;
    if (start != end) {
        // Buffered bytes are written out at their old place before the position moves back; the
        // file and the stream must then agree on where the next byte goes.
        sflush(s);
        if (std::fseek(pdev->streams.file, (long)start, SEEK_SET) != 0 || spseek(s, start) < 0)
            qm_return_error(qm_error_ioerror);
    }
    return 0;
}

stream *cos_stream_begin_data(cos_stream_t *pcs)
{
    // The data stream is shared by the device's streams, so whatever is written to it before
    // cos_stream_end_data counts as data of this one.
    pcs->data_start = stell(pcs->pdev->streams.strm);
    return pcs->pdev->streams.strm;
}

int cos_stream_end_data(cos_stream_t *pcs)
{
    // Ending a section that was not begun, or was already ended, does nothing.
    if (pcs->data_start < 0)
        return 0;
    const int64_t size = stell(pcs->pdev->streams.strm) - pcs->data_start;
    pcs->data_start = -1;
    // An empty section adds no piece, so the stream can stay without any.
    return size > 0 ? cos_stream_add(pcs, size) : 0;
}

// ---------------------------------------------------------------- parameter-list writer

namespace {
int cos_param_put_typed(qm_param_list *plist, qm_param_name key, qm_param_typed_value *pvalue)
{
    cos_param_list_writer_t *pclist = static_cast<cos_param_list_writer_t *>(plist);
    cos_dict_t *pcd = pclist->pcd;
    qx_device_pdf *pdev = pcd->pdev;
    qm_memory_t *mem = cos_object_memory(pcd);
    const uint key_len = (uint)std::strlen(key);
    // The buffer takes the slash and up to 99 characters. The key is passed on with its length and
    // needs no terminating zero.
    if (key_len > 99)
        qm_return_error(qm_error_limitcheck);
    char key_chars[101];
    key_chars[0] = '/';
    std::memcpy(key_chars + 1, key, key_len);
    switch (pvalue->type) {
    case qm_param_type_int_array: {
        cos_array_t *pca = cos_array_alloc(pdev, "cos_param_put(array)");
        if (pca == nullptr)
            qm_return_error(qm_error_VMerror);
        for (uint i = 0; i < pvalue->value.ia.size; ++i)
            if (cos_array_add_int(pca, pvalue->value.ia.data[i]) < 0) {
                cos_free(pca, "cos_param_put(array)");
                qm_return_error(qm_error_VMerror);
            }
        cos_value_t v;
        // The copying put is needed because key_chars is local. The array is shared by pointer and
        // belongs to the dictionary once the put succeeds; on failure it is freed here.
        const int code = cos_dict_put(pcd, reinterpret_cast<byte *>(key_chars), key_len + 1,
                                      cos_object_value(&v, pca));
        if (code < 0)
            cos_free(pca, "cos_param_put(array)");
        return code;
    }
    case qm_param_type_float_array: {
        cos_array_t *pca = cos_array_from_floats(pdev, pvalue->value.fa.data, pvalue->value.fa.size,
                                                 "cos_param_put(array)");
        if (pca == nullptr)
            qm_return_error(qm_error_VMerror);
        cos_value_t v;
        const int code = cos_dict_put(pcd, reinterpret_cast<byte *>(key_chars), key_len + 1,
                                      cos_object_value(&v, pca));
        if (code < 0)
            cos_free(pca, "cos_param_put(array)");
        return code;
    }
    case qm_param_type_string_array:
    case qm_param_type_name_array:
        qm_return_error(qm_error_typecheck);
    default:
        break;
    }
    // Print the value with an empty key, then drop the printer's "/" and blank.
    byte buf[1024];
    stream s;
    s_init(&s, nullptr);
    // The first pass stores nothing and just counts, so the second can print into a buffer that is
    // known to be large enough.
    swrite_position_only(&s);
    printer_param_list_t prlist;
    printer_param_list_options opts = {nullptr, nullptr, nullptr, nullptr, pclist->print_ok};
    s_init_param_printer(&prlist, &opts, &s);
    int code = param_write_typed(&prlist, "", pvalue);
    if (code < 0)
        return code;
    const uint len = (uint)stell(&s);
    // Texts of up to 1023 bytes use the local buffer; longer ones are allocated and freed after
    // the put.
    byte *str = len + 1 <= sizeof buf ? buf : qm_alloc_bytes(mem, len + 1, "cos_param_put(str)");
    if (str == nullptr)
        qm_return_error(qm_error_VMerror);
    s_init(&s, nullptr);
    swrite_string(&s, str, len + 1);
    s_init_param_printer(&prlist, &opts, &s);
    param_write_typed(&prlist, "", pvalue);
    uint skip = 0;
    // The printer writes the empty key as a slash, with a blank when the value needs one: / 42
    // loses two characters and leaves 42, while /(abc) loses one.
    if (len > 0 && str[0] == '/')
        skip = 1;
    if (len > 1 && str[1] == ' ')
        skip = 2;
    // The text is copied into the dictionary, which is why the buffer can be released right after.
    code = cos_dict_put_string(pcd, reinterpret_cast<byte *>(key_chars), key_len + 1, str + skip,
                               len - skip);
    if (str != buf)
        qm_free_object(mem, str, "cos_param_put(str)");
    return code;
}
int cos_param_no_collection(qm_param_list *, qm_param_name, qm_param_dict *, int)
{
    qm_return_error(qm_error_typecheck);
}
int cos_param_end_collection(qm_param_list *, qm_param_name, qm_param_dict *) { return 0; }
// 1 tells an enumerating caller that there are no more keys; this list can be written to but not
// read.
int cos_param_no_next_key(qm_param_list *, qm_param_enumerator *, qm_param_string *) { return 1; }
int cos_param_get_policy(qm_param_list *, qm_param_name) { return qm_param_policy_signal_error; }
int cos_param_signal_error(qm_param_list *, qm_param_name, int code) { return code; }
int cos_param_commit(qm_param_list *) { return 0; }

// The entries are matched to the fields by position, so their order must follow the declaration of
// qm_param_list_procs.
const qm_param_list_procs cos_param_list_writer_procs = {
    cos_param_put_typed,   cos_param_no_collection,  cos_param_end_collection,
    cos_param_no_next_key, qm_param_request_default, qm_param_requested_default,
    cos_param_get_policy,  cos_param_signal_error,   cos_param_commit};
}  // namespace

int cos_param_list_writer_init(cos_param_list_writer_t *pclist, cos_dict_t *pcd, int print_ok)
{
    qm_param_list_init(pclist, &cos_param_list_writer_procs, cos_object_memory(pcd));
    // The dictionary is borrowed, not owned: it must outlive the writer, and values put through
    // the list appear in it at once.
    pclist->pcd = pcd;
    pclist->print_ok = print_ok;
    return 0;
}
