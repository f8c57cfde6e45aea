// The zeded ESC/P2 stage: pass placement, run-length compression, job
// headers, the weave ring and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printers/zeded/zeded_escp.h"

namespace {

// A byte stream into a string that a test keeps.
struct MemStream {
    // This must stay the first member: mem_write gets a pointer to it and casts that back to the
    // whole MemStream.
    zeded_byte_stream super;
    std::string *bytes;
    // The flag lives in the Job, not in the stream, so a test can still read it after the closing
    // call has deleted the stream.
    bool *closed;
};

// A null buffer with size 0 is the closing call, and it frees the stream, so nothing may write
// through it afterwards. Any other call appends exactly size bytes, zero bytes included.
int mem_write(zeded_byte_stream *self, const char *buf, int size)
{
    auto *m = reinterpret_cast<MemStream *>(self);
    if (buf == nullptr && size == 0) {
        *m->closed = true;
        delete m;
        return 0;
    }
    m->bytes->append(buf, (size_t)size);
    return 0;
}

// The stream keeps the addresses of bytes and closed, so a Job must stay where it was built and
// outlive its stage. There is no destructor that releases the stage: each test ends it with a null
// write or, where init failed or no page was ended, with a release and a close.
struct Job {
    std::string bytes;
    bool closed = false;
    zeded_device *stage = nullptr;
    explicit Job(const char *config)
    {
        auto *m = new MemStream{{mem_write}, &bytes, &closed};
        stage = zeded_epson870_new(&m->super);
        // Setting succeeds even for an unknown model or a missing resolution; the refusal comes
        // from init, as RefusedGeometry checks.
        EXPECT_EQ(zeded_device_set(stage, config), 0);
    }
};

// Builds the string byte by byte because the expected output is full of zeros, at which a string
// made from a plain literal would end. Taking int also lets values above 127 stand in the list.
std::string B(std::initializer_list<int> v)
{
    std::string s;
    for (int c : v)
        s += (char)c;
    return s;
}

TEST(ZededEscp, PassPlacement870At720)
{
    Job j("Model: Stylus Photo 870\nResolution: 720\n");
    const zeded_device_params p = {16, 2, 7, "CMYKcmk"};
    ASSERT_EQ(zeded_device_init(j.stage, &p), 0);
    auto *e = reinterpret_cast<zeded_escp *>(j.stage);
    EXPECT_EQ(e->x_passes, 2);
    EXPECT_EQ(e->y_passes, 6);
    EXPECT_EQ(e->nozzles, 48);
    // With rows 6 apart in a pass, the six tops of the first x-pass must differ modulo 6 to reach
    // every row: 0, 27, 50, 77, 97 and 124 leave 0, 3, 2, 5, 1 and 4. The seventh, 144, leaves 0
    // again and starts the second x-pass.
    const int tops[] = {0, 27, 50, 77, 97, 124, 144};
    // Twelve passes are one full cycle, 2 x-passes times 6 y-passes. The x-pass is checked for all
    // of them, the top only for the seven listed.
    for (int p = 0; p < 12; ++p) {
        int xp = -1;
        const int top = zeded_escp_ytop(e, p, &xp);
        if (p < 7)
            EXPECT_EQ(top, tops[p]) << p;
        EXPECT_EQ(xp, p < 6 ? 0 : 1) << p;
    }
    // The first page row goes into this weave row, not into row 0; the rows before it are blank.
    EXPECT_EQ(e->next_row, 263);
    // The stream pointer is read out before the release, because it is still needed for the close
    // that follows.
    zeded_byte_stream *out = e->output;
    zeded_escp_release(j.stage);
    zeded_byte_stream_close(out);
}

TEST(ZededEscp, Compression)
{
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unsigned char> want;
    };
    std::vector<Case> cases;
    // A run is a count byte of 257 minus its length, then the value. 0x80 stands for 129 copies,
    // so 300 bytes become 129 + 129 + 42, and 257 - 42 is 0xd7.
    cases.push_back({std::vector<unsigned char>(300, 0x5a), {0x80, 0x5a, 0x80, 0x5a, 0xd7, 0x5a}});
    // Two equal bytes then others: one literal run.
    cases.push_back({{7, 7, 1, 2}, {3, 7, 7, 1, 2}});
    // A literal ends before three equal bytes.
    cases.push_back({{1, 2, 9, 9, 9}, {1, 1, 2, 0xfe, 9}});
    // A pair stays a literal, whose count byte is its length less 1: 1 for two bytes. Only three
    // or more equal bytes make a run.
    cases.push_back({{0, 0}, {1, 0, 0}});
    cases.push_back({{4}, {0, 4}});
    // A literal of more than 128 bytes is split.
    std::vector<unsigned char> ramp(130);
    for (int i = 0; i < 130; ++i)
        ramp[i] = (unsigned char)i;
    // Count 127 covers the first 128 bytes of the ramp; the second literal has count 1 for the two
    // bytes left, 128 and 129.
    std::vector<unsigned char> want{127};
    want.insert(want.end(), ramp.begin(), ramp.begin() + 128);
    want.push_back(1);
    want.push_back(128);
    want.push_back(129);
    cases.push_back({ramp, want});
    for (const Case &c : cases) {
        // The worst case is all literals, one extra count byte for each started group of 128. The
        // ramp fills this exactly: 130 + 2 = 132 bytes.
        std::vector<unsigned char> out(c.in.size() + (c.in.size() + 127) / 128);
        const int n = zeded_escp_compress(c.in.data(), (int)c.in.size(), out.data());
        out.resize((size_t)n);
        EXPECT_EQ(out, c.want) << c.in.size();
    }
}

// The 7600 page of the acceptance check: 16 x 2 at 360, blank.
TEST(ZededEscp, Stylus7600BlankPage)
{
    Job j("Model: Stylus Photo 7600\nResolution: 360\n");
    const zeded_device_params p = {16, 2, 7, "CMYKcmk"};
    ASSERT_EQ(zeded_device_init(j.stage, &p), 0);
    std::string want = B({0x1b, 0x40, 0x1b, 0x40, 0x1b, 0x28, 0x52, 8, 0, 0}) + "REMOTE1";
    // Each pair gives the last two bytes of one SN command. Its length, 3 with the low byte first,
    // counts the zero before them as well.
    const int sn[10][2] = {{1, 0}, {2, 6}, {3, 0},  {4, 0x81}, {5, 0x33},
                           {8, 0}, {9, 2}, {10, 0}, {0x80, 1}, {0x81, 0}};
    for (const auto &ab : sn)
        want += "SN" + B({3, 0, 0, ab[0], ab[1]});
    want += "DR" + B({4, 0, 0, 1, 0, 0}) + "DR" + B({4, 0, 0, 0, 0, 0}) + "PH" + B({2, 0, 0, 0}) +
            "FP" + B({3, 0, 0, 0, 0}) + "AC" + B({2, 0, 0, 0x40}) + "SN" + B({3, 0, 0, 0x84, 1}) +
            "PP" + B({3, 0, 0, 3, 0}) + "IK" + B({2, 0, 0, 1}) + "EX" +
            B({6, 0, 0, 0, 0, 0, 0x14, 0}) + B({0x1b, 0, 0, 0}) + B({0x1b, 0x28, 0x47, 1, 0, 1}) +
            B({0x1b, 0x28, 0x55, 5, 0, 2, 2, 2, 0xa0, 5}) +
            B({0x1b, 0x28, 0x53, 8, 0, 0x80, 0x43, 0, 0, 0xb8, 0, 0, 0}) +
            B({0x1b, 0x28, 0x63, 8, 0, 0, 0, 0, 0, 0xb8, 0, 0, 0}) +
            B({0x1b, 0x28, 0x44, 4, 0, 0x40, 0x0b, 8, 8});
    EXPECT_EQ(j.bytes, want);
    // Sixteen pixels at one bit each take two bytes a plane.
    const unsigned char zero[2] = {0, 0};
    const unsigned char *rows[7] = {zero, zero, zero, zero, zero, zero, zero};
    for (int y = 0; y < 2; ++y) {
        ASSERT_EQ(zeded_device_write(j.stage, rows), 0);
        // The first pass sets its top row absolutely with ESC ( V; the second moves on by one row
        // with ESC ( v.
        want += y == 0 ? B({0x1b, 0x28, 0x56, 2, 0, 0, 0})
                       : B({0x1b, 0x28, 0x76, 4, 0, 1, 0, 0, 0});
        // Channels go out in this fixed order, and blank rows are still sent: the closing 1, 0, 0
        // is a literal of two zero bytes.
        for (int c : {0, 1, 2, 4, 0x11, 0x12, 0x10})
            want +=
                B({0x1b, 0x28, 0x24, 4, 0, 0, 0, 0, 0, 0x1b, 0x69, c, 1, 1, 2, 0, 1, 0, 1, 0, 0});
    }
    EXPECT_EQ(zeded_device_write(j.stage, nullptr), 0);
    want += B({0x0c, 0x1b, 0x40});
    EXPECT_EQ(j.bytes, want);
    // The header takes 207 bytes, the two passes 154 and 156 (ESC ( v is two bytes longer than ESC
    // ( V), and the trailer 3.
    EXPECT_EQ(j.bytes.size(), 520u);
    EXPECT_TRUE(j.closed);
}

TEST(ZededEscp, Headers)
{
    {
        Job j("Model: Stylus Photo 2200\nResolution: 1440x720\n");
        const zeded_device_params p = {16, 2, 7, "CMYKcmk"};
        ASSERT_EQ(zeded_device_init(j.stage, &p), 0);
        const std::string want =
            B({0, 0, 0, 0x1b, 1}) + "@EJL 1284.4\n" + "@EJL     \n\x1b@\x1b@" +
            B({0x1b, 0x28, 0x52, 8, 0, 0}) + "REMOTE1" + "PP" + B({3, 0, 0, 2, 0}) + "PH" +
            B({2, 0, 0, 1}) + "SN" + B({3, 0, 0, 4, 0x6b}) + B({0x1b, 0, 0, 0}) +
            B({0x1b, 0x28, 0x47, 1, 0, 1}) + B({0x1b, 0x28, 0x55, 5, 0, 4, 4, 2, 0x40, 0x0b}) +
            B({0x1b, 0x28, 0x69, 1, 0, 0}) + B({0x1b, 0x28, 0x43, 2, 0, 0x80, 0x70}) +
            B({0x1b, 0x28, 0x44, 4, 0, 0x40, 0x0b, 0x10, 8});
        EXPECT_EQ(j.bytes, want);
        EXPECT_EQ(zeded_device_write(j.stage, nullptr), 0);
    }
    {
        Job j("Model: Stylus C80\nResolution: 720\n");
        const zeded_device_params p = {16, 2, 7, "CMYKcmk"};
        ASSERT_EQ(zeded_device_init(j.stage, &p), 0);
        // The values after the length are four bytes each, low byte first, and may be negative: 20
        // fe ff ff is -480.
        const std::string tail =
            B({0x1b, 0x28, 0x63, 8,    0,    0x20, 0xfe, 0xff, 0xff, 0xfe, 0x1e,
               0,    0,    0x1b, 0x28, 0x44, 4,    0,    0x40, 0x38, 0x50, 0x28});
        // Without this check a short output would make the unsigned subtraction below wrap round
        // and substr throw.
        ASSERT_GE(j.bytes.size(), tail.size());
        EXPECT_EQ(j.bytes.substr(j.bytes.size() - tail.size()), tail);
        EXPECT_EQ(j.bytes.substr(0, 5), B({0, 0, 0, 0x1b, 1}));
        EXPECT_EQ(zeded_device_write(j.stage, nullptr), 0);
    }
}

// A C80 channel whose offset puts its pass rows beyond those received sends
// no raster for that pass.
TEST(ZededEscp, OffsetChannelBeyondRowsSendsNothing)
{
    Job j("Model: Stylus C80\nResolution: 360\n");
    const zeded_device_params p = {16, 1, 7, "CMYKcmk"};
    ASSERT_EQ(zeded_device_init(j.stage, &p), 0);
    const size_t header = j.bytes.size();
    const unsigned char ones[2] = {0xff, 0xff};
    const unsigned char *rows[7] = {ones, ones, ones, ones, ones, ones, ones};
    ASSERT_EQ(zeded_device_write(j.stage, rows), 0);
    ASSERT_EQ(zeded_device_write(j.stage, nullptr), 0);
    // In the last pass channels 0, 1, 2 and 6, trailing by 240 or 480 rows,
    // have no rows that arrived: only yellow (4), light magenta (17) and
    // light cyan (18) print; the first pass prints every channel.
    const size_t last = j.bytes.rfind(std::string("\x1b(v", 3));
    ASSERT_NE(last, std::string::npos);
    std::vector<int> colours, first;
    // Scanning starts after the header and takes the byte behind each ESC i as the colour. This
    // works because the rows here are solid or blank, so their data cannot contain that pair.
    for (size_t k = header; k + 2 < j.bytes.size(); ++k)
        if (j.bytes[k] == 0x1b && j.bytes[k + 1] == 'i')
            (k > last ? colours : first).push_back((unsigned char)j.bytes[k + 2]);
    // The list holds the colours of every pass before the last; only the seven of the first pass
    // are compared.
    first.resize(7);
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 4, 17, 18, 16}));
    EXPECT_EQ(colours, (std::vector<int>{4, 17, 18}));
}

TEST(ZededEscp, RefusedGeometry)
{
    const char *configs[] = {
        "Resolution: 720\n",                                // no model
        "Model: Stylus X\nResolution: 720\n",               // unknown model
        "Model: Stylus Photo 870\n",                        // no resolution
        "Model: Stylus Photo 870\nResolution: 720x5760\n",  // rows beyond the ring
        "Model: Stylus Photo 870\nResolution: 100\n",       // no pass along the row
    };
    for (const char *c : configs) {
        Job j(c);
        const zeded_device_params p = {16, 2, 7, "CMYKcmk"};
        EXPECT_LT(zeded_device_init(j.stage, &p), 0) << c;
        EXPECT_TRUE(j.bytes.empty()) << c;
        // On a stage that failed init the ending write returns -1 and leaves stage and stream
        // alive, which is why both are still released by hand below.
        EXPECT_EQ(zeded_device_write(j.stage, nullptr), -1) << c;
        auto *e = reinterpret_cast<zeded_escp *>(j.stage);
        zeded_byte_stream *out = e->output;
        zeded_escp_release(j.stage);
        zeded_byte_stream_close(out);
    }
    Job j("Model: Stylus Photo 870\nResolution: 720\n");
    // Nine channels are too many even though the model and resolution are accepted above.
    const zeded_device_params p = {16, 2, 9, "CMYKcmkxx"};
    EXPECT_LT(zeded_device_init(j.stage, &p), 0);
    zeded_byte_stream *out = reinterpret_cast<zeded_escp *>(j.stage)->output;
    zeded_escp_release(j.stage);
    zeded_byte_stream_close(out);
}

}  // namespace
