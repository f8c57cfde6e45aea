// Indirect objects and their offsets, resources and their chains, the
// content-stream contexts, substreams, asides and resource dictionaries.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "gfx/clip_path.h"
#include "pdfout/pdf_device.h"
#include "pdfout/pdf_encrypt.h"
#include "stream/filter_a85e.h"
#include "stream/filter_lzw.h"
#include "stream/filter_zlib.h"
#include "stream/stream_print.h"

// Indexed by resource type, so the order has to match the type constants. A null entry means
// objects of that type get no /Type and /Name from pdf_begin_resource. The leading slash is part
// of each name, and pdf_print_resource_statistics steps over it.
const char *const pdf_resource_type_names[] = {
    "/ColorSpace",     "/ExtGState", "/Pattern", "/Shading", "/XObject",
    nullptr,           "/Font",      nullptr,    "/Font",    "/CMap",
    "/FontDescriptor", "/Group",     "/Mask",    nullptr,    nullptr};

namespace {

// Also indexed by type, but it runs past the stored resource types up to resourceNone. These are
// format strings: the doubled percent signs come out as "%%" and %ld takes the object id. A null
// entry suppresses both the opening comment and the matching EndResource line.
const char *const resource_comments[] = {
    "%%%%BeginResource: file (PDF Color Space obj_%ld)\n",
    "%%%%BeginResource: file (PDF Extended Graphics State obj_%ld)\n",
    "%%%%BeginResource: pattern (PDF Pattern obj_%ld)\n",
    "%%%%BeginResource: file (PDF Shading obj_%ld)\n",
    "%%%%BeginResource: file (PDF XObject obj_%ld)\n",
    "%%%%BeginResource: file (PDF object obj_%ld)\n",
    "%%%%BeginResource: font (PDF Font obj_%ld)\n",
    "%%%%BeginResource: file (PDF CharProc obj_%ld)\n",
    "%%%%BeginResource: font (PDF Font obj_%ld)\n",
    "%%%%BeginResource: file (PDF CMap obj_%ld)\n",
    "%%%%BeginResource: file (PDF FontDescriptor obj_%ld)\n",
    "%%%%BeginResource: file (PDF Group obj_%ld)\n",
    "%%%%BeginResource: file (PDF SoftMask obj_%ld)\n",
    "%%%%BeginResource: file (PDF Function obj_%ld)\n",
    nullptr,
    "%%%%BeginResource: file (PDF object obj_%ld)\n",
    "%%%%BeginResource: encoding (PDF Encoding obj_%ld)\n",
    "%%%%BeginResource: file (PDF CIDSystemInfo obj_%ld)\n",
    "%%%%BeginResource: file (PDF Halftone obj_%ld)\n",
    "%%%%BeginResource: file (PDF Length obj_%ld)\n",
    "%%%%BeginResource: file (PDF stream obj_%ld)\n",
    "%%%%BeginResource: file (PDF Outline obj_%ld)\n",
    "%%%%BeginResource: file (PDF Article obj_%ld)\n",
    "%%%%BeginResource: file (PDF Dests obj_%ld)\n",
    "%%%%BeginResource: file (PDF Page Labels obj_%ld)\n",
    "%%%%BeginResource: file (PDF Thread obj_%ld)\n",
    "%%%%BeginResource: file (PDF Catalog obj_%ld)\n",
    "%%%%BeginResource: file (PDF Encryption obj_%ld)\n",
    "%%%%BeginResource: file (PDF Pages Tree obj_%ld)\n",
    "%%%%BeginResource: file (PDF Metadata obj_%ld)\n",
    "%%%%BeginResource: file (PDF ICC Profile obj_%ld)\n",
    "%%%%BeginResource: file (PDF Annotation obj_%ld)\n",
    nullptr,
};

// Types outside the table, negative ones included, fall back to the entry of resourceOther, so the
// index stays in range. The result can still be null, and callers have to test it before printing.
const char *resource_comment(int type)
{
    if (type < 0 || type > resourceNone)
        return resource_comments[resourceOther];
    return resource_comments[type];
}

// Adding the quotient spreads ids that are multiples of the chain count. With 16 chains, for
// instance, ids 16 and 32 give 17 % 16 = 1 and 34 % 16 = 2, where a plain remainder would put both
// in chain 0. Code that files or looks up by rid must go through this function.
int chain_index(unsigned long rid)
{
    return (int)((rid + rid / NUM_RESOURCE_CHAINS) % NUM_RESOURCE_CHAINS);
}

// Types past the stored range share the chains of resourceOther. A lookup with one of those types
// can therefore meet resources that were created under another of them.
int stored_type(int rtype) { return rtype >= NUM_RESOURCE_TYPES ? resourceOther : rtype; }

// Writes the offset entry of object id.
int write_xref_entry(qx_device_pdf *pdev, long id, const pdf_xref_entry_t &entry, bool append)
{
    // Without an offset file nothing is recorded and the call still succeeds.
    FILE *f = pdev->xref.file;
    if (f == nullptr)
        return 0;
    // Entries have a fixed size and lie in id order from FirstObjectNumber. If that is 1, object 5
    // sits four entries into the file. This works only while ids are appended in the order they
    // are handed out.
    const long pos = (long)((id - pdev->FirstObjectNumber) * (long)sizeof(pdf_xref_entry_t));
    if (std::fseek(f, append ? 0 : pos, append ? SEEK_END : SEEK_SET) != 0 ||
        std::fwrite(&entry, sizeof entry, 1, f) != 1)
        qm_return_error(qm_error_ioerror);
    // Leaves the file positioned at its end after an entry in the middle was rewritten.
    std::fseek(f, 0, SEEK_END);
    return 0;
}

// Pairs the offset with the stream it counts in: 2 for the separate asides stream, 1 for the main
// output. pdf_obj_ref and pdf_obj_forward_ref use 0 for an id whose object has not been written
// yet.
pdf_xref_entry_t current_entry(qx_device_pdf *pdev)
{
    pdf_xref_entry_t e;
    e.position = pdf_stell(pdev);
    e.where = pdf_in_separate(pdev) ? 2 : 1;
    return e;
}

// Puts an encoder on top of *ps and moves *ps to the new head, so whatever is pushed last sees the
// data first. Null means that the state or the stream could not be allocated.
stream *push_filter(qx_device_pdf *pdev, stream **ps, const stream_template *templat)
{
    qm_memory_t *mem = pdev->pdf_memory;
    stream_state *st = s_alloc_state(mem, templat->stype, "pdf_push_filter(state)");
    if (st == nullptr)
        return nullptr;
    // The defaults go in before the state is attached, because s_add_filter is handed the state
    // ready for use.
    if (templat->set_defaults != nullptr)
        templat->set_defaults(st);
    stream *s = s_add_filter(ps, templat, st, mem);
    // No stream took over the state, so it is released here. After a successful push it belongs to
    // the filter.
    if (s == nullptr)
        qm_free_object(mem, st, "pdf_push_filter(state)");
    return s;
}

}  // namespace

// ---------------------------------------------------------------- numbers and positions

bool pdf_in_separate(const qx_device_pdf *pdev)
{
    // The null test matters before the asides stream exists: if both pointers were null, the
    // comparison alone would report a separate object.
    return pdev->asides.strm != nullptr && pdev->strm == pdev->asides.strm;
}

// Measures at the underlying output, not at pdev->strm. While filters are stacked on the contents,
// the result counts the encoded bytes that have reached the output, which is what offsets and
// lengths need. It is 0 when no output stream is open.
int64_t pdf_stell(qx_device_pdf *pdev)
{
    if (pdf_in_separate(pdev))
        return stell(pdev->asides.strm);
    return pdev->out_strm != nullptr ? stell(pdev->out_strm) : 0;
}

long pdf_next_id(qx_device_pdf *pdev) { return pdev->next_id++; }

// Hands out an id and appends its offset entry in one step, keeping the offset file in step with
// the numbering. The object can be referred to at once; pdf_open_obj fills in the real position
// later.
long pdf_obj_ref(qx_device_pdf *pdev)
{
    const long id = pdf_next_id(pdev);
    pdf_xref_entry_t e = current_entry(pdev);
    // A placeholder until the object is written.
    e.where = 0;
    write_xref_entry(pdev, id, e, true);
    return id;
}

// Like pdf_obj_ref, but the entry is all zeros, so the current output position is not consulted.
long pdf_obj_forward_ref(qx_device_pdf *pdev)
{
    const long id = pdf_next_id(pdev);
    const pdf_xref_entry_t e = {0, 0};
    write_xref_entry(pdev, id, e, true);
    return id;
}

long pdf_open_obj(qx_device_pdf *pdev, long id, int type)
{
    // An id of zero or less asks for a new object. A positive id must already have its entry in
    // the offset file, since the write below overwrites in place and does not append.
    if (id <= 0) {
        id = pdf_obj_ref(pdev);
    }
    // Replaces the placeholder with the position and stream that are current now, so pdev->strm
    // must already be the stream that will receive the object.
    write_xref_entry(pdev, id, current_entry(pdev), false);
    stream *s = pdev->strm;
    if (pdf_dsc_mode(pdev)) {
        const char *comment = resource_comment(type);
        if (comment != nullptr)
            pprintld1(s, comment, id);
    }
    pprintld1(s, "%ld 0 obj\n", id);
    return id;
}

long pdf_begin_obj(qx_device_pdf *pdev, int type) { return pdf_open_obj(pdev, 0, type); }

int pdf_end_obj(qx_device_pdf *pdev, int type)
{
    stream_puts(pdev->strm, "endobj\n");
    // Uses the same test as pdf_open_obj, so the type passed here must match the one the object
    // was opened with, or the Begin and End comments no longer pair up.
    if (pdf_dsc_mode(pdev) && resource_comment(type) != nullptr)
        stream_puts(pdev->strm, "%%EndResource\n");
    return 0;
}

// Redirects pdev->strm to the asides stream, which lets an object be written while page contents
// are still open in the main output. The switch comes before pdf_open_obj so that the offset is
// taken from the asides stream.
long pdf_open_separate(qx_device_pdf *pdev, long id, int type)
{
    pdf_open_document(pdev);
    // There is one slot for the interrupted stream. A separate object must be ended before the
    // next one begins, otherwise the first saved stream is overwritten.
    pdev->asides.save_strm = pdev->strm;
    pdev->strm = pdev->asides.strm;
    return pdf_open_obj(pdev, id, type);
}

long pdf_begin_separate(qx_device_pdf *pdev, int type) { return pdf_open_separate(pdev, 0, type); }

int pdf_end_separate(qx_device_pdf *pdev, int type)
{
    // The endobj line must still go to the asides stream, so the old stream is put back
    // afterwards.
    const int code = pdf_end_obj(pdev, type);
    pdev->strm = pdev->asides.save_strm;
    pdev->asides.save_strm = nullptr;
    return code;
}

// Copies at most count bytes from the file's current position, in pieces of up to 512. A count of
// 1000 takes one piece of 512 and one of 488.
int pdf_copy_data(stream *s, FILE *file, int64_t count)
{
    byte buf[512];
    while (count > 0) {
        const size_t n = (size_t)std::min<int64_t>(sizeof buf, count);
        const size_t got = std::fread(buf, 1, n, file);
        // Reaching the end of the file or a read error ends the copy early. Without this exit
        // count would stop shrinking and the loop would not finish. The result is 0 in this case
        // too.
        if (got == 0)
            break;
        stream_write(s, buf, (uint)got);
        count -= (int64_t)got;
    }
    return 0;
}

// ---------------------------------------------------------------- resources

int pdf_alloc_aside(qx_device_pdf *pdev, pdf_resource_t **plist, pdf_resource_t **ppres, long id)
{
    // Creates the record and its object together and links them both ways. The id argument has
    // three cases: negative leaves the object without an id, zero reserves a new one, and positive
    // adopts an id that is already allocated.
    qm_memory_t *mem = pdev->pdf_memory;
    pdf_resource_t *pres = reinterpret_cast<pdf_resource_t *>(
        qm_alloc_bytes_immovable(mem, sizeof(pdf_resource_t), "pdf_alloc_aside(resource)"));
    cos_object_t *object = pres == nullptr ? nullptr
                                           : cos_object_alloc(pdev, "pdf_alloc_aside(object)");
    if (object == nullptr) {
        if (pres != nullptr)
            qm_free_object(mem, pres, "pdf_alloc_aside(resource)");
        qm_return_error(qm_error_VMerror);
    }
    // Clearing comes before the fields are set. It leaves rid at 0, and the callers that file by
    // rid store it after this function returns.
    std::memset(pres, 0, sizeof *pres);
    pres->object = object;
    object->pres = pres;
    if (id < 0) {
        // The -1 marks an object that has no number yet; pdf_substitute_resource tests for it
        // before deciding whether to reserve one.
        object->id = -1;
        pres->rname[0] = 0;
    } else {
        pdf_reserve_object_id(pdev, pres, id);
    }
    // Each resource is on two lists: the chain given by plist, linked through next, and the
    // device-wide list from last_resource, linked through prev. Both have to be updated when a
    // record is removed.
    pres->next = *plist;
    *plist = pres;
    pres->prev = pdev->last_resource;
    pdev->last_resource = pres;
    // The new resource counts as used by whatever page or substream is current, since used_mask
    // holds that one's bit.
    pres->where_used = pdev->used_mask;
    *ppres = pres;
    return 0;
}

int pdf_alloc_resource(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                       long id)
{
    rtype = stored_type(rtype);
    const int code = pdf_alloc_aside(pdev, &pdev->resources[rtype][chain_index(rid)], ppres, id);
    if (code >= 0)
        (*ppres)->rid = rid;
    return code;
}

// Opens the object in the asides stream first and then records it under the id it was given. The
// caller writes the body to pdev->strm and finishes with pdf_end_aside.
int pdf_begin_aside(qx_device_pdf *pdev, pdf_resource_t **plist, pdf_resource_t **ppres, int rtype)
{
    const long id = pdf_begin_separate(pdev, rtype);
    if (id < 0)
        return (int)id;
    return pdf_alloc_aside(pdev, plist, ppres, id);
}

int pdf_begin_resource_body(qx_device_pdf *pdev, int rtype, unsigned long rid,
                            pdf_resource_t **ppres)
{
    // The chain uses the stored type while the object is opened with the type as given, so that
    // the DSC comment still names the exact kind.
    const int stype = stored_type(rtype);
    const int code = pdf_begin_aside(pdev, &pdev->resources[stype][chain_index(rid)], ppres, rtype);
    if (code >= 0)
        (*ppres)->rid = rid;
    return code;
}

// Besides opening the object, this starts its dictionary with "<<" and leaves it open for the
// caller to continue and close. For types without a name not even the "<<" is written.
int pdf_begin_resource(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres)
{
    const int code = pdf_begin_resource_body(pdev, rtype, rid, ppres);
    if (code >= 0 && rtype < NUM_RESOURCE_TYPES && pdf_resource_type_names[rtype] != nullptr) {
        pprints1(pdev->strm, "<</Type%s", pdf_resource_type_names[rtype]);
        pprintld1(pdev->strm, "/Name/R%ld", (*ppres)->object->id);
    }
    return code;
}

int pdf_end_resource(qx_device_pdf *pdev, int rtype) { return pdf_end_separate(pdev, rtype); }
int pdf_end_aside(qx_device_pdf *pdev, int rtype) { return pdf_end_separate(pdev, rtype); }

// Sets the object id and the resource name together: id 12 gives the name "R12". The names written
// into Resources dictionaries are built from the same id, so the two must not drift apart.
void pdf_reserve_object_id(qx_device_pdf *pdev, pdf_resource_t *pres, long id)
{
    pres->object->id = id == 0 ? pdf_obj_ref(pdev) : id;
    std::snprintf(pres->rname, sizeof pres->rname, "R%ld", pres->object->id);
}

// Moves a hit to the front of its chain, so repeated lookups of the same rid are quick. The search
// therefore changes chain order, which matters to code that is walking the same chain when it
// calls this.
pdf_resource_t *pdf_find_resource_by_qm_id(qx_device_pdf *pdev, int rtype, unsigned long rid)
{
    pdf_resource_t **pchain = &pdev->resources[stored_type(rtype)][chain_index(rid)];
    for (pdf_resource_t **pprev = pchain; *pprev != nullptr; pprev = &(*pprev)->next) {
        pdf_resource_t *pres = *pprev;
        if (pres->rid == rid) {
            // A resource that is already first stays put; relinking it would make it point to
            // itself.
            if (pprev != pchain) {
                *pprev = pres->next;
                pres->next = *pchain;
                *pchain = pres;
            }
            return pres;
        }
    }
    return nullptr;
}

// Object ids do not determine the chain, so all chains of the type are searched. Records whose
// object has been freed are passed over.
pdf_resource_t *pdf_find_resource_by_resource_id(qx_device_pdf *pdev, int rtype, long id)
{
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
        for (pdf_resource_t *pres = pdev->resources[stored_type(rtype)][i]; pres != nullptr;
             pres = pres->next)
            if (pres->object != nullptr && pres->object->id == id)
                return pres;
    return nullptr;
}

// Looks for another resource with equal content. A result of 1 means *ppres now points to the
// existing twin, 0 means none was found and *ppres is unchanged, and a negative value is an error
// from one of the comparisons.
int pdf_find_same_resource(qx_device_pdf *pdev, int rtype, pdf_resource_t **ppres,
                           pdf_resource_check_t eq)
{
    pdf_resource_t *pres1 = *ppres;
    cos_object_t *pco1 = pres1->object;
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
        for (pdf_resource_t *pres = pdev->resources[stored_type(rtype)][i]; pres != nullptr;
             pres = pres->next) {
            if (pres == pres1 || pres->object == nullptr)
                continue;
            cos_object_t *pco0 = pres->object;
            // Contents are comparable only between objects of the same kind, and generic objects
            // are left out altogether.
            if (pco0->cos_procs != pco1->cos_procs || pco0->cos_procs == &cos_generic_procs)
                continue;
            int code = pco0->cos_procs->equal(pco0, pco1, pdev);
            if (code < 0)
                return code;
            if (code == 0)
                continue;
            // Equal content is not enough for a match: the caller's check has the last word, for
            // instance on properties held in the resource record and not in the object.
            code = eq(pdev, pres1, pres);
            if (code < 0)
                return code;
            if (code > 0) {
                *ppres = pres;
                return 1;
            }
        }
    return 0;
}

namespace {
// Stands in when the caller gives no check, so equal content alone decides.
int nocheck(qx_device_pdf *, pdf_resource_t *, pdf_resource_t *) { return 1; }
}  // namespace

// Returns 0 when *ppres was replaced by an existing resource and 1 when the new one is kept. After
// a 0 the original record has been freed, so the caller must drop any other pointer it holds to
// it.
int pdf_substitute_resource(qx_device_pdf *pdev, pdf_resource_t **ppres, int rtype,
                            pdf_resource_check_t eq, bool write)
{
    pdf_resource_t *pres1 = *ppres;
    int code = pdf_find_same_resource(pdev, rtype, ppres, eq != nullptr ? eq : nocheck);
    if (code < 0)
        return code;
    if (code != 0) {
        // The saved pointer is needed because *ppres already names the twin. Cancelling comes
        // first, as pdf_forget_resource frees the record.
        pdf_cancel_resource(pdev, pres1, rtype);
        pdf_forget_resource(pdev, pres1, rtype);
        return 0;
    }
    // The id is reserved only once the resource is known to be new, so one that was opened without
    // an id uses up no object number if it turns out to be a duplicate.
    if (pres1->object->id < 0)
        pdf_reserve_object_id(pdev, pres1, 0);
    if (write) {
        code = cos_write_object(pres1->object, pdev, rtype);
        if (code < 0)
            return code;
    }
    return 1;
}

// Drops the contents but keeps the record and the object itself, so pointers to them remain valid
// until pdf_forget_resource.
void pdf_cancel_resource(qx_device_pdf *pdev, pdf_resource_t *pres, int rtype)
{
    pres->where_used = 0;
    if (pres->object != nullptr) {
        // Marking it as written makes pdf_write_resource_objects pass over the emptied object.
        pres->object->written = true;
        if ((rtype == resourceXObject || rtype == resourceOther || rtype == resourceCharProc ||
             rtype > resourceEncoding) &&
            pres->object->cos_procs == &cos_stream_procs)
            cos_stream_release_pieces(pres->object);
        cos_release(pres->object, "pdf_cancel_resource");
    }
    (void)pdev;
}

namespace {
// Walks pointers to links, not records, so removing the newest entry needs no special case: the
// first link visited is last_resource itself.
void unlink_from_all(qx_device_pdf *pdev, pdf_resource_t *pres)
{
    for (pdf_resource_t **pp = &pdev->last_resource; *pp != nullptr; pp = &(*pp)->prev)
        if (*pp == pres) {
            *pp = pres->prev;
            return;
        }
}
// The object is not touched here. pdf_forget_resource frees it beforehand, while pres->object can
// still be read.
void free_resource_record(qx_device_pdf *pdev, pdf_resource_t *pres, client_name_t cname)
{
    qm_memory_t *mem = pdev->pdf_memory;
    if (pres->serialized != nullptr)
        qm_free_object(mem, pres->serialized, cname);
    if (pres->ranges != nullptr)
        qm_free_object(mem, pres->ranges, cname);
    qm_free_object(mem, pres, cname);
}
}  // namespace

void pdf_forget_resource(qx_device_pdf *pdev, pdf_resource_t *pres, int rtype)
{
    // Cached glyph data may refer to the font or glyph procedure, so it is dropped before the
    // record goes away.
    if (rtype == resourceCharProc || rtype == resourceFont)
        pdf_forget_glyphs(pdev);
    unlink_from_all(pdev, pres);
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
        for (pdf_resource_t **pp = &pdev->resources[stored_type(rtype)][i]; *pp != nullptr;
             pp = &(*pp)->next)
            if (*pp == pres) {
                *pp = pres->next;
                // Ends the outer loop as well. A resource sits in one chain, and pp must not be
                // followed after the unlinking.
                i = NUM_RESOURCE_CHAINS;
                break;
            }
    if (pres->object != nullptr)
        cos_free(pres->object, "pdf_forget_resource");
    free_resource_record(pdev, pres, "pdf_forget_resource");
}

// Indexes the chains with rtype directly, so the caller must pass a stored type, below
// NUM_RESOURCE_TYPES.
int pdf_write_resource_objects(qx_device_pdf *pdev, int rtype)
{
    // Bitmap fonts are brought up to date first so that the loop below writes their final
    // contents.
    int code = rtype == resourceFont ? pdf_update_bitmap_fonts(pdev) : 0;
    for (int i = 0; i < NUM_RESOURCE_CHAINS && code >= 0; ++i)
        for (pdf_resource_t *pres = pdev->resources[rtype][i]; pres != nullptr; pres = pres->next)
            if ((!pres->named || pdev->ForOPDFRead) && pres->object != nullptr &&
                !pres->object->written && pres->object->id > 0 &&
                pres->object->cos_procs != &cos_generic_procs)
                code = cos_write_object(pres->object, pdev, rtype);
    return code;
}

namespace {
// Releases (pass 0) or frees (pass 1) the objects of the type's resources
// that are not named; objects refer to each other, so all are released
// before any is freed.
void free_objects_pass(qx_device_pdf *pdev, int rtype, int pass)
{
    // Glyph data is dropped ahead of the pass that frees the objects it may refer to.
    if (pass == 1 && (rtype == resourceCharProc || rtype == resourceFont))
        pdf_forget_glyphs(pdev);
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i) {
        pdf_resource_t **pp = &pdev->resources[rtype][i];
        while (*pp != nullptr) {
            pdf_resource_t *pres = *pp;
            // Named resources keep both their object and their place in the chain. The other two
            // branches also advance pp, or shorten the chain, so the loop always makes progress.
            if (pres->named) {
                pp = &pres->next;
                continue;
            }
            if (pass == 0) {
                if (pres->object != nullptr)
                    cos_release(pres->object, "pdf_free_resource_objects");
                pp = &pres->next;
                continue;
            }
            if (pres->object != nullptr) {
                qm_free_object(pdev->pdf_memory, pres->object, "pdf_free_resource_objects");
                // Only the object is freed here. The record leaves its chain but remains on the
                // last_resource list, where a null object tells later code that the contents are
                // gone.
                pres->object = nullptr;
            }
            *pp = pres->next;
        }
    }
}
}  // namespace

// Keeps the release-before-free order within one type only. When several types are freed together,
// pdf_write_and_free_resource_objects_but applies the order across all of them.
int pdf_free_resource_objects(qx_device_pdf *pdev, int rtype)
{
    free_objects_pass(pdev, rtype, 0);
    free_objects_pass(pdev, rtype, 1);
    return 0;
}

int pdf_write_and_free_all_resource_objects(qx_device_pdf *pdev)
{
    // No type has the number -1, so nothing is kept back.
    return pdf_write_and_free_resource_objects_but(pdev, -1);
}

int pdf_write_and_free_resource_objects_but(qx_device_pdf *pdev, int keep)
{
    int code = 0;
    for (int t = 0; t < NUM_RESOURCE_TYPES; ++t) {
        if (t == keep)
            continue;
        const int c = pdf_write_resource_objects(pdev, t);
        // Keeps the first error reported by a type. The remaining types are still written, and
        // everything is freed afterwards whether or not an error occurred.
        if (code >= 0)
            code = c;
    }
    // No font descriptors exist: text goes out as bitmap fonts (pdf_chars.cpp).
    for (int pass = 0; pass < 2; ++pass)
        for (int t = 0; t < NUM_RESOURCE_TYPES; ++t)
            if (t != keep)
                free_objects_pass(pdev, t, pass);
    return code;
}

// Works on chain 0 alone, so it reverses a whole type only if all its resources are filed there. A
// chain of A, B, C becomes C, B, A.
void pdf_reverse_resource_chain(qx_device_pdf *pdev, int rtype)
{
    pdf_resource_t *r = nullptr, *p = pdev->resources[rtype][0];
    while (p != nullptr) {
        pdf_resource_t *n = p->next;
        p->next = r;
        r = p;
        p = n;
    }
    pdev->resources[rtype][0] = r;
}

void pdf_print_resource_statistics(qx_device_pdf *pdev)
{
    for (int t = 0; t < NUM_RESOURCE_TYPES; ++t) {
        int n = 0;
        for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
            for (pdf_resource_t *pres = pdev->resources[t][i]; pres != nullptr; pres = pres->next)
                ++n;
        errprintf(pdev->memory, "Resource type %d (%s) has %d instances.\n", t,
                  pdf_resource_type_names[t] != nullptr ? pdf_resource_type_names[t] + 1 : "", n);
    }
}

// ---------------------------------------------------------------- content contexts

namespace {

int none_to_stream(qx_device_pdf *pdev)
{
    // A nonzero id means this page's contents were already started, and they cannot be opened a
    // second time.
    if (pdev->contents_id != 0)
        qm_return_error(qm_error_Fatal);
    // The setting is copied when the contents open, so a later change to the parameter does not
    // affect a stream whose filter entry is already fixed.
    pdev->CompressPages_now = pdev->params.CompressPages;
    const bool compress = pdev->CompressPages_now;
    if (pdev->ResourcesBeforeUsage) {
        pdf_resource_t *pres;
        const int code = pdf_enter_substream(pdev, resourcePage, 0, &pres, true, compress);
        if (code < 0)
            return code;
        pdev->contents_id = pres->object->id;
        // The contents are an object held by the resource here, so there is no separate length
        // object and no start position; -1 marks both as unused.
        pdev->contents_length_id = -1;
        pdev->contents_pos = -1;
    } else {
        pdev->contents_id = pdf_begin_obj(pdev, resourceStream);
        // The length is not known until the stream ends, so the dictionary refers to an object
        // that stream_to_none writes after the data.
        pdev->contents_length_id = pdf_obj_ref(pdev);
        stream *s = pdev->strm;
        pprintld1(s, "<</Length %ld 0 R", pdev->contents_length_id);
        if (compress)
            pprints1(s, pdev->binary_ok ? "/Filter /%s" : "/Filter [/ASCII85Decode /%s]",
                     "FlateDecode");
        stream_puts(s, ">>\nstream\n");
        // Taken directly after the "stream" line, before any filter is pushed, so that the later
        // subtraction counts the encoded data and nothing else.
        pdev->contents_pos = pdf_stell(pdev);
        stream *head = pdev->strm;
        // Filters are stacked from the output upwards: encryption, then ASCII85, then Flate. Page
        // data thus passes through Flate first and is encrypted last. The filter array names the
        // decoders in the opposite order, ASCII85 before Flate, as a reader applies them.
        if (pdf_encrypting(pdev, pdev->contents_id)) {
            const int code = pdf_begin_encrypt(pdev, &head, pdev->contents_id);
            if (code < 0)
                return code;
            // The filters above the output are closed together at the end.
            pdev->compression_strm = head;
            pdev->strm = head;
        }
        if (compress) {
            if (!pdev->binary_ok) {
                if (push_filter(pdev, &head, &s_A85E_template) == nullptr)
                    qm_return_error(qm_error_VMerror);
                pdev->a85_strm = head;
            }
            if (push_filter(pdev, &head, &s_zlibE_template) == nullptr)
                qm_return_error(qm_error_VMerror);
            pdev->compression_strm = head;
            pdev->strm = head;
        }
    }
    // Scales from device pixels to points, so the content that follows can use device coordinates.
    // At 720 dpi the factor is 72 / 720 = 0.1. The "q" is matched by the "Q" in
    // pdf_close_contents.
    pprintg2(pdev->strm, "q %g 0 0 %g 0 0 cm\n", 72.0 / pdev->HWResolution[0],
             72.0 / pdev->HWResolution[1]);
    static const char *const intents[] = {"Default", "Perceptual", "Saturation",
                                          "RelativeColorimetric", "AbsoluteColorimetric"};
    const int ri = pdev->params.DefaultRenderingIntent;
    // Only intents 1 to 4 are written; 0 is the default and needs no operator.
    if (pdev->CompatibilityLevel >= 1.3 && ri > 0 && ri < 5)
        pprints1(pdev->strm, "/%s ri\n", intents[ri]);
    pdev->page_opened = true;
    return PDF_IN_STREAM;
}

// A failed save is reported as PDF_IN_NONE, not as the error code. pdf_open_contents then goes
// back to the closed state, from which none_to_stream refuses with a Fatal error as long as
// contents_id is set.
int stream_to_text(qx_device_pdf *pdev)
{
    const int code = pdf_save_viewer_state(pdev, pdev->strm);
    if (code < 0)
        return PDF_IN_NONE;
    // Undoes the page scale for text: at 720 dpi this is 10, and 10 * 0.1 = 1, so text space is
    // measured in points.
    pprintg2(pdev->strm, "%g 0 0 %g 0 0 cm BT\n", pdev->HWResolution[0] / 72.0,
             pdev->HWResolution[1] / 72.0);
    pdev->procsets |= Text;
    // The bitmap fonts position each run of glyphs themselves (pdf_chars.cpp).
    return PDF_IN_TEXT;
}

int text_to_stream(qx_device_pdf *pdev)
{
    // The text object has to end before the graphics state is restored, because PDF does not allow
    // that operator between BT and ET. The restore also takes away the scale set by
    // stream_to_text.
    stream_puts(pdev->strm, "ET\n");
    const int code = pdf_restore_viewer_state(pdev, pdev->strm);
    if (code < 0)
        return code;
    pdf_reset_text(pdev);
    return PDF_IN_STREAM;
}

int string_to_text(qx_device_pdf *)
{
    // Runs of glyphs are written by the bitmap fonts before any other
    // content, so no string is pending here.
    return PDF_IN_TEXT;
}

int stream_to_none(qx_device_pdf *pdev)
{
    // Must follow the same branch as none_to_stream did, since one opened a substream and the
    // other a plain object.
    if (pdev->ResourcesBeforeUsage) {
        const int code = pdf_exit_substream(pdev);
        if (code < 0)
            return code;
    } else {
        if (pdev->vgstack_depth > 0) {
            const int code = pdf_restore_viewer_state(pdev, pdev->strm);
            if (code < 0)
                return code;
        }
        int code = 0;
        if (pdev->compression_strm != nullptr) {
            // Closing the filters flushes what they still hold, so it has to come before the
            // length is measured. An error is kept until both objects have been finished.
            stream *head = pdev->strm;
            if (s_close_filters(&head, pdev->out_strm) < 0)
                code = qm_error_here(qm_error_ioerror);
            pdev->strm = pdev->out_strm;
            pdev->compression_strm = pdev->a85_strm = nullptr;
        }
        // The extra newline for PDF/A comes after this and so is not counted in the length.
        const int64_t length = pdf_stell(pdev) - pdev->contents_pos;
        if (pdev->PDFA)
            stream_puts(pdev->strm, "\n");
        stream_puts(pdev->strm, "endstream\n");
        pdf_end_obj(pdev, resourceStream);
        // Gives the id reserved by none_to_stream its real position, now that the value is known.
        pdf_open_obj(pdev, pdev->contents_length_id, resourceLength);
        pprintld1(pdev->strm, "%ld\n", (long)length);
        pdf_end_obj(pdev, resourceLength);
        if (code < 0)
            return code;
    }
    return PDF_IN_NONE;
}

}  // namespace

int pdf_open_contents(qx_device_pdf *pdev, pdf_context_t context)
{
    // Whatever comes next in the content follows the pending text.
    if (pdev->text_run.font != nullptr) {
        const int code = pdf_flush_text_run(pdev);
        if (code < 0)
            return code;
    }
    // Moves one step per turn along none, stream, text, string, in either direction. From text to
    // none it first ends the text object, then closes the stream. An error leaves the context at
    // the last state reached, and a request for the current context writes nothing beyond the
    // pending text.
    while (pdev->context != context) {
        int code;
        switch (pdev->context) {
        case PDF_IN_NONE:
            code = none_to_stream(pdev);
            break;
        case PDF_IN_STREAM:
            code = context == PDF_IN_NONE ? stream_to_none(pdev) : stream_to_text(pdev);
            break;
        case PDF_IN_TEXT:
            if (context == PDF_IN_STRING) {
                // Entering a string from text needs no output, so just the state changes.
                pdev->context = PDF_IN_STRING;
                return 0;
            }
            code = text_to_stream(pdev);
            break;
        case PDF_IN_STRING:
        default:
            code = string_to_text(pdev);
            break;
        }
        if (code < 0)
            return code;
        if (code == PDF_IN_NONE && context != PDF_IN_NONE && pdev->context == PDF_IN_STREAM) {
            // A failed save of the viewer state: the next step finds the
            // contents open.
            pdev->context = PDF_IN_NONE;
            continue;
        }
        pdev->context = (pdf_context_t)code;
    }
    return 0;
}

// The final "Q" is written only for the last close, after any text object has been ended. It has
// to go out while the stream is still open.
int pdf_close_contents(qx_device_pdf *pdev, bool last)
{
    if (pdev->context == PDF_IN_NONE)
        return 0;
    if (last) {
        int code = pdf_open_contents(pdev, PDF_IN_STREAM);
        if (code < 0)
            return code;
        stream_puts(pdev->strm, "Q\n");
        // The bitmap fonts keep no font or position across text objects.
    }
    return pdf_open_contents(pdev, PDF_IN_NONE);
}

int pdf_unclip(qx_device_pdf *pdev)
{
    const int bottom = pdf_page_level(pdev);
    // Outside any nested substream the page may not have been opened yet. Inside one the contents
    // are already open, so opening the page is not needed.
    if (pdev->sbstack_depth <= bottom) {
        const int code = pdf_open_page(pdev, PDF_IN_STREAM);
        if (code < 0)
            return code;
    }
    // The comparison relies on the context constants being ordered none, stream, text, string.
    if (pdev->context > PDF_IN_STREAM) {
        const int code = pdf_open_contents(pdev, PDF_IN_STREAM);
        if (code < 0)
            return code;
    }
    // Removes one saved state, which takes the clipping with it, and then records that no clip is
    // in force. States at or below vgstack_bottom belong to the enclosing content and must not be
    // popped here.
    if (pdev->vgstack_depth > pdev->vgstack_bottom) {
        int code = pdf_restore_viewer_state(pdev, pdev->strm);
        if (code < 0)
            return code;
        code = pdf_remember_clip_path(pdev, nullptr);
        if (code < 0)
            return code;
        pdev->clip_path_id = pdev->no_clip_path_id;
    }
    return 0;
}

// ---------------------------------------------------------------- resource dictionaries

int pdf_add_resource(qx_device_pdf *pdev, cos_dict_t *pcd, const char *key, pdf_resource_t *pres)
{
    // Without an explicit dictionary the entry goes to the Resources of the substream being
    // written.
    if (pcd == nullptr)
        pcd = pdev->substream_Resources;
    if (pcd == nullptr || pres == nullptr)
        return 0;  // the page's dictionaries come from the resources' use bits
    // Each category, such as /Font, holds a dictionary of its own, which is created the first time
    // something is added to it.
    const cos_value_t *v = cos_dict_find_c_key(pcd, key);
    cos_dict_t *list;
    if (v != nullptr && v->value_type == COS_VALUE_OBJECT) {
        list = v->contents.object;
    } else {
        list = cos_dict_alloc(pdev, "pdf_add_resource");
        if (list == nullptr)
            qm_return_error(qm_error_VMerror);
        const int code = cos_dict_put_c_key_object(pcd, key, list);
        if (code < 0) {
            // The failed put did not take over the new dictionary, so it is freed here.
            cos_free(list, "pdf_add_resource");
            return code;
        }
    }
    char name[16];
    // For object 12 the entry is "/R12" with the value "12 0 R". The resource must have its id
    // reserved by now.
    std::snprintf(name, sizeof name, "/R%ld", pres->object->id);
    char ref[24];
    std::snprintf(ref, sizeof ref, "%ld 0 R", pres->object->id);
    return cos_dict_put_string(list, reinterpret_cast<byte *>(name), (uint)std::strlen(name),
                               reinterpret_cast<byte *>(ref), (uint)std::strlen(ref));
}

int pdf_add_procsets(cos_dict_t *pcd, int procsets)
{
    // The longest result, with all four names added, is 36 characters plus the terminator, which
    // fits in 64. Another name would have to stay within that limit.
    char text[64] = "[/PDF";
    if (procsets & ImageB)
        std::strcat(text, " /ImageB");
    if (procsets & ImageC)
        std::strcat(text, " /ImageC");
    if (procsets & ImageI)
        std::strcat(text, " /ImageI");
    if (procsets & Text)
        std::strcat(text, " /Text");
    std::strcat(text, "]");
    return cos_dict_put_string_copy(pcd, "/ProcSet", text);
}

// Stops at the first error. The callback must not free the resource or unlink it, because its next
// pointer is read after the call returns.
int pdf_finish_resources(qx_device_pdf *pdev, int rtype,
                         int (*finish_proc)(qx_device_pdf *, pdf_resource_t *))
{
    for (int i = 0; i < NUM_RESOURCE_CHAINS; ++i)
        for (pdf_resource_t *pres = pdev->resources[rtype][i]; pres != nullptr; pres = pres->next) {
            const int code = finish_proc(pdev, pres);
            if (code < 0)
                return code;
        }
    return 0;
}

// ---------------------------------------------------------------- asides and substreams

int pdf_open_aside(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                   bool reserve_id, int options)
{
    if (pdev->aside_depth >= PDF_MAX_ASIDES)
        qm_return_error(qm_error_limitcheck);
    pdf_resource_t *pres;
    // Without reserve_id the object stays unnumbered, which lets pdf_substitute_resource discard a
    // duplicate before it is given a number.
    int code = pdf_alloc_resource(pdev, rtype, rid, &pres, reserve_id ? 0 : -1);
    if (code < 0)
        return code;
    cos_become(pres->object, &cos_stream_procs);
    // The data of an enclosing aside pauses while this one is written.
    if (pdev->aside_depth > 0) {
        const pdf_aside_t &outer = pdev->aside_stack[pdev->aside_depth - 1];
        // All asides collect their data in a shared stream, so the outer one ends its current
        // piece here and pdf_close_aside starts a new one for it.
        if ((code = cos_stream_end_data(outer.pres->object)) < 0)
            return code;
    }
    stream *head = cos_stream_begin_data(pres->object);
    const bool compress = (options & DATA_STREAM_COMPRESS) != 0;
    // Compressed data is binary by nature, so asking for compression also brings in ASCII85 when
    // binary output is not allowed.
    const bool binary = (options & (DATA_STREAM_BINARY | DATA_STREAM_COMPRESS)) != 0;
    // This option leaves out the filter entry only; the encoders below are pushed all the same.
    // Otherwise, with compression, no binary output and compatibility 1.2, the entry is
    // "[/ASCII85Decode/LZWDecode]".
    if (!(options & DATA_STREAM_NOLENGTH)) {
        const bool a85 = binary && !pdev->binary_ok;
        const char *filter = nullptr;
        if (compress && a85)
            filter = pdev->CompatibilityLevel < 1.3 ? "[/ASCII85Decode/LZWDecode]"
                                                    : "[/ASCII85Decode/FlateDecode]";
        else if (compress)
            filter = pdev->CompatibilityLevel < 1.3 ? "/LZWDecode" : "/FlateDecode";
        else if (a85)
            filter = "/ASCII85Decode";
        if (filter != nullptr &&
            (code = cos_dict_put_c_strings(pres->object, "/Filter", filter)) < 0)
            return code;
    }
    // ASCII85 goes on first so that it sits next to the output and encodes what the compressor
    // produces.
    if (binary && !pdev->binary_ok && push_filter(pdev, &head, &s_A85E_template) == nullptr)
        qm_return_error(qm_error_VMerror);
    // The encoder matches the filter name written above.
    if (compress && push_filter(pdev, &head,
                                pdev->CompatibilityLevel < 1.3 ? &s_LZWE_template
                                                               : &s_zlibE_template) == nullptr)
        qm_return_error(qm_error_VMerror);
    // The stack changes only after every filter has been pushed, so an early return leaves both
    // the depth and pdev->strm as they were.
    pdf_aside_t &a = pdev->aside_stack[pdev->aside_depth++];
    a.pres = pres;
    a.save_strm = pdev->strm;
    a.head = head;
    a.rtype = rtype;
    pdev->strm = head;
    *ppres = pres;
    return 0;
}

// Expects pdev->strm to be the head that pdf_open_aside installed. Any filter pushed above it and
// still current is closed along with the rest, down to the shared stream.
int pdf_close_aside(qx_device_pdf *pdev)
{
    if (pdev->aside_depth <= 0)
        qm_return_error(qm_error_unregistered);
    pdf_aside_t a = pdev->aside_stack[--pdev->aside_depth];
    int code = 0;
    stream *head = pdev->strm;
    if (s_close_filters(&head, pdev->streams.strm) < 0)
        code = qm_error_here(qm_error_ioerror);
    // Comes after the filters are closed, so the bytes they flush still belong to this object. It
    // also runs when closing failed.
    const int acode = cos_stream_end_data(a.pres->object);
    if (code >= 0)
        code = acode;
    pdev->strm = a.save_strm;
    // The depth has already been lowered, so the index refers to the enclosing aside, whose data
    // now continues.
    if (pdev->aside_depth > 0)
        cos_stream_begin_data(pdev->aside_stack[pdev->aside_depth - 1].pres->object);
    return code;
}

int pdf_enter_substream(qx_device_pdf *pdev, int rtype, unsigned long rid, pdf_resource_t **ppres,
                        bool reserve_id, bool compress)
{
    if (pdev->sbstack_depth >= pdev->sbstack_size)
        qm_return_error(qm_error_unregistered);
    // The page's own contents list their resources in the Page object, from
    // the resources' use bits; other substreams carry a Resources dictionary.
    cos_dict_t *resources = nullptr;
    if (rtype != resourcePage &&
        (resources = cos_dict_alloc(pdev, "pdf_enter_substream(Resources)")) == nullptr)
        qm_return_error(qm_error_VMerror);
    pdf_substream_save &sb = pdev->sbstack[pdev->sbstack_depth];
    // Everything the substream will change is saved before pdf_open_aside redirects pdev->strm.
    // The entry becomes valid only when the depth is raised below, so a failure before that needs
    // no undoing here.
    sb.context = pdev->context;
    sb.clip_path = pdev->clip_path;
    sb.clip_path_id = pdev->clip_path_id;
    sb.vgstack_bottom = pdev->vgstack_bottom;
    sb.strm = pdev->strm;
    sb.procsets = pdev->procsets;
    sb.substream_Resources = pdev->substream_Resources;
    sb.skip_colors = pdev->skip_colors;
    sb.accumulating_substream_resource = pdev->accumulating_substream_resource;
    sb.used_mask = pdev->used_mask;
    pdf_resource_t *pres;
    int code =
        pdf_open_aside(pdev, rtype, rid, &pres, reserve_id, compress ? DATA_STREAM_COMPRESS : 0);
    if (code < 0) {
        if (resources != nullptr)
            cos_free(resources, "pdf_enter_substream(Resources)");
        return code;
    }
    // The null stream is matched by the last restore in pdf_exit_substream, which also passes
    // null.
    code = pdf_save_viewer_state(pdev, nullptr);
    if (code < 0) {
        pdf_close_aside(pdev);
        if (resources != nullptr)
            cos_free(resources, "pdf_enter_substream(Resources)");
        return code;
    }
    // Set after the save, so the saved entry lies below the new bottom. The unwinding loop in
    // pdf_exit_substream stops above it, and the final restore removes it.
    pdev->vgstack_bottom = pdev->vgstack_depth;
    pdev->accumulating_substream_resource = pres;
    pdev->substream_Resources = resources;
    // The outer path stays with the saved entry. Clearing the pointer keeps pdf_exit_substream
    // from freeing that path in place of the substream's own.
    pdev->clip_path = nullptr;
    pdev->clip_path_id = pdev->no_clip_path_id;
    pdev->procsets = 0;
    // The page's own contents keep the page's use bit; other substreams get
    // a bit of their own.
    if (rtype != resourcePage)
        pdev->used_mask = 1u << (pdev->sbstack_depth + 1);
    pdev->sbstack_depth++;
    // A substream has no page contents to open, so it starts in stream context and none_to_stream
    // is not run for it.
    pdev->context = PDF_IN_STREAM;
    pdf_reset_graphics(pdev);
    *ppres = pres;
    return 0;
}

int pdf_exit_substream(qx_device_pdf *pdev)
{
    if (pdev->sbstack_depth <= 0)
        qm_return_error(qm_error_unregistered);
    int code = 0;
    // Inside the substream the context is the stream.
    if (pdev->context > PDF_IN_STREAM)
        code = pdf_open_contents(pdev, PDF_IN_STREAM);
    while (code >= 0 && pdev->vgstack_depth > pdev->vgstack_bottom)
        code = pdf_restore_viewer_state(pdev, pdev->strm);
    // Any path present now was set inside the substream, so it is freed before the outer pointer
    // is put back.
    if (pdev->clip_path != nullptr) {
        qx_cpath_free(pdev->clip_path, "pdf_exit_substream");
        pdev->clip_path = nullptr;
    }
    // Read before the saved values return, since the restore below replaces it with the outer
    // substream's resource.
    pdf_resource_t *pres = pdev->accumulating_substream_resource;
    const int acode = pdf_close_aside(pdev);
    if (code >= 0)
        code = acode;
    cos_dict_t *resources = pdev->substream_Resources;
    if (resources != nullptr) {
        // The procedure sets go in before the test for elements, so a substream that used some
        // gets a dictionary even if it added no other resource.
        if (pdev->procsets != 0)
            pdf_add_procsets(resources, pdev->procsets);
        // Once stored, the dictionary belongs to the object. An empty one, or one that could not
        // be stored, is freed here.
        if (resources->elements != nullptr && pres != nullptr) {
            const int rcode = cos_dict_put_c_key_object(pres->object, "/Resources", resources);
            if (rcode < 0)
                cos_free(resources, "pdf_exit_substream(Resources)");
        } else {
            cos_free(resources, "pdf_exit_substream(Resources)");
        }
    }
    // Restored even after an error, so that the enclosing content can carry on. The mask and
    // stream go back to the outer values saved on entry.
    const pdf_substream_save &sb = pdev->sbstack[--pdev->sbstack_depth];
    pdev->context = sb.context;
    pdev->clip_path = sb.clip_path;
    pdev->clip_path_id = sb.clip_path_id;
    pdev->vgstack_bottom = sb.vgstack_bottom;
    pdev->strm = sb.strm;
    pdev->procsets = sb.procsets;
    pdev->substream_Resources = sb.substream_Resources;
    pdev->skip_colors = sb.skip_colors;
    pdev->accumulating_substream_resource = sb.accumulating_substream_resource;
    pdev->used_mask = sb.used_mask;
    const int vcode = pdf_restore_viewer_state(pdev, nullptr);
    // An error from inside the substream takes precedence over one from the final restore.
    return code < 0 ? code : vcode;
}

// Makes push_filter, which is local to the anonymous namespace, available elsewhere; a null result
// again means that the filter could not be added.
stream *pdf_push_encoder(qx_device_pdf *pdev, stream **ps, const stream_template *templat)
{
    return push_filter(pdev, ps, templat);
}
