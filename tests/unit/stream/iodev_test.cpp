// The device table, look-up, the default procedures and the %os% device.
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "config/iconf.h"
#include "iodev_fixture.h"

using Iodev = IodevFixture;

// Other tests take devices by index, 0 for %os% and 9 for %rom%, so this order is part of what
// they rely on.
TEST_F(Iodev, TableOrderAndIndexBounds)
{
    const char *names[] = {"%os%",     "%null%",     "%Calendar%",      "%stdin%", "%stdout%",
                           "%stderr%", "%lineedit%", "%statementedit%", "%pipe%",  "%rom%"};
    for (int i = 0; i < 10; ++i) {
        qx_io_device *d = qm_getiodevice(mem_, i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->dname, names[i]);
        // Each instance has its own copy of the configuration's record.
        EXPECT_NE(d, qx_io_device_table[i]);
    }
    // Both neighbours of the valid range 0 to 9 must give null, not a read outside the table.
    EXPECT_EQ(qm_getiodevice(mem_, -1), nullptr);
    EXPECT_EQ(qm_getiodevice(mem_, 10), nullptr);
    EXPECT_STREQ(qm_getiodevice(mem_, 0)->dtype, "FileSystem");
    EXPECT_STREQ(qm_getiodevice(mem_, 9)->dtype, "FileSystem");
    EXPECT_STREQ(qm_getiodevice(mem_, 8)->dtype, "Special");
}

// This does not use the fixture, because its SetUp would already have built the table. Look-up by
// index and by name must both cope with its absence.
TEST(IodevNoTable, GetBeforeInitIsNull)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(qm_config_lib_init(heap), 0);
    EXPECT_EQ(qm_getiodevice(heap, 0), nullptr);
    EXPECT_EQ(qm_findiodevice(heap, reinterpret_cast<const byte *>("%os%"), 4), nullptr);
    qm_malloc_release(heap);
}

TEST_F(Iodev, FindByName)
{
    EXPECT_EQ(device("%os%"), qm_getiodevice(mem_, 0));
    // The closing percent sign may be left out, but the rest must match in full and in the same
    // case.
    EXPECT_EQ(device("%os"), qm_getiodevice(mem_, 0));
    EXPECT_EQ(device("%rom"), qm_getiodevice(mem_, 9));
    // A lone percent sign begins all of the names and still must not select the first of them.
    EXPECT_EQ(device("%"), nullptr);
    EXPECT_EQ(device("%OS%"), nullptr);
    EXPECT_EQ(device("%o%"), nullptr);  // a prefix of a name is not the name
}

TEST(IodevInit, EveryFailureLeavesNoTable)
{
    // Budgets that run out at each allocation in turn: the table, each
    // record, and the %rom% device's state in its init procedure.
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(qm_config_lib_init(heap), 0);
    qm_memory_status_t before;
    qm_memory_status(heap, &before);
    int failures = 0;
    // The budget grows by 16 bytes a round and the loop ends only when the initialization
    // succeeds, so each failing point is passed on the way.
    for (long extra = 0;; extra += 16) {
        // The limit is relative to what is in use now. That stays the same from round to round,
        // because the check below stops the test if a failed call keeps memory.
        heap->limit = heap->used + extra;
        int code = qm_iodev_init(heap);
        // The limit is lifted at once, so that only the initialization runs short of memory.
        heap->limit = LONG_MAX;
        if (code == 0)
            break;
        ++failures;
        ASSERT_EQ(code, qm_error_VMerror);
        EXPECT_EQ(qm_getiodevice(heap, 0), nullptr);
        qm_memory_status_t after;
        qm_memory_status(heap, &after);
        // A failure part of the way through must give back the table and the records already made,
        // not just report the error.
        ASSERT_EQ(after.used, before.used) << "budget " << extra;
    }
    // One table, ten records and one state are 12 allocations, so at least 12 budgets must have
    // failed.
    EXPECT_GT(failures, 11);  // the table, ten records and the state
    EXPECT_NE(qm_getiodevice(heap, 9), nullptr);
    qm_malloc_release(heap);
}

TEST_F(Iodev, DefaultProceduresRefuse)
{
    // %Calendar% serves here as a device that keeps the default file procedures. The codes differ
    // by operation: opening and deleting report invalid access, while a status request reports an
    // undefined name.
    qx_io_device *calendar = device("%Calendar%");
    ASSERT_NE(calendar, nullptr);
    FILE *f = nullptr;
    stream *s = nullptr;
    struct stat st;
    EXPECT_EQ(calendar->procs.fopen(calendar, "x", "r", &f, nullptr, 0),
              qm_error_invalidfileaccess);
    EXPECT_EQ(calendar->procs.open_file(calendar, "x", 1, "r", &s, mem_),
              qm_error_invalidfileaccess);
    EXPECT_EQ(calendar->procs.delete_file(calendar, "x"), qm_error_invalidfileaccess);
    EXPECT_EQ(calendar->procs.file_status(calendar, "x", &st), qm_error_undefinedfilename);
    EXPECT_EQ(calendar->procs.fclose(calendar, nullptr), qm_error_ioerror);
    // Enumeration has no error code to return, so null stands for having nothing to list.
    EXPECT_EQ(calendar->procs.enumerate_files(calendar, "*", 1, mem_), nullptr);
}

// Missing and overlong names count as undefined names, and running out of descriptors is a limit.
// Anything without a case of its own, even errno 0, must still become an error, here ioerror.
TEST_F(Iodev, ErrnoMapping)
{
    const std::pair<int, int> cases[] = {
        {ENOENT, qm_error_undefinedfilename},
        {ENAMETOOLONG, qm_error_undefinedfilename},
        {EACCES, qm_error_invalidfileaccess},
        {ENFILE, qm_error_limitcheck},
        {EMFILE, qm_error_limitcheck},
        {EIO, qm_error_ioerror},
        {0, qm_error_ioerror},
    };
    for (auto [e, code] : cases)
        EXPECT_EQ(qm_fopen_errno_to_code(e), code) << e;
}

TEST_F(Iodev, OsFilesAndErrors)
{
    qx_io_device *os = qm_getiodevice(mem_, 0);
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qm_iodev_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b";
    FILE *f = nullptr;
    char opened[64];
    ASSERT_EQ(os->procs.fopen(os, a.c_str(), "w", &f, opened, sizeof opened), 0);
    EXPECT_EQ(opened, a);
    fputs("12345", f);
    // Closing flushes the five characters from the stdio buffer. Without it the size checked next
    // could still be 0.
    EXPECT_EQ(os->procs.fclose(os, f), 0);

    struct stat st;
    ASSERT_EQ(os->procs.file_status(os, a.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(os->procs.rename_file(os, a.c_str(), b.c_str()), 0);
    // After the rename the old name is gone. Status and open report that as an undefined name, but
    // rename and delete report any such failure as ioerror.
    EXPECT_EQ(os->procs.file_status(os, a.c_str(), &st), qm_error_undefinedfilename);
    EXPECT_EQ(os->procs.fopen(os, a.c_str(), "r", &f, nullptr, 0), qm_error_undefinedfilename);
    EXPECT_EQ(os->procs.rename_file(os, a.c_str(), b.c_str()), qm_error_ioerror);
    EXPECT_EQ(os->procs.delete_file(os, b.c_str()), 0);
    EXPECT_EQ(os->procs.delete_file(os, b.c_str()), qm_error_ioerror);

    if (geteuid() != 0) {  // root may open anything
        std::string locked = std::string(dir) + "/locked";
        // A directory with mode 0 cannot be searched, so creating a file in it fails with EACCES.
        ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
        std::string inside = locked + "/x";
        EXPECT_EQ(os->procs.fopen(os, inside.c_str(), "w", &f, nullptr, 0),
                  qm_error_invalidfileaccess);
        rmdir(locked.c_str());
    }
    // rmdir removes only an empty directory, which holds here because both files have been renamed
    // or deleted by now.
    rmdir(dir);
}

TEST_F(Iodev, OsParametersAreFixed)
{
    qm_c_param_list list;
    qm_c_param_list_write(&list, mem_);
    ASSERT_EQ(qm_getdevparams(qm_getiodevice(mem_, 0), &list), 0);
    // The same list is first written by the device and then switched to reading, so the values
    // pass through the parameter code in both directions.
    qm_c_param_list_read(&list);
    qm_param_string type;
    ASSERT_EQ(param_read_name(&list, "Type", &type), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(type.data), type.size), "FileSystem");
    // The starting values all differ from the expected ones, so a read that reports success
    // without storing anything is still caught.
    long free_space = 0, logical = 0;
    int block = 0, order = 0, init = -1;
    bool has_names = false, removable = true, writeable = false;
    EXPECT_EQ(param_read_long(&list, "Free", &free_space), 0);
    EXPECT_EQ(param_read_long(&list, "LogicalSize", &logical), 0);
    EXPECT_EQ(param_read_int(&list, "BlockSize", &block), 0);
    EXPECT_EQ(param_read_int(&list, "SearchOrder", &order), 0);
    EXPECT_EQ(param_read_int(&list, "InitializeAction", &init), 0);
    EXPECT_EQ(param_read_bool(&list, "HasNames", &has_names), 0);
    EXPECT_EQ(param_read_bool(&list, "Removable", &removable), 0);
    EXPECT_EQ(param_read_bool(&list, "Writeable", &writeable), 0);
    EXPECT_EQ(free_space, 1464843);
    EXPECT_EQ(logical, 1953125);
    EXPECT_EQ(block, 1024);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(init, 0);
    EXPECT_TRUE(has_names);
    EXPECT_FALSE(removable);
    EXPECT_TRUE(writeable);
    qm_c_param_list_release(&list);
}

TEST_F(Iodev, PutParamsWithoutProcedureCommitsTheList)
{
    // Only commit is filled in and it returns an error of its own. Getting that same code back
    // shows that the device called commit and passed its result on.
    qm_param_list_procs procs = {};
    procs.commit = [](qm_param_list *) { return int(qm_error_undefined); };
    qm_param_list list;
    qm_param_list_init(&list, &procs, mem_);
    EXPECT_EQ(qm_putdevparams(device("%os%"), &list), qm_error_undefined);
}

TEST_F(Iodev, LibraryEnumerationPrefixesTheDevice)
{
    char dir[] = "/tmp/qm_iodev_enum_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string f = std::string(dir) + "/only.ps";
    fclose(fopen(f.c_str(), "w"));

    std::string pattern = std::string("%os%") + dir + "/*.ps";
    // The pattern is passed with its length, and the device prefix in it selects which device
    // lists the files.
    qm_file_enum *e = qm_enumerate_files_init(pattern.data(), uint(pattern.size()), mem_);
    ASSERT_NE(e, nullptr);
    char buf[256];
    uint len = qm_enumerate_files_next(e, buf, sizeof buf);
    // The end marker is not a length, so the test must stop before using it to build a string from
    // the buffer.
    ASSERT_NE(len, qx_enum_end);
    EXPECT_EQ(std::string(buf, len), "%os%" + f);
    // This enumeration ran to its end and is not closed. The ones below stop early and have to be
    // closed.
    EXPECT_EQ(qm_enumerate_files_next(e, buf, sizeof buf), qx_enum_end);

    // Without a prefix the names come back as they are.
    pattern = std::string(dir) + "/*";
    e = qm_enumerate_files_init(pattern.data(), uint(pattern.size()), mem_);
    ASSERT_NE(e, nullptr);
    len = qm_enumerate_files_next(e, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, len), f);
    qm_enumerate_files_close(e);

    // A buffer too small for the device name is reported without a call.
    pattern = std::string("%os%") + dir + "/*";
    e = qm_enumerate_files_init(pattern.data(), uint(pattern.size()), mem_);
    ASSERT_NE(e, nullptr);
    // "%os%" needs 4 bytes and only 3 are offered, so the result is the length needed, not the
    // number of bytes stored.
    EXPECT_EQ(qm_enumerate_files_next(e, buf, 3), 4u);
    qm_enumerate_files_close(e);

    // Devices without enumeration and empty patterns give nothing.
    EXPECT_EQ(qm_enumerate_files_init("%pipe%*", 7, mem_), nullptr);
    // A device name with nothing after it is an empty pattern, unlike "%os%*".
    EXPECT_EQ(qm_enumerate_files_init("%os%", 4, mem_), nullptr);
    EXPECT_EQ(qm_enumerate_files_init("%bad%*", 6, mem_), nullptr);
    // The file goes first, since the directory can be removed only once it is empty.
    unlink(f.c_str());
    rmdir(dir);
}
