// The minimum-feature filter on small bilevel pages: what a lone black
// pixel, a pixel on the last row and a two-pixel run grow into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "devices/fax_device.h"

namespace {

// A page as text rows ('#' black), filtered with size n; the rows out.
std::vector<std::string> filter(const std::vector<std::string> &page, int n)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    const int width = (int)page[0].size(), height = (int)page.size();
    // Rounds the width up to whole bytes, so 16 pixels take 2 bytes and 24 take 3; bits past the
    // width stay zero.
    const int bytes = (width + 7) / 8;
    min_feature_data *data = nullptr;
    EXPECT_EQ(min_feature_size_init(heap, n, width, height, &data), 0);
    std::vector<std::string> out;
    std::vector<unsigned char> line((size_t)bytes);
    // The filter runs one row behind its input, so a page needs height + 1 calls. The extra call,
    // with y equal to height, feeds a blank row that pushes out the last real one; without it the
    // last row of the result would be missing.
    for (int y = 0; y <= height; ++y) {
        // The buffer still holds the row the previous call handed back, so it has to be cleared
        // before new pixels are ORed in.
        std::fill(line.begin(), line.end(), 0);
        if (y < height)
            for (int x = 0; x < width; ++x)
                if (page[(size_t)y][(size_t)x] == '#')
                    line[(size_t)x / 8] |= (unsigned char)(0x80 >> (x % 8));
        // Input and output share the one buffer: the call reads row y from line and leaves the
        // finished earlier row there.
        const int got = min_feature_size_process(line.data(), data);
        // The first call has nothing to give yet and returns 0; later calls return the row length
        // in bytes.
        EXPECT_EQ(got, y == 0 ? 0 : bytes);
        if (got == 0)
            continue;
        std::string row;
        for (int x = 0; x < width; ++x)
            row += (line[(size_t)x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
        out.push_back(row);
    }
    min_feature_size_dnit(data);
    qm_malloc_release(heap);
    return out;
}

// One page before and after filtering. Both lists must have the same number of rows and the same
// row width, as filter() takes its sizes from the input alone.
struct feature_case {
    const char *what;
    int n;
    std::vector<std::string> in, out;
};

TEST(MinFeatureSize, GrowsSmallFeatures)
{
    // The expected pages fix the height of the growth as well as its width. With N of 3 or 4 the
    // pixel on row 2 comes out on rows 2 and 3, while its width becomes 3 or 4 pixels.
    const feature_case cases[] = {
        {"N = 2: a lone pixel becomes 2 x 2, right and down",
         2,
         {"................", "......#.........", "................", "................"},
         {"................", "......##........", "......##........", "................"}},
        {"N = 2: on the last row it grows up",
         2,
         {"................", "................", "................", "......#........."},
         {"................", "................", "......##........", "......##........"}},
        // Pixels in the first and last byte follow the edge tables; these sit
        // in the middle byte.
        {"N = 3: a lone pixel is three wide",
         3,
         {"........................", "........................", "..........#.............",
          "........................", "........................", "........................"},
         {"........................", "........................", ".........###............",
          ".........###............", "........................", "........................"}},
        {"N = 4: a lone pixel is four wide, one left and two right",
         4,
         {"........................", "........................", "..........#.............",
          "........................", "........................", "........................",
          "........................", "........................"},
         {"........................", "........................", ".........####...........",
          ".........####...........", "........................", "........................",
          "........................", "........................"}},
        {"N = 4: a run of two becomes three",
         4,
         {"........................", "........................", "..........##............",
          "........................", "........................", "........................",
          "........................", "........................"},
         {"........................", "........................", "..........###...........",
          "..........###...........", "........................", "........................",
          "........................", "........................"}},
        {"N = 2: runs of two stay as they are",
         2,
         {"........................", "...##.......##..........", "...##.......##..........",
          "........................"},
         {"........................", "...##.......##..........", "...##.......##..........",
          "........................"}},
    };
    for (const feature_case &c : cases)
        EXPECT_EQ(filter(c.in, c.n), c.out) << c.what;
}

TEST(MinFeatureSize, RefusesSizesAboveFour)
{
    // A refused size must return a negative code and leave the caller's pointer null. The release
    // call is then made with a null pointer, which has to be accepted.
    qm_malloc_memory_t *heap = qm_malloc_init();
    min_feature_data *data = nullptr;
    EXPECT_LT(min_feature_size_init(heap, 5, 16, 4, &data), 0);
    EXPECT_EQ(data, nullptr);
    min_feature_size_dnit(nullptr);
    qm_malloc_release(heap);
}

TEST(FaxWidth, RoundsNearFaxWidths)
{
    // Both ends of each rounding range stand next to the first width outside it: 1680 and 1736
    // become 1728 while 1679 and 1737 are kept, and 2000 and 2056 become 2048 while 1999 and 2057
    // are kept.
    const int cases[][2] = {{1679, 1679}, {1680, 1728}, {1734, 1728}, {1736, 1728},
                            {1737, 1737}, {1999, 1999}, {2000, 2048}, {2056, 2048},
                            {2057, 2057}, {1700, 1728}, {1750, 1750}};
    for (const auto &c : cases)
        EXPECT_EQ(fax_adjusted_width(c[0]), c[1]) << c[0];
}

}  // namespace
