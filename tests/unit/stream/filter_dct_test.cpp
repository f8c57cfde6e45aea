/*
 * Tests the JPEG encode and decode filters, mostly by encoding a smooth test image and checking
 * the coded bytes, the status or the decoded result. Parameters reach a filter through a single
 * list in the fixture, which is open for writing when a test starts. setup() turns it to reading,
 * so a test that needs a second filter must release the list and open it for writing again before
 * adding keys or calling setup(). Library messages are kept in the state's error_string, where a
 * test can compare them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "filter_test_util.h"
#include "stream/filter_dct.h"

namespace {

// Stands in for the state's report_error hook and keeps the text, cut to the size of the buffer.
int keep_error(stream_state *st, const char *msg)
{
    std::snprintf(st->error_string, sizeof(st->error_string), "%s", msg);
    return 0;
}

class DCTFilter : public filter_fixture {
  protected:
    void SetUp() override
    {
        filter_fixture::SetUp();
        list = qm_c_param_list_alloc(mem, "test list");
        qm_c_param_list_write(list, mem);
    }
    void TearDown() override
    {
        // The list was allocated from the fixture's mem, so it has to go before the base class
        // tears down.
        qm_c_param_list_release(list);
        qm_free_object(mem, list, "test list");
        filter_fixture::TearDown();
    }
    void put_int(const char *key, int v) { ASSERT_EQ(param_write_int(list, key, &v), 0); }
    void put_ints(const char *key, std::vector<int> v)
    {
        // The list is given a pointer to these numbers. Keeping them in the fixture leaves that
        // pointer valid after this helper has returned.
        ints.push_back(v);
        qm_param_int_array a{ints.back().data(), static_cast<unsigned>(v.size()), true};
        ASSERT_EQ(param_write_int_array(list, key, &a), 0);
    }
    // Makes a filter state through the operators' set-up; the setup code.
    stream_DCT_state *setup(bool encoder, int *pcode = nullptr)
    {
        auto *ss = make<stream_DCT_state>(encoder ? &s_DCTE_template : &s_DCTD_template);
        ss->common.report_error = keep_error;
        qm_c_param_list_read(list);
        int code = encoder ? qx_DCTE_setup(ss, mem, list) : qx_DCTD_setup(ss, mem, list);
        if (pcode)
            *pcode = code;
        // A failed setup frees the state here and returns null, so the caller learns the reason
        // only through pcode.
        if (code < 0) {
            qm_free_object(mem, ss, "test state");
            return nullptr;
        }
        EXPECT_EQ(open(&ss->common), 0);
        return ss;
    }
    // Returns only the result of the setup and leaves the list empty and open for writing, so each
    // check has to put all its parameters again.
    int setup_code(bool encoder)
    {
        int code = 0;
        setup(encoder, &code);
        qm_c_param_list_release(list);
        qm_c_param_list_write(list, mem);
        return code;
    }
    void image(int columns, int rows, int colors)
    {
        put_int("Columns", columns);
        put_int("Rows", rows);
        put_int("Colors", colors);
    }
    qm_c_param_list *list = nullptr;
    std::deque<std::vector<int>> ints;
};

bytes_t gradient(int columns, int rows, int colors)
{
    bytes_t b;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < colors; ++c)
                b.push_back(static_cast<byte>((x * 100 / columns + y * 5 + c * 40) & 255));
    return b;
}

TEST_F(DCTFilter, EncodesWithAdobeMarkerAndDecodes)
{
    image(100, 2, 3);
    stream_DCT_state *e = setup(true);
    ASSERT_NE(e, nullptr);
    bytes_t src = gradient(100, 2, 3);
    filter_result r = filter_run(&e->common, src, 1000, 4096);
    ASSERT_EQ(r.status, -1);
    ASSERT_GT(r.out.size(), 20u);
    // The start-of-image marker is followed directly by an APP14 segment of length 14, which
    // counts its two length bytes: 2 + 2 + 14 = 18 bytes in all. The closing 1 says that the three
    // colours are stored as YCbCr.
    const byte head[] = {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',
                         'b',  'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(bytes_t(r.out.begin(), r.out.begin() + 18),
              bytes_t(std::begin(head), std::end(head)));
    EXPECT_EQ(r.out[r.out.size() - 2], 0xFF);
    EXPECT_EQ(r.out.back(), 0xD9);
    // When this environment variable is set, the coded image is also written to the file it names.
    if (const char *dump = std::getenv("QM_DCT_DUMP")) {
        FILE *f = std::fopen(dump, "wb");
        std::fwrite(r.out.data(), 1, r.out.size(), f);
        std::fclose(f);
    }
    // Decoded with garbage in front, through small pieces of input.
    qm_c_param_list_release(list);
    qm_c_param_list_write(list, mem);
    stream_DCT_state *d = setup(false);
    bytes_t coded = {0x00, 0x12};
    coded.insert(coded.end(), r.out.begin(), r.out.end());
    filter_result back = filter_run(&d->common, coded, 2000, 4096);
    ASSERT_EQ(back.status, -1);
    ASSERT_EQ(back.out.size(), src.size());
    // JPEG is lossy, so the largest difference of a single sample is bounded instead of asking for
    // equal bytes.
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i)
        worst = std::max(worst, std::abs(int(src[i]) - int(back.out[i])));
    EXPECT_LT(worst, 24);
}

TEST_F(DCTFilter, IncompleteInputIsAnError)
{
    // 100 x 2 RGB takes 600 bytes; with less the last row is missing.
    for (size_t len : {450u, 300u, 0u}) {
        image(100, 2, 3);
        stream_DCT_state *e = setup(true);
        bytes_t part = gradient(100, 2, 3);
        // A row takes 300 bytes, so the lengths leave one and a half rows, one row and nothing.
        part.resize(len);
        EXPECT_EQ(filter_run(&e->common, part, 1000, 4096).status, -2) << len;
        qm_c_param_list_release(list);
        qm_c_param_list_write(list, mem);
    }
}

TEST_F(DCTFilter, TruncatedDataWithPickyOffAndOn)
{
    image(64, 48, 1);
    stream_DCT_state *e = setup(true);
    filter_result r = filter_run(&e->common, gradient(64, 48, 1), 1000, 4096);
    ASSERT_EQ(r.status, -1);
    // Drops the last third of the file, and with it the end marker.
    bytes_t cut(r.out.begin(), r.out.begin() + static_cast<long>(r.out.size() * 2 / 3));
    qm_c_param_list_release(list);
    qm_c_param_list_write(list, mem);
    stream_DCT_state *d = setup(false);
    filter_result all = filter_run(&d->common, cut, 4096, 4096);
    EXPECT_EQ(all.status, -1);
    // Without Picky the missing part is made up, so the output still has its full size.
    EXPECT_EQ(all.out.size(), 64u * 48u);
    qm_c_param_list_release(list);
    qm_c_param_list_write(list, mem);
    // Picky turns the library's warning about the early end into an error.
    put_int("Picky", 1);
    stream_DCT_state *picky = setup(false);
    filter_result err = filter_run(&picky->common, cut, 4096, 4096);
    EXPECT_EQ(err.status, -2);
    EXPECT_STREQ(picky->common.error_string, "Premature end of JPEG file");
}

TEST_F(DCTFilter, WideRowsGoThroughTheScanLineBuffer)
{
    image(2000, 3, 3);
    stream_DCT_state *e = setup(true);
    bytes_t src = gradient(2000, 3, 3);
    filter_result r = filter_run(&e->common, src, 6000, 4096);
    ASSERT_EQ(r.status, -1);
    qm_c_param_list_release(list);
    qm_c_param_list_write(list, mem);
    stream_DCT_state *d = setup(false);
    // A decoded row is 2000 * 3 = 6000 bytes, more than the output room of 4000, so it can't be
    // handed over in one piece.
    filter_result back = filter_run(&d->common, r.out, 4096, 4000);
    EXPECT_EQ(back.status, -1);
    EXPECT_EQ(back.out.size(), src.size());
}

TEST_F(DCTFilter, ParameterErrors)
{
    EXPECT_EQ(setup_code(true), qm_error_rangecheck);  // no Columns, Rows, Colors
    image(8, 8, 2);
    EXPECT_EQ(setup_code(true), qm_error_rangecheck);
    image(8, 8, 3);
    // Three components of 2 x 2 blocks make 12 blocks in a unit, over JPEG's limit of 10, though
    // each factor is valid by itself.
    put_ints("HSamples", {2, 2, 2});
    put_ints("VSamples", {2, 2, 2});
    EXPECT_EQ(setup_code(true), qm_error_rangecheck);
    image(8, 8, 3);
    // Here a single factor is out of range: JPEG allows 1 to 4.
    put_ints("HSamples", {1, 5, 1});
    EXPECT_EQ(setup_code(true), qm_error_rangecheck);
    put_int("Picky", 2);
    EXPECT_EQ(setup_code(false), qm_error_rangecheck);
    image(8, 8, 1);
    // Asking for a colour transform on a one-colour image is accepted.
    put_int("ColorTransform", 1);
    EXPECT_EQ(setup_code(true), 0);
}

TEST_F(DCTFilter, QuantTables)
{
    // Three equal tables make one library table; a missing entry is rangecheck.
    auto put_tables = [&](std::vector<int> keys, int value) {
        qm_param_dict dict;
        ASSERT_EQ(param_begin_write_collection(list, "QuantTables", &dict,
                                               qm_param_collection_dict_int_keys),
                  0);
        for (int k : keys) {
            ints.push_back(std::vector<int>(64, value));
            qm_param_int_array a{ints.back().data(), 64, true};
            // This array hides the parameter of the same name: k is a number from the parameter,
            // and keys[k] is its spelling as a dictionary key.
            static const char *const keys[] = {"0", "1", "2", "3", "4", "5"};
            ASSERT_EQ(param_write_int_array(dict.list, keys[k], &a), 0);
        }
        ASSERT_EQ(param_end_write_collection(list, "QuantTables", &dict), 0);
    };
    image(16, 16, 3);
    put_tables({0, 1, 2}, 1);
    stream_DCT_state *e = setup(true);
    ASSERT_NE(e, nullptr);
    filter_result r = filter_run(&e->common, gradient(16, 16, 3), 1000, 4096);
    EXPECT_EQ(r.status, -1);
    // One DQT segment with one table: FF DB 00 43.
    size_t dqt = 0;
    // Counting the byte pair finds markers because an FF inside coded scan data is followed by a
    // stuffed 00 or a restart marker, never by DB.
    for (size_t i = 0; i + 1 < r.out.size(); ++i)
        if (r.out[i] == 0xFF && r.out[i + 1] == 0xDB)
            ++dqt;
    EXPECT_EQ(dqt, 1u);
    qm_c_param_list_release(list);
    qm_c_param_list_write(list, mem);
    image(16, 16, 3);
    // The third component looks for table 2, which isn't there; the entry under 5 doesn't replace
    // it.
    put_tables({0, 1, 5}, 3);
    EXPECT_EQ(setup_code(true), qm_error_rangecheck);
}

}  // namespace
