// Glyph outlines per second: every glyph of a Type 1 text font (a TeX Gyre
// .pfb) run through the charstring interpreter and the hinter into a path,
// beside FreeType loading the same glyphs of the same file without hinting
// in the same run; and the eexec decoding filter's MB/s beside memcpy of the
// same bytes.
//   t1_charstring_bench [pfb] [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "font/known_encodings.h"
#include "font/type1_interp.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "stream/filter_eexec.h"

namespace {

// Parses a Type 1 font by hand and times how fast its charstrings become outlines, then times
// eexec decoding. read_pfb splits the file, main decrypts the binary part, and load_font fills
// this struct with the hint tables, subroutines and charstrings. The interpreter reaches that data
// through the b_ callbacks, which main installs in the font before the first call of outline. A
// glyph is known by its position in charstrings; names runs parallel to it, and by_name maps a
// name back to the position. FreeType then loads the same glyphs by name.
struct bench_font : qm_font_type1 {
    std::vector<std::string> names;
    std::vector<std::string> charstrings;
    std::vector<std::string> subrs;
    std::map<std::string, int> by_name;
};

// The downcast holds because the font handed to the interpreter is the bench_font that main
// creates.
bench_font *bf(qm_font_type1 *f) { return static_cast<bench_font *>(f); }

// The bytes belong to strings inside the font, which are left unchanged after load_font, so they
// stay valid for the whole run.
void as_data(qm_glyph_data_t *pgd, const std::string &s)
{
    qm_glyph_data_from_string(pgd, reinterpret_cast<const byte *>(s.data()), uint(s.size()),
                              nullptr);
}

int b_glyph_data(qm_font_type1 *f, qm_glyph glyph, qm_glyph_data_t *pgd)
{
    if (glyph >= bf(f)->charstrings.size())
        return -21;
    as_data(pgd, bf(f)->charstrings[glyph]);
    return 0;
}
int b_subr_data(qm_font_type1 *f, int index, bool, qm_glyph_data_t *pgd)
{
    // A subroutine number that the font skipped is an empty string here, so it succeeds with zero
    // bytes; only a number outside the table is refused.
    if (index < 0 || size_t(index) >= bf(f)->subrs.size())
        return -15;
    as_data(pgd, bf(f)->subrs[size_t(index)]);
    return 0;
}
// Finds a component of an accented character. The character code goes through known encoding 0 to
// a glyph, then to its name, and by_name gives the position in this font. Either output pointer
// may be null, and then that result is left out.
int b_seac_data(qm_font_type1 *f, int ccode, qm_glyph *pglyph, qm_glyph_data_t *pgd)
{
    qm_const_string name;
    const qm_glyph g = qm_c_known_encode(qm_char(ccode), 0);
    if (g == qm_no_glyph || qm_c_glyph_name(g, &name) < 0)
        return -15;
    auto it =
        bf(f)->by_name.find(std::string(reinterpret_cast<const char *>(name.data), name.size));
    if (it == bf(f)->by_name.end())
        return -21;
    if (pglyph != nullptr)
        *pglyph = qm_glyph(it->second);
    if (pgd != nullptr)
        as_data(pgd, bf(f)->charstrings[size_t(it->second)]);
    return 0;
}
// The bench keeps no operand stack outside the interpreter, so pushing to it and popping from it
// both return an error.
int b_push(void *, const fixed *, int) { return -15; }
int b_pop(void *, fixed *) { return -15; }

// The PFB's text and decrypted binary segments.
bool read_pfb(const char *file, std::string &text, std::string &cipher)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = 0;
    // A segment opens with six bytes: the 0x80 mark, a type and a four-byte length. Type 3 ends
    // the file, type 2 is binary and goes to cipher still encrypted, and other types are taken as
    // text.
    while (p + 6 <= all.size() && byte(all[p]) == 0x80) {
        const int type = byte(all[p + 1]);
        if (type == 3)
            break;
        // The length is stored low byte first: 10 27 00 00 in hex is 0x2710, or 10000 bytes.
        const size_t len = size_t(byte(all[p + 2])) | size_t(byte(all[p + 3])) << 8 |
                           size_t(byte(all[p + 4])) << 16 | size_t(byte(all[p + 5])) << 24;
        p += 6;
        if (p + len > all.size())
            return false;
        (type == 2 ? cipher : text) += all.substr(p, len);
        p += len;
    }
    // A file that does not begin with the 0x80 mark skips the loop and fails here, since it yields
    // no binary part.
    return !cipher.empty();
}

// The numbers of "/key [a b c]" or "/key n" in the private text.
std::vector<float> numbers(const std::string &priv, const std::string &key)
{
    std::vector<float> v;
    // The space or bracket after the key keeps a longer key with the same beginning from matching.
    // A missing key gives an empty vector, which callers turn into a default or an empty table.
    size_t p = priv.find("/" + key + " ");
    if (p == std::string::npos)
        p = priv.find("/" + key + "[");
    if (p == std::string::npos)
        return v;
    p += key.size() + 1;
    // Reading stops at the first word that is not a number, so "/StdHW [28] def" gives just 28.
    // Only 200 characters are looked at, which bounds the length of a list.
    std::string rest = priv.substr(p, 200);
    for (char &c : rest)
        if (c == '[' || c == ']' || c == '{' || c == '}')
            c = ' ';
    std::istringstream s(rest);
    float f;
    while (s >> f)
        v.push_back(f);
    return v;
}

// Works for any table with count and values. The caller passes the capacity as max, and numbers
// beyond it are dropped: 16 BlueValues would keep the first 14.
template <class A>
void fill(A &a, const std::vector<float> &v, int max)
{
    a.count = 0;
    for (float f : v)
        if (a.count < max)
            a.values[a.count++] = f;
}

// "len RD <len bytes>" at p: the bytes, p past them.
bool binary_token(const std::string &s, size_t &p, std::string &out)
{
    // In "9 RD " followed by nine bytes, q is 1 and r is 4, so the data is bytes 5 to 13 and p
    // ends at 14. The length decides where the data ends, because charstring bytes can hold any
    // value, spaces included.
    while (p < s.size() && std::isspace(byte(s[p])))
        ++p;
    const size_t q = s.find(' ', p);
    if (q == std::string::npos)
        return false;
    const long len = std::atol(s.substr(p, q - p).c_str());
    const size_t r = s.find(' ', q + 1);
    if (r == std::string::npos || len < 0 || r + 1 + size_t(len) > s.size())
        return false;
    out = s.substr(r + 1, size_t(len));
    p = r + 1 + size_t(len);
    return true;
}

// Splits at white space only, so a name keeps its slash. At the end of the text it returns an
// empty string, which ends both loops in load_font.
std::string word(const std::string &s, size_t &p)
{
    while (p < s.size() && std::isspace(byte(s[p])))
        ++p;
    size_t q = p;
    while (q < s.size() && !std::isspace(byte(s[q])))
        ++q;
    std::string w = s.substr(p, q - p);
    p = q;
    return w;
}

bool load_font(const std::string &priv, bench_font &font)
{
    std::vector<float> v = numbers(priv, "lenIV");
    // A key that the font leaves out takes the default of the Type 1 format: 4 here, and 0.039625,
    // 7 and 1 for the Blue values below.
    font.data.lenIV = v.empty() ? 4 : int(v[0]);
    fill(font.data.BlueValues, numbers(priv, "BlueValues"), 14);
    fill(font.data.OtherBlues, numbers(priv, "OtherBlues"), 10);
    fill(font.data.StdHW, numbers(priv, "StdHW"), 1);
    fill(font.data.StdVW, numbers(priv, "StdVW"), 1);
    fill(font.data.StemSnapH, numbers(priv, "StemSnapH"), 12);
    fill(font.data.StemSnapV, numbers(priv, "StemSnapV"), 12);
    v = numbers(priv, "BlueScale");
    font.data.BlueScale = v.empty() ? 0.039625f : v[0];
    v = numbers(priv, "BlueShift");
    font.data.BlueShift = v.empty() ? 7 : v[0];
    v = numbers(priv, "BlueFuzz");
    font.data.BlueFuzz = v.empty() ? 1 : int(v[0]);
    font.data.ExpansionFactor = 0.06f;
    font.data.RndStemUp = true;
    size_t p = priv.find("/Subrs");
    if (p != std::string::npos) {
        p += 6;
        word(priv, p);  // count
        word(priv, p);  // array
        for (;;) {
            // The position is saved so that the first word other than dup is put back when the
            // list ends.
            size_t save = p;
            if (word(priv, p) != "dup") {
                p = save;
                break;
            }
            const size_t index = size_t(std::atol(word(priv, p).c_str()));
            std::string bytes;
            if (!binary_token(priv, p, bytes))
                return false;
            word(priv, p);  // NP
            // Entries carry their own number, so the table grows to fit: number 5 in an empty
            // table makes six entries, the first five empty.
            if (font.subrs.size() <= index)
                font.subrs.resize(index + 1);
            font.subrs[index] = bytes;
        }
    }
    p = priv.find("/CharStrings");
    if (p == std::string::npos)
        return false;
    p += 12;
    for (int i = 0; i < 3; ++i)
        word(priv, p);  // n dict dup begin
    // The fourth word of "n dict dup begin"; after it p stands before the first glyph name.
    word(priv, p);
    for (;;) {
        size_t save = p;
        std::string name = word(priv, p);
        if (name.empty() || name[0] != '/') {
            p = save;
            break;
        }
        std::string bytes;
        if (!binary_token(priv, p, bytes))
            return false;
        word(priv, p);  // ND
        // The size is taken before the push below, so it is the position this charstring will get.
        // If a name came twice, by_name would keep the later one.
        font.by_name[name.substr(1)] = int(font.charstrings.size());
        font.names.push_back(name.substr(1));
        font.charstrings.push_back(bytes);
    }
    return !font.charstrings.empty();
}

// One glyph into a fresh path; 0 or an error. *pbox gets the path's box
// when asked.
int outline(bench_font &font, qm_type1_state *st, qm_imager_state *is, qm_memory_t *mem, size_t g,
            qm_fixed_rect *pbox = nullptr)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    qm_type1_interp_init(st, is, &path, nullptr, nullptr, false, 0, &font);
    qm_glyph_data_t gd;
    as_data(&gd, font.charstrings[g]);
    int index = 0;
    int code = qm_type1_interpret(st, &gd, &index);
    // A result of 1 means that the interpreter has paused with the glyph unfinished. It keeps its
    // place in st, and null glyph data tells it to go on from there.
    while (code == 1)
        code = qm_type1_interpret(st, nullptr, &index);
    qm_type1_release(st);
    // A path without a box gives 1, not a negative code, so main leaves the glyph out of its count
    // of outlines without treating it as a failure. The box must be taken before the path is
    // freed.
    if (pbox != nullptr && code >= 0 && qx_path_bbox(&path, pbox) < 0)
        code = 1;
    qx_path_free(&path, "t1_charstring_bench");
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *pfb = argc > 1 ? argv[1] : "/usr/share/texmf/fonts/type1/public/tex-gyre/qtmr.pfb";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    std::string text, cipher;
    if (!read_pfb(pfb, text, cipher)) {
        std::fprintf(stderr, "cannot read %s\n", pfb);
        return 1;
    }
    std::string plain(cipher.size(), '\0');
    std::uint16_t state = crypt_eexec_seed;
    qm_type1_decrypt(reinterpret_cast<byte *>(plain.data()),
                     reinterpret_cast<const byte *>(cipher.data()), uint(cipher.size()), &state);
    std::unique_ptr<bench_font> fontp(new bench_font());
    bench_font &font = *fontp;
    // The first four decrypted bytes are the random lead-in of eexec data, not font text. They are
    // decrypted with the rest because the cipher state runs on through them.
    if (!load_font(plain.substr(4), font)) {
        std::fprintf(stderr, "cannot parse the font's private part\n");
        return 1;
    }
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_memory_t *mem = heap;
    font.memory = mem;
    font.FontType = 1;
    font.FontMatrix = {0.001f, 0, 0, 0.001f, 0, 0};
    font.base = &font;
    // The callbacks are matched by position, so their order here must follow the order of the
    // fields.
    font.data.procs = {b_glyph_data, b_subr_data, b_seac_data, b_push, b_pop};
    font.data.interpret = qm_type1_interpret;

    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, pfb, 0, &face)) {
        std::fprintf(stderr, "FreeType cannot open %s\n", pfb);
        return 1;
    }
    std::vector<FT_UInt> ft_index;
    // A name that FreeType does not know gives index 0, its missing glyph, so the list stays as
    // long as charstrings and both sides do the same number of loads.
    for (const std::string &n : font.names)
        ft_index.push_back(FT_Get_Name_Index(face, const_cast<FT_String *>(n.c_str())));

    std::unique_ptr<qm_type1_state> st(new qm_type1_state());
    std::printf("%s: %zu glyphs, %zu subroutines, %d rounds\n", pfb, font.charstrings.size(),
                font.subrs.size(), rounds);
    for (int ppem : {12, 24, 100}) {
        qm_imager_state is;
        // Whatever is not set below stays zero or null, for all three sizes.
        std::memset(static_cast<void *>(&is), 0, sizeof(is));
        is.memory = mem;
        is.flatness = 1;
        // The character matrix: charstring units (1000 an em) to pixels.
        is.ctm.xx = float(ppem) / 1000;
        // The minus sign turns y downwards as on a page: at 100 ppem a point 700 units up maps to
        // y = 100 - 70 = 30.
        is.ctm.yy = float(-ppem) / 1000;
        is.ctm.tx = 100;
        is.ctm.ty = 100;
        // Once outside the timing: how many glyphs have an outline, and their
        // total box height in pixels (a check that the outlines are real).
        int drawn = 0;
        double height = 0;
        for (size_t g = 0; g < font.charstrings.size(); ++g) {
            qm_fixed_rect box;
            // Blank glyphs such as the space have no height and are not counted.
            if (outline(font, st.get(), &is, mem, g, &box) == 0 && box.q.y > box.p.y) {
                ++drawn;
                // Path coordinates are fixed point with 256 steps to a pixel, so a difference of
                // 1792 is 7 pixels.
                height += (box.q.y - box.p.y) / 256.0;
            }
        }
        std::printf("%3d ppem: %d glyphs with outlines, mean height %.1f pixels\n", ppem, drawn,
                    drawn ? height / drawn : 0.0);
        int failures = 0;
        const double t_qm = benchtiming::timed([&] {
            for (int r = 0; r < rounds; ++r)
                for (size_t g = 0; g < font.charstrings.size(); ++g)
                    if (outline(font, st.get(), &is, mem, g) < 0)
                        ++failures;
        });
        // Setting the size stays outside the timing; a width of 0 means the same as the height.
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem));
        int ft_failures = 0;
        const double t_ft = benchtiming::timed([&] {
            for (int r = 0; r < rounds; ++r)
                for (FT_UInt gi : ft_index)
                    if (FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING) != 0)
                        ++ft_failures;
        });
        const double n = double(rounds) * double(font.charstrings.size());
        // Both sides handle n glyphs, so the ratio of times is the ratio of speeds, and above 1
        // the interpreter is faster than FreeType. Failures are divided by rounds to give the
        // number in one round.
        std::printf(
            "%3d ppem: hinted outlines %.3g glyphs/s, FreeType unhinted %.3g glyphs/s: ratio %.2f "
            "(failures %d / %d)\n",
            ppem, n / t_qm, n / t_ft, t_ft / t_qm, failures / rounds, ft_failures / rounds);
    }

    // eexecDecode beside memcpy over the same bytes (the font's binary
    // section repeated to about 8 MB).
    std::string big;
    // Whole copies are appended until the size reaches 8388608 bytes. The loop ends because
    // read_pfb accepts only a file whose cipher is not empty.
    while (big.size() < 8u << 20)
        big += cipher;
    std::vector<byte> out(big.size());
    stream_exD_state ds;
    const double t_dec = benchtiming::timed([&] {
        for (int r = 0; r < 5; ++r) {
            // Decoding changes the cipher state, so a pass starts again from a cleared one. The
            // defaults go in before the bench's own settings so that they cannot overwrite them.
            std::memset(static_cast<void *>(&ds), 0, sizeof(ds));
            s_exD_set_defaults(&ds.common);
            ds.binary = 1;
            ds.cstate = crypt_eexec_seed;
            s_exD_init(&ds.common);
            // A stream cursor points at the byte before the next one, and its limit at the last
            // byte, hence the -1 on both ends.
            stream_cursor_read rc = {reinterpret_cast<const byte *>(big.data()) - 1,
                                     reinterpret_cast<const byte *>(big.data()) + big.size() - 1};
            stream_cursor_write wc = {out.data() - 1, out.data() + out.size() - 1};
            s_exD_process(&ds.common, &rc, &wc, true);
        }
    });
    const double t_cpy = benchtiming::timed([&] {
        for (int r = 0; r < 5; ++r) {
            std::memcpy(out.data(), big.data(), big.size());
            // Tells the compiler that the copied bytes may be read, so that it cannot drop a
            // memcpy whose result is not used.
            asm volatile("" : : "r"(out.data()) : "memory");
        }
    });
    // Five passes, in units of a million bytes: a buffer of 8388608 bytes would count as 41.9 MB.
    const double mb = 5.0 * double(big.size()) / 1e6;
    std::printf("eexecDecode %.0f MB/s, memcpy %.0f MB/s: ratio %.3f\n", mb / t_dec, mb / t_cpy,
                t_cpy / t_dec);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    qm_malloc_release(heap);
    return 0;
}
