/*
 * Brings up an interpreter step by step, then runs program texts on it and reads the results back.
 * The constructor stops at the first step that fails and keeps its code, which the run functions
 * return without touching the context. Each run copies its program into a VM string and hands it
 * to qm_interpret. The stacks and dictionaries live on between runs, so one program can prepare
 * the next. Methods that reach into the stacks or dictionaries directly need an init code of 0.
 */
#include "support/ps_harness.h"
#include "config/iconf.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iscan.h"
#include "psi/istack.h"
#include "psi/itempfile.h"
#include "psi/iutil.h"

ps_harness::ps_harness()
{
    // Done first, so both refs hold a valid null object even when a later step returns early.
    make_null(&error_object);
    make_null(&errordict);
    heap_ = qm_malloc_init();
    if (heap_ == nullptr) {
        init_code_ = qm_error_VMerror;
        return;
    }
    if ((init_code_ = qm_config_lib_init(heap_)) < 0)
        return;
    int code = ialloc_init(&dmem_, heap_, 20000, qm_have_level2());
    if (code < 0) {
        init_code_ = code;
        return;
    }
    name_table *nt = names_init(0, dmem_.spaces.memories.named.system);
    if (nt == nullptr) {
        init_code_ = qm_error_VMerror;
        return;
    }
    heap_->lib_ctx->qm_name_table = nt;
    heap_->lib_ctx->top_of_system = &instance_;
    // Dictionaries grow when full, as from language level 2 on; userdict
    // starts empty and relies on it.
    heap_->lib_ctx->dict_auto_expand = true;
    if ((code = obj_init(&i_ctx_p_, &dmem_)) < 0) {
        init_code_ = code;
        return;
    }
    // The order matters: make_errordict scans procedures and enters a name in systemdict, so it
    // needs the context that obj_init made and comes last.
    if ((code = zop_init(i_ctx_p_)) < 0 || (code = op_init(i_ctx_p_)) < 0 ||
        (code = make_errordict()) < 0) {
        init_code_ = code;
        return;
    }
    // Programs run in local VM, as jobs do.
    ialloc_set_space(&i_ctx_p_->memory, avm_local);
}

ps_harness::~ps_harness()
{
    // Runs before the heap is released, and also when the heap could not be made.
    tempfile_record_delete_all(&instance_);
    if (heap_ != nullptr)
        qm_malloc_release(heap_);
}

qm_memory_t *ps_harness::memory() const
{
    // Follows the current VM space, so the strings made by parse and run_with land in whichever
    // space is selected at the time.
    return i_ctx_p_ != nullptr ? static_cast<qm_memory_t *>(i_ctx_p_->memory.current) : nullptr;
}

ref *ps_harness::system_dict() const { return &i_ctx_p_->dict_stack.system_dict; }

// Every handler pushes its error name and stops; errordict goes into
// systemdict as the start-up file would put it there.
int ps_harness::make_errordict()
{
    i_ctx_t *i_ctx_p = i_ctx_p_;
    int code = dict_alloc(iimemory_global, 40, &errordict);
    if (code < 0)
        return code;
    for (int i = 0; i < qm_error_name_count; ++i) {
        ref proc;
        // For the name undefined, parse gets "/undefined stop" and yields the procedure
        // {/undefined stop}.
        code = parse(std::string("/") + qm_error_names[i] + " stop", &proc);
        if (code < 0)
            return code;
        code = dict_put_string(&errordict, qm_error_names[i], &proc, &i_ctx_p->dict_stack);
        if (code < 0)
            return code;
    }
    return i_initial_enter_name(i_ctx_p, "errordict", &errordict);
}

int ps_harness::parse(const std::string &program, ref *pproc)
{
    // The newline keeps a % comment at the end of the program from swallowing the closing brace.
    // "1 2 add" is scanned as "{1 2 add", a newline, then "}".
    const std::string text = "{" + program + "\n}";
    ref str;
    int code = qm_alloc_string_ref(memory(), &str, a_all, unsigned(text.size()), "ps_harness");
    if (code < 0)
        return code;
    std::memcpy(str.value.bytes, text.data(), text.size());
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p_, &sctx);
    code = qm_scan_string_token_options(&sctx, &str, pproc, 0);
    if (code == 0 && !r_is_proc(pproc))
        code = qm_error_syntaxerror;
    return code < 0 ? code : 0;
}

int ps_harness::run_with(const std::string &program, int user_errors)
{
    if (init_code_ < 0)
        return init_code_;
    // The program runs as an executable string, read by the scanner.
    ref source;
    int code = qm_alloc_string_ref(memory(), &source, a_all | a_executable,
                                   unsigned(program.size()), "ps_harness");
    if (code < 0)
        return code;
    if (!program.empty())
        std::memcpy(source.value.bytes, program.data(), program.size());
    exit_code = 0;
    // A run that failed may have left work on the execution stack; keep only
    // the bottom entry.
    ref_stack_t *es = &i_ctx_p_->exec_stack.stack;
    // With 5 entries, 4 are popped. The operand stack is not cleared here, so operands left by one
    // run are there for the next until clear_stack is called.
    if (ref_stack_count(es) > 1)
        ref_stack_pop(es, ref_stack_count(es) - 1);
    // The context pointer goes in by address because interpreting may replace the context; a copy
    // taken before the run must not be used after it.
    return qm_interpret(&i_ctx_p_, &source, user_errors, &exit_code, &error_object);
}

int ps_harness::run(const std::string &program) { return run_with(program, 0); }
int ps_harness::run_raw(const std::string &program) { return run_with(program, -1); }

std::vector<ref> ps_harness::stack() const
{
    std::vector<ref> out;
    if (i_ctx_p_ == nullptr)
        return out;
    const ref_stack_t *ps = &i_ctx_p_->op_stack.stack;
    // Index 0 is the top of the stack, so counting down gives the bottom first: after "1 2 3" the
    // indexes are 2, 1, 0. The test comes before the decrement, so an empty stack never enters the
    // loop with a wrapped unsigned index.
    for (unsigned i = ref_stack_count(ps); i-- > 0;)
        out.push_back(*ref_stack_index(ps, long(i)));
    return out;
}

std::string ps_harness::text(const ref &r) const
{
    byte buf[200];
    unsigned len = 0;
    const int code = obj_cvp(&r, buf, sizeof buf, &len, 1, 0, memory(), false);
    // An object that cannot be converted shows as a mark, and the rest of the stack text is still
    // built.
    if (code < 0)
        return "<?>";
    return std::string(reinterpret_cast<const char *>(buf), len);
}

std::string ps_harness::stack_text() const
{
    std::string out;
    for (const ref &r : stack()) {
        if (!out.empty())
            out += ' ';
        out += text(r);
    }
    return out;
}

void ps_harness::clear_stack()
{
    ref_stack_t *ps = &i_ctx_p_->op_stack.stack;
    ref_stack_pop(ps, ref_stack_count(ps));
}

int ps_harness::set_handler(const char *error_name, const std::string &program)
{
    // errordict is global: so is the handler.
    ref proc;
    // parse allocates in the current space, and a global dictionary must not refer to local
    // objects. The old space is put back before the code is checked, so a program that fails to
    // scan does not leave the harness in global VM.
    const unsigned space = i_ctx_p_->memory.current_space;
    ialloc_set_space(&i_ctx_p_->memory, avm_global);
    int code = parse(program, &proc);
    ialloc_set_space(&i_ctx_p_->memory, space);
    if (code < 0)
        return code;
    code = dict_put_string(&errordict, error_name, &proc, &i_ctx_p_->dict_stack);
    return code < 0 ? code : 0;
}

int ps_harness::define(const char *name, const ref &value)
{
    // The entry goes into whatever dictionary is on top now, so a program that ran "begin" without
    // "end" changes where it lands. Positive results are folded to 0.
    const int code =
        dict_put_string(i_ctx_p_->dict_stack.stack.p, name, &value, &i_ctx_p_->dict_stack);
    return code < 0 ? code : 0;
}

namespace {
int collect_errors(void *handle, const char *str, int len)
{
    // The text is appended by its length, with no need for a terminator; returning len reports all
    // of it as taken.
    static_cast<std::string *>(handle)->append(str, size_t(len));
    return len;
}
}  // namespace

// The string is borrowed and must live until capturing is turned off with a null sink or the
// harness is gone.
void ps_harness::capture_errors(std::string *sink)
{
    qm_lib_ctx *ctx = heap_->lib_ctx;
    ctx->caller_handle = sink;
    ctx->std_err_fn = sink != nullptr ? collect_errors : nullptr;
}
