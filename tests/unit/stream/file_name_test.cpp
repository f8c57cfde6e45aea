// Parsing file names into an I/O device and the name proper.
#include <cstring>
#include <string>

#include "base/errors.h"
#include "iodev_fixture.h"
#include "stream/file_name.h"

namespace {

// Adds a shorthand for parsing a whole C string. Tests that need a length other than strlen call
// the library directly.
class FileName : public IodevFixture {
  protected:
    int parse(const char *name, qm_parsed_file_name *pfn)
    {
        return qm_parse_file_name(pfn, name, uint(strlen(name)), mem_);
    }
};

}  // namespace

TEST_F(FileName, DevicePrefixes)
{
    // A percent sign matters only at the start of a name: "a%b%c" is an ordinary file. The closing
    // percent may be left out when nothing follows, so "%os" gives the same result as "%os%".
    const struct {
        const char *in;
        const char *device;  // nullptr: no device
        const char *rest;    // nullptr: no file part
    } cases[] = {
        {"%rom%Resource/Init/x", "%rom%", "Resource/Init/x"},
        {"%os%x", "%os%", "x"},
        {"%os%", "%os%", nullptr},
        {"%os", "%os%", nullptr},
        {"%pipe%echo hi", "%pipe%", "echo hi"},
        {"abc", nullptr, "abc"},
        {"a%b%c", nullptr, "a%b%c"},
    };
    for (const auto &c : cases) {
        qm_parsed_file_name pfn;
        ASSERT_EQ(parse(c.in, &pfn), 0) << c.in;
        if (c.device == nullptr) {
            EXPECT_EQ(pfn.iodev, nullptr) << c.in;
        } else {
            ASSERT_NE(pfn.iodev, nullptr) << c.in;
            EXPECT_STREQ(pfn.iodev->dname, c.device) << c.in;
        }
        if (c.rest == nullptr) {
            EXPECT_EQ(pfn.fname, nullptr) << c.in;
            EXPECT_EQ(pfn.len, 0u) << c.in;
        } else {
            // The string is built from pointer and length, since a plainly parsed name is not
            // promised to end in a terminator.
            EXPECT_EQ(std::string(pfn.fname, pfn.len), c.rest) << c.in;
        }
        // Plain parsing records no allocator, while the copied name in
        // RealFileNameIsTerminatedOnOs carries mem_.
        EXPECT_EQ(pfn.memory, nullptr);
    }
}

TEST_F(FileName, UnknownDeviceAndEmptyNameAreUndefinedfilename)
{
    qm_parsed_file_name pfn;
    EXPECT_EQ(parse("%nosuch%x", &pfn), qm_error_undefinedfilename);
    // Device names are matched with regard to case, so "%ROM%" does not find "%rom%".
    EXPECT_EQ(parse("%ROM%x", &pfn), qm_error_undefinedfilename);
    EXPECT_EQ(parse("%%x", &pfn), qm_error_undefinedfilename);
    // The length argument decides, not the text: "x" with length 0 counts as an empty name.
    EXPECT_EQ(qm_parse_file_name(&pfn, "x", 0, mem_), qm_error_undefinedfilename);
}

TEST_F(FileName, RealFileNameIsTerminatedOnOs)
{
    qm_parsed_file_name pfn;
    // A device without a file part is an error here, although qm_parse_file_name accepts one.
    EXPECT_EQ(qm_parse_real_file_name(&pfn, "%rom%", 5, mem_, "test"), qm_error_undefinedfilename);
    // The copy ends at the name's length even when the caller's text goes on.
    ASSERT_EQ(qm_parse_real_file_name(&pfn, "xyz", 1, mem_, "test"), 0);
    // The length includes the terminator: one character plus the zero byte makes 2.
    EXPECT_EQ(pfn.len, 2u);
    EXPECT_STREQ(pfn.fname, "x");
    // A name without a device prefix gets device 0 here, where plain parsing leaves iodev null.
    EXPECT_EQ(pfn.iodev, qm_getiodevice(mem_, 0));
    EXPECT_EQ(pfn.memory, mem_);
    qm_free_file_name(&pfn, "test");
    EXPECT_EQ(pfn.fname, nullptr);
}
