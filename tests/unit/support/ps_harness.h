// A PostScript interpreter instance for unit tests: the heap, the VM and
// the name table, the context with systemdict and every operator
// registered, and an errordict whose handlers push their error name and
// stop. run() executes a program text and the operand stack is read back.
#pragma once

#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "psi/iinit.h"
#include "psi/imain.h"
#include "psi/ivm.h"
#include "psi/ref.h"

class ps_harness {
  public:
    ps_harness();
    ~ps_harness();
    ps_harness(const ps_harness &) = delete;
    ps_harness &operator=(const ps_harness &) = delete;

    // 0 when the instance was made; the failing code otherwise.
    int init_code() const { return init_code_; }

    // Runs the program, an executable string: qm_interpret's result. error_object and exit_code
    // hold what it reported.
    int run(const std::string &program);
    // Runs with every error returned to the caller, no handler run.
    int run_raw(const std::string &program);
    ref error_object;
    int exit_code = 0;

    // The operand stack, bottom first.
    std::vector<ref> stack() const;
    // Its elements in their "==" form, separated by single blanks.
    std::string stack_text() const;
    // The "==" form of one object.
    std::string text(const ref &r) const;
    void clear_stack();

    // Scans a program into a procedure (an executable array).
    int parse(const std::string &program, ref *pproc);

    i_ctx_t *ctx() const { return i_ctx_p_; }
    // The current-context pointer to interpret with: running replaces the
    // context (the scheduler's first context is a record of its own).
    i_ctx_t **ctx_slot() { return &i_ctx_p_; }
    qm_memory_t *memory() const;
    // systemdict and the harness's errordict.
    ref *system_dict() const;
    ref errordict;
    // Replaces the errordict handler of an error name by a parsed program.
    int set_handler(const char *error_name, const std::string &program);
    // Defines a name in the top dictionary.
    int define(const char *name, const ref &value);
    // Collects the error output (diagnostics) while it is set.
    void capture_errors(std::string *sink);

  private:
    int run_with(const std::string &program, int user_errors);
    int make_errordict();

    qm_malloc_memory_t *heap_ = nullptr;
    qm_dual_memory_t dmem_{};
    // The instance holds the context pointer, which a collection may move.
    qm_main_instance instance_ = qm_main_instance_init_values;
    i_ctx_t *&i_ctx_p_ = instance_.i_ctx_p;
    int init_code_ = 0;
};
