// Set-up for the image tests: a graphics state with a recording or memory
// device and the default profiles, ImageType 1 descriptions, and streams
// over byte buffers for the band-data forms.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "color/color_fixture.h"
#include "image/image_type1.h"
#include "stream/stream.h"

namespace imagetest {

struct ImageTest : colortest::ColorTest {
    std::vector<qm_color_space *> spaces;
    void TearDown() override
    {
        for (auto it = spaces.rbegin(); it != spaces.rend(); ++it)
            rc_decrement_cs(*it, "image test");
        spaces.clear();
        ColorTest::TearDown();
    }
    qm_color_space *keep(qm_color_space *pcs)
    {
        EXPECT_NE(pcs, nullptr);
        spaces.push_back(pcs);
        return pcs;
    }
    qm_color_space *gray() { return keep(qm_cspace_new_DeviceGray(mem)); }
    qm_color_space *rgb() { return keep(qm_cspace_new_DeviceRGB(mem)); }
    qm_color_space *cmyk() { return keep(qm_cspace_new_DeviceCMYK(mem)); }
    // An image of the space with the default matrix.
    static qm_image1_t image(qm_color_space *pcs, int w, int h, int bpc,
                             std::vector<float> decode = {})
    {
        qm_image1_t im;
        std::memset(static_cast<void *>(&im), 0, sizeof im);
        qm_image_t_init_adjust(&im, pcs, true);
        im.Width = w;
        im.Height = h;
        im.BitsPerComponent = bpc;
        for (size_t i = 0; i < decode.size(); ++i)
            im.Decode[i] = decode[i];
        qx_image_matrix_set_default(&im);
        return im;
    }
    static qm_image1_t mask(int w, int h, bool write_1s, bool adjust = false)
    {
        qm_image1_t im;
        std::memset(static_cast<void *>(&im), 0, sizeof im);
        qm_image_t_init_mask_adjust(&im, write_1s, adjust);
        im.Width = w;
        im.Height = h;
        qx_image_matrix_set_default(&im);
        return im;
    }
};

// A stream writing into a fixed buffer.
struct OutBuf {
    byte buf[256] = {};
    stream s;
    explicit OutBuf(uint size = sizeof(buf))
    {
        s_init(&s, nullptr);
        swrite_string(&s, buf, size);
    }
    std::vector<byte> bytes() const { return {buf, buf + stell(&s)}; }
};

// A stream reading the given bytes.
struct InBuf {
    std::vector<byte> data;
    stream s;
    explicit InBuf(std::vector<byte> d) : data(std::move(d))
    {
        s_init(&s, nullptr);
        sread_string(&s, data.data(), (uint)data.size());
    }
};

inline std::vector<byte> float_bytes(float f)
{
    std::vector<byte> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

inline std::vector<byte> cat(std::vector<byte> a, const std::vector<byte> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace imagetest
