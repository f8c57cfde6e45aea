// The OPVP information texts: the paper table, the media-name matcher, the
// page information and the UTF-8 conversion.
#include "printers/opvp/opvp_info.h"

#include <iconv.h>
#include <langinfo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr opvp_paper paper_table[] = {
    {"iso", "a10", 73.70079f, 104.88189f},
    {"iso", "c10", 79.37008f, 113.385826f},
    {"iso", "b10", 87.874016f, 124.72441f},
    {"jis", "b10", 90.708664f, 127.55905f},
    {"iso", "a9", 104.88189f, 147.40158f},
    {"iso", "c9", 113.385826f, 161.5748f},
    {"iso", "b9", 124.72441f, 175.74803f},
    {"jis", "b9", 127.55905f, 181.41733f},
    {"iso", "a8", 147.40158f, 209.76378f},
    {"iso", "c8", 161.5748f, 229.6063f},
    {"iso", "b8", 175.74803f, 249.44882f},
    {"jis", "b8", 181.41733f, 257.95276f},
    {"iso", "a7", 209.76378f, 297.6378f},
    {"na", "index-3x5", 216.0f, 360.0f},
    {"iso", "c7", 229.6063f, 323.1496f},
    {"iso", "c7c6", 229.6063f, 459.2126f},
    {"iso", "b7", 249.44882f, 354.33072f},
    {"jpn", "chou4", 255.1181f, 581.10236f},
    {"jis", "b7", 257.95276f, 362.83466f},
    {"na", "personal", 261.0f, 468.0f},
    {"prc", "32k", 274.96063f, 428.0315f},
    {"na", "monarch", 279.0f, 540.0f},
    {"na", "number-9", 279.0f, 639.0f},
    {"jpn", "hagaki", 283.46457f, 419.52756f},
    {"om", "small-photo", 283.46457f, 425.19684f},
    {"om", "italian", 283.46457f, 651.9685f},
    {"na", "index-4x6", 288.0f, 432.0f},
    {"prc", "1", 289.13385f, 467.71652f},
    {"prc", "2", 289.13385f, 498.89764f},
    {"na", "number-10", 297.0f, 684.0f},
    {"iso", "a6", 297.6378f, 419.52756f},
    {"jpn", "you4", 297.6378f, 666.1417f},
    {"prc", "4", 311.81104f, 589.6063f},
    {"iso", "dl", 311.81104f, 623.6221f},
    {"prc", "5", 311.81104f, 623.6221f},
    {"jpn", "chou2", 314.92914f, 413.85828f},
    {"na", "a2", 315.0f, 414.0f},
    {"iso", "c6", 323.1496f, 459.2126f},
    {"iso", "c6c5", 323.1496f, 649.13385f},
    {"om", "postfix", 323.1496f, 649.13385f},
    {"na", "number-11", 324.0f, 747.0f},
    {"jpn", "chou3", 340.15747f, 666.1417f},
    {"prc", "8", 340.15747f, 875.9055f},
    {"prc", "6", 340.15747f, 907.0866f},
    {"na", "number-12", 342.0f, 792.0f},
    {"iso", "b6", 354.33072f, 498.89764f},
    {"prc", "3", 354.33072f, 498.89764f},
    {"iso", "b6c4", 354.33072f, 918.4252f},
    {"na", "5x7", 360.0f, 504.0f},
    {"na", "index-5x8", 360.0f, 576.0f},
    {"na", "number-14", 360.0f, 828.0f},
    {"jis", "b6", 362.83466f, 515.9055f},
    {"na", "invoice", 396.0f, 612.0f},
    {"prc", "16k", 413.85828f, 609.4488f},
    {"jpn", "oufuku", 419.52756f, 566.92914f},
    {"iso", "a5", 419.52756f, 595.2756f},
    {"na", "index-4x6-ext", 432.0f, 576.0f},
    {"na", "6x9", 432.0f, 648.0f},
    {"prc", "7", 453.5433f, 651.9685f},
    {"iso", "c5", 459.2126f, 649.13385f},
    {"na", "c5", 468.0f, 684.0f},
    {"iso", "a5-extra", 493.22833f, 666.1417f},
    {"iso", "b5", 498.89764f, 708.66144f},
    {"na", "7x9", 504.0f, 648.0f},
    {"jis", "b5", 515.9055f, 728.50397f},
    {"na", "executive", 522.0f, 756.0f},
    {"roc", "16k", 558.0f, 774.0f},
    {"om", "juuro-ku-kai", 561.2598f, 779.5276f},
    {"om", "large-photo", 566.92914f, 850.3937f},
    {"iso", "b5-extra", 569.7638f, 782.3622f},
    {"na", "govt-letter", 576.0f, 720.0f},
    {"na", "govt-legal", 576.0f, 936.0f},
    {"iso", "a4", 595.2756f, 841.8898f},
    {"om", "folio", 595.2756f, 935.43304f},
    {"om", "folio-sp", 609.4488f, 892.9134f},
    {"na", "quarto", 612.0f, 779.76f},
    {"na", "letter", 612.0f, 792.0f},
    {"na", "fanfold-eur", 612.0f, 864.0f},
    {"na", "letter-plus", 612.0f, 913.68f},
    {"na", "foolscap", 612.0f, 936.0f},
    {"na", "legal", 612.0f, 1008.0f},
    {"jis", "exec", 612.28345f, 935.43304f},
    {"om", "invite", 623.6221f, 623.6221f},
    {"iso", "a4-tab", 637.7953f, 841.8898f},
    {"na", "super-a", 643.68f, 1008.0f},
    {"na", "9x11", 648.0f, 792.0f},
    {"na", "arch-a", 648.0f, 864.0f},
    {"iso", "c4", 649.13385f, 918.4252f},
    {"iso", "a4-extra", 667.5591f, 913.6063f},
    {"jpn", "kahu", 680.31494f, 913.03937f},
    {"jpn", "kaku2", 680.31494f, 941.10236f},
    {"na", "letter-extra", 684.0f, 864.0f},
    {"na", "legal-extra", 684.0f, 1080.0f},
    {"iso", "b4", 708.66144f, 1000.62994f},
    {"na", "10x11", 720.0f, 792.0f},
    {"na", "10x13", 720.0f, 936.0f},
    {"na", "10x14", 720.0f, 1008.0f},
    {"na", "10x15", 720.0f, 1080.0f},
    {"jis", "b4", 728.50397f, 1031.811f},
    {"om", "pa-kai", 756.8504f, 1102.6771f},
    {"roc", "8k", 774.0f, 1116.0f},
    {"om", "dai-pa-kai", 779.5276f, 1119.685f},
    {"na", "11x12", 792.0f, 864.0f},
    {"na", "edp", 792.0f, 1008.0f},
    {"na", "fanfold-us", 792.0f, 1071.0f},
    {"na", "11x15", 792.0f, 1080.0f},
    {"na", "ledger", 792.0f, 1224.0f},
    {"iso", "a3", 841.8898f, 1190.5511f},
    {"iso", "a4x3", 841.8898f, 1785.8268f},
    {"iso", "a4x4", 841.8898f, 2383.937f},
    {"iso", "a4x5", 841.8898f, 2979.2126f},
    {"iso", "a4x6", 841.8898f, 3574.4883f},
    {"iso", "a4x7", 841.8898f, 4169.7637f},
    {"iso", "a4x8", 841.8898f, 4767.874f},
    {"iso", "a4x9", 841.8898f, 5363.1494f},
    {"na", "eur-edp", 864.0f, 1008.0f},
    {"na", "arch-b", 864.0f, 1296.0f},
    {"na", "12x19", 864.0f, 1368.0f},
    {"na", "b-plus", 864.0f, 1380.24f},
    {"iso", "a3-extra", 912.7559f, 1261.4174f},
    {"iso", "c3", 918.4252f, 1298.2677f},
    {"prc", "10", 918.4252f, 1298.2677f},
    {"na", "super-b", 936.0f, 1368.0f},
    {"iso", "b3", 1000.62994f, 1417.3229f},
    {"jis", "b3", 1031.811f, 1459.8425f},
    {"iso", "a2", 1190.5511f, 1683.7795f},
    {"iso", "a3x3", 1190.5511f, 2525.6692f},
    {"iso", "a3x4", 1190.5511f, 3370.3938f},
    {"iso", "a3x5", 1190.5511f, 4212.2837f},
    {"iso", "a3x6", 1190.5511f, 5054.1733f},
    {"iso", "a3x7", 1190.5511f, 5896.063f},
    {"iso", "ra2", 1218.8976f, 1729.1339f},
    {"na", "c", 1224.0f, 1584.0f},
    {"iso", "sra2", 1275.5906f, 1814.1732f},
    {"na", "arch-c", 1296.0f, 1728.0f},
    {"iso", "c2", 1298.2677f, 1836.8503f},
    {"iso", "b2", 1417.3229f, 2004.0945f},
    {"jis", "b2", 1459.8425f, 2063.622f},
    {"na", "d", 1584.0f, 2448.0f},
    {"iso", "a1", 1683.7795f, 2383.937f},
    {"iso", "a2x3", 1683.7795f, 3574.4883f},
    {"iso", "a2x4", 1683.7795f, 4767.874f},
    {"iso", "a2x5", 1683.7795f, 5958.4253f},
    {"na", "arch-d", 1728.0f, 2592.0f},
    {"iso", "ra1", 1729.1339f, 2437.7952f},
    {"iso", "sra1", 1814.1732f, 2551.1812f},
    {"iso", "c1", 1836.8503f, 2599.37f},
    {"iso", "b1", 2004.0945f, 2834.6458f},
    {"asme", "f", 2016.0f, 2880.0f},
    {"jis", "b1", 2063.622f, 2919.685f},
    {"na", "wide-format", 2160.0f, 3024.0f},
    {"iso", "a0", 2383.937f, 3370.3938f},
    {"iso", "a1x3", 2383.937f, 5054.1733f},
    {"iso", "a1x4", 2383.937f, 6740.7876f},
    {"iso", "ra0", 2437.7952f, 3458.2678f},
    {"na", "e", 2448.0f, 3168.0f},
    {"iso", "sra0", 2551.1812f, 3628.3464f},
    {"na", "arch-e", 2592.0f, 3456.0f},
    {"iso", "c0", 2599.37f, 3676.5354f},
    {"iso", "b0", 2834.6458f, 4008.189f},
    {"jis", "b0", 2919.685f, 4127.244f},
    {"na", "f", 3168.0f, 4896.0f},
    {"iso", "2a0", 3370.3938f, 4767.874f},
    {"iso", "a0x3", 3370.3938f, 7151.811f},
    {"iso", "4a0", 4767.874f, 6740.7876f},
};

const char *locale_codeset() { return nl_langinfo(CODESET); }

// A "%.3f" text without zeros after the last "." and without a bare ".".
std::string num_text(float v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.3f", (double)v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

int table_size() { return (int)(sizeof paper_table / sizeof paper_table[0]); }

// Within the run of rows of the width of row first: the row whose height is
// long, else the nearest height below the tolerance (the first of equals);
// -1 for none. *dist is its height distance.
int pick_in_run(int first, float long_side, float *dist)
{
    int best = -1;
    float best_d = 3;
    for (int i = first; i < table_size() && paper_table[i].width == paper_table[first].width; ++i) {
        if (paper_table[i].height == long_side) {
            *dist = 0;
            return i;
        }
        const float d = std::fabs(long_side - paper_table[i].height);
        if (d < 3 && d < best_d) {
            best = i;
            best_d = d;
        }
    }
    *dist = best_d;
    return best;
}

}  // namespace

const char *(*opvp_codeset)() = locale_codeset;

int opvp_paper_count() { return table_size(); }
const opvp_paper &opvp_paper_at(int i) { return paper_table[i]; }

std::string opvp_get_sizestring(float x, float y) { return num_text(x) + "x" + num_text(y); }

std::string opvp_media_name(float width, float height)
{
    const float short_side = height > width ? width : height;
    const float long_side = height > width ? height : width;
    int match = -1, exact = -1, lo = -1, hi = -1;
    float exact_d = 3, lo_d = 3, hi_d = 3, run_width = -1;
    for (int i = 0; i < table_size(); ++i) {
        const opvp_paper &p = paper_table[i];
        if (p.width == short_side) {
            if (p.height == long_side) {
                match = i;
                break;
            }
            if (const float d = std::fabs(long_side - p.height); d < 3 && d < exact_d) {
                exact = i;
                exact_d = d;
            }
            continue;
        }
        if (exact >= 0) {
            match = exact;
            break;
        }
        if (p.width == run_width)
            continue;
        run_width = p.width;
        const float d = std::fabs(short_side - p.width);
        if (d < 3) {
            if (p.width < short_side && d < lo_d) {
                lo = i;
                lo_d = d;
            } else if (p.width > short_side && d < hi_d) {
                hi = i;
                hi_d = d;
            }
        }
    }
    if (match < 0 && exact >= 0)
        match = exact;
    if (match < 0) {
        float lo_h = 3, hi_h = 3;
        const int lo_pick = lo >= 0 ? pick_in_run(lo, long_side, &lo_h) : -1;
        const int hi_pick = hi >= 0 ? pick_in_run(hi, long_side, &hi_h) : -1;
        if (lo_pick < 0)
            match = hi_pick;
        else if (hi_pick < 0)
            match = lo_pick;
        else
            match = hi_d + hi_h > lo_d + lo_h ? lo_pick : hi_pick;
    }
    const char *region = "custom", *name = "opvp", *unit = "in";
    float w = short_side / 72, h = long_side / 72;
    if (match >= 0) {
        const opvp_paper &p = paper_table[match];
        region = p.region;
        name = p.name;
        w = p.width / 72;
        h = p.height / 72;
        const bool inches = !std::strcmp(region, "na") || !std::strcmp(region, "asme") ||
                            !std::strcmp(region, "roc") || !std::strcmp(region, "oe");
        if (!inches) {
            w *= 25.4f;
            h *= 25.4f;
            unit = "mm";
        }
    }
    std::string out = std::string(region) + "_" + name + "_" + opvp_get_sizestring(w, h) + unit;
    if (out.size() > 1023)
        out.resize(1023);
    return out;
}

std::string opvp_gen_page_info(const qx_device *dev, bool raster)
{
    const int copies = raster || dev->IgnoreNumCopies || dev->NumCopies_set <= 0 ? 1
                                                                                 : dev->NumCopies;
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "MediaCopy=%d;DeviceResolution=deviceResolution_%s;MediaPageRotation=%s;"
                  "MediaSize=%s",
                  copies, opvp_get_sizestring(dev->HWResolution[0], dev->HWResolution[1]).c_str(),
                  dev->MediaSize[1] > dev->MediaSize[0] ? "portrait" : "landscape",
                  opvp_media_name(dev->MediaSize[0], dev->MediaSize[1]).c_str());
    return buf;
}

std::string opvp_to_utf8(const std::string &text)
{
    if (text.empty())
        return text;
    const char *codeset = opvp_codeset();
    if (codeset == nullptr || *codeset == 0 || !std::strcmp(codeset, "C"))
        return text;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == (iconv_t)-1)
        return text;
    std::vector<char> in(text.begin(), text.end()), out(text.size() * 4 + 1);
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size() - 1;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1 || il != 0)
        return text;
    return std::string(out.data(), (size_t)(op - out.data()));
}
