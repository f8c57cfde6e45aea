// The ESC/Page devices: EPSON page printers in ESC/Page (the monochrome
// models) and ESC/Page-Color (the colour models), 52 prototypes on the vector
// device base. The job is wrapped in EJL; paths, rectangles, colours and line
// attributes go out as vector commands; bitmaps, masks and images as raster
// blocks, masks with an id cached in the printer's 1024 slots on colour models.
#pragma once

#include <cstddef>

#include "vector/vector_device.h"

inline constexpr int escv_mask_slots = 1024;
inline constexpr int escv_text_max = 255;

struct qx_device_escv : qx_device_vector {
    int colormode;  // 0 ESC/Page, 1 ESC/Page-Color
    bool ManualFeed;
    int Casset;
    bool RITOff;
    bool Collate;
    int TonerDensity;
    bool TonerSaving;
    bool Landscape;
    bool FaceUp;
    int MediaType;
    bool first_page;
    bool Duplex;
    bool Tumble;
    int image_ncomp;
    int mask_palette;  // -1 none, 0 the two-entry palette sent, 1 inverted decode
    int bitmap_mode;   // 1 after a 184 write function, 0 after a 204 one
    bool palette4_pending, palette8_pending;
    qx_color_index current_color;
    double line_width;
    int line_cap;
    int line_join;  // the ESC/Page join code
    bool x_flip, y_flip;
    double mxx, mxy, myx, myy, mtx, mty;  // image space to device space
    int last_block_y;
    int block_sw, block_sh;
    int rotation;
    double dst_w, dst_h;
    int rows_done;
    bool path_drawn;
    qx_bitmap_id mask_cache[escv_mask_slots];
    char JobID[escv_text_max + 1], UserName[escv_text_max + 1], HostName[escv_text_max + 1],
        Document[escv_text_max + 1], eplComment[escv_text_max + 1];
    bool EPLModelJP;
    bool EPLCapFaceUp;
    bool EPLCapDuplexUnit;
    int EPLCapMaxResolution;
};

// Two of the 52 prototypes, for tests: a colour and a monochrome model.
extern const qx_device_escv qdev_lp9000c_device;
extern const qx_device_escv qdev_epl2050_device;

// The EJL date ("%Y/%m/%d %H:%M:%S") and operating-system name; tests put
// fixed answers here.
extern void (*escv_ejl_date)(char *buf, size_t size);
extern void (*escv_ejl_os_name)(char *buf, size_t size);

// The PS= paper name of a page of width x height points.
const char *escv_paper_name(float width, float height);

// A model of the capability table: highest resolution, JP model, duplex
// unit, face-up tray; false for a name not in it.
struct escv_model {
    const char *name;
    int max_resolution;
    bool jp_model, duplex_unit, face_up;
};
bool escv_find_model(const char *name, escv_model *out);
// The number of rows of the capability table.
int escv_model_count();
const escv_model &escv_model_at(int i);

// The printer name of a model: "EPSON LP-9000C" for lp9000c.
void escv_printer_name(const char *model, char *out, size_t size);
