// The zeded stage library: configuration text, the order of calls a stage
// accepts, parameters handed as text, and the byte streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printers/zeded/zeded_screen.h"
#include "printers/zeded/zeded_stage.h"

namespace {

// Exercises a chain of print stages from the caller's side, with small fakes standing where a real
// stage, stream or dither would be. Each fake puts the library's head struct first and casts the
// head pointer back to itself, so calls made by the library reach the fake's own counters and
// strings. Configuration goes in as "Key: value" text before init, a successful init opens the way
// for writes, and a null row array or a null buffer ends the output. Failures come back as
// negative codes that travel up to the first caller.
struct KeyVal {
    bool found;
    std::string key, value;
    long next;  // offset of the next slot in the text
};

// Copies both heap strings into the result before freeing them. The offset is only formed when a
// key was found; otherwise it is -1.
KeyVal keyval(const char *text)
{
    char *val = nullptr;
    const char *next = nullptr;
    char *key = zeded_config_keyval(text, &val, &next);
    if (key == nullptr)
        return {false, "", "", -1};
    KeyVal kv{true, key, val, next - text};
    std::free(key);
    std::free(val);
    return kv;
}

TEST(ZededConfig, KeyValueLines)
{
    // In the fourth case the 14 characters of the line without a colon, 1 of the empty line and 10
    // of "Dither: 2\n" add up to 25. Blanks after the colon are dropped, those at the end of a
    // value stay, and an empty key or value still counts as found.
    struct Case {
        const char *text;
        KeyVal want;
    } cases[] = {
        {"Model: Stylus Photo 870\n", {true, "Model", "Stylus Photo 870", 24}},
        {"Resolution:1440x720", {true, "Resolution", "1440x720", 19}},
        {"K:   v \r", {true, "K", "v \r", 8}},
        {"no colon here\n\nDither: 2\nAspect: 1\n", {true, "Dither", "2", 25}},
        {":x\n", {true, "", "x", 3}},
        {"Key:\t \n", {true, "Key", "", 7}},
        {"nothing\n", {false, "", "", -1}},
        {"", {false, "", "", -1}},
    };
    for (const Case &c : cases) {
        const KeyVal got = keyval(c.text);
        EXPECT_EQ(got.found, c.want.found) << c.text;
        EXPECT_EQ(got.key, c.want.key) << c.text;
        EXPECT_EQ(got.value, c.want.value) << c.text;
        EXPECT_EQ(got.next, c.want.next) << c.text;
    }
    EXPECT_EQ(zeded_config_keyval(nullptr, nullptr, nullptr), nullptr);
    // At the end of the text the next call finds nothing.
    const char *text = "Resolution:1440x720";
    const char *next = nullptr;
    // The value pointer may be null when only the position is wanted; the returned key still has
    // to be freed.
    std::free(zeded_config_keyval(text, nullptr, &next));
    EXPECT_EQ(zeded_config_keyval(next, nullptr, nullptr), nullptr);
}

TEST(ZededConfig, GetFindsTheKeyFollowedByAColon)
{
    // The key must match whole and stand directly before the colon, so the first two lines are
    // passed over; of the two exact matches the earlier wins.
    const char *text = "Models: many\nModel : spaced\nModel:  Stylus Photo 870\nModel: later\n";
    char *v = zeded_config_get(text, "Model");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "Stylus Photo 870");
    std::free(v);
    EXPECT_EQ(zeded_config_get("Model here\n", "Model"), nullptr);
    EXPECT_EQ(zeded_config_get("Mod: x\n", "Model"), nullptr);
    EXPECT_EQ(zeded_config_get(nullptr, "Model"), nullptr);
    char *d = zeded_strdup_size("abcdef", 3);
    EXPECT_STREQ(d, "abc");
    std::free(d);
}

// A stage that records what it is given.
struct TestStage {
    // Must stay the first member: the callbacks receive a pointer to this head and cast it to the
    // whole stage.
    zeded_device head;
    std::vector<std::string> sets;
    int inits = 0, writes = 0;
    int init_result = 0;
    static int set(zeded_device *self, const char *config)
    {
        reinterpret_cast<TestStage *>(self)->sets.push_back(config);
        return 0;
    }
    static int init(zeded_device *self, const zeded_device_params *)
    {
        TestStage *t = reinterpret_cast<TestStage *>(self);
        ++t->inits;
        return t->init_result;
    }
    static int write(zeded_device *self, const unsigned char **)
    {
        ++reinterpret_cast<TestStage *>(self)->writes;
        return 0;
    }
    TestStage() : head{set, init, write, 0} {}
};

TEST(ZededDevice, CallsInTheirOrder)
{
    const zeded_device_params geometry = {8, 2, 4, "CMYK"};
    const unsigned char row[8] = {};
    const unsigned char *rows[4] = {row, row, row, row};
    TestStage t;
    // The refused calls never reach the callbacks: at the end the stage has seen one init, one
    // write and only the text "A: 1".
    EXPECT_EQ(zeded_device_write(&t.head, rows), -1) << "write before init";
    EXPECT_EQ(zeded_device_set(&t.head, "A: 1"), 0);
    EXPECT_EQ(zeded_device_init(&t.head, &geometry), 0);
    EXPECT_EQ(t.head.init_done, zeded_init_done);
    EXPECT_EQ(zeded_device_set(&t.head, "A: 2"), -1) << "set after init";
    EXPECT_EQ(zeded_device_init(&t.head, &geometry), -1) << "second init";
    EXPECT_EQ(t.inits, 1);
    EXPECT_EQ(zeded_device_write(&t.head, rows), 0);
    EXPECT_EQ(t.writes, 1);
    EXPECT_EQ(t.sets, std::vector<std::string>{"A: 1"});

    TestStage failing;
    failing.init_result = -3;
    EXPECT_EQ(zeded_device_init(&failing.head, &geometry), -3);
    // A failed init leaves the mark at 0, which is why the write after it is refused as well.
    EXPECT_EQ(failing.head.init_done, 0);
    EXPECT_EQ(zeded_device_write(&failing.head, rows), -1) << "write after a failed init";
    EXPECT_EQ(failing.writes, 0);
}

TEST(ZededDevice, ParametersAsText)
{
    TestStage t;
    EXPECT_EQ(zeded_device_set_param_int(&t.head, "BitsPerSample", 2), 0);
    EXPECT_EQ(zeded_device_set_param_string(&t.head, "Model", "Stylus Photo 870"), 0);
    // The size bounds the value: two bytes of "ab\0cd" arrive as "Raw: ab".
    EXPECT_EQ(zeded_device_set_param(&t.head, "Raw", "ab\0cd", 2), 0);
    EXPECT_EQ(zeded_device_set_param_int(&t.head, "Neg", -17), 0);
    EXPECT_EQ(t.sets, (std::vector<std::string>{"BitsPerSample: 2", "Model: Stylus Photo 870",
                                                "Raw: ab", "Neg: -17"}));
}

// A byte stream into a string, which counts its closes.
struct StringStream {
    zeded_byte_stream head;
    std::string bytes;
    int closes = 0;
    static int write(zeded_byte_stream *self, const char *buf, int size)
    {
        StringStream *s = reinterpret_cast<StringStream *>(self);
        // Closing comes through the same callback as writing, told apart by a null buffer with
        // size 0.
        if (buf == nullptr && size == 0)
            ++s->closes;
        else
            s->bytes.append(buf, (size_t)size);
        return 0;
    }
    StringStream() : head{write} {}
};

TEST(ZededByteStream, WritesAndFormats)
{
    StringStream s;
    EXPECT_EQ(zeded_byte_stream_printf(&s.head, "\x1b(G\x01%c\x01", 0), 0);
    // The length 6 is spelled out because %c with 0 puts a zero byte into the text, and the output
    // must not be cut there.
    EXPECT_EQ(s.bytes, std::string("\x1b(G\x01\x00\x01", 6));
    EXPECT_EQ(zeded_byte_stream_puts(&s.head, "ab"), 0);
    EXPECT_EQ(zeded_byte_stream_write(&s.head, "cd", 1), 0);
    EXPECT_EQ(s.bytes.substr(6), "abc");
    s.bytes.clear();
    const std::string big(9000, 'x');
    EXPECT_EQ(zeded_byte_stream_printf(&s.head, "%s", big.c_str()), -1);
    // One byte of the formatting buffer goes to the terminator, so size - 1 characters are the
    // longest text that passes.
    const std::string most(zeded_printf_buffer_size - 1, 'y');
    EXPECT_EQ(zeded_byte_stream_printf(&s.head, "%s", most.c_str()), 0);
    EXPECT_EQ(s.bytes, most) << "the largest formatting is written, the longer one not";
    EXPECT_EQ(zeded_byte_stream_close(&s.head), 0);
    EXPECT_EQ(s.closes, 1);
}

TEST(ZededByteStream, FileStreamLeavesTheFileOpen)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    zeded_byte_stream *bs = zeded_byte_stream_file_new(f);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(zeded_byte_stream_printf(bs, "%d:%c", 12, 'z'), 0);
    // An empty formatting writes nothing and the stream stays usable.
    EXPECT_EQ(zeded_byte_stream_printf(bs, "%s", ""), 0);
    EXPECT_EQ(zeded_byte_stream_puts(bs, "!"), 0);
    EXPECT_EQ(zeded_byte_stream_close(bs), 0);
    EXPECT_EQ(std::fputs("+", f), 1) << "the file is still open";
    // C asks for a repositioning between writing and reading the same file.
    std::rewind(f);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
    EXPECT_STREQ(buf, "12:z!+");
    EXPECT_EQ(std::fclose(f), 0);
}

// A next stage that writes each row's first plane through a byte stream.
struct StreamStage {
    zeded_device head;
    zeded_byte_stream *bs;
    int bytes = 0;
    static int set(zeded_device *, const char *) { return 0; }
    static int init(zeded_device *self, const zeded_device_params *p)
    {
        // Rounds up to whole bytes at one bit per pixel: 16 pixels give 2 bytes, 17 give 3.
        reinterpret_cast<StreamStage *>(self)->bytes = (p->width + 7) / 8;
        return 0;
    }
    static int write(zeded_device *self, const unsigned char **rows)
    {
        StreamStage *t = reinterpret_cast<StreamStage *>(self);
        if (rows == nullptr)
            return zeded_byte_stream_close(t->bs);
        return zeded_byte_stream_write(t->bs, (const char *)rows[0], t->bytes);
    }
};

TEST(ZededByteStream, AShortFileWriteIsPassedUpTheChain)
{
    FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Unbuffered, so the refusal shows in the write itself; with a buffer the single byte would be
    // accepted and the error appear only at a flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    zeded_byte_stream *bs = zeded_byte_stream_file_new(full);
    EXPECT_EQ(zeded_byte_stream_puts(bs, "x"), -1);
    StreamStage next{{StreamStage::set, StreamStage::init, StreamStage::write, 0}, bs};
    zeded_device *stage = zeded_screen_eb_new(&next.head);
    const zeded_device_params geometry = {16, 2, 4, "CMYK"};
    ASSERT_EQ(zeded_device_init(stage, &geometry), 0);
    const unsigned char row[16] = {};
    const unsigned char *rows[4] = {row, row, row, row};
    // The -1 starts in the file stream, comes back through StreamStage::write and has to be handed
    // on by the screen stage.
    EXPECT_EQ(zeded_device_write(stage, rows), -1);
    EXPECT_EQ(zeded_device_write(stage, nullptr), 0) << "the end closes the stream";
    std::fclose(full);
}

TEST(ZededDither, CallsItsProcedures)
{
    struct Probe {
        zeded_dither head;
        int lines = 0, closes = 0;
    };
    // Lambdas without captures convert to plain function pointers and can fill the table. The 7
    // shows that the procedure's result is returned to the caller.
    static const zeded_dither_procs procs = {
        [](zeded_dither *d, unsigned char **, const unsigned char **) {
            ++reinterpret_cast<Probe *>(d)->lines;
            return 7;
        },
        [](zeded_dither *d) { ++reinterpret_cast<Probe *>(d)->closes; }};
    Probe p{{&procs}};
    EXPECT_EQ(zeded_dither_line(&p.head, nullptr, nullptr), 7);
    zeded_dither_close(&p.head);
    EXPECT_EQ(p.lines, 1);
    EXPECT_EQ(p.closes, 1);
}

}  // namespace
