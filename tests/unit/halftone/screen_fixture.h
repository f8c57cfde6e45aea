// Screens on a 600 dpi device with a fresh persistent cache, and the spot
// functions and devices the screen and set-up tests use.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "halftone/ht_fixture.h"
#include "halftone/ht_screen.h"
#include "halftone/wts.h"

namespace httest {

inline float round_spot(double x, double y) { return (float)(1 - (x * x + y * y) / 2 * 1.0); }
inline float line_spot(double x, double) { return (float)x; }

inline void initial_600dpi(qx_device *dev, qm_matrix *pmat)
{
    *pmat = {600.0f / 72, 0, 0, -600.0f / 72, 0, (float)dev->height};
}

// The component index of the process colorants Cyan, Magenta, Yellow, Black.
inline int cmyk_comp_index(qx_device *, const char *pname, int len, int)
{
    static const char *const names[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4; ++i)
        if ((int)std::strlen(names[i]) == len && std::memcmp(names[i], pname, (size_t)len) == 0)
            return i;
    return -1;
}

// A multiple halftone of accurate spot components, (component number,
// angle) each.
struct SpotHalftone {
    std::vector<qm_halftone_component> comps;
    qm_halftone ht{};
    SpotHalftone(std::vector<std::pair<int, float>> parts, float freq)
    {
        for (auto [number, angle] : parts) {
            qm_halftone_component c{};
            c.comp_number = number;
            c.type = ht_type_spot;
            c.params.spot.screen.frequency = freq;
            c.params.spot.screen.angle = angle;
            c.params.spot.screen.spot_function = round_spot;
            c.params.spot.accurate_screens = true;
            comps.push_back(c);
        }
    }
    qm_halftone *get()
    {
        ht.type = ht_type_multiple;
        ht.params.multiple.components = comps.data();
        ht.params.multiple.num_comp = (uint)comps.size();
        return &ht;
    }
};

struct ScreenTest : HtTest {
    std::string cache_dir;
    qmtest::RecordingDevice *dev = nullptr;

    void SetUp() override
    {
        HtTest::SetUp();
        char templ[] = "/tmp/qm_screen_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        cache_dir = templ;
        std::ofstream(cache_dir + "/qm_cache").close();
        setenv("QM_CACHE_DIR", (cache_dir + "/").c_str(), 1);
        dev = set_recorder(200, 200);
        dev->procs.get_initial_matrix = initial_600dpi;
    }
    void TearDown() override
    {
        unsetenv("QM_CACHE_DIR");
        const std::string cmd = "rm -rf '" + cache_dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        HtTest::TearDown();
    }
    // Makes the device a 4-component CMYK device of depth bits.
    void make_cmyk(int depth = 4)
    {
        dev->color_info =
            qx_dci_values(4, depth, 1, 1, 2, 2, QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK");
        dev->procs.get_color_comp_index = cmyk_comp_index;
    }
    qm_screen_halftone screen(float freq, float angle, float (*spot)(double, double) = round_spot)
    {
        qm_screen_halftone s{};
        s.frequency = freq;
        s.angle = angle;
        s.spot_function = spot;
        return s;
    }
    // Files of the cache directory other than the index.
    int cache_items()
    {
        int n = 0;
        const std::string cmd = "ls '" + cache_dir + "' | grep -v '^qm_cache' | wc -l";
        if (FILE *f = popen(cmd.c_str(), "r")) {
            if (std::fscanf(f, "%d", &n) != 1)
                n = -1;
            pclose(f);
        }
        return n;
    }
};

}  // namespace httest
