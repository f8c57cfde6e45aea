// The file layer of the interpreter: file objects and the rules that open,
// check and read and write them, shared by the file, filter, I/O-device and
// reusable-stream operators, the interpreter's loop and start-up, and the
// graphics operators that read data sources.
//
// A file object is a ref of type file whose value is a stream and whose size
// is the stream's read id (read files) or write id (write files); it is valid
// while that id matches. Closing a stream changes both ids.
#pragma once

#include <cstring>

#include "base/errors.h"
#include "psi/ifile_path.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/ref.h"
#include "stream/file_name.h"
#include "stream/iodev.h"
#include "stream/stream.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// ---- File objects -------------------------------------------------------------------

// A string operand that can be read (written): typecheck, invalidaccess.
inline int check_read_string(const ref *op)
{
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}
inline int check_write_string(const ref *op)
{
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// Whether iodev is the I/O device named dname ("%pipe%").
inline bool is_device(const qx_io_device *iodev, const char *dname)
{
    return iodev != nullptr && std::strcmp(iodev->dname, dname) == 0;
}

// The default I/O device, the one of plain file names.
inline qx_io_device *default_device(qm_memory_t *mem) { return qm_getiodevice(mem, 0); }

inline void make_file(ref *pfile, unsigned attrs, unsigned id, stream *s)
{
    make_tasv(pfile, t_file, attrs, id);
    pfile->value.pfile = s;
}
// The file object of a stream just opened with access "r", "w", "a" (with
// an optional "+"): the opened direction's id; the other id of the stream
// becomes 0.
void make_stream_file(ref *pfile, stream *s, const char *access);
// A file object that reads as closed: no access, size 65535, the context's
// invalid-file stream.
void make_invalid_file(i_ctx_t *i_ctx_p, ref *pfile);
// The stream of a file object valid for reading or writing, else null.
inline stream *file_read_stream(const ref *pfile)
{
    stream *s = pfile->value.pfile;
    return s != nullptr && s->read_id == r_size(pfile) ? s : nullptr;
}
inline stream *file_write_stream(const ref *pfile)
{
    stream *s = pfile->value.pfile;
    return s != nullptr && s->write_id == r_size(pfile) ? s : nullptr;
}
// A read-only file object over bytes that outlive it (a string stream with a
// foreign buffer: closing only disables it), in mem. VMerror.
int file_read_string(const byte *str, uint len, ref *pfile, qm_memory_t *mem);
// Replaces *pfile by a reusable read stream over data from offset, at most
// length bytes, in the VM space given (not_collected: the bytes live where
// the collector does not look). VMerror.
int make_rss(i_ctx_t *i_ctx_p, ref *pfile, const byte *data, uint size, unsigned space,
             int64_t offset, int64_t length, bool not_collected);
// The VM allocator of a space code; the current one for a space without its
// own allocator.
qm_memory_t *memory_of_space(i_ctx_t *i_ctx_p, unsigned space);
// Closes the file's stream when the object is valid; ioerror when that fails.
int file_close(ref *pfile);

// ---- Names, access strings and opening ---------------------------------------------

// The access string operand: "r", "w" or "a", optionally followed by "+".
// typecheck, invalidaccess (unreadable string), invalidfileaccess.
int parse_file_access_string(const ref *op, char file_access[4]);
// Parses a readable string operand; with refuse_pipe a name on %pipe% is
// invalidfileaccess.
int parse_file_name(const ref *op, qm_parsed_file_name *pfn, bool refuse_pipe, qm_memory_t *mem);
// The same checks, then a NUL-terminated file part (undefinedfilename for a
// device alone).
int parse_real_file_name(const ref *op, qm_parsed_file_name *pfn, qm_memory_t *mem,
                         client_name_t cname);
// Whether names on %pipe% are refused: the job's files are locked or the
// interpreter runs in the restricted mode.
bool zfile_refuse_pipe(const i_ctx_t *i_ctx_p);
// Opens a parsed name: a device alone by its open_device, a device with its
// own opener (%rom%) directly, anything else by the generic opener after the
// permission check (the job's temporary files are exempt).
int zopen_file(i_ctx_t *i_ctx_p, const qm_parsed_file_name *pfn, const char *file_access,
               stream **ps, qm_memory_t *mem);
// The generic opener: a stdio file stream with a 2048-byte buffer through the
// device's fopen.
int iodev_os_open_file(qx_io_device *iodev, const char *fname, uint len, const char *file_access,
                       stream **ps, qm_memory_t *mem);

// ---- Permissions --------------------------------------------------------------------

// 0 when the permission list named permitgroup ("PermitFileReading",
// "PermitFileWriting", "PermitFileControl"), as the interpreter's own
// record holds it (the context's permit lists), permits the name after
// reduction; invalidfileaccess when it does not; invalidaccess for a name
// that cannot be reduced. In the restricted mode a list that is not set
// refuses everything.
int check_file_permissions(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup);
// The same for a name that is already reduced.
int check_file_permissions_reduced(i_ctx_t *i_ctx_p, const char *fname, uint len,
                                   const char *permitgroup);
// True when the name is one of the job's temporary files: a file that
// .tempfile created in this run (psi/itempfile.h).
bool file_is_tempfile(i_ctx_t *i_ctx_p, const byte *fname, uint len);

// Registers in mem's library context the restricted mode's answers for the
// folders below: whether it is locked, and the reading and writing checks
// of profile and cache files (library initialisation).
int qm_zfile_safety_init(qm_memory_t *mem);

// The restricted mode: on unless the command line turns it off (-dNOSAFER,
// or -dDELAYSAFER until the job locks itself with .setsafe).
void zfile_set_safer(i_ctx_t *i_ctx_p, bool safer);
bool zfile_is_safer(const i_ctx_t *i_ctx_p);

// ---- Library search -----------------------------------------------------------------

// Opens a file by library search (without a context no permission check is
// made). 0 with a read file in *pfile and the full name (*pclen bytes, no
// NUL) in buffer; undefinedfilename when not found; invalidfileaccess or
// VMerror as they arise.
int lib_file_open(const qm_file_path *lib_path, qm_memory_t *mem, i_ctx_t *i_ctx_p,
                  const char *fname, uint flen, char *buffer, uint blen, uint *pclen, ref *pfile);
// lib_file_open without a context: the stdio file of the stream opened, or
// null.
FILE *lib_fopen(const qm_file_path *lib_path, qm_memory_t *mem, const char *fname);

// ---- Checking and switching file operands --------------------------------------------

// The stream of a file operand checked for reading: typecheck, invalidaccess
// (no read access); a "+" file last written is switched to reading; a
// closed file gives the context's invalid-file stream (end of data).
int file_check_read(i_ctx_t *i_ctx_p, const ref *op, stream **ps);
// The same for writing: a file not valid for writing is switched, and a
// failing switch is the error.
int file_check_write(const ref *op, stream **ps);
// Switch a "+" file between directions: invalidaccess when the other
// direction's id does not match or the stream has no stdio file; ioerror
// when the stream cannot switch.
int file_switch_to_read(const ref *op);
int file_switch_to_write(const ref *op);

// ---- Procedure streams ------------------------------------------------------------

// A read or write stream whose data come from or go to a procedure.
int sread_proc(const ref *sop, stream **ps, qm_memory_t *mem);
int swrite_proc(const ref *sop, stream **ps, qm_memory_t *mem);
bool s_is_proc(const stream *s);
// Arrange the call-out of the procedure stream at the end of the file's
// chain (or an interrupt): the extra refs are pushed back before cont runs
// again. 5, or ioerror for another status.
int s_handle_read_exception(i_ctx_t *i_ctx_p, int status, const ref *fop, const ref *pref, int nref,
                            op_proc_t cont);
int s_handle_write_exception(i_ctx_t *i_ctx_p, int status, const ref *fop, const ref *pref,
                             int nref, op_proc_t cont);
int s_handle_intc(i_ctx_t *i_ctx_p, const ref *pref, int nref, op_proc_t cont);

// The continuations of procedure streams.
extern const op_def zfproc_op_defs[];
