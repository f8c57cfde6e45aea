/* The client API of the Quillmarker interpreter.
 *
 * A host creates one instance, optionally hands in callbacks for the
 * standard streams, initialises it with an argument vector exactly as the
 * command line would, runs files or PostScript text (also in pieces), and
 * ends it:
 *
 *   qmapi_new_instance, [qmapi_set_stdio, qmapi_set_poll,
 *   qmapi_set_display_callback], qmapi_init_with_args, runs..., qmapi_exit,
 *   qmapi_delete_instance.
 *
 * Only one instance may exist in the process at a time; it is used from
 * one thread, on which the callbacks are called. Functions return 0 for
 * success or a negative error code; -100 for a missing instance. The run
 * functions also deliver the run's exit code. -106 from a run means the
 * interpreter needs more input (qmapi_run_string_continue), -101 that the
 * program quit, -110 that information was printed ("--help"). */
#ifndef QMAPI_H
#define QMAPI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qmapi_revision_s {
    const char *product;   /* "Quillmarker" */
    const char *copyright; /* the product's notice line */
    int revision;          /* 902 */
    int revisiondate;      /* 20110330 */
} qmapi_revision_t;

/* A host's display-device callback record; no display device is built into
 * this configuration, so the record is only stored. */
typedef struct qmapi_display_callback_s qmapi_display_callback;
struct vd_trace_interface;

/* Error codes the host sees most. */
enum {
    qmapi_error_Fatal = -100,
    qmapi_error_Quit = -101,
    qmapi_error_NeedInput = -106,
    qmapi_error_Info = -110
};

/* Fills the revision record when len is at least its size: 0; otherwise
 * fills nothing and returns the size needed. */
int qmapi_revision(qmapi_revision_t *pr, int len);

/* Creates the instance; *pinstance receives its handle. -100 when pinstance
 * is missing, an instance exists already, or memory runs out. */
int qmapi_new_instance(void **pinstance, void *caller_handle);
/* Frees everything the instance holds; a new instance may then be made. */
void qmapi_delete_instance(void *instance);

/* The stream callbacks: stdin returns the bytes read into buf (0 at end),
 * stdout and stderr the bytes taken. Each gets the caller handle. */
int qmapi_set_stdio(void *instance, int (*stdin_fn)(void *caller_handle, char *buf, int len),
                    int (*stdout_fn)(void *caller_handle, const char *str, int len),
                    int (*stderr_fn)(void *caller_handle, const char *str, int len));
int qmapi_set_poll(void *instance, int (*poll_fn)(void *caller_handle));
int qmapi_set_display_callback(void *instance, qmapi_display_callback *callback);

/* Start-up from an argument vector, as the command line (argv[0] is the
 * program name and is not looked at). */
int qmapi_init_with_args(void *instance, int argc, char **argv);

int qmapi_run_string_begin(void *instance, int user_errors, int *pexit_code);
int qmapi_run_string_continue(void *instance, const char *str, unsigned int length, int user_errors,
                              int *pexit_code);
int qmapi_run_string_end(void *instance, int user_errors, int *pexit_code);
int qmapi_run_string_with_length(void *instance, const char *str, unsigned int length,
                                 int user_errors, int *pexit_code);
int qmapi_run_string(void *instance, const char *str, int user_errors, int *pexit_code);
int qmapi_run_file(void *instance, const char *file_name, int user_errors, int *pexit_code);

/* Ends the interpreter: device closed, final restore, temporary files
 * deleted. The instance handle stays valid for qmapi_delete_instance. */
int qmapi_exit(void *instance);

/* Registers the process-wide visual-trace interface (null withdraws it). */
void qmapi_set_visual_tracer(struct vd_trace_interface *tracer);

#ifdef __cplusplus
}
#endif

#endif /* QMAPI_H */
