/*
 * Builds the PostScript instance that every FileOps test runs in, and the helpers the tests drive
 * it with. SetUp starts the interpreter, registers the devices, hangs hand-made nodes on %rom%,
 * copies the filter and level 2 operators into userdict, lifts the restricted mode and sends
 * standard output to `out`. Tests then pass program text to run and compare the stack text it
 * returns, while files in the scratch directory show what reached the disk. TearDown unhooks the
 * output and deletes that directory.
 */
#include "file_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/lib_ctx.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/iname.h"
#include "psi/itempfile.h"
#include "psi/iuserparam.h"
#include "psi/ivm.h"
#include "psops/zfile.h"
#include "stream/iodev.h"
#include "stream/rom_fs.h"

namespace {

// The handle is the context's caller_handle, which SetUp points at `out`; returning len reports
// every byte as written.
int collect_out(void *handle, const char *str, int len)
{
    static_cast<std::string *>(handle)->append(str, size_t(len));
    return len;
}

// Stores x big-endian over four bytes that must already exist.
void put_u32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
}

// A stored (not compressed) ROM node of one block.
std::vector<uint8_t> rom_node(const std::string &name, const std::string &data)
{
    // The 12-byte header holds the data length twice, then the offset of the data. That offset is
    // known only once the name and its NUL are in: for lib/c.txt it is 12 + 9 + 1 = 22.
    std::vector<uint8_t> v(12);
    put_u32(v, 0, uint32_t(data.size()));
    put_u32(v, 4, uint32_t(data.size()));
    v.insert(v.end(), name.begin(), name.end());
    v.push_back(0);
    put_u32(v, 8, uint32_t(v.size()));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// Enters every entry of a dictionary of systemdict into userdict.
void expose(ps_harness &h, const char *dname)
{
    ref *pdict = nullptr;
    ASSERT_GT(dict_find_string(h.system_dict(), dname, &pdict), 0) << dname;
    ref elt[2];
    for (int index = dict_first(pdict); (index = dict_next(pdict, index, elt)) >= 0;)
        ASSERT_EQ(dict_put(h.ctx()->dict_stack.stack.p, &elt[0], &elt[1], &h.ctx()->dict_stack) >=
                      0,
                  true);
}

}  // namespace

void FileOps::SetUp()
{
    ASSERT_EQ(h.init_code(), 0);
    qm_memory_t *heap = h.memory()->non_gc_memory;
    rom_nodes.push_back(rom_node("Resource/Init/a.ps", "rom file a\n"));
    rom_nodes.push_back(rom_node("Resource/Init/b.ps", "bb"));
    rom_nodes.push_back(rom_node("lib/c.txt", "ccc"));
    // The table points into the bytes of rom_nodes, so the nodes must stay unchanged while the
    // device uses it; a null pointer ends it.
    for (const auto &n : rom_nodes)
        rom_table.push_back(n.data());
    rom_table.push_back(nullptr);
    ASSERT_EQ(qm_iodev_init(heap), 0);
    qx_io_device *rom = qm_findiodevice(heap, reinterpret_cast<const byte *>("%rom%"), 5);
    ASSERT_NE(rom, nullptr);
    static_cast<romfs_state *>(rom->state)->nodes = rom_table.data();
    expose(h, "filterdict");
    expose(h, "level2dict");
    zfile_set_safer(h.ctx(), false);
    // Programs scan as at language level 2 (dictionaries, escapes in strings).
    h.ctx()->language_level = 2;
    ref *pmark = nullptr;
    ASSERT_GT(dict_find_string(h.system_dict(), "mark", &pmark), 0);
    ASSERT_EQ(h.define("<<", *pmark), 0);
    // Array brackets, as the start-up file defines them.
    ASSERT_EQ(h.define("[", *pmark), 0);
    ref close_array;
    // For [ 1 2 ] the stack is mark 1 2; counttomark gives 2, astore fills an array of two, and
    // exch pop drops the mark.
    ASSERT_EQ(h.parse("counttomark array astore exch pop", &close_array), 0);
    ASSERT_EQ(h.define("]", close_array), 0);
    qm_lib_ctx *ctx = heap->lib_ctx;
    ctx->caller_handle = &out;
    ctx->std_write_fn = collect_out;
    // mkdtemp rewrites the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/qm_fileops_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
}

void FileOps::TearDown()
{
    // Members are destroyed in reverse order, `out` before `h`, so the callback must be gone
    // before the interpreter shuts down.
    qm_lib_ctx *ctx = h.memory()->non_gc_memory->lib_ctx;
    ctx->std_write_fn = nullptr;
    ctx->caller_handle = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    if (!dir.empty())
        (void)std::system(cmd.c_str());
}

std::string FileOps::run(const std::string &program, int expect_code)
{
    // Only the operand stack is cleared; names defined by an earlier run in the same test stay
    // defined.
    h.clear_stack();
    EXPECT_EQ(h.run_raw(program), expect_code) << program;
    return h.stack_text();
}

void FileOps::write_file(const std::string &name, const std::string &content) const
{
    std::ofstream f(path(name), std::ios::binary);
    f << content;
}

std::string FileOps::read_file(const std::string &name) const
{
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void FileOps::set_permit(const char *key, const std::vector<std::string> &patterns)
{
    i_ctx_t *i_ctx_p = h.ctx();
    qm_memory_t *mem = h.memory();
    ref arr;
    // No patterns gives an array of length zero, which still counts as a set list and permits no
    // host file.
    ASSERT_EQ(qm_alloc_ref_array(mem, &arr, a_all, unsigned(patterns.size()), "set_permit"), 0);
    for (size_t i = 0; i < patterns.size(); ++i) {
        ref s;
        ASSERT_EQ(qm_alloc_string_ref(mem, &s, a_all, unsigned(patterns[i].size()), "set_permit"),
                  0);
        std::memcpy(s.value.bytes, patterns[i].data(), patterns[i].size());
        arr.value.refs[i] = s;
    }
    ref params;
    ASSERT_EQ(dict_alloc(mem, 1, &params), 0);
    ASSERT_GE(dict_put_string(&params, key, &arr, &i_ctx_p->dict_stack), 0);
    ASSERT_EQ(set_user_params(i_ctx_p, &params), 0);
}

void FileOps::add_tempfile(const std::string &name)
{
    ASSERT_EQ(
        tempfile_record_add(get_minst_from_memory(h.memory()), name.data(), unsigned(name.size())),
        0);
}
