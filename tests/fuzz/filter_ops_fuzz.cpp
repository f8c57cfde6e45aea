// libFuzzer target: the coding filters through their PostScript operators.
// The first byte picks a case (filter_ops_cases.h): a decoder with one of a
// few parameter dictionaries, read to its end through readstring and then
// the data written through the matching encoder; JBIG2 with a global context
// made from part of the input; ImscaleDecode with its size from the input;
// the ciphers with their key from the input; the digests written in patterns
// the input gives; and chains of two decoders read, partly read and closed in
// orders the input gives. Errors are expected; a crash, hang or sanitizer
// report is a finding. QM_FILTER_FAMILY=<family> keeps to one family.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/memory_heap.h"
#include "filter_ops_cases.h"
#include "psi/icontext.h"
#include "psi/ivm.h"
#include "support/ps_harness.h"

using namespace filter_ops;

namespace {

ps_harness *harness()
{
    static ps_harness *h = [] {
        auto *p = new ps_harness;
        if (p->init_code() != 0)
            std::abort();
        p->ctx()->language_level = 3;
        // filterdict's and level2dict's operators by name, and what the
        // start-up files would define: brackets and type.
        if (p->run_raw("systemdict /filterdict get { def } forall systemdict /level2dict get { def "
                       "} forall"
                       " (<<) cvn /mark load def ([) cvn /mark load def"
                       " (]) cvn { counttomark array astore exch pop } def"
                       " /type .typenames 21 packedarray /.type load 2 packedarray cvx def") != 0)
            std::abort();
        return p;
    }();
    return h;
}

// The cases the first byte chooses from.
const std::vector<size_t> &chosen_cases()
{
    static const std::vector<size_t> chosen = [] {
        std::vector<size_t> v;
        const char *family = std::getenv("QM_FILTER_FAMILY");
        for (size_t i = 0; i < case_count; ++i)
            if (family == nullptr || *family == 0 || std::strcmp(family, cases[i].family) == 0)
                v.push_back(i);
        if (v.empty()) {
            std::fprintf(stderr, "QM_FILTER_FAMILY=%s names no case\n", family);
            std::abort();
        }
        return v;
    }();
    return chosen;
}

// Reads the input front to back; past its end everything is 0.
struct reader {
    const uint8_t *p;
    size_t left;
    unsigned byte1()
    {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }
    uint32_t be32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte1();
        return v;
    }
    std::string take(size_t n)
    {
        n = n < left ? n : left;
        std::string s(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// Defines a string (or, as .bytestring makes them, a byte block) in the
// current VM holding the bytes.
bool define_bytes(ps_harness &h, const char *name, const std::string &b, bool block = false)
{
    ref r;
    if (block) {
        byte *data = qm_alloc_bytes(h.memory(), uint(b.size()), "fuzz bytes");
        if (data == nullptr)
            return false;
        std::memcpy(data, b.data(), b.size());
        make_astruct(&r, a_all | imemory_space(h.ctx()->memory.current), data);
    } else {
        if (qm_alloc_string_ref(h.memory(), &r, a_all, unsigned(b.size()), "fuzz data") < 0)
            return false;
        std::memcpy(r.value.bytes, b.data(), b.size());
    }
    return h.define(name, r) == 0;
}

// QM_FILTER_TRACE set: each program is shown, and what its operations
// read and the errors they raise.
const bool trace = std::getenv("QM_FILTER_TRACE") != nullptr;

// Runs each operation on its own, its errors caught. Traced, the
// operations are separate programs (split at '\n'), each followed by the
// stack it leaves.
std::string guarded(const std::string &op)
{
    if (trace)
        return "{ " + op + " } stopped\n";
    return " { " + op + " } stopped pop clear";
}

// Reads a file on the stack to its end, or its first 4 MB (a small input
// can declare a huge image); traced, leaves the byte count.
const std::string read_to_end =
    trace ? "0 exch 1000 { dup buf readstring exch length 4 -1 roll add 3 1 roll"
            " not { exit } if } repeat"
          : "1000 { dup buf readstring not { pop exit } if pop } repeat";

// A decoder read to its end, then the data through the encoder.
std::string plain_program(const filter_case &c)
{
    std::string p =
        guarded("data " + std::string(c.dict) + " " + c.decoder + " " + read_to_end + " closefile");
    if (c.encoder != nullptr)
        p += guarded("/t 65535 string def t " + std::string(c.dict) + " " + c.encoder +
                     " dup data writestring closefile");
    return p;
}

std::string int_text(int32_t v) { return std::to_string(v); }

std::string imscale_program(reader &in)
{
    unsigned mode = in.byte1() & 3;
    int32_t w = int32_t(in.be32()), h = int32_t(in.be32());
    std::string dict = "<<";
    if (mode != 2)
        dict += " /Width " + int_text(w) + (mode == 1 ? ".0" : "");
    if (mode != 3)
        dict += " /Height " + int_text(h) + (mode == 1 ? ".0" : "");
    dict += " >>";
    return guarded("data " + dict + " ImscaleDecode " + read_to_end + " closefile");
}

std::string cipher_program(ps_harness &h, const filter_case &c, reader &in)
{
    static const char *const padding[] = {"", " /Padding true", " /Padding false", " /Padding 1"};
    std::string pad = padding[in.byte1() & 3];
    std::string key = in.take(in.byte1());
    if (!define_bytes(h, "k", key))
        return "";
    std::string dict = "<< /Key k" + pad + " >>";
    std::string p = guarded("data " + dict + " " + c.decoder + " " + read_to_end + " closefile");
    if (c.encoder != nullptr)
        p += guarded("/t 65535 string def t " + dict + " " + c.encoder +
                     " dup data writestring closefile");
    return p;
}

// An operation count and that many operation bytes.
std::vector<unsigned> operations(reader &in)
{
    std::vector<unsigned> ops(in.byte1() & 31);
    for (unsigned &op : ops)
        op = in.byte1();
    return ops;
}

std::string digest_program(const filter_case &c, reader &in)
{
    unsigned target = in.byte1();
    std::vector<unsigned> ops = operations(in);
    std::string p = " /pos 0 def /t " + int_text(int32_t(target & 63)) + " string def";
    p += (target & 0x80) != 0 ? " /tf t NullEncode def" : " /tf t def";
    p += " /d tf " + std::string(c.decoder) + " def";
    if ((target & 0x40) != 0)
        p += " /d d " +
             std::string(c.decoder == std::string("MD5Encode") ? "SHA256Encode" : "MD5Encode") +
             " def";
    for (unsigned op : ops) {
        int32_t n = int32_t(op >> 3);
        switch (op & 7) {
        case 0:  // the next n bytes of the data
            p += guarded("/m data length pos sub " + int_text(n) +
                         " 2 copy gt { exch } if pop def"
                         " d data pos m getinterval writestring /pos pos m add def");
            break;
        case 1:
            p += guarded("d " + int_text(int32_t(op)) + " write");
            break;
        case 2:
            p += guarded((n & 1) != 0 ? "2 .vmreclaim" : "d flushfile");
            break;
        case 3:
            p += guarded("d closefile");
            break;
        case 4:  // the target closed first
            p += guarded("tf type /filetype eq { tf closefile } if");
            break;
        case 5:
            p += guarded("d data writestring");
            break;
        case 6:
            p += guarded("d " + int_text(n * 977) + " string writestring");
            break;
        default:  // writing to a closed digest
            p += guarded("d closefile d (x) writestring");
            break;
        }
    }
    p += guarded("d closefile") + guarded("tf type /filetype eq { tf closefile } if");
    return p;
}

std::string params_program(const filter_case &c, reader &in)
{
    std::string dict = "<<";
    for (unsigned n = in.byte1() & 15; n > 0; --n) {
        const char *key = param_keys[in.byte1() % param_key_count];
        unsigned type = in.byte1();
        int32_t v = int32_t(in.be32());
        dict += std::string(" /") + key + " ";
        switch (type % 7) {
        case 0:
            dict += int_text(v);
            break;
        case 1:
            dict += (v & 1) != 0 ? "true" : "false";
            break;
        case 2:
            dict += std::to_string(double(v) / 256.0);
            break;
        case 3:
            dict += int_text(int8_t(v));
            break;
        case 4:
            dict += "(" + std::string(size_t(v & 15), 'x') + ")";
            break;
        case 5:
            dict += "[";
            for (int k = v & 7; k > 0; --k)
                dict += " " + int_text(int8_t(v >> (k + 8)));
            dict += " ]";
            break;
        default:
            dict += "null";
            break;
        }
    }
    dict += " >>";
    const std::string op = c.decoder;
    if (op.size() > 6 && op.compare(op.size() - 6, 6, "Encode") == 0)
        return guarded("/t 65535 string def t " + dict + " " + op +
                       " dup data writestring closefile");
    return guarded("data " + dict + " " + op + " " + read_to_end + " closefile");
}

std::string chain_dict(const chain_filter &f, bool close)
{
    return std::string(" << /CloseSource ") + (close ? "true " : "false ") + f.entries;
}

std::string chain_program(const filter_case &c, reader &in)
{
    int outer = find_chain_filter(c.decoder);
    const chain_filter &inner = chain_filters[in.byte1() % chain_filter_count];
    unsigned source = in.byte1();
    std::vector<unsigned> ops = operations(in);
    if (outer < 0)
        std::abort();
    std::string p;
    switch (source & 3) {
    case 0:
        p = " /s0 data def";
        break;
    case 1:
        p = " /once true def /s0 { once { /once false def data } { () } ifelse } def";
        break;
    default:
        p = " /pos 0 def /s0 { /m data length pos sub 7 2 copy gt { exch } if pop def"
            " data pos m getinterval /pos pos m add def } def";
        break;
    }
    p += guarded("/f1 s0" + chain_dict(inner, (source & 8) != 0) + " def");
    p += guarded("/f2 f1" + chain_dict(chain_filters[outer], (source & 4) != 0) + " def");
    for (unsigned op : ops) {
        int32_t n = int32_t(op >> 3);
        switch (op & 7) {
        case 0:  // a partial read
            p += guarded("f2 " + int_text(n * 7 + 1) + " string readstring");
            break;
        case 1:
            p += guarded("f2 read");
            break;
        case 2:
            p += guarded("f2 closefile");
            break;
        case 3:  // the source closed first
            p += guarded("f1 closefile");
            break;
        case 4:
            p += guarded("f2 bytesavailable");
            break;
        case 5:
            p += guarded("f2 " + int_text(n + 1) + " string readline");
            break;
        case 6:
            p += guarded("1000 { f2 buf readstring not { pop exit } if pop } repeat");
            break;
        default: {
            // A collection moves the filters' states and buffers mid-stream.
            static const char *const other[] = {
                "f2 flushfile", "f2 resetfile", "2 .vmreclaim",
                "/junk [ 50 { 100 string } repeat ] def /junk null def 2 .vmreclaim"};
            p += guarded(other[n & 3]);
            break;
        }
        }
    }
    p += guarded("f2 closefile") + guarded("f1 closefile");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    ps_harness &h = *harness();
    const std::vector<size_t> &chosen = chosen_cases();
    // A case of the family keeps its number (the seeds' first bytes name
    // cases); other numbers are spread over the family.
    size_t pick = data[0] % case_count;
    if (std::find(chosen.begin(), chosen.end(), pick) == chosen.end())
        pick = chosen[data[0] % chosen.size()];
    const filter_case &c = cases[pick];
    reader in{data + 1, size - 1};
    // The decoders' messages are kept (and shown when tracing), not printed.
    static std::string messages;
    messages.clear();
    h.capture_errors(&messages);
    h.clear_stack();
    // Everything the input makes lives in VM allocated since the save.
    if (h.run("/sv save def /buf 4096 string def") != 0)
        std::abort();
    std::string program;
    switch (c.k) {
    case plain:
        program = plain_program(c);
        break;
    case jbig2g: {
        size_t glen = in.byte1() << 8;
        glen |= in.byte1();
        if (define_bytes(h, "g", in.take(glen), true))
            program = guarded("data << /.jbig2globalctx g .jbig2makeglobalctx >> JBIG2Decode " +
                              read_to_end + " closefile");
        break;
    }
    case imscale:
        program = imscale_program(in);
        break;
    case cipher:
        program = cipher_program(h, c, in);
        break;
    case digest:
        program = digest_program(c, in);
        break;
    case params:
        program = params_program(c, in);
        break;
    case chain:
        program = chain_program(c, in);
        break;
    }
    if (!program.empty() && define_bytes(h, "data", in.take(in.left))) {
        if (!trace) {
            h.run(program);
        } else {
            for (size_t at = 0, end; at < program.size(); at = end + 1) {
                end = program.find('\n', at);
                if (end == std::string::npos)
                    end = program.size();
                std::string part = program.substr(at, end - at);
                h.run(part);
                std::fprintf(stderr, "%s\n    -> %s\n", part.c_str(), h.stack_text().c_str());
                h.clear_stack();
            }
        }
    }
    h.clear_stack();
    if (h.run("sv restore") != 0)
        std::abort();
    h.clear_stack();
    static long runs = 0;
    if (trace && !messages.empty())
        std::fprintf(stderr, "messages:\n%s", messages.c_str());
    if (trace || (std::getenv("QM_FILTER_HEAPSTAT") != nullptr && ++runs % 5000 == 0)) {
        auto *heap = static_cast<qm_malloc_memory_t *>(h.memory()->non_gc_memory);
        std::fprintf(stderr, "heap in use after the run: %ld\n", heap->used);
    }
    return 0;
}
