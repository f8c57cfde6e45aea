// The interpreter instance, its start-up levels and search path, runs of
// files and strings, the host's operand-stack access and the end of an
// instance.
#include "psi/imain.h"
#include "psi/itempfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_init.h"
#include "base/platform.h"
#include "base/platform_files.h"
#include "device/device.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "psi/build_config.h"
#include "psi/icontext.h"
#include "psi/idebug.h"
#include "psi/idict.h"
#include "psi/ifile.h"
#include "psi/iinit.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iplugin.h"
#include "psi/isave.h"
#include "psi/iscan.h"
#include "psi/ischedule.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psi/ivm.h"
#include "stream/file_name.h"
#include "stream/iodev.h"
#include "stream/readline.h"
#include "stream/stream.h"
#include "stream/stream_file.h"

// Carries an interpreter instance from allocation to its end. init_done records the progress: -1
// before qm_main_init0 and after qm_main_finit, then 0, 1 and 2 as the start-up levels finish;
// qm_main_init2 calls level 1 itself, but level 0 must come first. Runs of files and strings meet
// in qm_main_interpret, which hands over the address of the context pointer because a run may
// change it. The host exchanges values with a job through that context's operand stack.
// qm_main_finit undoes only what the recorded level says was set up.
const qm_main_instance qm_main_instance_init_values = {
    nullptr,  // heap
    20000,    // memory_chunk_size
    0,        // name_table_size
    0,        // run_buffer_size
    -1,       // init_done
    0,        // user_errors
    0,        // search_here_first
    1,        // run_start
    {},       // lib_path
    {0, 0},   // base_time
    nullptr,  // readline_data
    {},       // error_object
    nullptr,  // display
    nullptr,  // i_ctx_p
    nullptr,  // tempfiles
    false,    // string_run_open
};

qm_main_instance *qm_main_alloc_instance(qm_memory_t *mem)
{
    if (mem == nullptr)
        return nullptr;
    // The block must not move, because the library context keeps a plain pointer to it.
    void *p = qm_alloc_bytes_immovable(mem, sizeof(qm_main_instance), "init_main_instance");
    if (p == nullptr)
        return nullptr;
    auto *minst = new (p) qm_main_instance(qm_main_instance_init_values);
    minst->heap = mem;
    make_null(&minst->error_object);
    make_null(&minst->lib_path.container);
    make_null(&minst->lib_path.list);
    // This pointer is how get_minst_from_memory, and through it the search path callback, find the
    // instance from an allocator.
    if (mem->lib_ctx != nullptr)
        mem->lib_ctx->top_of_system = minst;
    return minst;
}

qm_main_instance *get_minst_from_memory(const qm_memory_t *mem)
{
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    return ctx != nullptr ? static_cast<qm_main_instance *>(ctx->top_of_system) : nullptr;
}

int qm_main_exit_status(int code)
{
    switch (code) {
    case 0:
    case qm_error_Info:
    case qm_error_Quit:
        return 0;
    case qm_error_Fatal:
        return 1;
    default:
        // Other errors, such as typecheck, give 255, apart from the 1 of a fatal error. Positive
        // codes count as success.
        return code < 0 ? 255 : 0;
    }
}

// ---- The search path -------------------------------------------------------------

namespace {

// The platform's separator of directories in one text.
constexpr char lib_path_separator = ':';

// Whether the first element is the platform's own "." (inserted by "-P").
bool lib_path_dot_first(const qm_file_path *lp)
{
    // The test compares addresses, not text. A "." the user gave has another address and is not
    // taken for the inserted one; this relies on qp_file_name_current returning the same pointer
    // each time.
    return r_size(&lp->list) > 0 && lp->container.value.refs[0].value.const_bytes ==
                                        reinterpret_cast<const byte *>(qp_file_name_current());
}

bool rom_device_configured()
{
    // The device table ends with a null pointer.
    for (const qx_io_device *const *pd = qx_io_device_table; *pd != nullptr; ++pd)
        if (std::strcmp((*pd)->dname, "%rom%") == 0)
            return true;
    return false;
}

void make_path_string(ref *pref, const char *text, unsigned len)
{
    // The text is not copied. Directory strings given to the path must stay valid and unchanged as
    // long as the path refers to them.
    make_const_string(pref, a_readonly | avm_foreign, len, reinterpret_cast<const byte *>(text));
}

// The search path as the library context offers it to the layers below.
int lib_path_dir(const qm_memory_t *mem, unsigned i, const char **pdir, unsigned *plen)
{
    const qm_main_instance *minst = get_minst_from_memory(mem);
    const ref *list = minst == nullptr ? nullptr : &minst->lib_path.list;
    // 0 means the index is past the end. An element that is not a string still answers 1, with a
    // null directory and length 0, so that a caller counting upward does not stop early.
    if (list == nullptr || !r_is_array(list) || i >= r_size(list))
        return 0;
    const ref *elt = list->value.const_refs + i;
    const bool is_string = r_has_type(elt, t_string);
    *pdir = is_string ? reinterpret_cast<const char *>(elt->value.const_bytes) : nullptr;
    *plen = is_string ? r_size(elt) : 0;
    return 1;
}

}  // namespace

int qm_main_lib_path_init(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    // The callback looks up the instance and its list at each call, so later changes to the path
    // are seen without registering again.
    ctx->lib_path_dir = lib_path_dir;
    return 0;
}

int file_path_add(qm_file_path *pfp, const char *dirs)
{
    if (dirs == nullptr)
        return 0;
    // The container's size is the capacity and the list's size is the part in use; both refer to
    // the same elements.
    const unsigned room = r_size(&pfp->container);
    unsigned len = r_size(&pfp->list);
    const char sep = lib_path_separator;
    for (const char *p = dirs;;) {
        // Runs of separators are skipped, so empty directories vanish: "a::b:" adds just "a" and
        // "b".
        while (*p == sep)
            ++p;
        if (*p == 0)
            break;
        const char *start = p;
        while (*p != 0 && *p != sep)
            ++p;
        // The list's size is stored only after the whole text is taken in. On overflow the list
        // keeps its old length, though slots beyond it may have been written.
        if (len == room)
            qm_return_error(qm_error_limitcheck);
        make_path_string(&pfp->container.value.refs[len++], start, unsigned(p - start));
    }
    r_set_size(&pfp->list, len);
    return 0;
}

int qm_main_set_lib_paths(qm_main_instance *minst)
{
    qm_file_path *lp = &minst->lib_path;
    ref *paths = lp->container.value.refs;
    // Without the array that qm_main_init0 makes there is nothing to arrange, and that is not an
    // error.
    if (paths == nullptr)
        return 0;
    // count covers only the directories the user added, not the inserted "." or the tail. The list
    // is cut back to them and the tail appended afresh, so repeated calls do not make it grow.
    const unsigned count = lp->count;
    const bool dot_first = lib_path_dot_first(lp);
    lp->search_here_first = minst->search_here_first != 0;
    if (minst->search_here_first) {
        const bool first_reads_dot = r_size(&lp->list) > 0 && r_size(&paths[0]) == 1 &&
                                     paths[0].value.const_bytes[0] == '.';
        if (!dot_first && first_reads_dot) {
            // The first "-I" directory is "." already.
            r_set_size(&lp->list, count);
        } else {
            if (!dot_first) {
                // Room is checked before anything moves, so a limitcheck here leaves the elements
                // as they were.
                if (count + 1 > r_size(&lp->container))
                    qm_return_error(qm_error_limitcheck);
                // The ranges overlap, hence memmove. With count 2 the elements A, B become ".", A,
                // B, and the list's length is set to 3; whatever followed B is overwritten and
                // added again below.
                std::memmove(paths + 1, paths, count * sizeof(ref));
                const char *dot = qp_file_name_current();
                make_path_string(&paths[0], dot, unsigned(std::strlen(dot)));
            }
            r_set_size(&lp->list, count + 1);
        }
    } else {
        // The inserted "." goes when the option is off: the user's directories move down one slot
        // over it.
        if (dot_first)
            std::memmove(paths, paths + 1, count * sizeof(ref));
        r_set_size(&lp->list, count);
    }
    int code = 0;
    // The tail's order is the search order after the user's directories: environment, then the ROM
    // directories if that device is configured, then the final path. The first failure skips the
    // rest.
    if (lp->env != nullptr)
        code = file_path_add(lp, lp->env);
    if (code >= 0 && rom_device_configured()) {
        code = file_path_add(lp, "%rom%Resource/Init/");
        if (code >= 0)
            code = file_path_add(lp, "%rom%lib/");
    }
    if (code >= 0 && lp->final != nullptr)
        code = file_path_add(lp, lp->final);
    return code;
}

int qm_main_add_lib_path(qm_main_instance *minst, const char *lpath)
{
    qm_file_path *lp = &minst->lib_path;
    if (lp->container.value.refs == nullptr)
        qm_return_error(qm_error_Fatal);
    const unsigned first_is_here = lib_path_dot_first(lp) ? 1 : 0;
    // Drops the tail so that new directories land directly after the user's own. With "." first
    // and count 2 the list is cut to 3, a new directory takes slot 3, and count becomes 3.
    r_set_size(&lp->list, lp->count + first_is_here);
    const int code = file_path_add(lp, lpath);
    // Computed before the error is looked at: a failed addition leaves the list's length alone, so
    // count comes out unchanged.
    lp->count = r_size(&lp->list) - first_is_here;
    if (code < 0)
        return code;
    return qm_main_set_lib_paths(minst);
}

// ---- Opening files through the search path ------------------------------------------

int qm_main_lib_open(qm_main_instance *minst, const char *fname, ref *pfile)
{
    // Opening a file object needs a context, so this works only after qm_main_init1 has made one.
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    if (i_ctx_p == nullptr)
        qm_return_error(qm_error_Fatal);
    char buffer[2048];
    uint clen = 0;
    return lib_file_open(&minst->lib_path, imemory, i_ctx_p, fname, uint(std::strlen(fname)),
                         buffer, sizeof buffer, &clen, pfile);
}

FILE *qm_main_lib_fopen(qm_main_instance *minst, const char *fname)
{
    // Gives a C stream and needs no context, unlike qm_main_lib_open.
    return lib_fopen(&minst->lib_path, minst->heap, fname);
}

// ---- Start-up levels ----------------------------------------------------------------

int qm_main_init0(qm_main_instance *minst, FILE *, FILE *, FILE *, int max_lib_paths)
{
    qp_init();
    // Clears all debugging flags, so they have to be set after this call to have an effect.
    std::memset(qm_debug, 0, sizeof qm_debug);
    // The starting point from which print_resource_usage measures elapsed time.
    qp_get_realtime(minst->base_time);
    ref *paths = max_lib_paths > 0
                     ? reinterpret_cast<ref *>(qm_alloc_byte_array(
                           minst->heap, unsigned(max_lib_paths), sizeof(ref), "lib_path array"))
                     : nullptr;
    // A limit of zero or less takes the same way out as a failed allocation, since a path without
    // slots is of no use. The library is shut down again before the error is returned.
    if (paths == nullptr) {
        qm_lib_finit();
        qm_return_error(qm_error_VMerror);
    }
    for (int i = 0; i < max_lib_paths; ++i)
        make_null(&paths[i]);
    make_array(&minst->lib_path.container, avm_foreign, unsigned(max_lib_paths), paths);
    // The list starts as an empty view of the container's elements. Adding a directory fills a
    // slot and lengthens the view; the array itself is not reallocated.
    make_array(&minst->lib_path.list, avm_foreign | a_readonly, 0, paths);
    minst->lib_path.env = nullptr;
    minst->lib_path.final = nullptr;
    minst->lib_path.count = 0;
    minst->lib_path.search_here_first = minst->search_here_first != 0;
    minst->user_errors = 1;
    minst->init_done = 0;
    return 0;
}

int qm_main_init1(qm_main_instance *minst)
{
    // A repeated call does nothing, which lets qm_main_init2 call this level without asking
    // whether it has run.
    if (minst->init_done >= 1)
        return 0;
    qm_dual_memory_t dmem{};
    int code = ialloc_init(&dmem, minst->heap, minst->memory_chunk_size, qm_have_level2());
    if (code < 0)
        return code;
    qm_memory_t *smem = dmem.spaces.memories.named.system;
    if ((code = qm_lib_init1(smem)) < 0)
        return code;
    alloc_save_init(&dmem);
    // The name table must exist before obj_init, which enters names such as "systemdict" and the
    // error names.
    name_table *nt = names_init(minst->name_table_size, smem);
    if (nt == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_lib_ctx *ctx = minst->heap->lib_ctx;
    ctx->qm_name_table = nt;
    // Registers the address of the pointer, so the collector keeps the table alive and can update
    // the pointer. The library context holding that field must therefore stay in place.
    code = qm_register_struct_root(smem, nullptr, reinterpret_cast<void **>(&ctx->qm_name_table),
                                   "the_qm_name_table");
    if (code < 0)
        return code;
    // Start-up begins at language level 1, where a full dictionary is
    // dictfull; setting level 2 or higher lets dictionaries grow.
    ctx->dict_auto_expand = false;
    if ((code = obj_init(&minst->i_ctx_p, &dmem)) < 0)
        return code;
    if ((code = i_plugin_init(minst->i_ctx_p)) < 0)
        return code;
    // The device records hold plain pointers: they live in the heap, out of
    // the collector's way.
    if ((code = qm_iodev_init(minst->heap)) < 0)
        return code;
    // Set only once everything above has worked. After a failure the level stays lower, and
    // qm_main_finit then leaves the VM part of the teardown alone.
    minst->init_done = 1;
    return 0;
}

namespace {

// Enters a read-only foreign array over a static table of string refs.
int init2_make_string_array(i_ctx_t *i_ctx_p, const ref *srefs, const char *aname)
{
    unsigned n = 0;
    // The table ends at the first string without bytes; an empty table gives an array of length 0.
    // The array points straight at the static refs, hence foreign and read-only.
    while (srefs[n].value.const_bytes != nullptr)
        ++n;
    ref arr;
    make_tasv(&arr, t_array, a_readonly | avm_foreign, n);
    arr.value.const_refs = srefs;
    return i_initial_enter_name(i_ctx_p, aname, &arr);
}

int display_set_callback(qm_main_instance *minst, qmapi_display_callback_s *callback);

}  // namespace

int qm_main_init2(qm_main_instance *minst)
{
    int code = qm_main_init1(minst);
    if (code < 0)
        return code;
    if (minst->init_done < 2) {
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        // zop_init must come first, as the tables' own initialisation runs before their operators
        // are entered.
        if ((code = zop_init(i_ctx_p)) < 0 || (code = op_init(i_ctx_p)) < 0)
            return code;
        if ((code = init2_make_string_array(i_ctx_p, qm_build_conf().init_file_array,
                                            "INITFILES")) < 0 ||
            (code = init2_make_string_array(i_ctx_p, qm_build_conf().emulator_name_array,
                                            "EMULATORS")) < 0)
            return code;
        ref lib_path;
        ref_assign(&lib_path, &minst->lib_path.list);
        if ((code = i_initial_enter_name(i_ctx_p, "LIBPATH", &lib_path)) < 0)
            return code;
        if ((code = qm_main_set_lib_paths(minst)) < 0)
            return code;
        // The restricted file mode is on unless the command line defined
        // NOSAFER, or DELAYSAFER (free until the job calls .setsafe).
        ref *pv = nullptr;
        if (dict_find_string(systemdict, "NOSAFER", &pv) > 0 ||
            dict_find_string(systemdict, "DELAYSAFER", &pv) > 0)
            zfile_set_safer(i_ctx_p, false);

        ref ifile;
        if ((code = qm_main_run_file_open(minst, qm_build_conf().init_file, &ifile)) < 0)
            return code;
        // The first token must be an integer: the file compares it with the revision.
        i_ctx_p = minst->i_ctx_p;
        qm_scan_context sctx;
        interp_scan_context(i_ctx_p, &sctx);
        scanner_state sstate;
        // Only the first token is read here. The file stays open behind it, and the interpreter
        // later goes on from that point.
        qm_scanner_init_options(&sstate, &ifile, 0);
        ref first;
        code = qm_scan_token(&sctx, &first, &sstate);
        // A positive code is refused as well as a negative one, because it means that no ordinary
        // token was read.
        if (code != 0 || !r_has_type(&first, t_integer)) {
            emprintf_program_ident(minst->heap, qm_program_name(), qm_revision_number());
            errprintf(minst->heap, "Initialization file %s does not begin with an integer.\n",
                      qm_build_conf().init_file);
            return qm_error_Fatal;
        }
        // The integer already read is put on the operand stack, where the rest of the file finds
        // it.
        if ((code = ref_stack_push(&o_stack, 1)) < 0)
            return code;
        ref_assign(osp, &first);
        // Makes the file executable, so that the interpreter runs it instead of pushing it as an
        // operand.
        r_set_attrs(&ifile, a_executable | a_execute);
        int exit_code = 0;
        ref error_object;
        code = qm_main_interpret(minst, &ifile, minst->user_errors, &exit_code, &error_object);
        if (code < 0)
            return code;
        // Set before the display callback and the job string. If one of those fails, a second call
        // does not run the initialisation file again, and qm_main_finit goes through the full
        // PostScript ending.
        minst->init_done = 2;
        if (qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(minst->heap))
            ctx->startup_ended = true;
        if (minst->display != nullptr && (code = display_set_callback(minst, minst->display)) < 0)
            return code;
        // With JOBSERVER true a new job is started. Otherwise, unless NOOUTERSAVE is true, a save
        // is made and its object dropped, so that the job runs one save level above the start-up
        // state.
        code = qm_main_run_string(
            minst,
            "JOBSERVER  { false 0 .startnewjob }  { NOOUTERSAVE not { save pop } if } ifelse", 0,
            &exit_code, &error_object);
        if (code < 0)
            return code;
    }
    // This and the readline set-up below run at every call, even when level 2 was reached before.
    if (qm_debug_c(':'))
        print_resource_usage(minst, &minst->i_ctx_p->memory, "Start");
    return qp_readline_init(&minst->readline_data, minst->heap);
}

namespace {

int display_set_callback(qm_main_instance *minst, qmapi_display_callback_s *callback)
{
    int exit_code = 0;
    // Leaves a boolean on top. If the device is known, finddevice puts it above the duplicate true
    // and exch swaps them, giving the device with true over it; otherwise a lone false remains.
    int code = qm_main_run_string(minst,
                                  "devicedict /display known dup { /display finddevice exch } if",
                                  0, &exit_code, &minst->error_object);
    if (code < 0)
        return code;
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    // The depth is tested first because osp must not be read on an empty stack.
    if (ref_stack_count(&o_stack) < 1 || !r_has_type(osp, t_boolean))
        qm_return_error(qm_error_typecheck);
    if (osp->value.boolval) {
        // A display device would take the callback here (closed, given the
        // callback, reopened). This configuration's device list has none,
        // so a device of that name is refused.
        (void)callback;
        qm_return_error(qm_error_undefined);
    }
    // Only the lone false is left to remove in this case.
    ref_stack_pop(&o_stack, 1);
    return 0;
}

}  // namespace

// ---- Runs --------------------------------------------------------------------------

int qm_main_interpret(qm_main_instance *minst, const ref *pref, int user_errors, int *pexit_code,
                      ref *perror_object)
{
    if (minst->i_ctx_p == nullptr)
        qm_return_error(qm_error_Fatal);
    // Set at each run, because an earlier run may have left the instance on another context.
    minst->i_ctx_p->lib_path = &minst->lib_path;
    return qm_interpret(&minst->i_ctx_p, pref, user_errors, pexit_code, perror_object);
}

int qm_main_run_file_open(qm_main_instance *minst, const char *file_name, ref *pfref)
{
    // The path is arranged again before each open, so changes to search_here_first, the
    // environment path or the final path take effect.
    qm_main_set_lib_paths(minst);
    if (qm_main_lib_open(minst, file_name, pfref) < 0) {
        emprintf_program_ident(minst->heap, qm_program_name(), qm_revision_number());
        errprintf(minst->heap, "Can't find initialization file %s.\n", file_name);
        // Whatever the reason for the failed open, the caller gets a fatal error; the message
        // names the file.
        return qm_error_Fatal;
    }
    r_set_attrs(pfref, a_execute | a_executable);
    return 0;
}

int qm_main_run_file(qm_main_instance *minst, const char *file_name, int user_errors,
                     int *pexit_code, ref *perror_object)
{
    ref initial_file;
    const int code = qm_main_run_file_open(minst, file_name, &initial_file);
    if (code < 0)
        return code;
    return qm_main_interpret(minst, &initial_file, user_errors, pexit_code, perror_object);
}

int qm_main_run_string_begin(qm_main_instance *minst, int user_errors, int *pexit_code,
                             ref *perror_object)
{
    // This operator begins a run that takes its program text from strings handed over later, and
    // it stops as soon as it wants the first one.
    static const char setup[] = ".runstringbegin";
    qm_main_set_lib_paths(minst);
    ref rstr;
    make_const_string(&rstr, a_executable | a_readonly | avm_foreign, sizeof setup - 1,
                      reinterpret_cast<const byte *>(setup));
    // Set before the run so that it already holds while the interpreter works. Afterwards it stays
    // true only if the run is waiting for text.
    minst->string_run_open = true;
    const int code = qm_main_interpret(minst, &rstr, user_errors, pexit_code, perror_object);
    minst->string_run_open = code == qm_error_NeedInput;
    // Waiting for input is the success here and is turned into 0. A plain 0 means the run ended
    // without asking for text, which is treated as fatal; other codes pass through.
    return code == qm_error_NeedInput ? 0 : code == 0 ? qm_error_Fatal : code;
}

int qm_main_run_string_continue(qm_main_instance *minst, const char *str, unsigned length,
                                int user_errors, int *pexit_code, ref *perror_object)
{
    // An empty piece must not reach the interpreter, because a string of length 0 is what
    // qm_main_run_string_end sends to mark the end of the text.
    if (length == 0)
        return 0;
    if (length > 0xffff)
        qm_return_error(qm_error_limitcheck);
    ref rstr;
    // The string is not executable, unlike the one that began the run: it is data for the waiting
    // run, not a program of its own. NeedInput is therefore the normal answer after a piece.
    make_const_string(&rstr, a_readonly | avm_foreign, length, reinterpret_cast<const byte *>(str));
    const int code = qm_main_interpret(minst, &rstr, user_errors, pexit_code, perror_object);
    minst->string_run_open = code == qm_error_NeedInput;
    return code;
}

int qm_main_run_string_end(qm_main_instance *minst, int user_errors, int *pexit_code,
                           ref *perror_object)
{
    ref rstr;
    // The empty string says that no more text follows, so that the waiting run can finish.
    make_const_string(&rstr, a_readonly | avm_foreign, 0, reinterpret_cast<const byte *>(""));
    const int code = qm_main_interpret(minst, &rstr, user_errors, pexit_code, perror_object);
    minst->string_run_open = code == qm_error_NeedInput;
    return code;
}

int qm_main_run_string_with_length(qm_main_instance *minst, const char *str, unsigned length,
                                   int user_errors, int *pexit_code, ref *perror_object)
{
    int code = qm_main_run_string_begin(minst, user_errors, pexit_code, perror_object);
    if (code < 0)
        return code;
    // Texts longer than one string are handed over in pieces.
    while (length > 0) {
        // A string holds at most 65535 bytes. A text of 150000 bytes goes over as 65535, 65535 and
        // 18930, and a token may be split between two pieces.
        const unsigned n = length > 0xffff ? 0xffff : length;
        code = qm_main_run_string_continue(minst, str, n, user_errors, pexit_code, perror_object);
        str += n;
        length -= n;
        // Another result than NeedInput means the run is over, by an error or a quit. The rest of
        // the text is not handed over, and the end must not be signalled either.
        if (code != qm_error_NeedInput)
            return code;
    }
    if (code != qm_error_NeedInput)
        return code;
    return qm_main_run_string_end(minst, user_errors, pexit_code, perror_object);
}

int qm_main_run_string(qm_main_instance *minst, const char *str, int user_errors, int *pexit_code,
                       ref *perror_object)
{
    const size_t n = std::strlen(str);
    // The length is narrowed to unsigned below, so a longer text is refused instead of being cut
    // short.
    if (n > 0xffffffffu)
        qm_return_error(qm_error_limitcheck);
    return qm_main_run_string_with_length(minst, str, unsigned(n), user_errors, pexit_code,
                                          perror_object);
}

// ---- The operand stack ---------------------------------------------------------------

namespace {

int push_value(qm_main_instance *minst, const ref *value)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    if (i_ctx_p == nullptr)
        qm_return_error(qm_error_Fatal);
    const int code = ref_stack_push(&o_stack, 1);
    if (code < 0)
        return code;
    // osp is read after the push, when it refers to the new slot; a pointer taken earlier would be
    // the old top.
    ref_assign(osp, value);
    return 0;
}

// The top of the operand stack, or null (with *pcode stackunderflow).
ref *top_value(qm_main_instance *minst, int *pcode)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    if (i_ctx_p == nullptr) {
        *pcode = qm_error_Fatal;
        return nullptr;
    }
    // Goes through the checked index, so an empty stack gives null instead of a read below its
    // bottom. The caller's code is written only on failure.
    ref *top = ref_stack_index(&o_stack, 0);
    if (top == nullptr)
        *pcode = qm_error_stackunderflow;
    return top;
}

void pop_value(qm_main_instance *minst)
{
    // Does not check the context or the depth: its callers have already got an operand from
    // top_value.
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    ref_stack_pop(&o_stack, 1);
}

}  // namespace

int qm_push_boolean(qm_main_instance *minst, bool value)
{
    ref r;
    make_bool(&r, value);
    return push_value(minst, &r);
}

int qm_push_integer(qm_main_instance *minst, int32_t value)
{
    ref r;
    make_int(&r, value);
    return push_value(minst, &r);
}

int qm_push_real(qm_main_instance *minst, float value)
{
    ref r;
    make_real(&r, value);
    return push_value(minst, &r);
}

int qm_push_string(qm_main_instance *minst, const uint8_t *chars, unsigned length, bool read_only)
{
    if (length > 0xffff)
        qm_return_error(qm_error_limitcheck);
    ref r;
    // The characters are not copied, so the host must keep them for as long as the job can reach
    // the string. Without read_only the job may also write into the host's buffer.
    make_const_string(&r, avm_foreign | (read_only ? a_readonly : a_all), length, chars);
    return push_value(minst, &r);
}

int qm_pop_boolean(qm_main_instance *minst, bool *result)
{
    int code = 0;
    ref *top = top_value(minst, &code);
    if (top == nullptr)
        return code;
    // On a wrong type the operand stays on the stack, so the host can try another type. The other
    // pop calls keep to the same rule.
    if (!r_has_type(top, t_boolean))
        qm_return_error(qm_error_typecheck);
    *result = top->value.boolval != 0;
    pop_value(minst);
    return 0;
}

int qm_pop_integer(qm_main_instance *minst, int32_t *result)
{
    int code = 0;
    ref *top = top_value(minst, &code);
    if (top == nullptr)
        return code;
    if (!r_has_type(top, t_integer))
        qm_return_error(qm_error_typecheck);
    *result = top->value.intval;
    pop_value(minst);
    return 0;
}

int qm_pop_real(qm_main_instance *minst, float *result)
{
    int code = 0;
    ref *top = top_value(minst, &code);
    if (top == nullptr)
        return code;
    // An integer is accepted and converted: 3 gives 3.0. Large values may be rounded to the
    // precision of a float, so 16777217 gives 16777216.
    if (r_has_type(top, t_real))
        *result = top->value.realval;
    else if (r_has_type(top, t_integer))
        *result = float(top->value.intval);
    else
        qm_return_error(qm_error_typecheck);
    pop_value(minst);
    return 0;
}

int qm_pop_string(qm_main_instance *minst, const uint8_t **chars, unsigned *length)
{
    int code = 0;
    ref *top = top_value(minst, &code);
    if (top == nullptr)
        return code;
    int result;
    if (r_has_type(top, t_string)) {
        *chars = top->value.const_bytes;
        *length = r_size(top);
        // The result tells the host whether it may write to the characters: 0 for a writable
        // string, 1 for a read-only one. The pointer leads to the string itself, not to a copy, so
        // use it before running more PostScript.
        result = r_has_attr(top, a_write) ? 0 : 1;
    } else if (r_has_type(top, t_name)) {
        // A name is delivered as the text kept in the name table. That text is shared by all uses
        // of the name, so it is reported as read-only.
        ref sref;
        names_string_ref(the_name_table(static_cast<qm_memory_t *>(minst->i_ctx_p->memory.current)),
                         top, &sref);
        *chars = sref.value.const_bytes;
        *length = r_size(&sref);
        result = 1;
    } else {
        qm_return_error(qm_error_typecheck);
    }
    pop_value(minst);
    return result;
}

void qm_main_flush_stdout(qm_main_instance *minst)
{
    // The job's own output stream is flushed before the host's, because its buffered text has to
    // pass on first. Before level 1 there is no such stream and only the host's is flushed.
    if (minst->i_ctx_p != nullptr && minst->init_done >= 1) {
        const ref *fout = &minst->i_ctx_p->stdio[1];
        if (r_has_type(fout, t_file))
            if (stream *s = file_write_stream(fout))
                (void)sflush(s);
    }
    outflush(minst->heap);
}

// ---- Diagnostics -----------------------------------------------------------------------

void qm_main_dump_stack(qm_main_instance *minst, int code, const ref *perror_object)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    // Flushes first, so that the job's earlier output appears before the error message.
    qm_main_flush_stdout(minst);
    errprintf(minst->heap, "\nUnexpected interpreter error %d.\n", code);
    // The object and the stacks, whose printout holds memory addresses, only
    // with the debugging flag ':'.
    if (!qm_debug_c(':'))
        return;
    if (perror_object != nullptr) {
        errprintf(minst->heap, "Error object: ");
        debug_print_ref(minst->heap, perror_object);
        errprintf(minst->heap, "\n");
    }
    if (i_ctx_p == nullptr)
        return;
    debug_dump_stack(minst->heap, &o_stack, "Operand stack");
    debug_dump_stack(minst->heap, &e_stack, "Execution stack");
    debug_dump_stack(minst->heap, &d_stack, "Dictionary stack");
}

void print_resource_usage(const qm_main_instance *minst, qm_dual_memory_t *dmem, const char *msg)
{
    unsigned long allocated = 0, used = 0;
    long utime[2];
    qp_get_realtime(utime);
    for (int i = 0; i < 4; ++i) {
        qm_ref_memory *mem = dmem->spaces.memories.indexed[i];
        // Neighbouring slots can hold the same allocator; it is counted once.
        if (mem == nullptr || (i > 0 && mem == dmem->spaces.memories.indexed[i - 1]))
            continue;
        qm_memory_status_t status;
        qm_memory_status(mem, &status);
        allocated += status.allocated;
        used += status.used;
        qm_memory_t *smem = mem->stable_memory;
        // A separate stable allocator has its own figures, which are added. If it is the allocator
        // itself, adding it would count the memory twice.
        if (smem != nullptr && smem != mem) {
            qm_memory_status(smem, &status);
            allocated += status.allocated;
            used += status.used;
        }
    }
    // The clock gives seconds and nanoseconds. The second difference may be negative: from 10 s
    // 900000000 ns to 12 s 100000000 ns is 2 - 0.8 = 1.2 seconds.
    const double seconds = double(utime[0] - minst->base_time[0]) +
                           double(utime[1] - minst->base_time[1]) / 1000000000.0;
    errprintf(minst->heap, "%% %s time = %g, memory allocated = %lu, used = %lu\n", msg, seconds,
              allocated, used);
}

// ---- The end of an instance ---------------------------------------------------------------

int qm_main_finit(qm_main_instance *minst, int exit_status, int)
{
    if (minst->init_done < 0)
        return exit_status;
    int exit_code = 0;
    ref error_object;
    // After a fatal error of the scheduler ("No context to run!") the
    // instance is on its first context, which never ends. Should it still
    // be on a context whose stacks are released, neither a collection nor
    // the PostScript ending runs on it.
    const bool ended_context = minst->init_done >= 1 && minst->i_ctx_p != nullptr &&
                               minst->i_ctx_p->exec_stack.stack.current.value.refs == nullptr;
    if (minst->init_done >= 1 && !ended_context) {
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        if (idmemory->reclaim != nullptr) {
            // The context's address is passed because the collection may move it. A copy of the
            // pointer taken before is stale afterwards, which is why the later blocks read
            // minst->i_ctx_p again.
            const int code = interp_reclaim(&minst->i_ctx_p, avm_global);
            if (code < 0) {
                emprintf_program_ident(minst->heap, qm_program_name(), qm_revision_number());
                errprintf(minst->heap,
                          "ERROR %d reclaiming the memory while the interpreter finalization.\n",
                          code);
                tempfile_record_delete_all(minst);
                return qm_error_Fatal;
            }
        }
    }
    // The device the job ends on. The page device finishes its page and
    // hands over to the null device before the device is closed, so it is
    // held (counted, and a root of the collector) until then.
    qx_device *final_dev = nullptr;
    qm_gc_root_t final_dev_root;
    bool final_dev_rooted = false;
    if (minst->init_done >= 1 && !ended_context && minst->i_ctx_p != nullptr &&
        minst->i_ctx_p->pgs != nullptr) {
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        // Read after the collection, so the pointer is current. The extra count keeps the device
        // alive when the page device hands over to the null device.
        final_dev = qm_currentdevice(i_ctx_p->pgs);
        rc_increment(final_dev);
        // A failed registration is tolerated; the flag makes sure that only a root really
        // registered is removed below.
        final_dev_rooted = qm_register_root(iimemory_system, &final_dev_root, &ptr_struct_procs,
                                            reinterpret_cast<void **>(&final_dev),
                                            "qm_main_finit(device)") >= 0;
    }
    // Needs level 2, because the text relies on definitions made by the initialisation file. It
    // uninstalls the page device, closes standard output and error, then runs quit at job save
    // level 0 and stop otherwise. Its result is ignored, so the teardown goes on even if it fails.
    if (minst->init_done >= 2 && !ended_context) {
        (void)qm_main_run_string(
            minst,
            "systemdict /.uninstallpagedevice .knownget { exec } if "
            "(%stdout) (w) file closefile (%stderr) (w) file closefile "
            "serverdict /.jobsavelevel get 0 eq {/quit} {/stop} ifelse .systemvar exec",
            0, &exit_code, &error_object);
    }
    // The pattern cache's tiles go while the job's memory is still there:
    // tiles recorded as command lists close their in-memory band files,
    // whose registry lives outside that memory.
    if (minst->init_done >= 1 && !ended_context && minst->i_ctx_p != nullptr &&
        minst->i_ctx_p->pgs != nullptr) {
        qm_state *pgs = minst->i_ctx_p->pgs;
        const qx_gstate_halftone_procs *ht = qx_gstate_halftone(pgs->memory);
        if (pgs->pattern_cache != nullptr && ht != nullptr && ht->pattern_cache_free_all != nullptr)
            ht->pattern_cache_free_all(pgs->pattern_cache);
        // The states are not freed at the end; the sampled screens of their
        // device halftones live outside the job's memory and go here, each
        // record's once.
        if (ht != nullptr && ht->release_device_halftone != nullptr) {
            // Follows the current state down through its saved ones. If three states hold
            // halftones H, H and K, H is released at the first, skipped at the second, and K is
            // released at the third.
            for (qm_state *p = pgs; p != nullptr; p = qm_state_saved(p)) {
                qx_device_halftone *pdht = p->device_halftone;
                bool seen = false;
                // Searches the states already visited for the same record, since a second release
                // would act on freed memory.
                for (qm_state *q = pgs; q != p && !seen; q = qm_state_saved(q))
                    seen = q->device_halftone == pdht;
                if (pdht != nullptr && !seen)
                    ht->release_device_halftone(pdht, p->memory);
            }
        }
    }
    // That device is closed, which closes its output file.
    if (final_dev != nullptr) {
        // Closed only now, after the PostScript ending has finished the last page. An error does
        // not stop the teardown, and it changes the exit status only if that was still 0.
        const int code = qm_closedevice(final_dev);
        if (code < 0) {
            emprintf_program_ident(minst->heap, qm_program_name(), qm_revision_number());
            errprintf(minst->heap,
                      "ERROR %d closing %s device. See qm/psi/ierrors for code explanation.\n",
                      code, qm_devicename(final_dev));
            // The last output was not written whole: the run did not succeed.
            if (exit_status == 0)
                exit_status = 1;
        }
        if (final_dev_rooted) {
            i_ctx_t *i_ctx_p = minst->i_ctx_p;
            // The root lies in this function's own frame, so it must be off the collector's list
            // before the function returns, and before the VM is released.
            qm_unregister_root(iimemory_system, &final_dev_root, "qm_main_finit(device)");
        }
        // Gives back the count taken above. The root is removed first, so it does not refer to a
        // device that this may free.
        rc_decrement(final_dev, "qm_main_finit(device)");
    }
    qp_readline_finit(minst->readline_data);
    minst->readline_data = nullptr;
    if (qm_debug_c(':') && minst->i_ctx_p != nullptr) {
        print_resource_usage(minst, &minst->i_ctx_p->memory, "Final");
        errprintf(minst->heap, "%% Exiting instance 0x%p\n", static_cast<void *>(minst));
    }
    if (minst->init_done >= 1) {
        i_ctx_t *i_ctx_p = minst->i_ctx_p;
        // The raw allocator, the plugin list and a copy of the memory record are taken beforehand,
        // because the context they are read from belongs to the VM that the final restore
        // releases.
        qm_memory_t *raw = iimemory_system->non_gc_memory;
        void *plugins = i_plugin_get_list(i_ctx_p);
        qm_dual_memory_t dmem = i_ctx_p->memory;
        // Contexts the job left (waiting, or ended and never joined) end
        // with the instance: the VM they share is then released whole.
        ctx_end_others(i_ctx_p);
        const int code = alloc_restore_all(&dmem);
        // An error is only reported, through the raw allocator. The plugins and the library are
        // still shut down.
        if (code < 0) {
            emprintf_program_ident(raw, qm_program_name(), qm_revision_number());
            errprintf(
                raw, "ERROR %d while the final restore. See qm/psi/ierrors for code explanation.\n",
                code);
        }
        i_plugin_finit(raw, plugins);
        // With no context, later runs and operand-stack calls answer Fatal instead of using
        // released memory.
        minst->i_ctx_p = nullptr;
    }
    qm_lib_ctx *ctx = minst->heap->lib_ctx;
    if (ctx != nullptr) {
        // The second output is closed only if it is a file of its own; when it is the same stream
        // as standard output or error, closing it would take that stream from the host.
        if (ctx->fstdout2 != nullptr && ctx->fstdout2 != ctx->fstdout &&
            ctx->fstdout2 != ctx->fstderr)
            std::fclose(ctx->fstdout2);
        ctx->fstdout2 = nullptr;
        ctx->stdout_is_redirected = false;
        ctx->stdout_to_stderr = false;
    }
    // The job's temporary files go last, whatever ended the run.
    tempfile_record_delete_all(minst);
    // The instance is ended: a second end does nothing more.
    minst->init_done = -1;
    qm_lib_finit();
    return exit_status;
}

int qm_to_exit_with_code(const qm_memory_t *mem, int exit_status, int code)
{
    qm_main_instance *minst = get_minst_from_memory(mem);
    if (minst == nullptr)
        return exit_status;
    // The code is passed on, but qm_main_finit does not use it: the exit status alone decides the
    // result.
    return qm_main_finit(minst, exit_status, code);
}

int qm_to_exit(const qm_memory_t *mem, int exit_status)
{
    return qm_to_exit_with_code(mem, exit_status, 0);
}

// Ends the process with status 1 directly, without going through qm_main_finit, so none of its
// teardown steps are run from here.
void qm_abort(const qm_memory_t *) { qp_do_exit(1); }
