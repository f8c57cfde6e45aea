// The client API: a host drives one interpreter instance through these
// functions. The handle the host holds is the instance's library context.
#include "qmapi.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/vector_trace.h"
#include "config/iconf.h"
#include "psi/icontext.h"
#include "psi/imain.h"
#include "psi/imainarg.h"

namespace {

// Live instances in the process: at most one.
int qmapi_instance_counter = 0;

// The cast cannot check its argument: the handle must be null or one that qmapi_new_instance
// stored.
qm_lib_ctx *ctx_of(void *instance) { return static_cast<qm_lib_ctx *>(instance); }

// Finds the interpreter instance through the context's memory; a null handle gives null, which the
// entry points below turn into qm_error_Fatal.
qm_main_instance *minst_of(void *instance)
{
    qm_lib_ctx *ctx = ctx_of(instance);
    return ctx != nullptr ? get_minst_from_memory(ctx->memory) : nullptr;
}

}  // namespace

extern "C" {

int qmapi_revision(qmapi_revision_t *pr, int len)
{
    // A missing or short buffer is answered with the size needed, so a host can ask with null and
    // 0 first; a result of 0 means the structure was filled.
    if (pr == nullptr || len < int(sizeof(qmapi_revision_t)))
        return int(sizeof(qmapi_revision_t));
    pr->product = qm_product;
    pr->copyright = qm_copyright;
    pr->revision = int(qm_revision);
    pr->revisiondate = int(qm_revisiondate);
    return 0;
}

int qmapi_new_instance(void **pinstance, void *caller_handle)
{
    // The counter is a plain int, so the host must not create or delete instances from several
    // threads at once.
    if (pinstance == nullptr || qmapi_instance_counter >= 1)
        return qm_error_Fatal;
    // Comes before the heap and the instance because the interpreter reads the registered tables
    // when it starts.
    qm_config_register();
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr)
        return qm_error_Fatal;
    qm_main_instance *minst = qm_main_alloc_instance(heap);
    if (minst == nullptr) {
        // Gives back the heap made above. The counter has not been raised and *pinstance is
        // untouched, so the host may try again.
        qm_malloc_release(heap);
        return qm_error_Fatal;
    }
    qm_lib_ctx *ctx = heap->lib_ctx;
    ctx->caller_handle = caller_handle;
    // The callbacks start out null and stay so until qmapi_set_stdio and qmapi_set_poll store the
    // host's functions.
    ctx->std_read_fn = nullptr;
    ctx->std_write_fn = nullptr;
    ctx->std_err_fn = nullptr;
    ctx->poll_fn = nullptr;
    *pinstance = ctx;
    ++qmapi_instance_counter;
    return 0;
}

void qmapi_delete_instance(void *instance)
{
    qm_lib_ctx *ctx = ctx_of(instance);
    if (ctx == nullptr)
        return;
    // The display and the callbacks are detached before the heap goes, so that the release does
    // not find the host's functions in these fields.
    if (qm_main_instance *minst = minst_of(instance))
        minst->display = nullptr;
    ctx->caller_handle = nullptr;
    ctx->std_read_fn = nullptr;
    ctx->std_write_fn = nullptr;
    ctx->std_err_fn = nullptr;
    ctx->poll_fn = nullptr;
    // The context is read here for the last time; the handle must not be used after this call.
    // Shutting down the interpreter is not done here but in qmapi_exit, which therefore has to
    // come first.
    qm_malloc_release(static_cast<qm_malloc_memory_t *>(ctx->memory));
    --qmapi_instance_counter;
}

int qmapi_set_stdio(void *instance, int (*stdin_fn)(void *, char *, int),
                    int (*stdout_fn)(void *, const char *, int),
                    int (*stderr_fn)(void *, const char *, int))
{
    qm_lib_ctx *ctx = ctx_of(instance);
    if (ctx == nullptr)
        return qm_error_Fatal;
    // All three are replaced together: a null argument clears that callback rather than keeping
    // the earlier one.
    ctx->std_read_fn = stdin_fn;
    ctx->std_write_fn = stdout_fn;
    ctx->std_err_fn = stderr_fn;
    return 0;
}

int qmapi_set_poll(void *instance, int (*poll_fn)(void *))
{
    qm_lib_ctx *ctx = ctx_of(instance);
    if (ctx == nullptr)
        return qm_error_Fatal;
    ctx->poll_fn = poll_fn;
    return 0;
}

int qmapi_set_display_callback(void *instance, qmapi_display_callback *callback)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr)
        return qm_error_Fatal;
    // Only the pointer is stored, so the host must keep the structure alive until it sets another
    // or deletes the instance.
    minst->display = callback;
    return 0;
}

int qmapi_init_with_args(void *instance, int argc, char **argv)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr)
        return qm_error_Fatal;
    return qm_main_init_with_args(minst, argc, argv);
}

int qmapi_run_string_begin(void *instance, int user_errors, int *pexit_code)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr || pexit_code == nullptr)
        return qm_error_Fatal;
    // The error object lives in the instance, so it outlasts the call and is shared by all the run
    // functions.
    return qm_main_run_string_begin(minst, user_errors, pexit_code, &minst->error_object);
}

int qmapi_run_string_continue(void *instance, const char *str, unsigned int length, int user_errors,
                              int *pexit_code)
{
    qm_main_instance *minst = minst_of(instance);
    // A null string is accepted when the length is 0, as an empty piece of input.
    if (minst == nullptr || pexit_code == nullptr || (str == nullptr && length > 0))
        return qm_error_Fatal;
    return qm_main_run_string_continue(minst, str, length, user_errors, pexit_code,
                                       &minst->error_object);
}

int qmapi_run_string_end(void *instance, int user_errors, int *pexit_code)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr || pexit_code == nullptr)
        return qm_error_Fatal;
    return qm_main_run_string_end(minst, user_errors, pexit_code, &minst->error_object);
}

int qmapi_run_string_with_length(void *instance, const char *str, unsigned int length,
                                 int user_errors, int *pexit_code)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr || pexit_code == nullptr || (str == nullptr && length > 0))
        return qm_error_Fatal;
    return qm_main_run_string_with_length(minst, str, length, user_errors, pexit_code,
                                          &minst->error_object);
}

int qmapi_run_string(void *instance, const char *str, int user_errors, int *pexit_code)
{
    if (str == nullptr)
        return qm_error_Fatal;
    // The text ends at its first zero byte; data that contains zeros has to go through
    // qmapi_run_string_with_length.
    const size_t n = std::strlen(str);
    // The length is passed on as an unsigned int. Without this test a string of 4294967296 bytes
    // would be run as one of length 0.
    if (n > 0xffffffffu)
        return qm_error_limitcheck;
    return qmapi_run_string_with_length(instance, str, unsigned(n), user_errors, pexit_code);
}

int qmapi_run_file(void *instance, const char *file_name, int user_errors, int *pexit_code)
{
    qm_main_instance *minst = minst_of(instance);
    if (minst == nullptr || file_name == nullptr || pexit_code == nullptr)
        return qm_error_Fatal;
    // The host names this file as the command line names its files: it
    // opens unchecked, and what it runs is the job, under the job's rules.
    if (minst->i_ctx_p != nullptr) {
        minst->i_ctx_p->starting_arg_file = true;
        // Reset so that the mark left by a file run earlier does not count for this one.
        minst->i_ctx_p->arg_file_opened = false;
    }
    const int code =
        qm_main_run_file(minst, file_name, user_errors, pexit_code, &minst->error_object);
    // The context pointer is read afresh because the run may have changed it. The flag is cleared
    // whether the run succeeded or failed, and the saved code is returned.
    if (minst->i_ctx_p != nullptr)
        minst->i_ctx_p->starting_arg_file = false;
    return code;
}

int qmapi_exit(void *instance)
{
    qm_lib_ctx *ctx = ctx_of(instance);
    if (ctx == nullptr || minst_of(instance) == nullptr)
        return qm_error_Fatal;
    // Ends the interpreter with exit status 0 but leaves the heap and the handle in place for
    // qmapi_delete_instance.
    qm_to_exit(ctx->memory, 0);
    return 0;
}

// Takes no instance: the tracer is registered without being tied to a handle.
void qmapi_set_visual_tracer(struct vd_trace_interface *tracer) { vd_register_tracer(tracer); }

}  // extern "C"
