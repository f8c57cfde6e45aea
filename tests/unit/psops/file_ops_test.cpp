// File operators through PostScript: access strings, the permission lists,
// the restricted mode, status, file-name management, temporary files,
// enumeration and the library search.
#include "file_fixture.h"

#include <sys/stat.h>

#include "psi/icontext.h"
#include "psops/zfile.h"

namespace {

TEST_F(FileOps, AccessStrings)
{
    // The file exists, so the refusals below come from the access string or the operand types and
    // not from a missing file.
    write_file("x", "data");
    const std::string f = "(" + path("x") + ")";
    run(f + " (rw) file", qm_error_invalidfileaccess);
    run(f + " (r++) file", qm_error_invalidfileaccess);
    run(f + " () file", qm_error_invalidfileaccess);
    run(f + " (q) file", qm_error_invalidfileaccess);
    run(f + " 5 file", qm_error_typecheck);
    run("5 (r) file", qm_error_typecheck);
    run("(" + path("missing") + ") (r) file", qm_error_undefinedfilename);
    // The four-byte string is filled exactly by "data", so readstring returns true.
    EXPECT_EQ(run(f + " (r) file (xxxx) readstring exch pop"), "true");
}

TEST_F(FileOps, PermitFileReadingPatterns)
{
    mkdir(path("data").c_str(), 0700);
    mkdir(path("etc").c_str(), 0700);
    write_file("data/x", "abc");
    write_file("etc/x", "secret");
    // SetUp turned the restricted mode off, yet a list that is set still applies. As raw text
    // data/../etc/x would match this pattern; reduced to etc/x it does not.
    set_permit("PermitFileReading", {dir + "/data/*"});
    EXPECT_EQ(run("(" + path("data/x") + ") (r) file (xxx) readstring"), "(abc) true");
    // The name is reduced before it is matched.
    run("(" + path("data/../etc/x") + ") (r) file", qm_error_invalidfileaccess);
    // This name climbs above the root and fails with invalidaccess, not with the invalidfileaccess
    // of a list mismatch.
    run("(/..) (r) file", qm_error_invalidaccess);
    // Writing is a separate list; r+ needs both.
    set_permit("PermitFileWriting", {dir + "/etc/*"});
    // data/x passes the reading list but not the writing list, so both r+ and w fail. etc/y is the
    // reverse case: it cannot be read, yet it opens for writing.
    run("(" + path("data/x") + ") (r+) file", qm_error_invalidfileaccess);
    run("(" + path("data/x") + ") (w) file", qm_error_invalidfileaccess);
    EXPECT_EQ(run("(" + path("etc/y") + ") (w) file closefile"), "");
}

TEST_F(FileOps, RelativeAndParentPatterns)
{
    const std::string cwd = dir;
    // The working directory belongs to the whole process, so the test must put it back at the end.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    write_file("rel", "r");
    set_permit("PermitFileReading", {"./*"});
    EXPECT_EQ(run("(rel) (r) file closefile"), "");
    run("(" + path("rel") + ") (r) file", qm_error_invalidfileaccess);
    set_permit("PermitFileReading", {"../*"});
    run("(rel) (r) file", qm_error_invalidfileaccess);
    mkdir(path("sub").c_str(), 0700);
    ASSERT_EQ(chdir(path("sub").c_str()), 0);
    EXPECT_EQ(run("(../rel) (r) file closefile"), "");
    // Steps out of the scratch directory before TearDown removes it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FileOps, EmptyListRefusesHostFilesButNotRom)
{
    write_file("x", "data");
    set_permit("PermitFileReading", {});
    run("(" + path("x") + ") (r) file", qm_error_invalidfileaccess);
    EXPECT_EQ(run("(%rom%Resource/Init/b.ps) (r) file (xx) readstring"), "(bb) true");
}

TEST_F(FileOps, LockedPermissionsRefusePipes)
{
    // The restricted mode is off and no list is set, so the lock alone causes both refusals.
    h.ctx()->LockFilePermissions = true;
    run("(%pipe%ls) (r) file", qm_error_invalidfileaccess);
    run("(%pipe%ls) status", qm_error_invalidfileaccess);
}

TEST_F(FileOps, PipeRunsOnlyWithoutTheRestrictedMode)
{
    // readline leaves file (hi) true; 3 -1 roll brings the file to the top for closefile, leaving
    // (hi) true.
    EXPECT_EQ(run("(%pipe%echo hi) (r) file dup (xxxxx) readline 3 -1 roll closefile"),
              "(hi) true");
    zfile_set_safer(h.ctx(), true);
    run("(%pipe%echo hi) (r) file", qm_error_invalidfileaccess);
}

TEST_F(FileOps, RestrictedModeIsTheDefault)
{
    // A fresh context starts restricted.
    ps_harness fresh;
    // A second instance is needed because SetUp has already lifted the mode in `h`.
    ASSERT_EQ(fresh.init_code(), 0);
    EXPECT_TRUE(zfile_is_safer(fresh.ctx()));

    write_file("x", "data");
    zfile_set_safer(h.ctx(), true);
    run("(" + path("x") + ") (r) file", qm_error_invalidfileaccess);
    run("(" + path("y") + ") (w) file", qm_error_invalidfileaccess);
    // status and filenameforall apply PermitFileReading too.
    run("(" + path("x") + ") status", qm_error_invalidfileaccess);
    // The 300-byte scratch string leaves ample room for the names, so the error comes from the
    // permission check and not from the length.
    run("(" + path("*") + ") {} (" + std::string(300, ' ') + ") filenameforall",
        qm_error_invalidfileaccess);
    // Once the lists are set they decide.
    set_permit("PermitFileReading", {dir + "/*"});
    // status pushes pages, bytes, two times and true. The first roll and two pops drop the times,
    // the second roll and pop drop the pages, leaving the size, 4, and true.
    EXPECT_EQ(run("(" + path("x") + ") status 3 1 roll pop pop 3 -1 roll pop"), "4 true");
    // The job's own temporary files stay usable.
    add_tempfile(path("t"));
    // Only the reading list is set, so the write and the deletion depend on the name having been
    // recorded as a temporary file.
    EXPECT_EQ(run("(" + path("t") + ") (w) file dup (T) writestring closefile (" + path("t") +
                  ") deletefile"),
              "");
}

TEST_F(FileOps, StatusOfNamesAndFiles)
{
    write_file("x", "12345");
    EXPECT_EQ(run("(" + path("x") + ") status 3 1 roll pop pop 3 -1 roll pop"), "5 true");
    // A missing file or an unknown device is an answer of false, not an error; only an operand of
    // the wrong type raises one.
    EXPECT_EQ(run("(" + path("nope") + ") status"), "false");
    EXPECT_EQ(run("(%nosuchdevice%x) status"), "false");
    EXPECT_EQ(run("(" + path("x") + ") (r) file dup status exch closefile"), "true");
    EXPECT_EQ(run("(" + path("x") + ") (r) file dup closefile status"), "false");
    run("5 status", qm_error_typecheck);
}

TEST_F(FileOps, DeleteAndRename)
{
    write_file("a", "A");
    EXPECT_EQ(run("(" + path("a") + ") (" + path("b") + ") renamefile"), "");
    EXPECT_EQ(read_file("b"), "A");
    // The rename moved the file away, so its old name can no longer be deleted.
    run("(" + path("a") + ") deletefile", qm_error_ioerror);
    // Renaming across devices is refused.
    run("(" + path("b") + ") (%rom%b) renamefile", qm_error_invalidfileaccess);
    set_permit("PermitFileControl", {});
    run("(" + path("b") + ") deletefile", qm_error_invalidfileaccess);
    // The star also matches slashes, as the full path of b contains several.
    set_permit("PermitFileControl", {"*"});
    EXPECT_EQ(run("(" + path("b") + ") deletefile"), "");
    struct stat st;
    // Asks the host directly, so a deletefile that reports success without removing the file would
    // be caught.
    EXPECT_NE(stat(path("b").c_str(), &st), 0);
}

TEST_F(FileOps, TempFiles)
{
    setenv("TMPDIR", (dir + "/").c_str(), 1);
    // The first operand is a prefix for the generated name, or null for the default one; a prefix
    // with a slash is refused.
    run("(a/b) (w) .tempfile", qm_error_invalidfileaccess);
    // The name lies below the file. The position goes back to 0 so that the read starts at the
    // written text, and the last exch puts (hello) before the name.
    const std::string text =
        run("null (w+) .tempfile dup (hello) writestring dup 0 setfileposition "
            "dup (xxxxx) readstring pop exch closefile exch");
    // (hello) and the name.
    EXPECT_EQ(text.rfind("(hello) (" + dir + "/qm_", 0), 0u) << text;
    run(std::string("(") + std::string(300, 'p') + ") (w) .tempfile", qm_error_rangecheck);
    unsetenv("TMPDIR");
}

TEST_F(FileOps, FilenameforallOnRomAndHost)
{
    // The procedure gets each name with the template's device prefix.
    EXPECT_EQ(
        run("0 (%rom%Resource/Init/*) {pop 1 add} (" + std::string(100, ' ') + ") filenameforall"),
        "2");
    // The empty procedure leaves each name on the stack, so the result shows the names themselves.
    EXPECT_EQ(run("(%rom%lib/*) {} (" + std::string(100, ' ') + ") filenameforall"),
              "(%rom%lib/c.txt)");
    // Three bytes cannot hold any of the device's names.
    run("(%rom%*) {} (abc) filenameforall", qm_error_rangecheck);
    write_file("h1", "");
    write_file("h2", "");
    EXPECT_EQ(
        run("0 (" + path("h*") + ") {pop 1 add} (" + std::string(300, ' ') + ") filenameforall"),
        "2");
    // Names the job may not read are passed over.
    set_permit("PermitFileReading", {dir + "/h1", dir + "/h\\*"});
    // The backslash in the second pattern makes the star an ordinary character. It therefore
    // covers the text of the template itself but not h2, and only h1 is passed to the procedure.
    EXPECT_EQ(run("(" + path("h*") + ") {} (" + std::string(300, ' ') + ") filenameforall"),
              "(" + path("h1") + ")");
}

TEST_F(FileOps, ExecfileRunsAndCloses)
{
    write_file("prog.ps", "1 2 add");
    EXPECT_EQ(run("(" + path("prog.ps") + ") (r) file dup /f exch def"), "-file-");
    // Only the reference on the operand stack becomes executable; f keeps its own copy for the
    // status check.
    r_set_attrs(ref_stack_index(&h.ctx()->op_stack.stack, 0), a_executable);
    // run would clear the stack and lose the file, hence run_raw. The 3 comes from the program in
    // the file, and false shows that the file was closed after it ran.
    EXPECT_EQ(h.run_raw(".execfile f status"), 0);
    EXPECT_EQ(h.stack_text(), "3 false");
    run("5 .execfile", qm_error_typecheck);
    run("(" + path("prog.ps") + ") (r) file .execfile", qm_error_invalidaccess);
}

TEST_F(FileOps, FileNameOperators)
{
    // Names that cannot be combined stay on the stack below false, and two empty names combine to
    // the current directory.
    const ps_case cases[] = {
        {"(/usr/lib) (x.ps) false .file_name_combine", "(/usr/lib/x.ps) true", 0},
        {"(a) (../../b) true .file_name_combine", "(a) (../../b) false", 0},
        {"() () false .file_name_combine", "(.) true", 0},
        {"(/x) .file_name_is_absolute (x) .file_name_is_absolute () .file_name_is_absolute",
         "true false false", 0},
        {".file_name_separator .file_name_directory_separator .file_name_current .file_name_parent",
         "(/) (/) (.) (..)", 0},
        {".filenamelistseparator", "(:)", 0},
        {"1 2 .file_name_combine", nullptr, qm_error_typecheck},
        {"(x) .filenamesplit", "(x)", qm_error_undefined},
    };
    run_ps_cases(h, cases);
}

TEST_F(FileOps, LibfileSearch)
{
    write_file("lib1.ps", "L");
    qm_file_path lp{};
    i_ctx_t *i_ctx_p = h.ctx();
    ASSERT_EQ(qm_alloc_ref_array(h.memory(), &lp.list, a_readonly, 2, "test"), 0);
    const std::string d = dir;
    // The bytes belong to `d` and to a literal, not to the interpreter's memory. avm_foreign marks
    // them so, and `d` must live as long as the search path is in use.
    make_const_string(&lp.list.value.refs[0], a_readonly | avm_foreign, uint(d.size()),
                      reinterpret_cast<const byte *>(d.data()));
    // The length is given by hand: 5 for %rom%, 9 for Resource/ and 5 for Init/ make 19.
    make_const_string(&lp.list.value.refs[1], a_readonly | avm_foreign, 19,
                      reinterpret_cast<const byte *>("%rom%Resource/Init/"));
    i_ctx_p->lib_path = &lp;
    EXPECT_EQ(run("(lib1.ps) .libfile exch (x) readstring pop exch"), "(L) true");
    // a.ps is not in the scratch directory, so the search goes on to the second entry; four bytes
    // of its text are read.
    EXPECT_EQ(run("(a.ps) .libfile exch (xxxx) readstring pop exch"), "(rom ) true");
    EXPECT_EQ(run("(nowhere.ps) .libfile"), "(nowhere.ps) false");
    EXPECT_EQ(run("(lib1.ps) .libfile pop .filename"), "(" + path("lib1.ps") + ") true");
    // The search path is read in the restricted mode before any list is set.
    zfile_set_safer(i_ctx_p, true);
    EXPECT_EQ(run("(lib1.ps) .libfile exch pop"), "true");
    // Once PermitFileReading is set, a found file outside it is refused.
    set_permit("PermitFileReading", {"/nonexistent/*"});
    run("(lib1.ps) .libfile", qm_error_invalidfileaccess);
    // `lp` is a local variable, so the context must drop its pointer before the test returns.
    i_ctx_p->lib_path = nullptr;
}

TEST_F(FileOps, OnlyTheCommandLineFileOpensUnchecked)
{
    // While the file named on the command line starts, a relative name is
    // also tried as is, and the first such open (that file) is not checked;
    // what the file then opens is.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir(path("sub").c_str(), 0700);
    write_file("job.ps", "J");
    write_file("secret", "S");
    ASSERT_EQ(chdir(path("sub").c_str()), 0);
    i_ctx_t *i_ctx_p = h.ctx();
    zfile_set_safer(i_ctx_p, true);
    // This list matches neither file, so an open that succeeds can only be the unchecked one.
    set_permit("PermitFileReading", {"/nonexistent/*"});
    i_ctx_p->starting_arg_file = true;
    i_ctx_p->arg_file_opened = false;
    EXPECT_EQ(run("(../job.ps) .libfile exch (x) readstring pop exch"), "(J) true");
    // Opening job.ps used up the one exemption, so both another file and job.ps itself are now
    // checked and refused.
    run("(../secret) .libfile", qm_error_invalidfileaccess);
    run("(../job.ps) .libfile", qm_error_invalidfileaccess);
    i_ctx_p->starting_arg_file = false;
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
