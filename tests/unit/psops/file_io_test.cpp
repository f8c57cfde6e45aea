// File input and output operators: lines, strings, hex, peeking and
// pushing back, positions, "+" files switching direction, closed files,
// and standard output.
#include "file_fixture.h"

#include "base/lib_ctx.h"
#include "psi/icontext.h"

namespace {

TEST_F(FileOps, ReadOperators)
{
    const ps_case cases[] = {
        // readline: CR LF ends a line and both bytes are consumed.
        {"/f (abc\r\nd) 0 () SubFileDecode def f 10 string readline f read pop", "(abc) true 100",
         0},
        {"/f (abc\r) 0 () SubFileDecode def f 10 string readline f read", "(abc) true false", 0},
        {"/f (ab\ncd) 0 () SubFileDecode def f 10 string readline f 10 string readline f 10 string "
         "readline",
         "(ab) true (cd) false () false", 0},
        // A line longer than the string is rangecheck; the byte stays unread.
        {"/f (abcd\n) 0 () SubFileDecode def f 3 string readline", nullptr, qm_error_rangecheck},
        {"f read", "100 true", 0},
        // readstring: filled, or short at end of data.
        {"clear /f (abcde) 0 () SubFileDecode def f 3 string readstring f 3 string readstring",
         "(abc) true (de) false", 0},
        {"f 0 string readstring", nullptr, qm_error_rangecheck},
        {"(abc) 0 () SubFileDecode (abc) readonly readstring", nullptr, qm_error_invalidaccess},
        // readhexstring skips everything but digits; an odd last digit is dropped.
        {"(0a 1\nB x2) 0 () SubFileDecode 3 string readhexstring", "(\\n\\033) false", 0},
        {"(00ff) 0 () SubFileDecode 2 string readhexstring", "(\\000\\377) true", 0},
        // .peekstring looks without consuming; .unread pushes one byte back.
        {"clear /f (xyz) 0 () SubFileDecode def f 2 string .peekstring f 3 string readstring",
         "(xy) true (xyz) true", 0},
        {"clear /f (xyz) 0 () SubFileDecode def f read pop pop f 120 .unread f read pop", "120", 0},
        {"f 256 .unread", nullptr, qm_error_rangecheck},
        // At end of data bytesavailable is -1.
        {"clear /f () 0 () SubFileDecode def f read f bytesavailable", "false -1", 0},
        {"clear (abc) read", nullptr, qm_error_typecheck},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, WriteOperators)
{
    const std::string f = "(" + path("w") + ")";
    EXPECT_EQ(run("/f " + f +
                  " (w) file def f 65 write f 256 write f (bc) writestring "
                  "f <00ff> writehexstring f (x) 0 .writecvp f (x) 1 .writecvp f closefile"),
              "");
    EXPECT_EQ(read_file("w"), std::string("A\0bc00ffx(x)", 12));
    run(f + " (r) file 65 write", qm_error_invalidaccess);
    // flushfile on a closed write file is invalidaccess, on a closed read file nothing.
    run(f + " (w) file dup closefile flushfile", qm_error_invalidaccess);
    EXPECT_EQ(run(f + " (r) file dup closefile flushfile"), "");
    // closefile and resetfile on a closed file do nothing; fileposition is invalidaccess.
    EXPECT_EQ(run(f + " (r) file dup closefile dup closefile resetfile"), "");
    run(f + " (r) file dup closefile fileposition", qm_error_invalidaccess);
}

TEST_F(FileOps, PlusFileSwitchesDirection)
{
    write_file("rw", "hello");
    const std::string f = "(" + path("rw") + ")";
    EXPECT_EQ(run("/f " + f +
                  " (r+) file def f 2 string readstring pop f (XY) writestring "
                  "f 0 setfileposition f 5 string readstring pop f fileposition f closefile"),
              "(he) (heXYo) 5");
    EXPECT_EQ(read_file("rw"), "heXYo");
    // A file opened for reading only cannot be written.
    run(f + " (r) file (Z) writestring", qm_error_invalidaccess);
}

TEST_F(FileOps, FileNamesAndPositions)
{
    write_file("n", "12345");
    const std::string f = "(" + path("n") + ")";
    EXPECT_EQ(run(f + " (r) file .filename"), "(" + path("n") + ") true");
    EXPECT_EQ(run(f + " (r) file dup 3 setfileposition dup read pop exch fileposition"), "52 4");
    EXPECT_EQ(run("(ab) 0 () SubFileDecode .filename"), "false");
    // A filter is not seekable, but .fileposition reports its position.
    EXPECT_EQ(run("(ab) 0 () SubFileDecode dup read pop pop .fileposition"), "1");
    run("(ab) 0 () SubFileDecode fileposition", qm_error_ioerror);
    EXPECT_EQ(run("(ab) 0 () SubFileDecode .isprocfilter {(a)} 0 () SubFileDecode 0 () "
                  "SubFileDecode .isprocfilter"),
              "false true");
    EXPECT_EQ(run("true echo"), "");
}

TEST_F(FileOps, StandardOutput)
{
    EXPECT_EQ(run("(hello ) print (%stdout) (w) file dup (world) writestring flushfile flush"), "");
    EXPECT_EQ(out, "hello world");
    // The same stream until it is closed; then a new one.
    EXPECT_EQ(run("(%stdout) (w) file (%stdout) (w) file eq"), "true");
    EXPECT_EQ(run("(%stdout) (w) file dup (x) writestring dup closefile dup status exch pop "
                  "(%stdout) (w) file status"),
              "false true");
    EXPECT_EQ(out, "hello worldx");
    run("(%stdin) (w) file", qm_error_invalidfileaccess);
    run("(%stdout) (r) file", qm_error_invalidfileaccess);
    run("(%stdin%x) (r) file", qm_error_invalidfileaccess);
    run("(%lineedit) (w) file", qm_error_invalidfileaccess);
    EXPECT_EQ(run("(%null) (w) file dup 10000 string writestring closefile"), "");
    run("(%null) (r) file", qm_error_invalidfileaccess);
    EXPECT_EQ(run("0 .getiodevice 9 .getiodevice"), "(%os%) (%rom%)");
    run("10 .getiodevice", qm_error_rangecheck);
}

TEST_F(FileOps, StandardInputAndLineEditing)
{
    std::string input = "first line\r\n{ 1 2\nadd }\n(abc\ndef)\nrest";
    size_t pos = 0;
    struct feed {
        std::string *in;
        size_t *pos;
    } fd{&input, &pos};
    qm_lib_ctx *ctx = h.memory()->non_gc_memory->lib_ctx;
    auto reader = [](void *handle, char *buf, int len) -> int {
        auto *f = static_cast<feed *>(handle);
        int n = 0;
        while (n < len && *f->pos < f->in->size())
            buf[n++] = (*f->in)[(*f->pos)++];
        return n;
    };
    // The writer's handle is the reader's too: keep output going to `out`.
    static std::string *sink;
    sink = &out;
    ctx->caller_handle = &fd;
    ctx->std_read_fn = reader;
    ctx->std_write_fn = [](void *, const char *str, int len) {
        sink->append(str, size_t(len));
        return len;
    };
    EXPECT_EQ(run("(%lineedit) (r) file dup .filename pop exch 100 string readstring pop"),
              "(%lineedit%) (first line)");
    EXPECT_EQ(run("(%statementedit) (r) file 100 string readstring pop"), "({ 1 2\\nadd }\\n)");
    EXPECT_EQ(run("(%statementedit) (r) file 100 string readstring pop"), "(\\(abc\\ndef\\)\\n)");
    EXPECT_EQ(run("(%stdin) (r) file 100 string readstring"), "(rest) false");
    run("(%lineedit) (r) file", qm_error_undefinedfilename);
    ctx->std_read_fn = nullptr;
    ctx->std_write_fn = nullptr;
}

}  // namespace
