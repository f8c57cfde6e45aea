// Writes the seed inputs of filter_ops_fuzz into a directory: small valid
// data for each case kind (JBIG2 pages with and without global segments,
// the JPEG 2000 fixtures under each ColorSpace variant, ImscaleDecode sizes,
// AES and RC4 ciphertext, digest write patterns, chains). Usage:
// filter_ops_seeds <dir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_ops_cases.h"
#include "stream/filter_aes.h"
#include "stream/jpx_fixtures.h"
#include "support/jbig2_segments.h"

using namespace filter_ops;
using namespace jbig2_segments;

namespace {

std::string dir;
int written = 0;

// Writes one input in the layout the fuzz target reads: the case index as the first byte, then the
// operands and data. The index is a position in cases[], so inserting a case there shifts the
// later ones and the seeds must be written again.
void seed(const std::string &name, int index, const bytes_t &rest)
{
    // find_case gives -1 when no entry has this kind, decoder and exact dictionary text, so a
    // dictionary reworded in cases[] stops the run here.
    if (index < 0) {
        std::fprintf(stderr, "no case for seed %s\n", name.c_str());
        std::exit(1);
    }
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fputc(index, f);
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);
    ++written;
}

bytes_t text(const std::string &s) { return bytes_t(s.begin(), s.end()); }

bytes_t be32(uint32_t v)
{
    bytes_t b;
    put32(b, v);
    return b;
}

// An 8 x 3 MMR generic region page, and a text page whose symbols are in
// the global segments.
bytes_t mmr_page()
{
    bytes_t region = region_info(8, 3, 0, 0);
    region.push_back(0x01);
    const bytes_t mmr = {0x2F, 0xFF, 0x00, 0x10, 0x01};
    region.insert(region.end(), mmr.begin(), mmr.end());
    return cat(segment(0, 48, {}, 1, page_info(8, 3)), segment(1, 39, {}, 1, region));
}

// Numbered 0 because the text region in text_page() lists segment 0 as the one it refers to; the
// two numbers must change together.
bytes_t globals() { return segment(0, 0, {}, 0, symbol_dictionary()); }

bytes_t text_page()
{
    return cat(cat(segment(1, 48, {}, 1, page_info(8, 5)),
                   segment(2, 6, {0}, 1, text_region(8, 5, 1, 2, 1))),
               segment(3, 49, {}, 1, {}));
}

// Returns the IV followed by the CBC ciphertext, so 16 bytes of plaintext give 32. The plaintext
// must already fill whole 16-byte blocks, since no padding is added here.
bytes_t aes_cipher(const bytes_t &key, const bytes_t &plain)
{
    aes_context ctx;
    aes_setkey_enc(&ctx, key.data(), int(key.size() * 8));
    // The cipher call updates its IV buffer as it chains blocks, so it works on the copy v while
    // out keeps the original at its front.
    bytes_t iv(16, 0x5a), out = iv, v = iv;
    out.resize(16 + plain.size());
    aes_crypt_cbc(&ctx, AES_ENCRYPT, int(plain.size()), v.data(), plain.data(), out.data() + 16);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    dir = argv[1];

    // Text filters.
    seed("a85", find_case(plain, "ASCII85Decode", "<< >>"), text("87cURD]i,\"Ebo80~>"));
    seed("a85_pdf", find_case(plain, "ASCII85Decode", "<< /PDFRules true >>"),
         text("z87cU\nRD]i,~\n>"));
    // The last digit has no partner and counts as 70 hex, so the data decodes to six bytes.
    seed("ahx", find_case(plain, "ASCIIHexDecode"), text("48 65 6c6C6f 7>"));
    // 2 copies the next three bytes, 0xfd repeats x 257 - 253 = 4 times and 0x80 ends the data,
    // giving abcxxxx.
    seed("rl", find_case(plain, "RunLengthDecode", "<< >>"), {2, 'a', 'b', 'c', 0xfd, 'x', 0x80});
    seed("sfd", find_case(plain, "SubFileDecode", "<< /EODCount 2 /EODString (%%EOF) >>"),
         text("a%%EOFb%%EO%%EOFc%%EOF"));
    // In aaab the match fails at the third a and has to resume one byte later, not start afresh,
    // to find aab.
    seed("sfd1", find_case(plain, "SubFileDecode", "1 (aab)"), text("aaab aab x"));

    // JBIG2: a page on its own, globals only, globals and a page.
    seed("jbig2_mmr", find_case(plain, "JBIG2Decode"), mmr_page());
    bytes_t g = globals();
    // The length goes high byte first, as the target reads it, and has to fit in 16 bits.
    bytes_t with = {byte(g.size() >> 8), byte(g.size())};
    seed("jbig2_globals", find_case(jbig2g, "JBIG2Decode"), cat(cat(with, g), text_page()));
    seed("jbig2_noglobals", find_case(jbig2g, "JBIG2Decode"), cat({0, 0}, mmr_page()));

    // JPEG 2000: each fixture under a few dictionaries.
    const bytes_t rgb(jpx_rgb_5x3, jpx_rgb_5x3 + sizeof jpx_rgb_5x3);
    const bytes_t gray(jpx_gray16_4x3, jpx_gray16_4x3 + sizeof jpx_gray16_4x3);
    const bytes_t rgba(jpx_rgba_3x2, jpx_rgba_3x2 + sizeof jpx_rgba_3x2);
    seed("jpx_rgb", find_case(plain, "JPXDecode", "<< >>"), rgb);
    seed("jpx_gray", find_case(plain, "JPXDecode", "<< /ColorSpace /DeviceGray >>"), gray);
    seed("jpx_rgba", find_case(plain, "JPXDecode", "<< /Alpha true >>"), rgba);
    seed("jpx_rgba_cs", find_case(plain, "JPXDecode", "<< /ColorSpace /DeviceRGB /Alpha true >>"),
         rgba);
    seed("jpx_icc", find_case(plain, "JPXDecode", "<< /ColorSpace [/ICCBased << /N 4 >>] >>"),
         rgba);

    // ImscaleDecode: a 9 x 3 image, a zero width, a huge height.
    bytes_t image = {0x0f, 0x80, 0xf0, 0x00, 0x55, 0x80};
    seed("imscale", find_case(imscale, "ImscaleDecode"),
         cat(cat(cat({0}, be32(9)), be32(3)), image));
    seed("imscale_real", find_case(imscale, "ImscaleDecode"),
         cat(cat(cat({1}, be32(9)), be32(3)), image));
    seed("imscale_zero", find_case(imscale, "ImscaleDecode"),
         cat(cat(cat({0}, be32(0)), be32(5)), image));
    // A row this wide would need 2097152 bytes, so the six given run out early in the first one.
    seed("imscale_huge", find_case(imscale, "ImscaleDecode"),
         cat(cat(cat({0}, be32(16777216)), be32(2)), image));

    // Ciphers: AES with each key size and padding, RC4.
    const bytes_t plain_text = text("attack at dawn\x02\x02");
    for (int bytes : {16, 24, 32}) {
        bytes_t key(size_t(bytes), 0);
        for (int i = 0; i < bytes; ++i)
            key[size_t(i)] = byte(i * 7 + 1);
        bytes_t head = {1, byte(bytes)};
        seed("aes" + std::to_string(bytes), find_case(cipher, "AESDecode"),
             cat(cat(head, key), aes_cipher(key, plain_text)));
    }
    // With Padding false the plaintext is exactly one block. The parentheses in bytes_t(16, 3)
    // matter: they make sixteen 3s, where braces would make two bytes.
    seed("aes_nopad", find_case(cipher, "AESDecode"),
         cat(cat({2, 16}, bytes_t(16, 3)), aes_cipher(bytes_t(16, 3), text("0123456789abcdef"))));
    seed("rc4", find_case(cipher, "ArcfourDecode"),
         cat(cat({0, 5}, text("Key12")), {0x45, 0xa0, 0x1f, 0x64, 0x5f, 0xc3, 0x5b}));

    // Digests: pieces, single bytes, flushes, the target closed first, a
    // short target.
    bytes_t ops = {0x80 | 40, 6, 8 * 3 + 0, 8 * 25 + 1, 2, 8 * 5 + 0, 4, 3};
    seed("md5", find_case(digest, "MD5Encode"), cat(ops, text("The quick brown fox")));
    // Bit 6 puts an MD5 digest on top, and the 8-byte target is shorter than the 32 bytes SHA-256
    // produces. The operations write the data, then a 977-byte string, then close.
    seed("sha256", find_case(digest, "SHA256Encode"), cat({0x40 | 8, 3, 5, 6 + 8, 3}, text("abc")));
    seed("sha256_closed", find_case(digest, "SHA256Encode"), cat({32, 2, 3, 7}, text("x")));

    // Parameter dictionaries: a few entries each.
    auto entry = [](const char *key, int type, uint32_t v) {
        int k = 0;
        // The key must be spelled as in param_keys, since only a match ends the search.
        while (std::strcmp(param_keys[k], key) != 0)
            ++k;
        return cat(bytes_t{byte(k), byte(type)}, be32(v));
    };
    // The leading 3 must equal the number of entries, or the target would take data for entries or
    // the reverse. K travels as 0xffffffff and is read back as -1.
    seed("params_cf", find_case(params, "CCITTFaxDecode"),
         cat(cat(cat(cat({3}, entry("K", 0, uint32_t(-1))), entry("Columns", 0, 16)),
                 entry("Rows", 0, 2)),
             {0x26, 0xa0, 0x00, 0x10, 0x01}));
    // Each row is a predictor byte and 2 x 3 samples, seven bytes in all: the first row uses Up
    // against an empty row above, the second None.
    seed("params_png", find_case(params, "PNGPredictorDecode"),
         cat(cat(cat({2}, entry("Colors", 0, 3)), entry("Columns", 0, 2)),
             {2, 1, 2, 3, 4, 5, 6, 0, 1, 1, 1, 1, 1, 1}));
    seed("params_dcte", find_case(params, "DCTEncode"),
         cat(cat(cat(cat({3}, entry("Columns", 0, 4)), entry("Rows", 0, 2)), entry("Colors", 0, 1)),
             bytes_t(8, 0x80)));
    seed("params_lzw", find_case(params, "LZWEncode"),
         cat(cat({1}, entry("EarlyChange", 0, 0)), text("abababab")));
    seed("params_imscale", find_case(params, "ImscaleDecode"),
         cat(cat(cat({2}, entry("Width", 0, 8)), entry("Height", 0, 1)), {0x5a}));

    // Chains: hex under LZW, ASCII85 under Flate, JBIG2 under hex, a
    // closed source, partial reads.
    auto chain_seed = [](const char *name, const char *outer, const char *inner, int source,
                         const bytes_t &ops_, const bytes_t &data) {
        // The target keeps only the low five bits of the operation count, so a chain can have at
        // most 31 operations.
        bytes_t head = {byte(find_chain_filter(inner)), byte(source), byte(ops_.size())};
        seed(name, find_case(chain, outer), cat(cat(head, ops_), data));
    };
    chain_seed("chain_lzw_ahx", "LZWDecode", "ASCIIHexDecode", 0, {8 * 2, 1, 6},
               text("800b6050220c0c8501>"));
    // The eight bytes arrive in two calls, seven and then one. The inner filter is closed after a
    // one-byte read, and two more reads follow.
    chain_seed("chain_ahx_rl", "ASCIIHexDecode", "RunLengthDecode", 2, {0, 3, 0, 1},
               {5, '4', '1', '4', '2', '>', '0', 0x80});
    chain_seed("chain_sfd_a85", "SubFileDecode", "ASCII85Decode", 1, {8, 2, 0},
               text("87cURD]i,\"Ebo80~>"));
    // Bits 2 and 3 set CloseSource on both filters, and the low bits left at 0 make the source a
    // string.
    chain_seed("chain_jbig2_ahx", "JBIG2Decode", "ASCIIHexDecode", 4 | 8, {6}, [] {
        bytes_t hex;
        for (byte b : mmr_page()) {
            hex.push_back(byte("0123456789abcdef"[b >> 4]));
            hex.push_back(byte("0123456789abcdef"[b & 15]));
        }
        hex.push_back('>');
        return hex;
    }());
    chain_seed("chain_jpx_sfd", "JPXDecode", "SubFileDecode", 2, {0, 0, 3, 0},
               cat(rgb, text("~>")));

    std::printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}
