// The XMP metadata packet of the written document: the document
// information in the XMP schemas, dates in XMP form, text as escaped UTF-8,
// and the document and instance identifiers as time-based UUIDs.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/errors.h"
#include "base/md5.h"
#include "pdfout/pdf_metadata.h"
#include "stream/filter_md5.h"
#include "stream/stream_print.h"

namespace {

// ---------------------------------------------------------------- UTF-16 to UTF-8

enum { conversionOK = 0, sourceExhausted = 1, targetExhausted = 2, sourceIllegal = 3 };

}  // namespace

// Works on whole characters: the source and target pointers move only past characters that were
// fully converted, and both are stored back on every exit. After result 1, 2 or 3 the source
// therefore stands at the first unit not converted, and the caller can tell how much was written
// from the target pointer.
int ConvertUTF16toUTF8(const uint16_t **sourceStart, const uint16_t *sourceEnd, byte **targetStart,
                       byte *targetEnd, int flags)
{
    const uint16_t *source = *sourceStart;
    byte *target = *targetStart;
    int result = conversionOK;
    while (source < sourceEnd) {
        const uint16_t *old = source;
        uint32_t ch = *source++;
        // A high surrogate needs the unit after it. When the text ends here the source goes back
        // to the surrogate, so that a caller with more text could resume at it.
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            if (source >= sourceEnd) {
                source = old;
                result = sourceExhausted;
                break;
            }
            const uint32_t ch2 = *source;
            if (ch2 >= 0xDC00 && ch2 <= 0xDFFF) {
                // Each surrogate carries ten bits of the code point above 0x10000. D83D DE00 gives
                // (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                ch = ((ch - 0xD800) << 10) + (ch2 - 0xDC00) + 0x10000;
                ++source;
            } else if (flags == 0) {
                source = old;
                result = sourceIllegal;
                break;
            } else {
                // Only the high surrogate is replaced. The unit after it has not been consumed and
                // is read on its own in the next round.
                ch = 0xFFFD;
            }
        } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
            if (flags == 0) {
                source = old;
                result = sourceIllegal;
                break;
            }
            ch = 0xFFFD;
        }
        // The length is settled before any byte is stored, so a character that does not fit leaves
        // the target untouched and the source at its first unit.
        const int n = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        if (target + n > targetEnd) {
            source = old;
            result = targetExhausted;
            break;
        }
        static const byte first[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Continuation bytes are filled from the last to the second, six bits each, which leaves
        // in ch just the bits of the lead byte. 0x20AC takes three bytes: AC, then 82, then 2 |
        // 0xE0 = E2, that is E2 82 AC.
        for (int i = n - 1; i > 0; --i) {
            target[i] = (byte)((ch & 0x3F) | 0x80);
            ch >>= 6;
        }
        target[0] = (byte)(ch | first[n]);
        target += n;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

namespace {

// ---------------------------------------------------------------- text

void xml_data_write(stream *s, const byte *d, uint n)
{
    // The index stands at the start of a character in each round, so the test for 128 to 159 sees
    // lead positions only. In C3 80 the byte 80 is copied along with its lead byte and does not
    // become a character reference.
    for (uint i = 0; i < n;) {
        const byte c = d[i];
        if (c < 32 || c == 127 || (c >= 128 && c < 160)) {
            pprintd1(s, "&#%d;", c);
            ++i;
        } else if (c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') {
            // Both kinds of quote are escaped because the same routine also fills attribute
            // values, which write_packet puts between single quotes.
            stream_puts(s, c == '"'    ? "&quot;"
                           : c == '&'  ? "&amp;"
                           : c == '\'' ? "&apos;"
                           : c == '<'  ? "&lt;"
                                       : "&gt;");
            ++i;
        } else {
            // A UTF-8 sequence goes as it is, as far as the text reaches.
            uint len = c >= 240 ? 4 : c >= 224 ? 3 : c >= 192 ? 2 : 1;
            // Without this limit a lead byte near the end of the text would make the write read
            // past the buffer.
            if (len > n - i)
                len = n - i;
            stream_write(s, d + i, len);
            i += len;
        }
    }
}

// The body of a literal string decoded as PostScript reads it.
uint decode_text(const byte *t, uint n, byte *out)
{
    // The output is never longer than the input, since each byte or escape gives one byte; the
    // caller's buffer of size + 1 relies on this.
    uint o = 0;
    for (uint i = 0; i < n; ++i) {
        byte c = t[i];
        if (c != '\\') {
            out[o++] = c;
            continue;
        }
        // A backslash that ends the text has nothing to escape and gives a zero byte.
        if (++i >= n) {
            out[o++] = 0;
            break;
        }
        c = t[i];
        switch (c) {
        case 'b':
            out[o++] = '\b';
            break;
        case 'f':
            out[o++] = '\f';
            break;
        case 'n':
            out[o++] = '\n';
            break;
        case 'r':
            out[o++] = '\r';
            break;
        case 't':
            out[o++] = '\t';
            break;
        default:
            // Takes up to three octal digits, the first already in c. \101 gives (1 * 8 + 0) * 8 +
            // 1 = 65, "A"; of a value above 255 only the low eight bits are kept, so \777 gives
            // 255.
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                for (int k = 0; k < 2 && i + 1 < n && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k)
                    v = v * 8 + (t[++i] - '0');
                out[o++] = (byte)v;
            } else {
                out[o++] = c;
            }
        }
    }
    return o;
}

// A PDF text string's bytes as XML character data in UTF-8.
int write_translated(qx_device_pdf *pdev, stream *s, const byte *text, uint size)
{
    // Decodes the escapes first and then picks one of three readings: through DSCEncodingToUnicode
    // when that table is set, as big-endian UTF-16 after the mark FE FF, or as bytes passed
    // straight to xml_data_write. The table comes before the mark, so with a table even a text
    // beginning FE FF is looked up byte by byte.
    qm_memory_t *mem = pdev->pdf_memory;
    byte *buf = qm_alloc_bytes(mem, size + 1, "pdf_xmp_write_translated");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    const uint n = decode_text(text, size, buf);
    const bool utf16 = pdev->DSCEncodingToUnicode.size > 0 ||
                       (n >= 2 && buf[0] == 0xFE && buf[1] == 0xFF);
    int code = 0;
    if (!utf16) {
        xml_data_write(s, buf, n);
    } else {
        uint16_t *u = reinterpret_cast<uint16_t *>(
            qm_alloc_bytes(mem, (n + 1) * sizeof(uint16_t), "pdf_xmp_write_translated"));
        // One UTF-16 unit needs at most three bytes of UTF-8 and a surrogate pair four, so n * 4 +
        // 4 bytes are enough for every text and the conversion cannot run out of target.
        byte *u8 = qm_alloc_bytes(mem, n * 4 + 4, "pdf_xmp_write_translated");
        uint m = 0;
        if (u == nullptr || u8 == nullptr) {
            code = qm_error_here(qm_error_VMerror);
        } else if (pdev->DSCEncodingToUnicode.size > 0) {
            for (uint i = 0; i < n && code >= 0; ++i) {
                // Each decoded byte is an index into the table. One beyond its end fails the whole
                // item with rangecheck before any of its text is written; an entry of -1 stands
                // for no character and becomes "?".
                if (buf[i] >= pdev->DSCEncodingToUnicode.size) {
                    code = qm_error_here(qm_error_rangecheck);
                    break;
                }
                const int v = pdev->DSCEncodingToUnicode.data[buf[i]];
                u[m++] = (uint16_t)(v == -1 ? '?' : v);
            }
        } else {
            // Starts after the two bytes of the mark. An odd byte at the end has no partner and is
            // dropped.
            for (uint i = 2; i + 1 < n; i += 2)
                u[m++] = (uint16_t)(buf[i] << 8 | buf[i + 1]);
        }
        if (code >= 0) {
            const uint16_t *src = u;
            byte *dst = u8;
            // Converts strictly, so an unpaired surrogate gives rangecheck, and nothing of the
            // item reaches the stream.
            if (ConvertUTF16toUTF8(&src, u + m, &dst, u8 + n * 4 + 4, 0) != conversionOK)
                code = qm_error_here(qm_error_rangecheck);
            else
                xml_data_write(s, u8, (uint)(dst - u8));
        }
        // Either buffer may be missing when the other was allocated, so each is tested on its own.
        if (u != nullptr)
            qm_free_object(mem, u, "pdf_xmp_write_translated");
        if (u8 != nullptr)
            qm_free_object(mem, u8, "pdf_xmp_write_translated");
    }
    qm_free_object(mem, buf, "pdf_xmp_write_translated");
    return code;
}

// The Info string value of the key without its parentheses; false when absent.
bool docinfo_item(qx_device_pdf *pdev, const char *key, const byte **pdata, uint *psize)
{
    // The result points into the value held by Info, and nothing is copied here, so it may be used
    // only while that entry stays unchanged. Values of a kind after COS_VALUE_CONST are not text
    // and count as absent.
    const cos_value_t *v = cos_dict_find_c_key(pdev->Info, key);
    if (v == nullptr || v->value_type > COS_VALUE_CONST)
        return false;
    const byte *d = v->contents.chars.data;
    uint n = v->contents.chars.size;
    // "(Title)" of 7 bytes becomes the 5 bytes between the parentheses. The escapes inside are
    // left for decode_text.
    if (n >= 3 && d[0] == '(') {
        ++d;
        n -= 2;
    }
    *pdata = d;
    *psize = n;
    return true;
}

// The default goes out without escaping, so it must already be valid XML text; a value from Info
// passes through write_translated.
int write_docinfo_item(qx_device_pdf *pdev, stream *s, const char *key, const char *dflt)
{
    const byte *d;
    uint n;
    if (!docinfo_item(pdev, key, &d, &n)) {
        stream_puts(s, dflt);
        return 0;
    }
    return write_translated(pdev, s, d, n);
}

// ---------------------------------------------------------------- dates

// "YYYY-MM-DD" of today's local date.
uint xmp_today(char *buf, size_t size)
{
    // The year in tm counts from 1900 and the month from 0, hence the two additions.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return (uint)std::snprintf(buf, size, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                               local.tm_mday);
}

}  // namespace

// Adds each field only when the length reaches it, so a shortened date gives a shortened result:
// "D:202401" becomes "2024-01", and "D:20240115093045+02'00'" becomes "2024-01-15T09:30:45+02:00".
uint pdf_xmp_convert_time(const char *date, uint len, char *out, size_t size)
{
    char in[48];
    // The copy keeps one byte for the closing zero, so only the first 47 bytes of a longer date
    // are read.
    if (len >= sizeof in)
        len = sizeof in - 1;
    std::memcpy(in, date, len);
    in[len] = 0;
    const char *d = in;
    if (len >= 2 && d[0] == 'D' && d[1] == ':') {
        // From here on all offsets and lengths count from the first digit of the year, with or
        // without the prefix.
        d += 2;
        len -= 2;
    }
    std::string r;
    auto take = [&](uint from, uint n) { return std::string(d + from, n); };
    if (len >= 4)
        r = take(0, 4);
    if (len >= 6)
        r += "-" + take(4, 2);
    if (len >= 8)
        r += "-" + take(6, 2);
    // Hours are written only together with minutes; ten digits give the date alone. A time that
    // ends after its minutes or its seconds is marked "Z".
    if (len >= 12) {
        r += "T" + take(8, 2) + ":" + take(10, 2);
        if (len == 12)
            r += "Z";
    }
    if (len >= 14) {
        r += ":" + take(12, 2);
        if (len == 14)
            r += "Z";
    }
    if (len >= 15) {
        r += d[14];
        if (d[14] != 'Z') {
            // The zone hours are at 15 and 16, the apostrophe at 17 is passed over, and the zone
            // minutes are at 18 and 19.
            if (len >= 17)
                r += take(15, 2);
            if (len >= 20)
                r += ":" + take(18, 2);
        }
    }
    // The result is cut to the caller's buffer, and the length returned is that of the text as
    // cut.
    std::snprintf(out, size, "%s", r.c_str());
    return (uint)std::strlen(out);
}

namespace {

// Falls back to today's date when the key is absent or its text is longer than 40 bytes. n is read
// only after docinfo_item has succeeded, because it is not set otherwise.
int write_date(qx_device_pdf *pdev, stream *s, const char *key)
{
    const byte *d;
    uint n;
    char out[48];
    uint len;
    if (docinfo_item(pdev, key, &d, &n) && n <= 40)
        len = pdf_xmp_convert_time(reinterpret_cast<const char *>(d), n, out, sizeof out);
    else
        len = xmp_today(out, sizeof out);
    xml_data_write(s, reinterpret_cast<const byte *>(out), len);
    return 0;
}

// ---------------------------------------------------------------- identifiers

uint64_t uuid_time(const qx_device_pdf *pdev)
{
    // Counts in units of 100 ns: the first element in seconds, the second in nanoseconds. One
    // second and 500 ns give 10000005 before the constant is added. The casts come first so that
    // the multiplication is done in 64 bits.
    return (uint64_t)pdev->uuid_time[0] * 10000000ull + (uint64_t)pdev->uuid_time[1] / 100 +
           0x01BD55EE9F558000ull;
}

// Writes bytes * 2 digits, highest first, and moves the caller's pointer past them; no closing
// zero is added. Higher bits of v are dropped: 0x1A2 in two bytes gives "01a2".
void writehex(char **pp, uint64_t v, int bytes)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = bytes * 2 - 1; i >= 0; --i)
        *(*pp)++ = hex[(v >> (i * 4)) & 15];
}

}  // namespace

// The time is split with its low 32 bits first, then the middle 16, then the top 12. The local
// buffer holds the 36 characters and the zero; a smaller buf receives a shortened identifier.
void pdf_make_uuid(const byte node[6], uint64_t time, int seq, char *buf, size_t size)
{
    char b[40], *p = b;
    writehex(&p, time & 0xFFFFFFFFu, 4);
    *p++ = '-';
    writehex(&p, (time >> 32) & 0xFFFF, 2);
    *p++ = '-';
    // The top digit of this group is the version, 1. A time whose upper 16 bits are 0x01BD gives
    // "11bd".
    writehex(&p, ((time >> 48) & 0x0FFF) + 0x1000, 2);
    *p++ = '-';
    // The two high bits of this byte are the UUID variant, which leaves six bits for the upper
    // part of seq: 0x1234 gives "92" and then "34".
    writehex(&p, 0x80 + ((seq >> 8) & 0x3F), 1);
    writehex(&p, seq & 0xFF, 1);
    *p++ = '-';
    for (int i = 0; i < 6; ++i)
        writehex(&p, node[i], 1);
    *p = 0;
    std::snprintf(buf, size, "%s", b);
}

namespace {

void given_or_uuid(const qm_param_string &given, size_t max, const byte node[6], uint64_t time,
                   int seq, char *buf, size_t size)
{
    // A given identifier is used as it stands, cut to max characters. The precision bounds the
    // read by the string's size, so no closing zero is needed in it.
    if (given.size > 0) {
        const size_t n = given.size < max ? given.size : max;
        std::snprintf(buf, size, "%.*s", (int)n, reinterpret_cast<const char *>(given.data));
    } else {
        pdf_make_uuid(node, time, seq, buf, size);
    }
}

// Leaves the start tag open after the namespace, so that the caller can add attributes and must
// close it with ">" or "/>". The identifier is escaped because it may be a given text with quotes
// in it.
void about(stream *s, const char *id, const char *ns, const char *uri)
{
    stream_puts(s, "<rdf:Description rdf:about='");
    xml_data_write(s, reinterpret_cast<const byte *>(id), (uint)std::strlen(id));
    pprints2(s, "' %s='%s'", ns, uri);
}

// Writes the packet to its end even when an item fails, so that the elements stay closed, and
// returns the first error. When neither identifier is given both are built from the same node,
// time and sequence and come out equal.
int write_packet(qx_device_pdf *pdev, stream *s, const byte node[6])
{
    char instance[48], document[48];
    const uint64_t t = uuid_time(pdev);
    given_or_uuid(pdev->InstanceUUID, 39, node, t, pdev->DocumentTimeSeq, instance,
                  sizeof instance);
    given_or_uuid(pdev->DocumentUUID, 39, node, t, pdev->DocumentTimeSeq, document,
                  sizeof document);
    // With PDFA every rdf:about is written empty; DocumentID keeps its value.
    if (pdev->PDFA)
        instance[0] = 0;
    int code = 0;
    auto keep = [&code](int c) {
        if (c < 0 && code >= 0)
            code = c;
    };
    // The octal bytes are the UTF-8 byte order mark, EF BB BF, which tells a packet reader the
    // encoding.
    stream_puts(s, "<?xpacket begin='\357\273\277' id='W5M0MpCehiHzreSzNTczkc9d'?>\n");
    stream_puts(s, "<?adobe-xap-filters esc=\"CRLF\"?>\n");
    stream_puts(
        s, "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP toolkit 2.9.1-13, framework 1.6'>\n");
    stream_puts(s, "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                   "xmlns:iX='http://ns.adobe.com/iX/1.0/'>\n");
    about(s, instance, "xmlns:pdf", "http://ns.adobe.com/pdf/1.3/");
    // With keywords the producer becomes an element beside them; without them it is an attribute
    // of an empty element.
    if (cos_dict_find_c_key(pdev->Info, "/Keywords") != nullptr) {
        stream_puts(s, "><pdf:Producer>");
        keep(write_docinfo_item(pdev, s, "/Producer", "UnknownProducer"));
        stream_puts(s, "</pdf:Producer>\n<pdf:Keywords>");
        keep(write_docinfo_item(pdev, s, "/Keywords", "Unknown"));
        stream_puts(s, "</pdf:Keywords>\n</rdf:Description>\n");
    } else {
        stream_puts(s, " pdf:Producer='");
        keep(write_docinfo_item(pdev, s, "/Producer", "UnknownProducer"));
        stream_puts(s, "'/>\n");
    }
    about(s, instance, "xmlns:xmp", "http://ns.adobe.com/xap/1.0/");
    stream_puts(s, "><xmp:ModifyDate>");
    keep(write_date(pdev, s, "/ModDate"));
    stream_puts(s, "</xmp:ModifyDate>\n<xmp:CreateDate>");
    keep(write_date(pdev, s, "/CreationDate"));
    stream_puts(s, "</xmp:CreateDate>\n<xmp:CreatorTool>");
    keep(write_docinfo_item(pdev, s, "/Creator", "UnknownApplication"));
    stream_puts(s, "</xmp:CreatorTool></rdf:Description>\n");
    about(s, instance, "xmlns:xapMM", "http://ns.adobe.com/xap/1.0/mm/");
    stream_puts(s, " xapMM:DocumentID='");
    xml_data_write(s, reinterpret_cast<const byte *>(document), (uint)std::strlen(document));
    stream_puts(s, "'/>\n");
    about(s, instance, "xmlns:dc", "http://purl.org/dc/elements/1.1/");
    stream_puts(s, " dc:format='application/pdf'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>");
    keep(write_docinfo_item(pdev, s, "/Title", "Untitled"));
    stream_puts(s, "</rdf:li></rdf:Alt></dc:title>");
    // The element is left out when Info has no such key. The default serves just for a key whose
    // value is not text.
    if (cos_dict_find_c_key(pdev->Info, "/Author") != nullptr) {
        stream_puts(s, "<dc:creator><rdf:Seq><rdf:li>");
        keep(write_docinfo_item(pdev, s, "/Author", "Unknown"));
        stream_puts(s, "</rdf:li></rdf:Seq></dc:creator>");
    }
    if (cos_dict_find_c_key(pdev->Info, "/Subject") != nullptr) {
        stream_puts(s, "<dc:description><rdf:Seq><rdf:li>");
        keep(write_docinfo_item(pdev, s, "/Subject", "No Subject"));
        stream_puts(s, "</rdf:li></rdf:Seq></dc:description>");
    }
    stream_puts(s, "</rdf:Description>\n");
    if (pdev->PDFA) {
        about(s, instance, "xmlns:pdfaid", "http://www.aiim.org/pdfa/ns/id/");
        stream_puts(s, " pdfaid:part='1' pdfaid:conformance='B'/>\n");
    }
    stream_puts(s, "</rdf:RDF>\n</x:xmpmeta>\n");
    // Two lines of 72 blanks pad the packet, 146 bytes with the newlines, so that a program can
    // lengthen the metadata in place; end='w' marks the packet as writable.
    for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < 72; ++i)
            sputc(s, ' ');
        sputc(s, '\n');
    }
    stream_puts(s, "<?xpacket end='w'?>");
    return code;
}

}  // namespace

int pdf_document_metadata(qx_device_pdf *pdev)
{
    if (pdev->CompatibilityLevel < 1.4 ||
        !(pdev->ParseDSCCommentsForDocInfo || pdev->PreserveEPSInfo))
        return 0;
    // The node: the first bytes of the digest of the output so far.
    byte node[16] = {0};
    // Both streams are flushed, the output before the digest, so that bytes still in their buffers
    // count in the digest. Only its first 6 bytes are used as the node.
    if (pdev->digest_strm != nullptr) {
        if (pdev->out_strm != nullptr && pdev->out_strm != pdev->digest_strm)
            sflush(pdev->out_strm);
        sflush(pdev->digest_strm);
        s_MD5C_get_digest(pdev->digest_strm, node, 16);
    }
    pdf_resource_t *pres;
    int code = pdf_open_aside(pdev, resourceMetadata, 0, &pres, true, 0);
    if (code < 0)
        return code;
    cos_stream_t *pcs = pres->object;
    code = cos_dict_put_c_strings(pcs, "/Type", "/Metadata");
    if (code >= 0)
        code = cos_dict_put_c_strings(pcs, "/Subtype", "/XML");
    // The packet is written and the aside closed even after a dictionary entry failed, since an
    // aside once opened must be closed. The error reported is the earliest: entries, then packet,
    // then closing.
    const int wcode = write_packet(pdev, pdev->strm, node);
    const int ccode = pdf_close_aside(pdev);
    if (code >= 0)
        code = wcode < 0 ? wcode : ccode;
    if (code < 0)
        return code;
    // The stream object is written out before the Catalog receives a reference to its number.
    if ((code = cos_write_object(pcs, pdev, resourceNone)) < 0)
        return code;
    char ref[32];
    std::snprintf(ref, sizeof ref, "%ld 0 R", pcs->id);
    return cos_dict_put_string_copy(pdev->Catalog, "/Metadata", ref);
}
