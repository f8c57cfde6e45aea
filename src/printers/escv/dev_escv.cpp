// The ESC/Page devices: the device record and its 52 prototypes, the
// capability and paper tables, parameters, open, page end and close with the
// EJL job header and ESC/Page initialisation (first page only), the vector
// procedures, and the raster blocks of bitmaps, masks and images.
#include "printers/escv/dev_escv.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/imager_head.h"
#include "gfx/path.h"
#include "printers/common/vector_printer.h"
#include "stream/stream_print.h"

namespace {

// An unchecked downcast: it holds because the procedures using it are installed only in the tables
// of this record type's prototypes.
qx_device_escv *escvdev(qx_device *dev) { return static_cast<qx_device_escv *>(dev); }

// colormode comes from the prototype and does not follow the depth. A BitsPerPixel put can leave a
// colour device at depth 8 or a monochrome one at depth 24, and the writers below handle these
// mixes, so depth must not be used in place of this test.
bool is_color(const qx_device_escv *pdev) { return pdev->colormode != 0; }

// ---------------------------------------------------------------- writers

void lputs(stream *s, const char *str) { stream_puts(s, str); }
// For data that may hold zero bytes, which would end a C string; the length is given and nothing
// in the block is interpreted.
void put_bytes(stream *s, const void *p, size_t n) { stream_write(s, p, (uint)n); }

// Formats into a fixed buffer, so one call writes at most 1023 bytes. Output of unbounded length,
// such as a long list of path points, has to be written in several calls.
[[gnu::format(printf, 2, 3)]] void put_fmt(stream *s, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the whole text would have had, not what fitted. A text of 1500
    // bytes gives 1500 here and is cut to 1023 below; a negative result writes nothing.
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0)
        put_bytes(s, buf, std::min<size_t>((size_t)n, sizeof buf - 1));
}

// The htmE command for the device's resolution, sent again after each monochrome colour change.
// The same strings stand in escv_beginpage, so a change belongs in both places. Any resolution
// other than 1200 and 600 takes the last form.
const char *halftone_command(const qx_device_escv *pdev)
{
    const int r = (int)pdev->HWResolution[0];
    // The literals are split after \x1d because a hex escape takes in every hex digit that follows
    // it: written as one piece, the digit 1 of the command would become part of the escape. The
    // same split is used throughout the file.
    return r == 1200  ? "\x1d"
                        "1;45;156htmE"
           : r == 600 ? "\x1d"
                        "1;45;106htmE"
                      : "\x1d"
                        "1;45;71htmE";
}

bool name_is(const qx_device_escv *pdev, const char *name)
{
    return std::strcmp(pdev->dname, name) == 0;
}

// The monochrome models whose raster blocks take the db forms.
bool db_model(const qx_device_escv *pdev)
{
    // The begin, data and end writers each ask this for a 1-bit block. The three answers have to
    // agree, since the db form and the plain form use different commands at every stage.
    return name_is(pdev, "lp1800") || name_is(pdev, "lp9600");
}

// ---------------------------------------------------------------- tables

// Highest resolution, JP model, duplex unit, face-up tray; alphabetical.
constexpr escv_model model_resource[] = {
    {"alc1900", 600, false, true, false},   {"alc2000", 600, false, true, false},
    {"alc4000", 1200, false, true, false},  {"alc4100", 600, false, true, false},
    {"alc8500", 600, false, true, true},    {"alc8600", 600, false, true, true},
    {"alc9100", 600, false, true, true},    {"epl2050", 1200, false, true, false},
    {"epl2050p", 1200, false, true, false}, {"epl2120", 1200, false, true, false},
    {"epl2500", 600, false, true, false},   {"epl2750", 600, false, true, false},
    {"epl5800", 1200, false, false, false}, {"epl5900", 1200, false, false, false},
    {"epl6100", 1200, false, false, false}, {"epl6200", 1200, false, false, false},
    {"lp1800", 600, true, false, false},    {"lp1900", 1200, true, false, false},
    {"lp2200", 1200, true, false, false},   {"lp2400", 1200, true, false, false},
    {"lp2500", 1200, true, false, false},   {"lp3000c", 600, true, true, false},
    {"lp7500", 600, true, true, false},     {"lp7700", 600, true, true, false},
    {"lp7900", 600, true, true, false},     {"lp8000c", 600, true, false, true},
    {"lp8100", 600, true, true, false},     {"lp8200c", 600, true, false, true},
    {"lp8300c", 600, true, true, true},     {"lp8300f", 600, true, true, false},
    {"lp8400f", 600, true, true, false},    {"lp8500c", 600, true, true, true},
    {"lp8600", 600, true, true, false},     {"lp8600f", 600, true, true, false},
    {"lp8700", 1200, true, true, false},    {"lp8800c", 600, true, true, true},
    {"lp8900", 600, true, true, false},     {"lp9000b", 600, true, true, false},
    {"lp9000c", 600, true, true, false},    {"lp9100", 600, true, true, false},
    {"lp9200b", 600, true, true, false},    {"lp9200c", 600, true, true, false},
    {"lp9300", 600, true, true, false},     {"lp9400", 600, true, true, false},
    {"lp9500c", 600, true, true, true},     {"lp9600", 600, true, true, false},
    {"lp9600s", 600, true, true, false},    {"lp9800c", 600, true, true, true},
    {"lps4500", 600, true, true, false},    {"lps6500", 600, true, true, false},
};

// Sizes are in points with the shorter side first. escv_paper_name sorts the requested sides the
// same way, so a row that broke this order would never match.
struct paper_row {
    int short_side, long_side;
    const char *name;
};
// A name may stand in more than one row: B4 is listed as 729 x 1032 and as 709 x 1001, and both
// sizes are announced to the printer alike. The smallest and largest sides also fix the limits
// that escv_open checks.
constexpr paper_row ePaperTable[] = {
    {933, 1369, "A3PLUS"},  {842, 1191, "A3"},  {792, 1224, "B"},   {729, 1032, "B4"},
    {709, 1001, "B4"},      {612, 1008, "LGL"}, {612, 936, "GLG"},  {612, 792, "LT"},
    {595, 935, "F4"},       {595, 842, "A4"},   {576, 756, "GLT"},  {522, 756, "EXE"},
    {516, 729, "B5"},       {499, 709, "IB5"},  {459, 649, "C5"},   {420, 595, "A5"},
    {396, 612, "HLT"},      {312, 624, "DL"},   {298, 666, "YOU4"}, {297, 684, "C10"},
    {283, 420, "POSTCARD"}, {279, 540, "MON"},
};

// Media type names accepted on put, with their codes; the PK keyword of a code.
struct media_name {
    const char *name;
    int code;
};
// Several names can share a code, such as THICK and TH for 1, so a code does not tell which name
// was put. Matching is by exact length and case.
constexpr media_name media_names[] = {{"NM", 0}, {"THICK", 1}, {"TH", 1}, {"TRANS", 2},
                                      {"TR", 2}, {"TN", 3},    {"LH", 4}, {"CT", 5},
                                      {"ET", 6}, {"HQ", 7},    {"UT", 8}, {"UM", 9}};
// Indexed by the codes of media_names, so the order here has to follow them: code 3 gives TN and
// code 9 gives UM. Entry 0 also serves codes outside 1 to 9.
constexpr const char *media_keywords[] = {"NM", "TH", "TR", "TN", "LH",
                                          "CT", "ET", "HQ", "UT", "UM"};
// The longest name a put may give. A longer one is a limitcheck, while a shorter one that is not
// in the table is a rangecheck.
constexpr int media_type_max = 32;

// strftime returns 0 when the text does not fit and leaves the buffer unspecified, so that case
// also takes the fixed date. The text has 19 characters and needs 20 bytes with its terminator.
// localtime_r fills the caller's tm and shares no static buffer.
void default_ejl_date(char *buf, size_t size)
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (t == (std::time_t)-1 || localtime_r(&t, &tm) == nullptr ||
        std::strftime(buf, size, "%Y/%m/%d %H:%M:%S", &tm) == 0)
        std::snprintf(buf, size, "1970/01/01 00:00:00");
}

// A failed uname gives an empty name, so the header still gets a valid string. The size test
// guards only the direct store, since snprintf writes nothing into a buffer of size 0.
void default_ejl_os_name(char *buf, size_t size)
{
    utsname u;
    if (uname(&u) == 0)
        std::snprintf(buf, size, "%s", u.sysname);
    else if (size > 0)
        buf[0] = 0;
}

}  // namespace

// Replaceable sources of the date and system name, so output can be made repeatable.
// escv_beginpage calls both without a null test, with buffers of 32 and 128 bytes, and prints the
// result as a C string, so a replacement has to terminate it within the given size.
void (*escv_ejl_date)(char *buf, size_t size) = default_ejl_date;
void (*escv_ejl_os_name)(char *buf, size_t size) = default_ejl_os_name;

int escv_model_count() { return (int)(sizeof model_resource / sizeof model_resource[0]); }
// There is no range check: i has to lie between 0 and escv_model_count() - 1. The reference points
// into the constant table and stays valid.
const escv_model &escv_model_at(int i) { return model_resource[i]; }

// A linear search for the exact name. *out receives a copy and is left as it was when the name is
// unknown, so a caller may read it only after true.
bool escv_find_model(const char *name, escv_model *out)
{
    for (const escv_model &m : model_resource)
        if (std::strcmp(m.name, name) == 0) {
            *out = m;
            return true;
        }
    return false;
}

// Turns a device name into the name the job header shows: the family letters are replaced by a
// prefix and the rest is put in capitals, so alc8600 ends in AL-C8600 and epl2050p in EPL-2050P.
// snprintf cuts a result longer than size and terminates it.
void escv_printer_name(const char *model, char *out, size_t size)
{
    const char *prefix = nullptr;
    const char *rest = model;
    if (std::strncmp(model, "epl", 3) == 0) {
        prefix = "EPSON EPL-";
        rest = model + 3;
    } else if (std::strncmp(model, "al", 2) == 0) {
        prefix = "EPSON AL-";
        rest = model + 2;
    } else if (std::strncmp(model, "lp", 2) == 0) {
        prefix = "EPSON LP-";
        rest = model + 2;
    }
    // A name of no known family is copied as it is, without capitals and without stopping at an
    // underscore.
    if (prefix == nullptr) {
        std::snprintf(out, size, "%s", model);
        return;
    }
    std::string name = prefix;
    // Anything from an underscore on is dropped. The cast matters because toupper is undefined for
    // negative values other than EOF, which a plain char above 127 could be.
    for (const char *p = rest; *p != 0 && *p != '_'; ++p)
        name += (char)std::toupper((unsigned char)*p);
    std::snprintf(out, size, "%s", name.c_str());
}

// Finds the paper whose sides are nearest, regardless of orientation, since the sides are sorted
// before the comparison. The result is a string constant and never null. Fractions are dropped
// first, so 595.9 counts as 595.
const char *escv_paper_name(float width, float height)
{
    const int w = (int)width, h = (int)height;
    const int ps = std::min(w, h), pl = std::max(w, h);
    // The tolerance grows from 0 to 5 points and the first step with a match decides, so an exact
    // size beats a near one. For 593 x 840 the steps 0 and 1 find nothing, and step 2 finds A4 at
    // 595 x 842.
    for (int t = 0; t <= 5; ++t) {
        std::vector<const paper_row *> rows;
        for (const paper_row &r : ePaperTable)
            if (std::abs(r.short_side - ps) <= t && std::abs(r.long_side - pl) <= t)
                rows.push_back(&r);
        if (rows.empty())
            continue;
        if (rows.size() == 1)
            return rows[0]->name;
        int min_dw = 1 << 30, min_dh = 1 << 30;
        for (const paper_row *r : rows) {
            min_dw = std::min(min_dw, std::abs(r->short_side - ps));
            min_dh = std::min(min_dh, std::abs(r->long_side - pl));
        }
        const paper_row *best = nullptr;
        int best_score = -1;
        for (const paper_row *r : rows) {
            const int dw = std::abs(r->short_side - ps), dh = std::abs(r->long_side - pl);
            int score = 0;
            if (dw == min_dw)
                score += 100;
            if (dh == min_dh)
                score += 100;
            if (r->short_side >= ps)
                score += 10;
            if (r->long_side >= pl)
                score += 10;
            if (min_dh > min_dw ? dw == min_dw : dh == min_dh)
                score += 1;
            // Among equal scores the later row wins.
            if (score >= best_score) {
                best_score = score;
                best = r;
            }
        }
        return best->name;
    }
    // No row within 5 points on both sides. The prototype's 580.8 x 827.52 ends here: it is 15
    // points away from both A4 sides and gets the name by this default.
    return "A4";
}

namespace {

// ---------------------------------------------------------------- job header

int escv_beginpage(qx_device_vector *vdev)
{
    // Writes the job header once per job. escv_open sets first_page and escv_output_page clears
    // it, so later pages return here at once. The order is fixed: first the EJL lines that
    // describe the job, then the EN line that enters ESC/Page, then the commands that set the
    // printer up.
    qx_device_escv *pdev = escvdev(vdev);
    if (!pdev->first_page)
        return 0;
    // Without an open output stream the header goes to the discard stream, so the writes below
    // need no null test.
    stream *s = vdev->strm != nullptr ? vdev->strm : &vdev->discard_strm;
    const int r = (int)pdev->HWResolution[0];
    lputs(s, "\x1b\x01@EJL \n");
    // The default is stored in the device and not just printed, so the two ID fields below agree
    // and a later get_params reports 0 as well.
    if (pdev->JobID[0] == 0)
        std::strcpy(pdev->JobID, "0");
    put_fmt(s, "@EJL SJ ID=\"%s\"\n", pdev->JobID);
    char date[32];
    escv_ejl_date(date, sizeof date);
    put_fmt(s, "@EJL JI ID=\"%s\" DATE=\"%s\"\n", pdev->JobID, date);
    lputs(s, "@EJL JI");
    put_fmt(s, " USER=\"%s\"", pdev->UserName);
    put_fmt(s, " MACHINE=\"%s\"", pdev->HostName);
    put_fmt(s, " DOCUMENT=\"%s\"", pdev->Document);
    lputs(s, "\n");
    char os[128];
    escv_ejl_os_name(os, sizeof os);
    put_fmt(s, "@EJL JI OS=\"%s\"\n", os);
    // These four capabilities come from one of three places: the EPL parameters for the two
    // generic devices, the model table for a listed name, or fixed defaults for any other. They
    // limit the job settings below, so a request the model cannot meet is replaced and not sent.
    int max_res;
    bool jp, duplex_unit, face_up;
    char printer[escv_text_max + 1];
    if (name_is(pdev, "eplcolor") || name_is(pdev, "eplmono")) {
        jp = pdev->EPLModelJP;
        face_up = pdev->EPLCapFaceUp;
        duplex_unit = pdev->EPLCapDuplexUnit;
        max_res = pdev->EPLCapMaxResolution;
        put_fmt(s, "@EJL JI DRIVER=\"%s\"\n", pdev->dname);
        put_fmt(s, "@EJL JI PRINTER=\"%s\"\n", pdev->dname);
    } else if (escv_model m; escv_find_model(pdev->dname, &m)) {
        jp = m.jp_model;
        face_up = m.face_up;
        duplex_unit = m.duplex_unit;
        max_res = m.max_resolution;
        escv_printer_name(m.name, printer, sizeof printer);
        put_fmt(s, "@EJL JI DRIVER=\"%s\"\n", printer);
        put_fmt(s, "@EJL JI PRINTER=\"%s\"\n", printer);
    } else {
        max_res = 600;
        jp = true;
        duplex_unit = face_up = false;
        lputs(s, "@EJL JI DRIVER=\"Quillmarker\"\n");
        put_fmt(s, "@EJL JI PRINTER=\"%s\"\n", pdev->dname);
    }
    if (pdev->eplComment[0] != 0)
        put_fmt(s, "@EJL CO %s\n", pdev->eplComment);
    lputs(s, "@EJL SE LA=ESC/PAGE\n");
    lputs(s, "@EJL SET");
    // A 1200 dpi job on a model whose limit is 600 is announced as FN. The drE commands further
    // down still follow the job's own resolution, because the coordinates on the page are in those
    // units.
    if (r == 1200)
        lputs(s, max_res == 1200 ? " RS=1200" : " RS=FN");
    else if (r == 600)
        lputs(s, " RS=FN");
    else
        lputs(s, " RS=QK");
    // Any media type other than 0 asks for face-up output just as FaceUp does, but only a model
    // with that tray gets it.
    lputs(s, (pdev->FaceUp || pdev->MediaType != 0) && face_up ? " OU=FU" : " OU=FD");
    // A special medium or manual feed wins over the chosen cassette, and its tray number depends
    // on the model: 15 for a JP model, 1 otherwise. The automatic choice is left for a Casset of
    // 0.
    if (pdev->MediaType != 0 || pdev->ManualFeed)
        lputs(s, jp ? " PU=15" : " PU=1");
    else if (pdev->Casset != 0)
        put_fmt(s, " PU=%d", pdev->Casset);
    else
        lputs(s, " PU=AU");
    // Duplex is dropped without an error on a model that has no duplex unit. Tumble matters only
    // inside this branch, where it picks the binding edge.
    if (duplex_unit && pdev->Duplex) {
        lputs(s, " DX=ON");
        lputs(s, pdev->Tumble ? " BD=SE" : " BD=LE");
    } else {
        lputs(s, " DX=OFF");
    }
    // The limit is written back to the device, so the capped count is also what later readers of
    // NumCopies see.
    if (pdev->NumCopies > 999)
        pdev->NumCopies = 999;
    // Collated copies are counted in QT and uncollated ones in CO, and the other field stays 1:
    // three copies give QT=3 CO=1 or QT=1 CO=3. The lp8000c gets the CO form even when Collate is
    // set.
    if (pdev->NumCopies == 0)
        lputs(s, " QT=1 CO=1");
    else if (name_is(pdev, "lp8000c") || !pdev->Collate)
        put_fmt(s, " QT=1 CO=%d", pdev->NumCopies);
    else
        put_fmt(s, " QT=%d CO=1", pdev->NumCopies);
    // Density 0 leaves the field out, so the printer keeps its own setting; 1 to 5 are sent.
    if (pdev->TonerDensity != 0)
        put_fmt(s, " DL=%d", pdev->TonerDensity);
    if (pdev->Landscape)
        lputs(s, " OR=LA");
    if (pdev->TonerSaving)
        lputs(s, " SN=ON");
    lputs(s, pdev->RITOff ? " RI=OFF" : " RI=ON");
    const int mt = pdev->MediaType;
    // The index is limited to the table, so an unexpected code prints NM and reads nothing outside
    // it.
    put_fmt(s, " PK=%s", media_keywords[mt >= 1 && mt <= 9 ? mt : 0]);
    // The swap of the sides that escv_open makes for landscape does not change this name, because
    // the lookup sorts the sides.
    put_fmt(s, " PS=%s", escv_paper_name(pdev->MediaSize[0], pdev->MediaSize[1]));
    if (!is_color(pdev))
        lputs(s, " ZO=OFF EC=ON SZ=OFF SL=YES TO=0.0MM LO=0.0MM\n");
    else
        lputs(s, " ZO=OFF EC=ON SZ=OFF SL=YES TO=0 LO=0\n");
    // From here on the printer reads ESC/Page, so no EJL line may follow until escv_write_job_end
    // leaves the language again.
    lputs(s, is_color(pdev) ? "@EJL EN LA=ESC/PAGE-COLOR\n" : "@EJL EN LA=ESC/PAGE\n");
    if (!is_color(pdev)) {
        lputs(s, "\x1drhE");
        lputs(s, "\x1d"
                 "1mmE\x1d"
                 "1csE");
        // The muE value and the drE pairs set the units of all later coordinates, so they have to
        // match the resolution the page was rendered at. The muE value halves as the resolution
        // doubles: 0.24, 0.12, 0.06. Every resolution but 1200 and 600 takes the 300 branch.
        if (r == 1200) {
            lputs(s, "\x1d"
                     "0;0.06muE");
            lputs(s, "\x1d"
                     "1;45;156htmE");
            lputs(s, "\x1d"
                     "9;1200;1200drE\x1d"
                     "2;1200;1200drE\x1d"
                     "1;1200;1200drE\x1d"
                     "0;1200;1200drE");
            lputs(s, "\x1d"
                     "1;1;raE");
        } else if (r == 600) {
            lputs(s, "\x1d"
                     "0;0.12muE");
            lputs(s, "\x1d"
                     "1;45;106htmE");
            lputs(s, "\x1d"
                     "9;600;600drE\x1d"
                     "2;600;600drE\x1d"
                     "1;600;600drE\x1d"
                     "0;600;600drE");
        } else {
            lputs(s, "\x1d"
                     "0;0.24muE");
            lputs(s, "\x1d"
                     "1;45;71htmE");
            lputs(s, "\x1d"
                     "9;300;300drE\x1d"
                     "2;300;300drE\x1d"
                     "1;300;300drE\x1d"
                     "0;300;300drE");
        }
        lputs(s, "\x1d"
                 "1tsE\x1d"
                 "1owE\x1d"
                 "0alfP\x1d"
                 "0affP\x1d"
                 "0;0;0clfP\x1d"
                 "0pmP\x1d"
                 "1024ibI\x1d"
                 "2cmE\x1d"
                 "0bcI\x1d"
                 "1;10mlG");
        lputs(s, "\x1d"
                 "0sarG");
    } else {
        lputs(s, "\x1drhE");
        // The lp8000c takes its own set of colour commands. The steps after this choice are common
        // to all colour models.
        if (name_is(pdev, "lp8000c"))
            lputs(s, "\x1d"
                     "0pddO\x1d"
                     "0;0mmE\x1d"
                     "2csE\x1d"
                     "0;1;3cmmE\x1d"
                     "0;1raE\x1d"
                     "0;2;4ccmE");
        else
            lputs(s, "\x1d"
                     "0pddO\x1d"
                     "0;0cmmE\x1d"
                     "1;2;3ccmE\x1d"
                     "2;2;3ccmE\x1d"
                     "3;2;4ccmE\x1d"
                     "1;1raE\x1d"
                     "2;1raE\x1d"
                     "3;1raE");
        // Kept as bytes because the block ends in zeros, which lputs would not send. The number at
        // the start of the command, 7, is the count of bytes after the {E, so both have to change
        // together.
        static const byte cam[] = {0x1d, '7', ';', '0',  ';', '2', ';', '0', 'c', 'a',
                                   'm',  '{', 'E', 0x0a, 0,   0,   0,   0,   0,   0};
        put_bytes(s, cam, sizeof cam);
        lputs(s, "\x1d"
                 "0;0cmmE");
        if (r == 1200) {
            lputs(s, "\x1d"
                     "0;0.06muE");
            lputs(s, "\x1d"
                     "3;1200;1200drE\x1d"
                     "2;1200;1200drE\x1d"
                     "1;1200;1200drE\x1d"
                     "0;1200;1200drE");
        } else if (r == 600) {
            lputs(s, "\x1d"
                     "0;0.12muE");
            lputs(s, "\x1d"
                     "3;600;600drE\x1d"
                     "2;600;600drE\x1d"
                     "1;600;600drE\x1d"
                     "0;600;600drE");
        } else {
            lputs(s, "\x1d"
                     "0;0.24muE");
            lputs(s, "\x1d"
                     "3;300;300drE\x1d"
                     "2;300;300drE\x1d"
                     "1;300;300drE\x1d"
                     "0;300;300drE");
        }
        lputs(s, "\x1d"
                 "0;0loE");
        lputs(s, "\x1d"
                 "1tsE\x1d"
                 "0alfP\x1d"
                 "0affP\x1d"
                 "0;0;0clfP\x1d"
                 "0pmP\x1d"
                 "1024ibI\x1d"
                 "2cmE\x1d"
                 "0bcI\x1d"
                 "1;10mlG");
        // The 8 announces the eight bytes of the table that follows. They equal the page table of
        // write_mask_palette, which escv_image_end_image sends to return to this state after an
        // image, so the two have to stay the same.
        lputs(s, "\x1d"
                 "8;1;2;2;2plr{E");
        static const byte plr[] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
        put_bytes(s, plr, sizeof plr);
        lputs(s, "\x1d"
                 "0sarG");
        lputs(s, "\x1d"
                 "2;204wfE");
    }
    return 0;
}

// ---------------------------------------------------------------- vector procedures

void put_line_attributes(qx_device_escv *pdev, stream *s)
{
    // Width, cap and join travel in one command, so each setter stores its own value and sends all
    // three. Sending only the new one is not possible, and a stale field here would undo an
    // earlier setting. The width loses its fraction: 2.9 is sent as 2.
    put_fmt(s, "\x1d%d;%d;%dlwG", (int)pdev->line_width, pdev->line_cap, pdev->line_join);
}

int escv_setlinewidth(qx_device_vector *vdev, double width)
{
    qx_device_escv *pdev = escvdev(vdev);
    // Without the lower bound a width such as 0.4 would be cut to 0 by the integer conversion in
    // put_line_attributes.
    pdev->line_width = width < 1 ? 1.0 : width;
    put_line_attributes(pdev, qdev_vector_stream(vdev));
    return 0;
}

int escv_setlinecap(qx_device_vector *vdev, int cap)
{
    qx_device_escv *pdev = escvdev(vdev);
    // The caps 0 to 2 are passed on with the same numbers. Any other value is refused before the
    // state or the stream is touched.
    if (cap > 2 || cap < 0)
        return -1;
    pdev->line_cap = cap;
    put_line_attributes(pdev, qdev_vector_stream(vdev));
    return 0;
}

int escv_setlinejoin(qx_device_vector *vdev, int join)
{
    qx_device_escv *pdev = escvdev(vdev);
    // The printer numbers joins differently: 0, the miter join, becomes 3, while 1 and 2 stay.
    // line_join holds the printer's number, which is why the rest of the file compares it with 3.
    const int code = join == 0 ? 3 : join == 1 ? 1 : join == 2 ? 2 : -1;
    if (code < 0)
        return -1;
    pdev->line_join = code;
    put_line_attributes(pdev, qdev_vector_stream(vdev));
    return 0;
}

int escv_setmiterlimit(qx_device_vector *vdev, double limit)
{
    qx_device_escv *pdev = escvdev(vdev);
    stream *s = qdev_vector_stream(vdev);
    // A miter limit leaves the printer in miter joins.
    if (pdev->line_join != 3) {
        pdev->line_join = 3;
        put_line_attributes(pdev, s);
    }
    // Only the whole part of the limit is sent, so 10.5 becomes 10. It goes after the line
    // attributes, once the join is a miter.
    put_fmt(s,
            "\x1d"
            "1;%dmlG",
            (int)limit);
    return 0;
}

// Handles three cases: no elements turn dashing off, one element is used for both dash and gap,
// and more are sent in order. A pattern of 6 and 3 gives 1;6;3dlG. Fractions are dropped, and the
// closing lpG command switches the pattern on.
int escv_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset)
{
    stream *s = qdev_vector_stream(vdev);
    if (count == 0) {
        lputs(s, "\x1d"
                 "0;0lpG");
        return 0;
    }
    // The dash command has no place for a start offset, so such a pattern is refused before
    // anything is written.
    if (offset != 0)
        return -1;
    if (count == 1) {
        put_fmt(s,
                "\x1d"
                "1;%d;%ddlG",
                (int)pattern[0], (int)pattern[0]);
    } else {
        // All elements are tested before the command is begun, so a refused pattern leaves no half
        // command in the stream.
        for (uint i = 0; i < count; ++i)
            if (pattern[i] == 0)
                return -1;
        lputs(s, "\x1d"
                 "1");
        for (uint i = 0; i < count; ++i)
            put_fmt(s, ";%d", (int)pattern[i]);
        lputs(s, "dlG");
    }
    lputs(s, "\x1d"
             "1;1lpG");
    return 0;
}

// Splits a 24-bit index into red, green and blue: 0x336699 gives 51, 102 and 153. The format has
// to hold exactly three %d, and the compiler cannot check that here because the format arrives as
// a variable.
void put_rgb(stream *s, const char *format, qx_color_index c)
{
    put_fmt(s, format, (int)((c >> 16) & 0xff), (int)((c >> 8) & 0xff), (int)(c & 0xff));
}

// Sends the fill colour and records it in current_color. A monochrome device gets the index as a
// single gray value and then its halftone again; a colour device gets three components through
// put_rgb and the cpE commands that go with them.
int escv_setfillcolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    // Patterns and halftoned colours have no command here. They are refused before current_color
    // or the stream changes.
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    qx_device_escv *pdev = escvdev(vdev);
    stream *s = qdev_vector_stream(vdev);
    const qx_color_index c = pdc->colors.pure;
    pdev->current_color = c;
    if (!is_color(pdev)) {
        put_fmt(s,
                "\x1d"
                "0;0;100spE\x1d"
                "1;0;%ldccE",
                (long)c);
        lputs(s, halftone_command(pdev));
    } else {
        put_rgb(s,
                "\x1d"
                "1;2;3;%d;%d;%dfpE",
                c);
        lputs(s, "\x1d"
                 "3;2;1;0;0cpE\x1d"
                 "1;2;1;0;0cpE\x1d"
                 "5;2;1;0;0cpE");
    }
    return 0;
}

// The stroke counterpart of escv_setfillcolor, with the same rule that only a pure colour is
// accepted. The monochrome command differs from the fill one in its second number, so fill and
// stroke colours are set apart.
int escv_setstrokecolor(qx_device_vector *vdev, const qm_imager_state *, const qx_device_color *pdc)
{
    if (!qx_dc_is_pure(pdc))
        qm_return_error(qm_error_rangecheck);
    qx_device_escv *pdev = escvdev(vdev);
    const qx_color_index c = pdc->colors.pure;
    if (!is_color(pdev)) {
        stream *s = qdev_vector_stream(vdev);
        pdev->current_color = c;
        put_fmt(s,
                "\x1d"
                "0;0;100spE\x1d"
                "1;1;%ldccE",
                (long)c);
        lputs(s, halftone_command(pdev));
    } else if (pdev->color_info.depth == 24) {
        stream *s = qdev_vector_stream(vdev);
        pdev->current_color = c;
        put_rgb(s,
                "\x1d"
                "1;2;3;%d;%d;%dfpE\x1d"
                "2;2;1;0;0cpE",
                c);
    }
    return 0;
}

// The clip bit of the type chooses the path mode, and escv_endpath tests the same bit, so both
// calls have to be given the same type. path_drawn starts false for every path and is set by the
// first segment or rectangle.
int escv_beginpath(qx_device_vector *vdev, qx_path_type_t type)
{
    lputs(qdev_vector_stream(vdev), type & qx_path_type_clip ? "\x1d"
                                                               "1bgpG"
                                                             : "\x1d"
                                                               "0bgpG");
    escvdev(vdev)->path_drawn = false;
    return 0;
}

// A move leaves path_drawn alone: a path made only of moves counts as empty when escv_endpath
// decides about a clip.
int escv_moveto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    put_fmt(qdev_vector_stream(vdev),
            "\x1d"
            "0;%d;%dmvpG",
            (int)x, (int)y);
    return 0;
}

int escv_lineto(qx_device_vector *vdev, double, double, double x, double y, qx_path_type_t)
{
    put_fmt(qdev_vector_stream(vdev),
            "\x1d"
            "0;1;%d;%dlnpG",
            (int)x, (int)y);
    escvdev(vdev)->path_drawn = true;
    return 0;
}

// One curve is three points, hence the 3 in the command. escv_vector_dopath sends longer runs with
// a larger count in the same form.
int escv_curveto(qx_device_vector *vdev, double, double, double x1, double y1, double x2, double y2,
                 double x3, double y3, qx_path_type_t)
{
    put_fmt(qdev_vector_stream(vdev),
            "\x1d"
            "0;3;%d;%d;%d;%d;%d;%dbzpG",
            (int)x1, (int)y1, (int)x2, (int)y2, (int)x3, (int)y3);
    escvdev(vdev)->path_drawn = true;
    return 0;
}

int escv_closepath(qx_device_vector *vdev, double, double, double, double, qx_path_type_t)
{
    lputs(qdev_vector_stream(vdev), "\x1d"
                                    "clpG");
    return 0;
}

// Closes the path if it is filled or clipped, ends it, and then uses it once: as clip, as fill
// with the even-odd (2) or the other rule (1), or as stroke. Clip is tested first, so a type with
// both bits becomes a clip.
int escv_endpath(qx_device_vector *vdev, qx_path_type_t type)
{
    stream *s = qdev_vector_stream(vdev);
    if (type & (qx_path_type_fill | qx_path_type_clip))
        lputs(s, "\x1d"
                 "clpG");
    lputs(s, "\x1d"
             "enpG");
    if (type & qx_path_type_clip) {
        // A clip path without any segment is ended but not applied, so the printer keeps the clip
        // it had.
        if (escvdev(vdev)->path_drawn)
            lputs(s, "\x1d"
                     "1;2capG");
    } else if (type & qx_path_type_fill) {
        lputs(s, type & qx_path_type_even_odd ? "\x1d"
                                                "0;2drpG"
                                              : "\x1d"
                                                "0;1drpG");
    } else {
        lputs(s, "\x1d"
                 "0;0drpG");
    }
    return 0;
}

// A device coordinate of a fixed point, truncated toward zero.
int coord(fixed v, double scale) { return (int)((double)v / 256.0 / scale); }

// Begins and ends the path through the procedure table, as any path does, so a rectangle gets the
// same clip, fill and stroke handling from escv_endpath.
int escv_vector_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                       qx_path_type_t type)
{
    int code = vdev->vec_procs->beginpath(vdev, type);
    if (code < 0)
        return code;
    // coord takes the 8 fraction bits off: a fixed value of 2688 is 10.5 and is written as 10 at
    // scale 1. The two corners are converted separately, so rectangles that share an edge get the
    // same number for it.
    put_fmt(qdev_vector_stream(vdev),
            "\x1d"
            "0;%d;%d;%d;%d;0;0rrpG",
            coord(x0, vdev->scale.x), coord(y0, vdev->scale.y), coord(x1, vdev->scale.x),
            coord(y1, vdev->scale.y));
    escvdev(vdev)->path_drawn = true;
    return vdev->vec_procs->endpath(vdev, type);
}

int escv_vector_dopath(qx_device_vector *vdev, const qx_path *ppath, qx_path_type_t type,
                       const qm_matrix *)
{
    // Walks the path and writes it in printer commands. A rectangle leaves through dorect before a
    // path is begun, because dorect begins its own.
    qm_fixed_rect rbox;
    const int rect_kind = qx_path_is_rectangular(ppath, &rbox);
    // An open rectangle is a rectangle to fill or clip, not to stroke.
    if (rect_kind != prt_none && (!(type & qx_path_type_stroke) || rect_kind == prt_closed))
        return vdev->vec_procs->dorect(vdev, rbox.p.x, rbox.p.y, rbox.q.x, rbox.q.y, type);
    const int begin = vdev->vec_procs->beginpath(vdev, type);
    qm_path_enum cenum;
    int code = qx_path_enum_init(&cenum, ppath);
    if (code < 0)
        return code;
    stream *s = qdev_vector_stream(vdev);
    const double sx = vdev->scale.x, sy = vdev->scale.y;
    qm_fixed_point vs[3];
    int op = qx_path_enum_next(&cenum, vs);
    // Each case has to leave the next operation in op before it breaks. The line and curve cases
    // read ahead until the kind changes, so op already holds the first operation after the run; a
    // case that forgot to advance would loop for ever.
    for (;;) {
        switch (op) {
        case qs_pe_moveto:
            put_fmt(s,
                    "\x1d"
                    "0;%d;%dmvpG",
                    coord(vs[0].x, sx), coord(vs[0].y, sy));
            if (begin < 0)
                return begin;
            op = qx_path_enum_next(&cenum, vs);
            break;
        case qs_pe_lineto: {
            // A run of lines becomes one command with a point count: three lines give 0;3 and six
            // coordinates before lnpG.
            std::vector<qm_fixed_point> pts{vs[0]};
            while ((op = qx_path_enum_next(&cenum, vs)) == qs_pe_lineto)
                pts.push_back(vs[0]);
            put_fmt(s,
                    "\x1d"
                    "0;%d",
                    (int)pts.size());
            // Written point by point because put_fmt cuts a single call at 1023 bytes, while a run
            // of points has no limit.
            for (const qm_fixed_point &p : pts)
                put_fmt(s, ";%d;%d", coord(p.x, sx), coord(p.y, sy));
            lputs(s, "lnpG");
            escvdev(vdev)->path_drawn = true;
            break;
        }
        case qs_pe_curveto: {
            // The count is in points and not in curves, so two joined curves are sent as 0;6 with
            // twelve coordinates.
            std::vector<qm_fixed_point> pts{vs[0], vs[1], vs[2]};
            while ((op = qx_path_enum_next(&cenum, vs)) == qs_pe_curveto)
                pts.insert(pts.end(), {vs[0], vs[1], vs[2]});
            put_fmt(s,
                    "\x1d"
                    "0;%d",
                    (int)pts.size());
            for (const qm_fixed_point &p : pts)
                put_fmt(s, ";%d;%d", coord(p.x, sx), coord(p.y, sy));
            lputs(s, "bzpG");
            escvdev(vdev)->path_drawn = true;
            break;
        }
        case qs_pe_closepath:
            // In a stroke each closed subpath is closed where it stands, as escv_endpath adds no
            // close of its own. When two closed squares are filled, the first is closed here and
            // the second by escv_endpath.
            if (type & qx_path_type_stroke) {
                lputs(s, "\x1d"
                         "clpG");
                if (begin < 0)
                    return begin;
                op = qx_path_enum_next(&cenum, vs);
            } else {
                // endpath closes the last subpath of a fill or clip.
                op = qx_path_enum_next(&cenum, vs);
                if (op != qs_pe_done)
                    lputs(s, "\x1d"
                             "clpG");
            }
            break;
        case qs_pe_done:
            return vdev->vec_procs->endpath(vdev, type);
        // A negative operation is the enumerator's error and is passed on; an unknown one becomes
        // -1.
        default:
            return op < 0 ? op : -1;
        }
    }
}

// The vector base calls back through this table, and dorect and dopath use it too. C++ wants the
// designated names in the order in which the members are declared.
constexpr qx_vector_procs escv_vector_procs = {
    .beginpage = escv_beginpage,
    .setlinewidth = escv_setlinewidth,
    .setlinecap = escv_setlinecap,
    .setlinejoin = escv_setlinejoin,
    .setmiterlimit = escv_setmiterlimit,
    .setdash = escv_setdash,
    .setfillcolor = escv_setfillcolor,
    .setstrokecolor = escv_setstrokecolor,
    .dopath = escv_vector_dopath,
    .dorect = escv_vector_dorect,
    .beginpath = escv_beginpath,
    .moveto = escv_moveto,
    .lineto = escv_lineto,
    .curveto = escv_curveto,
    .closepath = escv_closepath,
    .endpath = escv_endpath,
};

// ---------------------------------------------------------------- raster blocks

void escv_write_begin(qx_device_escv *pdev, int bits, int x, int y, int sw, int sh, int dw, int dh,
                      int rot)
{
    // Places the cursor and opens a raster block of sw x sh source pixels shown at dw x dh. The
    // data and end writers must follow with the same bits, because each picks its command from
    // that value, the colour mode and the model.
    stream *s = qdev_vector_stream(pdev);
    put_fmt(s, "\x1d%dX\x1d%dY", x, y);
    if (!is_color(pdev)) {
        if (bits == 1) {
            // The db form sends no size here; escv_write_data puts the width and height into its
            // own command. The target size dw x dh is not sent in this form.
            if (db_model(pdev))
                lputs(s, "\x1d"
                         "0bcI");
            else
                put_fmt(s,
                        "\x1d"
                        "5;%d;%d;%d;%d;%dsrI",
                        sw, sh, dw, dh, rot);
            return;
        }
        if (bits == 4)
            pdev->palette4_pending = false;
        else if (bits == 8)
            pdev->palette8_pending = false;
        put_fmt(s,
                "\x1d"
                "1;1;1;0;%d;%d;%d;%d;%d;%dscrI",
                10, sw, sh, dw, dh, rot);
        return;
    }
    if (bits == 1) {
        put_fmt(s,
                "\x1d"
                "2;201;1;%d;%d;%d;%d;%d;%dscrI",
                0, sw, sh, dw, dh, rot);
    } else if (bits == 4) {
        // The palette is sent once per job: the flag is raised by reset_job_state and falls here.
        // It has 16 entries of 4 bytes, which are the 64 bytes the command announces.
        if (pdev->palette4_pending) {
            lputs(s, "\x1d"
                     "64;2;2;16;16plr{E");
            byte pal[64];
            for (int i = 0; i < 16; ++i)
                std::memset(pal + 4 * i, i * 16, 4);
            put_bytes(s, pal, sizeof pal);
            pdev->palette4_pending = false;
        }
        put_fmt(s,
                "\x1d"
                "2;203;2;%d;%d;%d;%d;%d;%dscrI",
                0, sw, sh, dw, dh, rot);
    } else if (bits == 8) {
        if (pdev->palette8_pending) {
            lputs(s, "\x1d"
                     "1024;4;2;256;256plr{E");
            std::vector<byte> pal(1024);
            // Entry i holds its own index four times, so an 8-bit sample selects the level of the
            // same value. 256 entries of 4 bytes make the 1024 announced above.
            for (int i = 0; i < 256; ++i)
                std::memset(pal.data() + 4 * i, i, 4);
            put_bytes(s, pal.data(), pal.size());
            pdev->palette8_pending = false;
        }
        put_fmt(s,
                "\x1d"
                "2;204;4;%d;%d;%d;%d;%d;%dscrI",
                0, sw, sh, dw, dh, rot);
    } else {
        put_fmt(s,
                "\x1d"
                "2;102;0;%d;%d;%d;%d;%d;%dscrI",
                0, sw, sh, dw, dh, rot);
    }
}

// Sends n bytes as the data of an open block, converted first where the printer takes another
// sample size. The byte count in the command has to be that of the converted data, so it is worked
// out in each branch: doubled for split nibbles, a third for RGB turned to gray.
void escv_write_data(qx_device_escv *pdev, int bits, const byte *buf, size_t n, int width, int h)
{
    stream *s = qdev_vector_stream(pdev);
    if (bits == 12 || (bits == 4 && !is_color(pdev))) {
        std::vector<byte> out(2 * n);
        for (size_t i = 0; i < n; ++i) {
            if (bits == 12 && !is_color(pdev)) {
                out[2 * i] = buf[i] & 0xf0;
                out[2 * i + 1] = (byte)(buf[i] << 4);
            } else {
                // Multiplying by 17 repeats the nibble and stretches 0 to 15 over 0 to 255: 0xA3
                // becomes 0xAA and 0x33.
                out[2 * i] = (byte)((buf[i] >> 4) * 17);
                out[2 * i + 1] = (byte)((buf[i] & 0x0f) * 17);
            }
        }
        put_fmt(s, "\x1d%d;%dcu{I", (int)(2 * n), h);
        put_bytes(s, out.data(), out.size());
        return;
    }
    if (!is_color(pdev) && bits == 24) {
        // A monochrome device at depth 24 gets one gray byte for three colour bytes. The weights
        // add up to 1000, so white stays 255, and pure red gives 299 * 255 / 1000 = 76.
        std::vector<byte> out(n / 3);
        for (size_t i = 0; i < n / 3; ++i) {
            // 0.299 R + 0.587 G + 0.114 B, exactly.
            const unsigned v = (299u * buf[3 * i] + 587u * buf[3 * i + 1] + 114u * buf[3 * i + 2]) /
                               1000u;
            out[i] = (byte)std::min(v, 255u);
        }
        put_fmt(s, "\x1d%d;%dcu{I", (int)(n / 3), h);
        put_bytes(s, out.data(), out.size());
        return;
    }
    if (!is_color(pdev) && bits == 1) {
        // The db command carries the width and height because escv_write_begin sent none for these
        // models; the other form needs only the byte count and the rows.
        if (db_model(pdev))
            put_fmt(s, "\x1d%d;1;%d;%d;0db{I", (int)n, width, h);
        else
            put_fmt(s, "\x1d%d;%du{I", (int)n, h);
    } else {
        put_fmt(s, "\x1d%d;%dcu{I", (int)n, h);
    }
    put_bytes(s, buf, n);
}

// Every block that was begun needs this with the same bits: ecrI ends the scrI blocks, and the
// 1-bit monochrome blocks end in the form their model began with.
void escv_write_end(qx_device_escv *pdev, int bits)
{
    stream *s = qdev_vector_stream(pdev);
    if (is_color(pdev) || bits != 1)
        lputs(s, "\x1d"
                 "ecrI");
    else
        lputs(s, db_model(pdev) ? "\x1d"
                                  "1dbI"
                                : "\x1d"
                                  "erI");
}

// Draws a 1-bit bitmap at its own size, with equal source and target. The rows are repacked first
// because the printer wants them to start on a byte: w = 10 and h = 4 give 2 bytes a row and 8 in
// all.
void write_bitmap_block(qx_device_escv *pdev, const byte *data, int data_x, int raster, int x,
                        int y, int w, int h)
{
    const std::vector<byte> rows = qx_vector_printer_gather_bits(data, data_x, raster, w, h, false);
    escv_write_begin(pdev, 1, x, y, w, h, w, h, 0);
    escv_write_data(pdev, 1, rows.data(), rows.size(), w, h);
    escv_write_end(pdev, 1);
}

// bitmap_mode remembers which mode the printer is in, 1 for painting and 0 for copying, so the
// commands go out only on a change. A monochrome device sends nothing here but still records the
// mode. Code that sends wfE commands itself has to keep the field in step.
void set_bitmap_mode_paint(qx_device_escv *pdev, stream *s, const char *color_commands)
{
    if (pdev->bitmap_mode != 1) {
        if (is_color(pdev))
            lputs(s, color_commands);
        pdev->bitmap_mode = 1;
    }
}

// The way back from painting: the next block replaces what lies beneath it. Colour bitmaps and
// images that are not masks call this first, since a mask drawn before them may have left the
// other mode on.
void set_bitmap_mode_copy(qx_device_escv *pdev, stream *s)
{
    if (pdev->bitmap_mode != 0) {
        if (is_color(pdev))
            lputs(s, "\x1d"
                     "3;204wfE\x1d"
                     "5;204wfE");
        pdev->bitmap_mode = 0;
    }
}

// Chooses the mode and the colour c from which of the two colours is transparent, then sends c on
// a colour device and draws the bits as one block. The mode commands depend on bitmap_mode, but
// the colour at the end is sent on every call.
int escv_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_escv *pdev = escvdev(dev);
    const qx_color_index none = qx_no_color_index;
    // An empty bitmap, or one with both colours transparent, returns before the stream is asked
    // for, so it writes nothing.
    if (w <= 0 || h <= 0 || (zero == none && one == none))
        return 0;
    stream *s = qdev_vector_stream(pdev);
    qx_color_index c;
    if (zero == none) {
        // This comes before the mode test, so a bitmap with an id gets its colour even when the
        // printer is already in painting mode.
        if (id != qx_no_bitmap_id && data_x == 0)
            qx_vector_printer_set_fill_color(pdev, one);
        if (pdev->bitmap_mode != 1) {
            if (is_color(pdev)) {
                lputs(s, "\x1d"
                         "2;184wfE\x1d"
                         "3;184wfE\x1d"
                         "5;184wfE");
            } else {
                put_fmt(s,
                        "\x1d"
                        "1;1;%ldccE",
                        0L);
                lputs(s, halftone_command(pdev));
            }
            pdev->bitmap_mode = 1;
        }
        c = one;
    } else if (one == none) {
        set_bitmap_mode_paint(pdev, s,
                              "\x1d"
                              "3;184wfE\x1d"
                              "5;184wfE");
        c = zero;
    } else if (one == pdev->white) {
        set_bitmap_mode_copy(pdev, s);
        c = zero;
    } else {
        set_bitmap_mode_paint(pdev, s,
                              "\x1d"
                              "3;184wfE\x1d"
                              "5;184wfE");
        qx_device_color dc;
        set_nonclient_dev_color(&dc, one);
        if (qdev_vector_update_fill_color(pdev, nullptr, &dc) < 0)
            return 0;
        c = 0;
    }
    if (is_color(pdev)) {
        put_rgb(s,
                "\x1d"
                "1;2;3;%d;%d;%dfpE",
                c);
        lputs(s, "\x1d"
                 "5;2;1;0;0cpE");
    }
    write_bitmap_block(pdev, data, data_x, raster, x, y, w, h);
    return qx_vector_printer_stream_error(s);
}

// Sends a bitmap of device pixels as one block in the device's own depth. Copy mode is set first
// so that the pixels replace the page contents.
int escv_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id, int x,
                    int y, int w, int h)
{
    qx_device_escv *pdev = escvdev(dev);
    if (w <= 0 || h <= 0)
        return 0;
    const int depth = pdev->color_info.depth;
    // Depth 24 has 3 bytes a pixel and depth 8 has one, so 100 pixels need 300 or 100 bytes. No
    // other depth passes the BitsPerPixel check.
    const size_t row_bytes = depth >= 24 ? (size_t)3 * w : (size_t)w;
    stream *s = qdev_vector_stream(pdev);
    set_bitmap_mode_copy(pdev, s);
    const std::vector<byte> block =
        qx_vector_printer_gather_rows(data, data_x, raster, depth, row_bytes, h);
    escv_write_begin(pdev, depth, x, y, w, h, w, h, 0);
    escv_write_data(pdev, depth, block.data(), block.size(), w, h);
    escv_write_end(pdev, depth);
    return qx_vector_printer_stream_error(s);
}

// Draws a 1-bit mask in the fill colour. A colour device keeps masks that have an id in the
// printer and afterwards sends only their position; any other mask, and every mask on a monochrome
// device, is sent as a raster block.
int escv_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id, int x,
                   int y, int w, int h, const qx_device_color *pdcolor, int depth,
                   qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_escv *pdev = escvdev(dev);
    if (int code; !qx_vector_printer_draws_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor,
                                                depth, lop, pcpath, &code))
        return code;
    stream *s = qdev_vector_stream(pdev);
    if (is_color(pdev)) {
        set_bitmap_mode_paint(pdev, s,
                              "\x1d"
                              "3;184wfE\x1d"
                              "5;184wfE");
        // Only a mask that starts at bit 0 is stored. The same id with another data_x would be
        // another part of the bitmap, and the id alone could not tell the two apart.
        if (id != qx_no_bitmap_id && data_x == 0) {
            // The low bits of the id choose the slot, which works as a remainder only while
            // escv_mask_slots is a power of two. Two ids with equal low bits share a slot and
            // replace each other.
            const int slot = (int)(id & (escv_mask_slots - 1));
            const int b = (w + 7) / 8;
            // mask_cache mirrors what the printer holds. A different id means the slot has to be
            // loaded again before it is used; the same id skips the upload.
            if (pdev->mask_cache[slot] != id) {
                const std::vector<byte> rows =
                    qx_vector_printer_gather_bits(data, 0, raster, w, h, false);
                put_fmt(s, "\x1d%d;%d;%d;%d;0db{F", b * h, slot, w, h);
                put_bytes(s, rows.data(), rows.size());
                pdev->mask_cache[slot] = id;
            }
            put_fmt(s, "\x1d%dX\x1d%dY", x, y);
            put_fmt(s, "\x1d%lddbF", (long)slot);
            return qx_vector_printer_stream_error(s);
        }
    } else {
        // The colour is sent with every mask here, so it has to be a plain index; the test stands
        // before anything is written.
        if (!qx_dc_is_pure(pdcolor))
            qm_return_error(qm_error_rangecheck);
        pdev->current_color = pdcolor->colors.pure;
        put_fmt(s,
                "\x1d"
                "0;0;100spE\x1d"
                "1;1;%ldccE",
                (long)pdev->current_color);
        lputs(s, halftone_command(pdev));
        pdev->bitmap_mode = 1;
    }
    write_bitmap_block(pdev, data, data_x, raster, x, y, w, h);
    return qx_vector_printer_stream_error(s);
}

// ---------------------------------------------------------------- images

int escv_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used);
// Both procedures are declared early because the table below needs them, and escv_begin_image
// hands that table to the vector base before either is defined.
int escv_image_end_image(qx_image_enum_common_t *info, bool draw_last);
const qx_image_enum_procs_t escv_image_enum_procs = {escv_image_plane_data, escv_image_end_image,
                                                     nullptr, nullptr};

// Loads one of two 8-byte palettes for 1-bit images. escv_begin_image sends the normal one on a
// colour device, and escv_image_end_image puts back the page's, which is the one the job header
// set.
void write_mask_palette(stream *s, bool inverted)
{
    lputs(s, "\x1d"
             "8;1;2;2;2plr{E");
    static const byte normal[] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    static const byte page[] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    put_bytes(s, inverted ? page : normal, 8);
}

// Decides whether the printer can draw the image itself and hands it to the library if not.
// Otherwise it starts the enumerator, sets palette and mode, works out the target rectangle and,
// unless the image is upside down, opens the one block that takes all rows.
int escv_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pic,
                     qm_image_format_t format, const qm_int_rect *prect,
                     const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                     qx_image_enum_common_t **pinfo)
{
    qx_device_escv *pdev = escvdev(dev);
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    int index, ncomp;
    qm_matrix m;
    // Several planes would be written over one buffer: with partial images
    // and unusual decodes they go to the library.
    bool can_do = qx_vector_printer_simple_image(pis, pim, format, prect, &index, &ncomp, &m);
    // A mask is painted in a single colour, so a pattern or halftoned colour goes to the library.
    if (can_do && pim->ImageMask)
        can_do = qx_dc_is_pure(pdcolor);
    // Quarter turns and skews have no raster block; nor has an image whose
    // height covers no device row.
    if (can_do && (m.xy != 0 || m.yx != 0 || (int)m.ty == (int)(pim->Height * m.yy + m.ty)))
        can_do = false;
    if (!can_do)
        return qx_default_begin_image(dev, pis, pic, format, prect, pdcolor, pcpath, mem, pinfo);
    qdev_vector_image_enum_t *pie;
    if (const int code = qx_vector_printer_begin_image(pdev, pis, pic, format, prect, pdcolor,
                                                       pcpath, mem, &escv_image_enum_procs,
                                                       "escv_begin_image", &pie);
        code < 0)
        return code;
    *pinfo = pie;
    stream *s = qdev_vector_stream(pdev);
    if (pim->ImageMask || (pim->BitsPerComponent == 1 && ncomp == 1)) {
        // A reversed Decode is met by leaving the page's palette in place, and mask_palette = 1
        // records that. The value 0 means the normal palette was loaded and has to be taken back
        // at the end of the image.
        if (pim->Decode[0] > pim->Decode[1]) {
            pdev->mask_palette = 1;
        } else {
            if (is_color(pdev))
                write_mask_palette(s, false);
            pdev->mask_palette = 0;
        }
    }
    const double W = pim->Width, H = pim->Height;
    // The corner opposite the origin. Width and height below are differences of truncated edges:
    // tx = 10.5 with 100 columns of 2.4 ends at 250 and is 250 - 10 = 240 wide. Images that share
    // an edge therefore truncate it to the same pixel and leave no gap.
    const int x1 = (int)(W * m.xx + H * m.yx + m.tx), y1 = (int)(W * m.xy + H * m.yy + m.ty);
    double dw = x1 - (int)m.tx, dh = y1 - (int)m.ty;
    pdev->x_flip = pdev->y_flip = false;
    // A mirrored image gets its left edge as origin and a positive width. With xx = -2, W = 100
    // and tx = 300, x1 is 100, so the block starts at 100 and is 200 wide; escv_image_plane_data
    // then reverses each row.
    if (m.tx > x1) {
        pdev->x_flip = true;
        dw = -dw;
        m.tx = x1;
    }
    if (m.ty > y1) {
        pdev->y_flip = true;
        dh = -dh;
        m.ty = y1;
    }
    // The geometry is kept in the device, where the data and end procedures read it. An image
    // begun before the last one ended would overwrite it. rows_done and last_block_y have to start
    // at 0 because the bands of a flipped image are placed from them.
    pdev->mxx = m.xx;
    pdev->mxy = m.xy;
    pdev->myx = m.yx;
    pdev->myy = m.yy;
    pdev->mtx = m.tx;
    pdev->mty = m.ty;
    pdev->dst_w = dw;
    pdev->dst_h = dh;
    pdev->block_sh = pim->Height;
    pdev->block_sw = pim->Width;
    pdev->rows_done = 0;
    pdev->last_block_y = 0;
    pdev->rotation = 0;
    if (pim->ImageMask) {
        pdev->image_ncomp = 1;
        if (pdev->bitmap_mode != 1) {
            if (is_color(pdev)) {
                lputs(s, "\x1d"
                         "3;184wfE\x1d"
                         "5;184wfE");
                pdev->bitmap_mode = 1;
            } else {
                put_fmt(s,
                        "\x1d"
                        "1;1;%ldccE",
                        (long)pdcolor->colors.pure);
                lputs(s, halftone_command(pdev));
            }
        }
    } else {
        set_bitmap_mode_copy(pdev, s);
        pdev->image_ncomp = ncomp;
    }
    // An unflipped image is one block, opened here, filled by every data call and closed by
    // escv_image_end_image. A flipped one opens and closes a block in each data call, because its
    // first rows belong at the bottom.
    if (!pdev->y_flip)
        escv_write_begin(pdev, pie->bits_per_pixel, (int)pdev->mtx, (int)pdev->mty, pim->Width,
                         pim->Height, (int)dw, (int)dh, 0);
    return qx_vector_printer_stream_error(s);
}

// Takes the next rows, mirrors them where needed, and writes them as data of the open block or,
// when flipped vertically, as a band of their own. It returns 1 when the image is complete, 0 when
// more rows are due, or an error.
int escv_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                          int *rows_used)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    qx_device_escv *pdev = escvdev(pie->dev);
    height = qx_vector_printer_image_rows(pie, height, rows_used);
    if (height <= 0)
        return pie->y >= pie->height ? 1 : 0;
    if (const int code = qx_vector_printer_bbox_rows(pie, planes, height); code < 0)
        return code;
    const int c = pdev->image_ncomp, bpp = pie->bits_per_pixel;
    const int W = pie->width, H = pie->height;
    int rows = height;
    // Bytes in a row of chunky samples: 100 RGB pixels at 24 bits give 3 * ((800 + 7) / 8) = 300,
    // and 10 pixels at 1 bit give 2.
    const size_t b = (size_t)c * (((size_t)W * bpp / c + 7) / 8);
    size_t total = rows * b;
    if (pdev->y_flip) {
        if (rows == H) {
            if (total == 1 && (is_color(pdev) || !db_model(pdev))) {
                pdev->block_sw = (int)(pdev->block_sw + pdev->dst_w / 2048);
                rows = (int)(rows + pdev->dst_h / 2048);
            }
            escv_write_begin(pdev, bpp, (int)pdev->mtx, (int)pdev->mty, pdev->block_sw, rows,
                             (int)pdev->dst_w, (int)pdev->dst_h, 0);
        } else {
            // The rows still to come lie above this band. With H = 100, myy = -2 and mty = 100,
            // the first 25 rows leave 75, so off is -150 and y is 250; the next 25 give y = 200.
            double off = pdev->myy * (H - pdev->rows_done - rows);
            if (off == 0)
                off = pdev->myx * (H - pdev->rows_done - rows);
            const int y = (int)pdev->mty - (int)off;
            // A later band reaches exactly to the top of the one before, 250 - 200 = 50 in that
            // example, so rounding leaves no gap between them. The value 0 stands for no band yet,
            // and the height then comes from the matrix.
            const double bh = pdev->last_block_y != 0 ? std::abs(pdev->last_block_y - y)
                                                      : std::fabs(pdev->myy * rows + 0.5);
            escv_write_begin(pdev, bpp, (int)pdev->mtx, y, pdev->block_sw, rows, (int)pdev->dst_w,
                             (int)bh, 0);
            pdev->last_block_y = y;
        }
    }
    // Counted after the band is placed, since the formula above needs the rows done before this
    // call.
    pdev->rows_done += height;
    std::vector<byte> buf(total);
    const qx_image_plane_t &pl = planes[0];
    for (int j = 0; j < height; ++j) {
        const byte *src = pl.data + (size_t)pl.data_x * bpp / 8 + (size_t)j * pl.raster;
        // Rows are stored last to first when the image is upside down, so that inside the band too
        // the top row comes first.
        byte *dst = buf.data() + (pdev->y_flip ? (size_t)(height - 1 - j) : (size_t)j) * b;
        if (!pdev->x_flip) {
            std::memcpy(dst, src, b);
        } else if (bpp == 1) {
            // Mirroring 1-bit data needs both steps, the bytes in reverse order and the bits
            // inside each byte: 0x13 becomes 0xC8.
            for (size_t k = 0; k < b; ++k) {
                byte v = src[b - 1 - k], r = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (v & (1 << bit))
                        r |= (byte)(0x80 >> bit);
                dst[k] = r;
            }
        } else if (bpp == 8) {
            for (size_t k = 0; k < b; ++k)
                dst[k] = src[b - 1 - k];
        } else {
            // Whole pixels of 3 bytes change places, not single bytes, or red and blue would be
            // exchanged.
            const size_t px = b / 3;
            for (size_t k = 0; k < px; ++k)
                std::memcpy(dst + 3 * k, src + 3 * (px - 1 - k), 3);
        }
    }
    if (total == 1) {
        // A single data byte: the printer gets a fixed block instead.
        size_t n;
        byte fill;
        if (is_color(pdev)) {
            n = pdev->dst_h > pdev->dst_w ? (size_t)rows : 1;
            fill = 0;
        } else if (db_model(pdev)) {
            if (pdev->dst_w != pdev->dst_h) {
                rows = (int)pdev->dst_h;
                pdev->block_sw = (int)pdev->dst_w;
                n = (size_t)((7 + pdev->dst_w) * 0.125 * pdev->dst_h);
            } else {
                n = 1;
            }
            fill = 0xff;
        } else {
            n = pdev->dst_h > pdev->dst_w ? (size_t)rows : 1;
            fill = 0xff;
        }
        // At least one byte is sent even if the size worked out above is 0, and total has to
        // follow the new buffer because it is the count that is sent.
        buf.assign(std::max<size_t>(n, 1), fill);
        total = buf.size();
    }
    escv_write_data(pdev, bpp, buf.data(), total, pdev->block_sw, rows);
    if (pdev->y_flip)
        escv_write_end(pdev, bpp);
    // Uses height and not rows, which may have been changed for the printer's sake, so that the
    // count of image rows stays true.
    return qx_vector_printer_rows_written(pie, height, qdev_vector_stream(pdev));
}

// The order matters. The open block is closed before any other command, and the enumerator is read
// before qx_vector_printer_end_image frees it.
int escv_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    auto *pie = static_cast<qdev_vector_image_enum_t *>(info);
    qx_device_escv *pdev = escvdev(pie->dev);
    stream *s = qdev_vector_stream(pdev);
    if (!pdev->y_flip)
        escv_write_end(pdev, pie->bits_per_pixel);
    pdev->x_flip = pdev->y_flip = false;
    // Only an image that loaded the normal palette has to restore the page's. Setting -1
    // afterwards keeps the next image from restoring it again unless it sets mask_palette itself.
    if (pdev->mask_palette == 0 && is_color(pdev))
        write_mask_palette(s, true);
    pdev->mask_palette = -1;
    return qx_vector_printer_end_image(pdev, pie, draw_last, s);
}

// ---------------------------------------------------------------- device procedures

// Every open is a new output file after a printer reset: what the printer
// was told by an earlier job is forgotten.
void reset_job_state(qx_device_escv *pdev)
{
    // With the flags raised, each palette is sent again when the new job first needs it.
    pdev->palette4_pending = pdev->palette8_pending = true;
    pdev->mask_palette = 0;
    pdev->bitmap_mode = 0;
    // No slot counts as loaded. escv_fill_mask never looks up qx_no_bitmap_id, so this value
    // cannot match by chance and place a mask that the new job did not send.
    std::fill(std::begin(pdev->mask_cache), std::end(pdev->mask_cache), qx_no_bitmap_id);
    pdev->line_width = 3.0;
    pdev->line_cap = 0;
    pdev->line_join = 3;
    pdev->current_color = 0;
    pdev->path_drawn = false;
    pdev->x_flip = pdev->y_flip = false;
}

// Checks size and resolution before the output file is touched, opens the file, forgets the last
// job's state and arms the job header. The error for both checks is rangecheck.
int escv_open(qx_device *dev)
{
    qx_device_escv *pdev = escvdev(dev);
    const int w = (int)dev->MediaSize[0], h = (int)dev->MediaSize[1];
    // The limits are the extremes of ePaperTable widened by the 5 points that escv_paper_name
    // tolerates: short side 279 - 5 = 274 to 933 + 5 = 938, long side 420 - 5 = 415 to 1369 + 5 =
    // 1374. A larger or smaller paper in the table needs new limits here.
    const bool size_ok = w <= h ? (w >= 274 && w <= 938 && h >= 415 && h <= 1374)
                                : (w >= 415 && w <= 1374 && h >= 274 && h <= 938);
    if (!size_ok)
        qm_return_error(qm_error_rangecheck);
    const int rx = (int)dev->HWResolution[0], ry = (int)dev->HWResolution[1];
    // Only square resolutions are taken, and the rest of the file relies on it by reading
    // HWResolution[0] alone.
    if (rx != ry || rx < 60 || rx > 1200)
        qm_return_error(qm_error_rangecheck);
    const int code = qx_vector_printer_open(pdev, &escv_vector_procs,
                                            VECTOR_OPEN_FILE_SEQUENTIAL_OK | VECTOR_OPEN_FILE_BBOX);
    if (code < 0)
        return code;
    reset_job_state(pdev);
    pdev->first_page = true;
    // Turns the page's origin for landscape. At 600 dpi and 4840 x 6896 pixels a colour device
    // gets 4840 - 6896 = -2056; a monochrome one also loses 14.17 points, which are 118.11 pixels,
    // and gets -2174.11. The factor 600 / r brings other resolutions to the margins' 600 units per
    // inch.
    if (pdev->Landscape) {
        const double dw = dev->width, dh = dev->height, r = dev->HWResolution[0];
        pdev->Margins[1] = (float)(is_color(pdev)
                                       ? 600 * (dw - dh) / r
                                       : 600 * (dw - dh - r * 14.173228346456694 / 72) / r);
        // Only a portrait size is turned: a reopen keeps the job landscape.
        if (dev->MediaSize[0] < dev->MediaSize[1])
            std::swap(dev->MediaSize[0], dev->MediaSize[1]);
    }
    return 0;
}

int escv_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_escv *pdev = escvdev(dev);
    stream *s = qdev_vector_stream(pdev);
    // Line width and miter limit are set back and the form feed ends the page. All this has to be
    // in the stream before qx_vector_printer_end_page flushes it.
    lputs(s, "\x1d"
             "3;0;0lwG\x1d"
             "1;10mlG\x0c");
    // Cleared before the page is finished, so the job header is not repeated even when finishing
    // fails.
    pdev->first_page = false;
    return qx_vector_printer_end_page(pdev, s, num_copies, flush);
}

// Resets the printer, leaves ESC/Page and ends the job that the SJ line of escv_beginpage started.
// It goes straight to the file, which is right only because qx_vector_printer_close has flushed
// the stream.
void escv_write_job_end(qx_device_vector *, FILE *f)
{
    std::fputs("\x1drhE\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n", f);
}

int escv_close(qx_device *dev) { return qx_vector_printer_close(escvdev(dev), escv_write_job_end); }

// ---------------------------------------------------------------- parameters

int escv_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_escv *pdev = escvdev(dev);
    int code = qdev_vector_get_params(dev, plist);
    if (code < 0)
        return code;
    int ncode;
    // Remembers the latest error but lets the remaining keys be written, so one failing key does
    // not hide the others.
    auto note = [&](int c) {
        if (c < 0)
            code = c;
    };
    note(param_write_bool(plist, "EPLModelJP", &pdev->EPLModelJP));
    note(param_write_bool(plist, "EPLCapFaceUp", &pdev->EPLCapFaceUp));
    note(param_write_bool(plist, "EPLCapDuplexUnit", &pdev->EPLCapDuplexUnit));
    note(param_write_int(plist, "EPLCapMaxResolution", &pdev->EPLCapMaxResolution));
    note(param_write_bool(plist, "ManualFeed", &pdev->ManualFeed));
    note(param_write_int(plist, "Casset", &pdev->Casset));
    note(param_write_bool(plist, "RITOff", &pdev->RITOff));
    note(param_write_bool(plist, "Collate", &pdev->Collate));
    note(param_write_int(plist, "TonerDensity", &pdev->TonerDensity));
    note(param_write_bool(plist, "Landscape", &pdev->Landscape));
    note(param_write_bool(plist, "TonerSaving", &pdev->TonerSaving));
    note(param_write_bool(plist, "Duplex", &pdev->Duplex));
    note(param_write_bool(plist, "Tumble", &pdev->Tumble));
    note(param_write_bool(plist, "FaceUp", &pdev->FaceUp));
    note(param_write_int(plist, "MediaType", &pdev->MediaType));
    note(qx_vector_printer_write_string(plist, "JobID", pdev->JobID));
    note(qx_vector_printer_write_string(plist, "UserName", pdev->UserName));
    note(qx_vector_printer_write_string(plist, "HostName", pdev->HostName));
    note(qx_vector_printer_write_string(plist, "Document", pdev->Document));
    ncode = qx_vector_printer_write_string(plist, "eplComment", pdev->eplComment);
    note(ncode);
    return code;
}

// A job text goes between quotes into an EJL line: a byte outside the
// printable ASCII range or a quote would end the field or the line and
// inject printer commands, so it is refused.
int read_job_text(qm_param_list *plist, const char *key, char *dest)
{
    qm_param_string ps;
    int code = param_read_string(plist, key, &ps);
    // Any result but 0 means that no text was read, so the stored one stays and the caller gets
    // the code.
    if (code != 0)
        return code;
    // A longer text is cut without an error. dest has to have room for escv_text_max + 1 bytes.
    const uint n = std::min<uint>(ps.size, escv_text_max);
    // The whole kept part is checked before the copy, so a refused text leaves the old one intact.
    for (uint i = 0; i < n; ++i)
        if (ps.data[i] < 0x20 || ps.data[i] > 0x7e || ps.data[i] == '"')
            return qm_error_here(qm_error_rangecheck);
    std::memcpy(dest, ps.data, n);
    dest[n] = 0;
    return 0;
}

// Reads most values into locals and stores them only when every key and the vector base's own put
// succeeded. The job texts and MediaType are the exception and go to the device as they are read.
// signal reports each error on its own key, and finish returns the last.
int escv_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_escv *pdev = escvdev(dev);
    // Read before anything changes, because the depth is compared at the very end to tell whether
    // the device has to be closed.
    const int old_bpp = dev->color_info.depth;
    int code;
    qx_vector_printer_put signal{plist};
    signal("JobID", read_job_text(plist, "JobID", pdev->JobID));
    signal("UserName", read_job_text(plist, "UserName", pdev->UserName));
    signal("HostName", read_job_text(plist, "HostName", pdev->HostName));
    signal("Document", read_job_text(plist, "Document", pdev->Document));
    signal("eplComment", read_job_text(plist, "eplComment", pdev->eplComment));
    bool model_jp = pdev->EPLModelJP, cap_faceup = pdev->EPLCapFaceUp;
    bool cap_duplex = pdev->EPLCapDuplexUnit;
    int cap_res = pdev->EPLCapMaxResolution;
    bool manual = pdev->ManualFeed, collate = pdev->Collate, ritoff = pdev->RITOff;
    int casset = pdev->Casset;
    signal("EPLModelJP", param_read_bool(plist, "EPLModelJP", &model_jp));
    signal("EPLCapFaceUp", param_read_bool(plist, "EPLCapFaceUp", &cap_faceup));
    signal("EPLCapDuplexUnit", param_read_bool(plist, "EPLCapDuplexUnit", &cap_duplex));
    // Code 0 means that a value was read, so the limit applies only to a key that was really
    // given.
    if ((code = param_read_int(plist, "EPLCapMaxResolution", &cap_res)) == 0 && cap_res != 600 &&
        cap_res != 1200)
        code = qm_error_here(qm_error_limitcheck);
    signal("EPLCapMaxResolution", code);
    signal("ManualFeed", param_read_bool(plist, "ManualFeed", &manual));
    // Numbers from -1 to 15 are accepted; 0 is what lets the header choose the tray automatically.
    if ((code = param_read_int(plist, "Casset", &casset)) == 0 && (casset < -1 || casset > 15))
        code = qm_error_here(qm_error_limitcheck);
    signal("Casset", code);
    signal("Collate", param_read_bool(plist, "Collate", &collate));
    signal("RITOff", param_read_bool(plist, "RITOff", &ritoff));
    qm_param_string media;
    if ((code = param_read_string(plist, "MediaType", &media)) == 0) {
        if (media.size > media_type_max) {
            code = qm_error_here(qm_error_limitcheck);
        } else {
            // The name counts as unknown until a row matches. Lengths are compared first because
            // the parameter string is given by its size, so a mere beginning such as T does not
            // match TH.
            code = qm_error_here(qm_error_rangecheck);
            for (const media_name &mn : media_names)
                if (media.size == std::strlen(mn.name) &&
                    !std::memcmp(media.data, mn.name, media.size)) {
                    pdev->MediaType = mn.code;
                    code = 0;
                    break;
                }
        }
    }
    signal("MediaType", code);
    int density = pdev->TonerDensity;
    bool saving = pdev->TonerSaving, duplex = pdev->Duplex, tumble = pdev->Tumble;
    bool landscape = pdev->Landscape, faceup = pdev->FaceUp;
    if ((code = param_read_int(plist, "TonerDensity", &density)) == 0 &&
        (density < 0 || density > 5))
        code = qm_error_here(qm_error_rangecheck);
    signal("TonerDensity", code);
    {
        // Read as any type because null is allowed as well as a boolean. Null leaves the setting
        // as it is, and every other type is a typecheck.
        qm_param_typed_value v;
        v.type = qm_param_type_any;
        code = param_read_typed(plist, "TonerSaving", &v);
        if (code == 0) {
            if (v.type == qm_param_type_bool)
                saving = v.value.b;
            else if (v.type != qm_param_type_null)
                code = qm_error_here(qm_error_typecheck);
        }
        signal("TonerSaving", code);
    }
    signal("Duplex", param_read_bool(plist, "Duplex", &duplex));
    signal("Tumble", param_read_bool(plist, "Tumble", &tumble));
    signal("Landscape", param_read_bool(plist, "Landscape", &landscape));
    signal("FaceUp", param_read_bool(plist, "FaceUp", &faceup));
    int bpp = old_bpp;
    // Comes before finish, so that a bad depth is among the errors that stop the put.
    const bool have_bpp = signal.read_bpp(&bpp);
    // Past this point nothing can be refused, so the locals are stored together and a failed put
    // does not leave some of them changed.
    if ((code = signal.finish(dev)) < 0)
        return code;
    pdev->EPLModelJP = model_jp;
    pdev->EPLCapFaceUp = cap_faceup;
    pdev->EPLCapDuplexUnit = cap_duplex;
    pdev->EPLCapMaxResolution = cap_res;
    pdev->ManualFeed = manual;
    pdev->Casset = casset;
    pdev->Collate = collate;
    pdev->RITOff = ritoff;
    pdev->TonerDensity = density;
    pdev->TonerSaving = saving;
    pdev->Duplex = duplex;
    pdev->Tumble = tumble;
    pdev->Landscape = landscape;
    pdev->FaceUp = faceup;
    // The last step, since it may close the device. It runs only if BitsPerPixel was in the put.
    return have_bpp ? qx_vector_printer_apply_bpp(dev, bpp, old_bpp) : 0;
}

// ---------------------------------------------------------------- prototypes

constexpr qx_device_procs escv_procs(bool color)
{
    // Starts from the table the vector printers share and adds this printer's procedures. Colour
    // and monochrome devices differ only in the two mapping entries; all other procedures ask
    // is_color at run time.
    qx_device_procs p = qx_vector_printer_procs();
    p.open_device = escv_open;
    p.output_page = escv_output_page;
    p.close_device = escv_close;
    p.map_rgb_color = color ? qx_default_rgb_map_rgb_color : qx_default_gray_map_rgb_color;
    p.map_color_rgb = color ? qx_default_rgb_map_color_rgb : qx_default_gray_map_color_rgb;
    p.copy_mono = escv_copy_mono;
    p.copy_color = escv_copy_color;
    p.get_params = escv_get_params;
    p.put_params = escv_put_params;
    p.fill_mask = escv_fill_mask;
    p.begin_image = escv_begin_image;
    return p;
}
constexpr qx_device_procs qdev_escv_color_procs = escv_procs(true);
constexpr qx_device_procs qdev_escv_mono_procs = escv_procs(false);

const qm_memory_struct_type_t st_device_escv = {
    sizeof(qx_device_escv),  "qx_device_escv",   nullptr, nullptr, qm_no_struct_enum_ptrs,
    qm_no_struct_reloc_ptrs, qx_device_finalize, nullptr};

constexpr qx_device_escv make_escv(const char *name, bool color)
{
    qx_device_escv d{};
    static_cast<qx_device &>(d) = qx_device_std_body(
        sizeof(qx_device_escv), color ? &qdev_escv_color_procs : &qdev_escv_mono_procs, name, 4840,
        6896, 600, 600,
        color
            ? qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                            QX_CINFO_NO_GRAY_INDEX, "DeviceRGB")
            : qx_dci_values(1, 8, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray"));
    d.stype = &st_device_escv;
    d.MediaSize[0] = 580.8f;
    d.MediaSize[1] = 827.52f;
    // The monochrome offset is the 14.1732 points of HWMargins below in pixels at 600 dpi, 118.11,
    // with the sign turned.
    d.Margins[0] = d.Margins[1] = color ? 0.001f : -118.11f;
    d.MarginsHWResolution[0] = d.MarginsHWResolution[1] = 600;
    // Left and top (the order is left, bottom, right, top).
    d.HWMargins[0] = d.HWMargins[3] = 14.1732f;
    d.HWMargins[1] = d.HWMargins[2] = 0;
    d.NumCopies = 1;
    d.NumCopies_set = 0;
    // Fixed here for the life of the device; is_color reads it, and the colour model put by
    // BitsPerPixel leaves it alone.
    d.colormode = color ? 1 : 0;
    // The same line state and raised palette flags that reset_job_state sets at each open.
    d.line_width = 3.0;
    d.line_join = 3;
    d.palette4_pending = d.palette8_pending = true;
    // Used in the job header only by eplcolor and eplmono, as the listed models take their limit
    // from the table.
    d.EPLCapMaxResolution = 600;
    return d;
}

}  // namespace

// #name becomes the device name, which is also the key for escv_find_model and the name tests, so
// it has to be spelled as in model_resource. The ## joins it into the variable that the QM_DEVICE
// lines refer to.
#define ESCV_COLOR(name) constexpr qx_device_escv qdev_##name##_device = make_escv(#name, true)
#define ESCV_MONO(name) constexpr qx_device_escv qdev_##name##_device = make_escv(#name, false)
// eplcolor, like eplmono below, has no row in model_resource; its capabilities come from the EPL
// parameters. The other names each have a row there.
ESCV_COLOR(eplcolor);
ESCV_COLOR(lps6500);
ESCV_COLOR(lp9800c);
ESCV_COLOR(lp9500c);
ESCV_COLOR(lp9200c);
ESCV_COLOR(lp9000c);
ESCV_COLOR(lp8800c);
ESCV_COLOR(lp8500c);
ESCV_COLOR(lp8300c);
ESCV_COLOR(lp8200c);
ESCV_COLOR(lp8000c);
ESCV_COLOR(lp3000c);
ESCV_COLOR(alc9100);
ESCV_COLOR(alc8600);
ESCV_COLOR(alc8500);
ESCV_COLOR(alc4100);
ESCV_COLOR(alc4000);
ESCV_COLOR(alc2000);
ESCV_COLOR(alc1900);
// The second argument of the macro, not the name, makes these monochrome. A model belongs in one
// of the two lists only, since both would define the same variable.
ESCV_MONO(eplmono);
ESCV_MONO(lps4500);
ESCV_MONO(lp9600s);
ESCV_MONO(lp9600);
ESCV_MONO(lp9400);
ESCV_MONO(lp9300);
ESCV_MONO(lp9200b);
ESCV_MONO(lp9100);
ESCV_MONO(lp9000b);
ESCV_MONO(lp8900);
ESCV_MONO(lp8700);
ESCV_MONO(lp8600f);
ESCV_MONO(lp8600);
ESCV_MONO(lp8400f);
ESCV_MONO(lp8300f);
ESCV_MONO(lp8100);
ESCV_MONO(lp7900);
ESCV_MONO(lp7700);
ESCV_MONO(lp7500);
ESCV_MONO(lp2500);
ESCV_MONO(lp2400);
ESCV_MONO(lp2200);
ESCV_MONO(lp1900);
ESCV_MONO(lp1800);
ESCV_MONO(epl6200);
ESCV_MONO(epl6100);
ESCV_MONO(epl5900);
ESCV_MONO(epl5800);
ESCV_MONO(epl2750);
ESCV_MONO(epl2500);
ESCV_MONO(epl2120);
ESCV_MONO(epl2050p);
ESCV_MONO(epl2050);

// Each prototype above has one line here with the same name, so a new model needs three entries: a
// row in model_resource, a prototype and a line in this list.
QM_DEVICE(eplcolor, qdev_eplcolor_device, st_device_escv);
QM_DEVICE(lps6500, qdev_lps6500_device, st_device_escv);
QM_DEVICE(lp9800c, qdev_lp9800c_device, st_device_escv);
QM_DEVICE(lp9500c, qdev_lp9500c_device, st_device_escv);
QM_DEVICE(lp9200c, qdev_lp9200c_device, st_device_escv);
QM_DEVICE(lp9000c, qdev_lp9000c_device, st_device_escv);
QM_DEVICE(lp8800c, qdev_lp8800c_device, st_device_escv);
QM_DEVICE(lp8500c, qdev_lp8500c_device, st_device_escv);
QM_DEVICE(lp8300c, qdev_lp8300c_device, st_device_escv);
QM_DEVICE(lp8200c, qdev_lp8200c_device, st_device_escv);
QM_DEVICE(lp8000c, qdev_lp8000c_device, st_device_escv);
QM_DEVICE(lp3000c, qdev_lp3000c_device, st_device_escv);
QM_DEVICE(alc9100, qdev_alc9100_device, st_device_escv);
QM_DEVICE(alc8600, qdev_alc8600_device, st_device_escv);
QM_DEVICE(alc8500, qdev_alc8500_device, st_device_escv);
QM_DEVICE(alc4100, qdev_alc4100_device, st_device_escv);
QM_DEVICE(alc4000, qdev_alc4000_device, st_device_escv);
QM_DEVICE(alc2000, qdev_alc2000_device, st_device_escv);
QM_DEVICE(alc1900, qdev_alc1900_device, st_device_escv);
QM_DEVICE(eplmono, qdev_eplmono_device, st_device_escv);
QM_DEVICE(lps4500, qdev_lps4500_device, st_device_escv);
QM_DEVICE(lp9600s, qdev_lp9600s_device, st_device_escv);
QM_DEVICE(lp9600, qdev_lp9600_device, st_device_escv);
QM_DEVICE(lp9400, qdev_lp9400_device, st_device_escv);
QM_DEVICE(lp9300, qdev_lp9300_device, st_device_escv);
QM_DEVICE(lp9200b, qdev_lp9200b_device, st_device_escv);
QM_DEVICE(lp9100, qdev_lp9100_device, st_device_escv);
QM_DEVICE(lp9000b, qdev_lp9000b_device, st_device_escv);
QM_DEVICE(lp8900, qdev_lp8900_device, st_device_escv);
QM_DEVICE(lp8700, qdev_lp8700_device, st_device_escv);
QM_DEVICE(lp8600f, qdev_lp8600f_device, st_device_escv);
QM_DEVICE(lp8600, qdev_lp8600_device, st_device_escv);
QM_DEVICE(lp8400f, qdev_lp8400f_device, st_device_escv);
QM_DEVICE(lp8300f, qdev_lp8300f_device, st_device_escv);
QM_DEVICE(lp8100, qdev_lp8100_device, st_device_escv);
QM_DEVICE(lp7900, qdev_lp7900_device, st_device_escv);
QM_DEVICE(lp7700, qdev_lp7700_device, st_device_escv);
QM_DEVICE(lp7500, qdev_lp7500_device, st_device_escv);
QM_DEVICE(lp2500, qdev_lp2500_device, st_device_escv);
QM_DEVICE(lp2400, qdev_lp2400_device, st_device_escv);
QM_DEVICE(lp2200, qdev_lp2200_device, st_device_escv);
QM_DEVICE(lp1900, qdev_lp1900_device, st_device_escv);
QM_DEVICE(lp1800, qdev_lp1800_device, st_device_escv);
QM_DEVICE(epl6200, qdev_epl6200_device, st_device_escv);
QM_DEVICE(epl6100, qdev_epl6100_device, st_device_escv);
QM_DEVICE(epl5900, qdev_epl5900_device, st_device_escv);
QM_DEVICE(epl5800, qdev_epl5800_device, st_device_escv);
QM_DEVICE(epl2750, qdev_epl2750_device, st_device_escv);
QM_DEVICE(epl2500, qdev_epl2500_device, st_device_escv);
QM_DEVICE(epl2120, qdev_epl2120_device, st_device_escv);
QM_DEVICE(epl2050p, qdev_epl2050p_device, st_device_escv);
QM_DEVICE(epl2050, qdev_epl2050_device, st_device_escv);
