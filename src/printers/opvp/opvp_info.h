// The information texts of the OPVP devices: the key=value text StartJob,
// StartDoc and StartPage receive (copies, resolution, rotation and a
// self-describing media name matched in a table of 165 standard sizes), and
// the conversion of such texts from the locale's character set to UTF-8.
#pragma once

#include <string>

#include "device/device.h"

struct opvp_paper {
    const char *region;
    const char *name;
    float width, height;  // points, width never above height
};
// The sizes in order of width (equal widths in the order given).
int opvp_paper_count();
const opvp_paper &opvp_paper_at(int i);

// Two numbers as "%.3f" texts without trailing zeros (nor a bare "."),
// joined by an x: 8.5x11, 210x297.
std::string opvp_get_sizestring(float x, float y);

// The media name of a page of width x height points: iso_a4_210x297mm,
// na_letter_8.5x11in, or custom_opvp_<w>x<h>in when no size is within 3
// points.
std::string opvp_media_name(float width, float height);

// "MediaCopy=…;DeviceResolution=deviceResolution_…;MediaPageRotation=…;
// MediaSize=…" for the device; the raster device always asks for one copy.
std::string opvp_gen_page_info(const qx_device *dev, bool raster);
inline std::string opvp_gen_doc_info(const qx_device *dev, bool raster)
{
    return opvp_gen_page_info(dev, raster);
}

// The text in UTF-8 from the locale's character set (as main set it), or the
// text itself when it is empty, the character set is unknown or "C", or it
// does not convert.
std::string opvp_to_utf8(const std::string &text);
// The locale's character set; tests put another here.
extern const char *(*opvp_codeset)();
