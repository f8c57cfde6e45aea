// The DSC document record: creation and reset, the string pool, pages and
// media, input buffering, line reading and file-type recognition.
#include "psops/dsc_internal.h"

#include "base/memory.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

// Indexed by the dsc_msg_ codes, so the order here must match that enumeration:
// dsc_severity[dsc_msg_page_ordinal], index 4, is an error. Inserting a message in the middle
// shifts the entries after it.
const int dsc_severity[17] = {
    dsc_severity_warn,   // bbox
    dsc_severity_warn,   // early trailer
    dsc_severity_warn,   // early eof
    dsc_severity_error,  // page in trailer
    dsc_severity_error,  // page ordinal
    dsc_severity_error,  // page count
    dsc_severity_error,  // EPS without bbox
    dsc_severity_error,  // EPS with pages
    dsc_severity_warn,   // no media
    dsc_severity_warn,   // atend
    dsc_severity_info,   // duplicate comment
    dsc_severity_info,   // duplicate in trailer
    dsc_severity_warn,   // begin without end
    dsc_severity_info,   // section out of place
    dsc_severity_info,   // long line
    dsc_severity_warn,   // incorrect usage
    0,
};

// Indexed by the dsc_section_ values; both lists have to change together.
const char *const dsc_scan_section_name[15] = {
    "Type",     "Comments",   "pre-Preview", "Preview",   "pre-Defaults",
    "Defaults", "pre-Prolog", "Prolog",      "pre-Setup", "Setup",
    "pre-Page", "Page",       "pre-Trailer", "Trailer",   "EOF",
};

// Sizes are in points. A search walks this table until the null name, so the last entry must stay
// last. The zero weight and null colour and type mean that an entry fixes nothing but the size.
const dsc_media dsc_known_media[] = {
    {"11x17", 792, 1224, 0, nullptr, nullptr, nullptr},
    {"A3", 842, 1190, 0, nullptr, nullptr, nullptr},
    {"A4", 595, 842, 0, nullptr, nullptr, nullptr},
    {"A5", 421, 595, 0, nullptr, nullptr, nullptr},
    {"B4", 709, 1002, 0, nullptr, nullptr, nullptr},
    {"B5", 501, 709, 0, nullptr, nullptr, nullptr},
    {"Ledger", 1224, 792, 0, nullptr, nullptr, nullptr},
    {"Legal", 612, 1008, 0, nullptr, nullptr, nullptr},
    {"Letter", 612, 792, 0, nullptr, nullptr, nullptr},
    {"Note", 612, 792, 0, nullptr, nullptr, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// ---- Allocation and reporting -----------------------------------------------

namespace {

void *default_alloc(std::size_t size, void *) { return std::malloc(size); }
void default_free(void *ptr, void *) { std::free(ptr); }

void *memory_alloc(std::size_t size, void *closure)
{
    // The allocator below takes an unsigned int; without this test a larger size would be cut by
    // the cast and too small a block returned.
    if (size > UINT_MAX)
        return nullptr;
    return qm_alloc_bytes_immovable(static_cast<qm_memory_t *>(closure), uint(size),
                                    "dsc_memalloc");
}
void memory_free(void *ptr, void *closure)
{
    qm_free_object(static_cast<qm_memory_t *>(closure), ptr, "dsc_memfree");
}

}  // namespace

void *dsc_memalloc(dsc_document *dsc, std::size_t size)
{
    return dsc->memalloc(size, dsc->mem_closure_data);
}

void dsc_memfree(dsc_document *dsc, void *ptr)
{
    // Filters out null so that dsc_reset can pass fields that were not set, and a caller-supplied
    // free procedure is not handed null from here.
    if (ptr != nullptr)
        dsc->memfree(ptr, dsc->mem_closure_data);
}

int dsc_error(dsc_document *dsc, unsigned explanation, const char *line, unsigned line_len)
{
    // With no callback installed the answer is "cancel", so "ignore all", which turns DSC parsing
    // off, can come only from a caller's own function.
    if (dsc->dsc_error_fn == nullptr)
        return dsc_response_cancel;
    return dsc->dsc_error_fn(dsc->caller_data, dsc, explanation, line, line_len);
}

void dsc_debug_print(dsc_document *dsc, const char *text)
{
    if (dsc->debug_print_fn != nullptr)
        dsc->debug_print_fn(dsc->caller_data, text);
}

namespace {

// Returns a block with its data area, or null with nothing left allocated. The caller links it
// into the list.
dsc_string_block *new_string_block(dsc_document *dsc)
{
    auto *block = static_cast<dsc_string_block *>(dsc_memalloc(dsc, sizeof(dsc_string_block)));
    if (block == nullptr)
        return nullptr;
    block->data = static_cast<char *>(dsc_memalloc(dsc, dsc_string_block_size));
    if (block->data == nullptr) {
        dsc_memfree(dsc, block);
        return nullptr;
    }
    block->index = 0;
    block->length = dsc_string_block_size;
    block->next = nullptr;
    return block;
}

}  // namespace

// Copies len bytes, which need not be terminated, into the newest block and adds a zero byte. Full
// blocks are kept and not moved, so strings handed out earlier stay valid. Single strings cannot
// be freed; a copy made before a later failure simply stays in the pool until reset.
char *dsc_alloc_string(dsc_document *dsc, const char *str, unsigned len)
{
    // The longest string is 4095 bytes: with its terminator it fills a new block exactly.
    if (len >= dsc_string_block_size)
        return nullptr;  // no block could hold it
    // After dsc_reset the pool has no block at all, so the first one is made on demand here.
    if (dsc->string_head == nullptr) {
        dsc->string_head = dsc->string = new_string_block(dsc);
        if (dsc->string_head == nullptr)
            return nullptr;
    }
    // A string is not split over blocks. At index 4000 a string of 95 fits (4000 + 95 + 1 = 4096),
    // while one of 96 opens a new block and leaves the last 96 bytes of the old one unused.
    if (dsc->string->index + len + 1 > dsc->string->length) {
        dsc_string_block *block = new_string_block(dsc);
        if (block == nullptr) {
            dsc_debug_print(dsc, "Out of memory\n");
            return nullptr;
        }
        dsc->string->next = block;
        dsc->string = block;
    }
    char *p = dsc->string->data + dsc->string->index;
    std::memcpy(p, str, len);
    p[len] = '\0';
    dsc->string->index += len + 1;
    return p;
}

// ---- Creation, reset and release --------------------------------------------------

namespace {

// Expects a zeroed record with its allocator already set. On failure it may leave one of the two
// allocations in place; the caller releases it through dsc_free.
bool dsc_init2(dsc_document *dsc)
{
    // On a zeroed record this frees nothing and serves to set the defaults, such as line_count 1
    // and the severity table. It has to come before the allocations, since it would release them.
    dsc_reset(dsc);
    dsc->string_head = dsc->string = new_string_block(dsc);
    dsc->page =
        static_cast<dsc_page_entry *>(dsc_memalloc(dsc, sizeof(dsc_page_entry) * dsc_page_chunk));
    if (dsc->string_head == nullptr || dsc->page == nullptr)
        return false;
    std::memset(dsc->page, 0, sizeof(dsc_page_entry) * dsc_page_chunk);
    dsc->page_chunk_length = dsc_page_chunk;
    dsc->page_count = 0;
    dsc->line = nullptr;
    dsc->data_length = 0;
    dsc->data_index = 0;
    return true;
}

}  // namespace

dsc_document *dsc_init_with_alloc(void *caller_data, dsc_memalloc_t memalloc, dsc_memfree_t memfree,
                                  void *closure_data)
{
    // The two procedures are used as a pair or not at all: if either is missing both are replaced,
    // as memory from one allocator must not go to the other's free procedure.
    if (memalloc == nullptr || memfree == nullptr) {
        memalloc = default_alloc;
        memfree = default_free;
        closure_data = nullptr;
    }
    auto *dsc = static_cast<dsc_document *>(memalloc(sizeof(dsc_document), closure_data));
    if (dsc == nullptr)
        return nullptr;
    // dsc_reset, reached through dsc_init2, frees whatever pointers it finds in the record, so
    // they must be null before it runs for the first time.
    std::memset(static_cast<void *>(dsc), 0, sizeof(dsc_document));
    dsc->caller_data = caller_data;
    dsc->ref_count = 1;
    dsc->memalloc = memalloc;
    dsc->memfree = memfree;
    dsc->mem_closure_data = closure_data;
    if (!dsc_init2(dsc)) {
        dsc_free(dsc);
        return nullptr;
    }
    return dsc;
}

dsc_document *dsc_init(void *caller_data)
{
    return dsc_init_with_alloc(caller_data, nullptr, nullptr, nullptr);
}
dsc_document *dsc_new(void *caller_data) { return dsc_init(caller_data); }

dsc_document *dsc_init_with_memory(void *caller_data, qm_memory_s *mem)
{
    // Refused here rather than passed on, because the allocation procedure would otherwise run
    // with a null closure.
    if (mem == nullptr)
        return nullptr;
    return dsc_init_with_alloc(caller_data, memory_alloc, memory_free, mem);
}

int dsc_ref(dsc_document *dsc) { return ++dsc->ref_count; }

// Returns the remaining count. It is held in a local because the record no longer exists once
// dsc_free has run.
int dsc_unref(dsc_document *dsc)
{
    if (dsc->ref_count <= 0)
        return -1;
    int count = --dsc->ref_count;
    if (count == 0)
        dsc_free(dsc);
    return count;
}

// Releases the record whatever its reference count is; holders that share it should go through
// dsc_unref.
void dsc_free(dsc_document *dsc)
{
    if (dsc == nullptr)
        return;
    // The contents go first, while the record still holds the allocator. dsc_reset keeps memfree
    // and the closure, which are then needed to free the record itself.
    dsc_reset(dsc);
    dsc_memfree_t memfree = dsc->memfree;
    void *closure = dsc->mem_closure_data;
    memfree(dsc, closure);
}

// Releases what the record owns and returns it to its starting state. The length given by
// dsc_set_length, the buffered data and the end-of-data flag are cleared too, so a new document
// starts at offset 0 and its length must be set again. The page array is not reallocated here:
// dsc_add_page makes a new one when the first page arrives.
void dsc_reset(dsc_document *dsc)
{
    // A page owns its two boxes and its matrix. Its media pointer is left alone, and its label
    // goes with the string blocks.
    for (unsigned i = 0; i < dsc->page_count; ++i) {
        dsc_memfree(dsc, dsc->page[i].bbox);
        dsc_memfree(dsc, dsc->page[i].viewing_orientation);
        dsc_memfree(dsc, dsc->page[i].crop_box);
    }
    dsc_memfree(dsc, dsc->page);
    dsc_memfree(dsc, dsc->viewing_orientation);
    // These entries are the deep copies made by dsc_add_media, each with its own mediabox.
    for (unsigned i = 0; i < dsc->media_count; ++i) {
        if (dsc->media[i] != nullptr) {
            dsc_memfree(dsc, dsc->media[i]->mediabox);
            dsc_memfree(dsc, dsc->media[i]);
        }
    }
    dsc_memfree(dsc, dsc->media);
    dsc_memfree(dsc, dsc->bbox);
    dsc_memfree(dsc, dsc->page_bbox);
    dsc_memfree(dsc, dsc->doseps);
    dsc_memfree(dsc, dsc->hires_bbox);
    dsc_memfree(dsc, dsc->crop_box);
    for (dsc_plate *p = dsc->dcs2, *next; p != nullptr; p = next) {
        next = p->next;
        dsc_memfree(dsc, p);
    }
    for (dsc_colour *c = dsc->colours, *next; c != nullptr; c = next) {
        next = c->next;
        dsc_memfree(dsc, c);
    }
    dsc_memfree(dsc, dsc->macbin);
    // Text is released by whole blocks, so pointers to titles, labels and media names held outside
    // the record become invalid here.
    for (dsc_string_block *b = dsc->string_head, *next; b != nullptr; b = next) {
        next = b->next;
        dsc_memfree(dsc, b->data);
        dsc_memfree(dsc, b);
    }

    // Clear everything but the callbacks, the caller data and the count.
    dsc_memalloc_t memalloc = dsc->memalloc;
    dsc_memfree_t memfree = dsc->memfree;
    void *closure = dsc->mem_closure_data;
    dsc_debug_print_t debug_fn = dsc->debug_print_fn;
    dsc_error_fn_t error_fn = dsc->dsc_error_fn;
    void *caller_data = dsc->caller_data;
    int ref_count = dsc->ref_count;
    std::memset(static_cast<void *>(dsc), 0, sizeof(dsc_document));
    dsc->memalloc = memalloc;
    dsc->memfree = memfree;
    dsc->mem_closure_data = closure;
    dsc->debug_print_fn = debug_fn;
    dsc->dsc_error_fn = error_fn;
    dsc->caller_data = caller_data;
    dsc->ref_count = ref_count;
    dsc->max_error = 15;
    dsc->severity = dsc_severity;
    dsc->line_count = 1;
}

void dsc_set_error_function(dsc_document *dsc, dsc_error_fn_t fn) { dsc->dsc_error_fn = fn; }
void dsc_set_debug_function(dsc_document *dsc, dsc_debug_print_t fn) { dsc->debug_print_fn = fn; }
// A length of 0 means unknown. Set it before the first data is fed, because the wrapper headers
// are checked against it as they are read.
void dsc_set_length(dsc_document *dsc, dsc_offset len) { dsc->file_length = len; }

// ---- Pages, media and plates ------------------------------------------------------

int dsc_set_page_bbox(dsc_document *dsc, unsigned page_number, int llx, int lly, int urx, int ury)
{
    // page_number is an index from 0, not the ordinal in the document. The box is allocated the
    // first time and overwritten after that.
    if (page_number >= dsc->page_count)
        return -1;
    dsc_bbox *bbox = dsc->page[page_number].bbox;
    if (bbox == nullptr) {
        bbox = static_cast<dsc_bbox *>(dsc_memalloc(dsc, sizeof(dsc_bbox)));
        if (bbox == nullptr)
            return -1;
        dsc->page[page_number].bbox = bbox;
    }
    *bbox = {llx, lly, urx, ury};
    return 0;
}

// Appends a page and returns 0, or -1 with page_count unchanged. The label must not be null. The
// page array may move, so pointers to entries taken before the call must not be used after it.
int dsc_add_page(dsc_document *dsc, int ordinal, const char *label)
{
    const char *copy = dsc_alloc_string(dsc, label, unsigned(std::strlen(label)));
    if (copy == nullptr)
        return -1;
    // Grows while one entry is still free, so the last entry of the array stays unused. With the
    // first chunk of 128, adding the 128th page (page_count 127) makes room for 127 + 1 + 128 =
    // 256.
    if (dsc->page_count + 1 >= dsc->page_chunk_length) {
        unsigned capacity = dsc->page_count + 1 + dsc_page_chunk;
        // Guards against wrap-around of the count and of the byte size where size_t has 32 bits.
        if (capacity < dsc->page_count || capacity > UINT_MAX / sizeof(dsc_page_entry))
            return -1;
        auto *pages =
            static_cast<dsc_page_entry *>(dsc_memalloc(dsc, sizeof(dsc_page_entry) * capacity));
        if (pages == nullptr)
            return -1;
        std::memset(pages, 0, sizeof(dsc_page_entry) * capacity);
        // The entries are copied as they are, so the boxes they point to now belong to the new
        // array; the old array is freed without them.
        std::memcpy(pages, dsc->page, sizeof(dsc_page_entry) * dsc->page_count);
        dsc_memfree(dsc, dsc->page);
        dsc->page = pages;
        dsc->page_chunk_length = capacity;
    }
    dsc_page_entry *page = &dsc->page[dsc->page_count++];
    std::memset(page, 0, sizeof *page);
    page->ordinal = ordinal;
    page->label = copy;
    return 0;
}

// Appends a deep copy, so the caller keeps its own structure and strings. On failure it returns -1
// and the media list is as it was. Copies are allocated one by one, so a pointer to an earlier
// entry stays valid when the list grows.
int dsc_add_media(dsc_document *dsc, const dsc_media *media)
{
    auto *copy = static_cast<dsc_media *>(dsc_memalloc(dsc, sizeof(dsc_media)));
    if (copy == nullptr)
        return -1;
    *copy = {nullptr, 595, 842, 80, nullptr, nullptr, nullptr};
    auto pool = [&](const char *s) {
        return s == nullptr ? nullptr : dsc_alloc_string(dsc, s, unsigned(std::strlen(s)));
    };
    copy->name = pool(media->name);
    copy->width = media->width;
    copy->height = media->height;
    copy->weight = media->weight;
    copy->colour = pool(media->colour);
    copy->type = pool(media->type);
    // A null result is a failure only where the source had text; a null name, colour or type in
    // the source is legitimate and stays null.
    if ((media->name != nullptr && copy->name == nullptr) ||
        (media->colour != nullptr && copy->colour == nullptr) ||
        (media->type != nullptr && copy->type == nullptr)) {
        dsc_memfree(dsc, copy);
        return -1;
    }
    if (media->mediabox != nullptr) {
        copy->mediabox = static_cast<dsc_bbox *>(dsc_memalloc(dsc, sizeof(dsc_bbox)));
        if (copy->mediabox == nullptr) {
            dsc_memfree(dsc, copy);
            return -1;
        }
        *copy->mediabox = *media->mediabox;
    }
    // The list grows by one pointer at a time. The old array is kept until the new one is filled,
    // so running out of memory here loses no media.
    auto **array = static_cast<dsc_media **>(
        dsc_memalloc(dsc, sizeof(dsc_media *) * (std::size_t(dsc->media_count) + 1)));
    if (array == nullptr) {
        dsc_memfree(dsc, copy->mediabox);
        dsc_memfree(dsc, copy);
        return -1;
    }
    if (dsc->media_count != 0)
        std::memcpy(array, dsc->media, sizeof(dsc_media *) * dsc->media_count);
    array[dsc->media_count++] = copy;
    dsc_memfree(dsc, dsc->media);
    dsc->media = array;
    return 0;
}

// Negative, zero or positive like strcmp, ignoring case; neither pointer may be null. The casts
// matter because toupper is undefined for negative char values.
int dsc_stricmp(const char *s, const char *t)
{
    for (;; ++s, ++t) {
        int a = std::toupper(static_cast<unsigned char>(*s));
        int b = std::toupper(static_cast<unsigned char>(*t));
        if (a != b)
            return a - b;
        if (a == 0)
            return 0;
    }
}

// Counts only plates that match, so n is not a position in the list: with a local EPS plate, a
// remote one and another local EPS plate, n = 2 gives the third. An n below 1 or beyond the
// matches gives null.
const char *dsc_find_platefile(dsc_document *dsc, int n)
{
    int i = 1;
    for (dsc_plate *p = dsc->dcs2; p != nullptr; p = p->next) {
        if (p->begin != p->end)
            return nullptr;  // plates inside this file
        if (p->colourname != nullptr && p->filetype != nullptr && p->location != nullptr &&
            dsc_stricmp(p->location, "Local") == 0 &&
            (dsc_stricmp(p->filetype, "EPS") == 0 || dsc_stricmp(p->filetype, "EPSF") == 0)) {
            if (i == n)
                return p->filename;
            ++i;
        }
    }
    return nullptr;
}

// ---- Feeding data -------------------------------------------------------------------

namespace {

// Lines whose effect dsc_read_line has already applied, kept away from dsc_scan_line. This also
// catches the %%EndDocument that brought skip_document back to 0, which the test of that counter
// no longer stops.
bool lines_are_skipped(const dsc_document *dsc)
{
    return dsc_is_line(dsc, "%%BeginData:") || dsc_is_line(dsc, "%%BeginBinary:") ||
           dsc_is_line(dsc, "%%EndDocument") || dsc_is_line(dsc, "%%EndData") ||
           dsc_is_line(dsc, "%%EndBinary");
}

}  // namespace

// Copies input into the buffer, recognises the file type once, then passes each complete line to
// dsc_scan_line. An unfinished line or header stays buffered for the next call, so the split of
// the data into pieces does not matter. The return value is the id left by the last step, or an
// early result when DSC is ignored or the end is reached.
int dsc_scan_data(dsc_document *dsc, const char *data, unsigned length)
{
    if (dsc == nullptr)
        return dsc_result_error;
    // The id doubles as the sticky state: once it is notdsc, later calls return at once without
    // taking data.
    if (dsc->id == dsc_result_notdsc)
        return dsc_result_notdsc;
    if (dsc->eof)
        return dsc_result_ok;
    if (length == 0)
        dsc->eof = true;
    dsc->id = dsc_result_ok;
    do {
        if (dsc->id == dsc_result_notdsc)
            return dsc_result_notdsc;
        unsigned added = 0;
        if (length != 0) {
            // Moves the unread bytes to the front once the buffer is over half full. data_offset
            // grows by what is dropped, so data_offset + data_index still names the same byte:
            // with 5000 bytes held and 4800 read, 200 move, the offset rises by 4800 and the index
            // becomes 0. Earlier values of dsc->line no longer point at their text.
            if (dsc->data_length > dsc_data_size / 2) {
                std::memmove(dsc->data, dsc->data + dsc->data_index,
                             dsc->data_length - dsc->data_index);
                dsc->data_offset += dsc->data_index;
                dsc->data_length -= dsc->data_index;
                dsc->data_index = 0;
            }
            added = dsc_data_size - dsc->data_length;
            if (added > length)
                added = length;
            std::memcpy(dsc->data + dsc->data_length, data, added);
            dsc->data_length += added;
            data += added;
            length -= added;
        }
        if (dsc->scan_section == dsc_section_type) {
            int code = dsc_scan_type(dsc);
            // The continue below goes to the loop condition, which is true because input remains,
            // so the next round adds more bytes and tries the type again. Nothing of the undecided
            // header has been consumed.
            if (code == dsc_result_needmore) {
                // Keep adding while there is data and room; else wait for more.
                if (length != 0 && added != 0)
                    continue;
                break;
            }
            dsc->id = code;
            if (code == dsc_result_notdsc)
                return dsc_result_notdsc;
            if (code == dsc_result_error && dsc->scan_section == dsc_section_type)
                dsc->scan_section = dsc_section_comments;  // do not try again
        }
        // Reading stops at 0, which means no complete line is available or DSC was just switched
        // off; the tests of the id tell the two apart.
        while (dsc->id != dsc_result_notdsc && dsc_read_line(dsc) > 0) {
            // This is the position after the line just read. A line that ends exactly at the
            // document's end is still scanned; one that reaches past it is not.
            dsc_offset pos = dsc->data_offset + dsc->data_index;
            if (dsc->file_length != 0 && pos > dsc->file_length)
                return dsc_result_ok;
            if (dsc->doseps_end != 0 && pos > dsc->doseps_end)
                return dsc_result_ok;
            // Once the end of the data is signalled, dsc_read_line hands over the unterminated
            // rest, and this return leaves it unscanned.
            if (dsc->eof)
                return dsc_result_ok;
            if (dsc->skip_document != 0 || dsc->skip_lines != 0 || lines_are_skipped(dsc))
                continue;
            int code = dsc_scan_line(dsc);
            if (code == dsc_result_notdsc) {
                dsc->id = dsc_result_notdsc;
                return dsc_result_notdsc;
            }
        }
        if (dsc->id == dsc_result_notdsc)
            return dsc_result_notdsc;
        if (length != 0 && added == 0)
            break;  // the buffer is full of bytes that cannot be taken yet
    } while (length != 0);
    return dsc->id;
}

// ---- Reading lines ------------------------------------------------------------------

namespace {

// Takes the rest of the buffer as the current line.
unsigned take_rest(dsc_document *dsc)
{
    dsc->line = dsc->data + dsc->data_index;
    dsc->line_length = dsc->data_length - dsc->data_index;
    dsc->data_index = dsc->data_length;
    return dsc->line_length;
}

// Consumes bytes that are to be skipped; false while some remain.
bool consume_skip_bytes(dsc_document *dsc)
{
    // The count survives between calls: with 10000 to skip and 3000 buffered, 3000 are dropped,
    // 7000 remain and the result is false. Since these bytes are passed over unread, binary data
    // that happens to contain "%%" is not mistaken for a comment.
    if (dsc->skip_bytes > 0) {
        unsigned avail = dsc->data_length - dsc->data_index;
        unsigned n = unsigned(dsc->skip_bytes) < avail ? unsigned(dsc->skip_bytes) : avail;
        dsc->data_index += n;
        dsc->skip_bytes -= int(n);
    }
    return dsc->skip_bytes <= 0;
}

// Stops one short of INT_MAX because the caller adds 1 to a line count. The value is expected to
// be positive.
int clamp_count(long v) { return v > INT_MAX - 1 ? INT_MAX - 1 : int(v); }

// The %%BeginData: line: count, type and Bytes or Lines. False when DSC is
// to be ignored from now on.
bool read_begin_data(dsc_document *dsc)
{
    // strtok_r writes into its input and needs a terminator, while dsc->line is an unterminated
    // slice of the buffer. Text beyond 256 bytes is not looked at.
    char buf[dsc_line_length + 2];
    unsigned n = dsc->line_length < sizeof buf - 1 ? dsc->line_length : unsigned(sizeof buf - 1);
    std::memcpy(buf, dsc->line, n);
    buf[n] = '\0';
    char *save = nullptr;
    strtok_r(buf, " \t\r\n", &save);  // the keyword
    const char *count = strtok_r(nullptr, " \t\r\n", &save);
    const char *type = count ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
    const char *unit = type ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
    // Without a count there is nothing to skip. The problem is reported, and unless the callback
    // answers "ignore all" the data after the line is read as ordinary lines.
    if (count == nullptr) {
        int rc = dsc_error(dsc, dsc_msg_incorrect_usage, dsc->line, dsc->line_length);
        if (rc == dsc_response_ignore_all) {
            dsc->id = dsc_result_notdsc;
            return false;
        }
        return true;
    }
    long cnt = std::strtol(count, nullptr, 10);
    // Text that is not a number also ends up here, since strtol then gives 0.
    if (cnt <= 0)
        return true;
    // Anything but "Lines", including a missing unit, counts as bytes. The extra 1 pays for the
    // end of this line itself, which dsc_read_line counts when it starts the next one: for 2 lines
    // the counter is 3, drops to 2 and 1 as the data lines are discarded, and reaches 0 on the
    // line after them, which is returned.
    if (unit != nullptr && dsc_stricmp(unit, "Lines") == 0) {
        if (dsc->skip_lines == 0)
            dsc->skip_lines = clamp_count(cnt) + 1;
    } else if (dsc->skip_bytes == 0)
        dsc->skip_bytes = clamp_count(cnt);
    return true;
}

}  // namespace

// Sets dsc->line to the next line and returns its length, end-of-line bytes included. The line is
// a slice of the buffer without a terminator, usable until more data is fed. It returns 0 when the
// line is incomplete, bytes are still to be skipped, or the callback chose to ignore DSC. Comments
// that announce embedded data take effect here, before the bytes after them can be read as lines.
unsigned dsc_read_line(dsc_document *dsc)
{
    dsc->line = nullptr;
    dsc->line_length = 0;
    if (dsc->eof)
        return take_rest(dsc);
    // From the end of the document on, whatever is buffered is taken as one line; the position
    // then lies past the end and dsc_scan_data stops.
    dsc_offset pos = dsc->data_offset + dsc->data_index;
    if ((dsc->file_length != 0 && pos >= dsc->file_length) ||
        (dsc->doseps_end != 0 && pos >= dsc->doseps_end))
        return take_rest(dsc);
    if (!consume_skip_bytes(dsc))
        return 0;

    do {
        dsc->line = dsc->data + dsc->data_index;
        dsc->line_length = 0;
        if (dsc->data_index == dsc->data_length) {
            dsc->line = nullptr;
            return 0;
        }
        // The previous line is counted when the next one starts, so line_count is the number of
        // the current line. The flag is cleared below, so a line that is retried because it was
        // incomplete is not counted twice.
        if (dsc->eol) {
            dsc->line_count++;
            if (dsc->skip_lines > 0)
                dsc->skip_lines--;
        }
        // A CR LF pair can be split over two pushes. The CR then ended its line alone, and the LF
        // that comes later must be dropped or it would count as an empty line.
        if (dsc->last_cr && dsc->data[dsc->data_index] == '\n') {
            dsc->data_index++;  // the LF that ended the previous line
            dsc->line++;
        }
        dsc->last_cr = false;
        dsc->eol = false;
        const char *p = dsc->line, *last = dsc->data + dsc->data_length;
        // CR, LF, CR LF and Ctrl-Z each end a line. A CR in the last buffered byte ends it without
        // waiting to see whether an LF follows; last_cr remembers that.
        while (!dsc->eol && p < last) {
            if (*p == '\r') {
                if (p + 1 < last) {
                    if (p[1] == '\n')
                        ++p;
                } else
                    dsc->last_cr = true;
                dsc->eol = true;
            } else if (*p == '\n')
                dsc->eol = true;
            else if (*p == '\032')
                dsc->eol = true;
            ++p;
        }
        // A line without an end is held back only while it is shorter than 4096 bytes. From there
        // on it is returned in pieces, with eol false so that they count as one line; otherwise a
        // very long line could fill the buffer and stop progress.
        if (!dsc->eol && unsigned(last - dsc->line) < dsc_data_size / 2) {
            dsc->line = nullptr;  // an incomplete line: wait for more data
            return 0;
        }
        dsc->line_length = unsigned(p - dsc->line);
        dsc->data_index += dsc->line_length;
    } while (dsc->skip_lines > 0 && dsc->line_length != 0);

    // Skips for %%BeginData and %%BeginBinary are set up even inside an embedded document, so
    // binary data there cannot be searched for %%EndDocument. Embedded documents nest: two begins
    // raise the counter to 2, and only the second end brings it back to 0.
    if (dsc->line_length >= 2 && dsc->line[0] == '%' && dsc->line[1] == '%') {
        if (dsc->skip_document > 0 && dsc_is_line(dsc, "%%EndDocument"))
            dsc->skip_document--;
        else if (dsc_is_line(dsc, "%%BeginData:")) {
            if (!read_begin_data(dsc))
                return 0;
        } else if (dsc_is_line(dsc, "%%BeginBinary:")) {
            if (dsc->skip_bytes == 0) {
                // 14 is the length of "%%BeginBinary:"; the count is read from just after it. A
                // count of zero or less skips nothing.
                unsigned off = 0, kw = 14;
                int cnt = dsc_get_int(dsc->line + kw, dsc->line_length - kw, &off);
                if (cnt > 0)
                    dsc->skip_bytes = cnt;
            }
        } else if (dsc_is_line(dsc, "%%BeginDocument:")) {
            if (dsc->skip_document < INT_MAX)
                dsc->skip_document++;
        }
    }
    // Reported once per document, as the flag is cleared only by a reset. The length compared
    // includes the end-of-line bytes.
    if (!dsc->long_line && dsc->line_length > dsc_line_length) {
        dsc->long_line = true;
        if (dsc_error(dsc, dsc_msg_long_line, dsc->line, dsc->line_length) ==
            dsc_response_ignore_all) {
            dsc->id = dsc_result_notdsc;
            return 0;
        }
    }
    return dsc->line_length;
}

// ---- Recognising the file type ----------------------------------------------------

namespace {

// Each byte is widened before the shift, since shifting a promoted int by 24 could run into its
// sign bit. The bytes 1E 00 00 00 give 30.
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// After a wrapper header: the first PostScript line is line 1.
void pass_header(dsc_document *dsc, unsigned header, uint32_t data_begin)
{
    // Takes the header and leaves the gap up to the data to consume_skip_bytes: for a 30-byte
    // header and data at 2048, 2018 bytes. The callers have checked that data_begin is not below
    // header and that the gap fits an int. Line count 0 with eol set makes the next line read
    // number 1, and wrapper_seen keeps the data inside from being taken for another wrapper.
    dsc->data_index += header;
    dsc->skip_bytes = int(data_begin - header);
    dsc->line_count = 0;
    dsc->eol = true;
    dsc->wrapper_seen = true;
}

// p must hold the full 30 bytes. Nothing is consumed unless the result is ok.
int read_doseps(dsc_document *dsc, const unsigned char *p)
{
    dsc_dos_eps eps;
    eps.ps_begin = le32(p + 4);
    eps.ps_length = le32(p + 8);
    eps.wmf_begin = le32(p + 12);
    eps.wmf_length = le32(p + 16);
    eps.tiff_begin = le32(p + 20);
    eps.tiff_length = le32(p + 24);
    eps.checksum = uint16_t(p[28] | p[29] << 8);
    // The first test protects the subtraction in the second from wrapping, so their order matters.
    // 30 is the header's own size.
    if (eps.ps_begin < 30 || eps.ps_begin - 30 > uint32_t(INT_MAX) ||
        (dsc->file_length != 0 && eps.ps_begin > dsc->file_length))
        return dsc_result_error;  // the PostScript part cannot start there
    // A part that runs past the known end is cut rather than refused: with a file of 5000 bytes, a
    // start of 1000 and a length of 6000, the length becomes 4000.
    if (dsc->file_length != 0 && uint64_t(eps.ps_begin) + eps.ps_length > dsc->file_length)
        eps.ps_length = dsc->file_length - eps.ps_begin;
    // The end offset computed below must fit a dsc_offset.
    if (uint64_t(eps.ps_begin) + eps.ps_length > UINT32_MAX)
        return dsc_result_error;
    dsc->doseps = static_cast<dsc_dos_eps *>(dsc_memalloc(dsc, sizeof(dsc_dos_eps)));
    if (dsc->doseps == nullptr)
        return dsc_result_error;
    *dsc->doseps = eps;
    // Scanning stops at this offset, so a preview stored after the PostScript part is not read as
    // lines. When both previews are present, the WMF one wins.
    dsc->doseps_end = eps.ps_begin + eps.ps_length;
    if (eps.tiff_begin != 0)
        dsc->preview = dsc_preview_tiff;
    if (eps.wmf_begin != 0)
        dsc->preview = dsc_preview_wmf;
    pass_header(dsc, 30, eps.ps_begin);
    return dsc_result_ok;
}

// The common end of both Macintosh readers, which have already checked that data_begin +
// data_length fits 32 bits. It shares doseps_end with the DOS wrapper as the point where scanning
// stops.
int set_mac_binary(dsc_document *dsc, const dsc_mac_binary &mb, unsigned header)
{
    // Also refuses an entry table without a data fork, whose data_begin is still 0.
    if (mb.data_begin < header || mb.data_begin - header > uint32_t(INT_MAX))
        return dsc_result_error;
    dsc->macbin = static_cast<dsc_mac_binary *>(dsc_memalloc(dsc, sizeof(dsc_mac_binary)));
    if (dsc->macbin == nullptr)
        return dsc_result_error;
    *dsc->macbin = mb;
    dsc->doseps_end = mb.data_begin + mb.data_length;
    dsc->preview = dsc_preview_pict;
    pass_header(dsc, header, mb.data_begin);
    return dsc_result_ok;
}

// AppleSingle or AppleDouble. needmore, error, ok, or notdsc-like 1 meaning
// "not a wrapper" (reported as the plain first line later).
int read_apple(dsc_document *dsc, const unsigned char *p, unsigned n, bool *is_wrapper)
{
    *is_wrapper = false;
    if (n < 26)
        return dsc_result_needmore;
    // With another version the result is ok while is_wrapper stays false, so the caller goes on to
    // read the bytes as a plain first line.
    uint32_t version = be32(p + 4);
    if (version != 0x10000 && version != 0x20000)
        return dsc_result_ok;
    unsigned entries = unsigned(p[24]) << 8 | p[25];
    // 26 fixed bytes and 12 for each entry, so 2 entries make 50. At most 680 entries (8186 bytes)
    // fit the buffer; waiting for more than it can hold would never end.
    unsigned header = 26 + 12 * entries;
    if (header > dsc_data_size)
        return dsc_result_error;  // a header larger than any buffer is no wrapper we can read
    if (n < header)
        return dsc_result_needmore;
    dsc_mac_binary mb = {0, 0, 0, 0};
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned char *e = p + 26 + 12 * i;
        uint32_t id = be32(e), offset = be32(e + 4), length = be32(e + 8);
        if (id == 1)
            mb.data_begin = offset, mb.data_length = length;
        else if (id == 2)
            mb.resource_begin = offset, mb.resource_length = length;
    }
    // Added in 64 bits so that a sum beyond 32 bits is seen instead of wrapping to a small offset.
    uint64_t data_end = uint64_t(mb.data_begin) + mb.data_length;
    uint64_t res_end = uint64_t(mb.resource_begin) + mb.resource_length;
    if (data_end > UINT32_MAX || res_end > UINT32_MAX)
        return dsc_result_error;
    if (dsc->file_length != 0 && (dsc->file_length < data_end || dsc->file_length < res_end))
        return dsc_result_error;
    *is_wrapper = true;
    return set_mac_binary(dsc, mb, header);
}

// p must hold 128 bytes, the size of the header. A file whose type is not EPSF is left as "not a
// wrapper", which is no error.
int read_macbinary(dsc_document *dsc, const unsigned char *p, bool *is_wrapper)
{
    *is_wrapper = false;
    if (p[74] != 0 || std::memcmp(p + 65, "EPSF", 4) != 0)
        return dsc_result_ok;
    dsc_mac_binary mb;
    mb.data_begin = 128;
    mb.data_length = be32(p + 83);
    uint64_t data_end = 128 + uint64_t(mb.data_length);
    // Each fork is padded to a multiple of 128. A data fork of 1000 bytes ends at 1128, so the
    // resource fork starts at 1152; with 300 bytes in it the padded end is 1536, and a known file
    // length below that is an error.
    uint64_t res_begin = (data_end + 127) / 128 * 128;
    mb.resource_length = be32(p + 87);
    uint64_t res_end = (res_begin + mb.resource_length + 127) / 128 * 128;
    if (res_end > UINT32_MAX)
        return dsc_result_error;
    mb.resource_begin = uint32_t(res_begin);
    if (dsc->file_length != 0 && dsc->file_length < res_end)
        return dsc_result_error;
    *is_wrapper = true;
    return set_mac_binary(dsc, mb, 128);
}

}  // namespace

// Strips leading layers one at a time, going round again after each, until a first line or a PDF
// header is reached. It may be called again after needmore: what was stripped is remembered in
// skip_bytes, skip_pjl and wrapper_seen, and an undecided layer has not been consumed.
int dsc_scan_type(dsc_document *dsc)
{
    for (;;) {
        if (!consume_skip_bytes(dsc))
            return dsc_result_needmore;
        // The test needs two bytes, so the last buffered byte is kept back in case it is an end of
        // line whose '%' comes with the next push. The '%' itself is left as the start of the next
        // layer.
        if (dsc->skip_pjl) {
            // PJL commands up to an end of line directly followed by '%'.
            while (dsc->data_index + 1 < dsc->data_length) {
                char c = dsc->data[dsc->data_index];
                if ((c == '\r' || c == '\n') && dsc->data[dsc->data_index + 1] == '%') {
                    dsc->data_index++;
                    dsc->skip_pjl = false;
                    break;
                }
                dsc->data_index++;
            }
            if (dsc->skip_pjl)
                return dsc_result_needmore;
        }
        auto *p = reinterpret_cast<const unsigned char *>(dsc->data + dsc->data_index);
        unsigned n = dsc->data_length - dsc->data_index;
        if (n == 0)
            return dsc_result_needmore;
        if (p[0] == '\004') {
            dsc->ctrld = true;
            dsc->data_index++;
            continue;
        }
        // Waits until the 9 bytes of the exit sequence can be compared. Another escape sequence
        // falls through and is read as a plain first line.
        if (p[0] == '\033') {
            if (n < 9)
                return dsc_result_needmore;
            if (std::memcmp(p, "\033%-12345X", 9) == 0) {
                dsc->pjl = true;
                dsc->skip_pjl = true;
                dsc->data_index += 9;
                continue;
            }
        }
        if (!dsc->wrapper_seen && p[0] == 0xc5) {
            if (n < 30)
                return dsc_result_needmore;
            if (p[1] == 0xd0 && p[2] == 0xd3 && p[3] == 0xc6) {
                int code = read_doseps(dsc, p);
                if (code != dsc_result_ok)
                    return code;
                continue;
            }
        }
        if (!dsc->wrapper_seen && p[0] == 0) {
            if (n < 4)
                return dsc_result_needmore;
            // Tells "is a wrapper, header consumed" from "looked like one but is not". Both come
            // back as ok, and only the first may go round again; the second would loop forever on
            // the same bytes.
            bool wrapper = false;
            int code = dsc_result_ok;
            if (p[1] == 5 && p[2] == 0x16 && (p[3] == 0 || p[3] == 7))
                code = read_apple(dsc, p, n, &wrapper);
            else if (p[1] >= 1 && p[1] <= 63) {
                if (n < 128)
                    return dsc_result_needmore;
                code = read_macbinary(dsc, p, &wrapper);
            }
            if (code != dsc_result_ok)
                return code;
            if (wrapper)
                continue;
        }
        if (p[0] == '%') {
            if (n < 5)
                return dsc_result_needmore;
            // A PDF is only flagged: nothing is consumed, dsc stays false, and moving the section
            // on keeps the type from being tested again.
            if (std::memcmp(p, "%PDF-", 5) == 0) {
                dsc->pdf = true;
                dsc->scan_section = dsc_section_comments;
                return dsc_result_ok;
            }
        }
        break;
    }

    // 0 has two causes here: an incomplete first line, which is tried again with more data, or a
    // callback that chose to ignore DSC.
    if (dsc_read_line(dsc) == 0)
        return dsc->id == dsc_result_notdsc ? dsc_result_notdsc : dsc_result_needmore;
    // Assigned before the test below, so the first line is recorded for a document that is not DSC
    // as well.
    dsc->dsc_version = dsc_add_line(dsc, dsc->line, dsc->line_length);
    if (!dsc_is_line(dsc, "%!PS-Adobe")) {
        dsc->scan_section = dsc_section_comments;
        return dsc_result_notdsc;
    }
    dsc->dsc = true;
    dsc->begincomments = dsc_start(dsc);
    dsc->endcomments = dsc_end(dsc);
    // 14 is the length of "%!PS-Adobe-3.0". In "%!PS-Adobe-3.0 EPSF-3.0" the blank at 14 is passed
    // and "EPSF-" is found at 15.
    unsigned i = 14;
    while (i < dsc->line_length && dsc_is_blank_char(dsc->line[i]))
        ++i;
    // A first line shorter than 14 bytes leaves i beyond its end, and the unsigned subtraction
    // would then wrap to a huge length.
    if (i <= dsc->line_length && dsc_is(dsc->line + i, dsc->line_length - i, "EPSF-"))
        dsc->epsf = true;
    dsc->scan_section = dsc_section_comments;
    return dsc_id_psadobe;
}
