// Work that must be done when SIGINT or SIGTERM ends the process: deleting
// the job's temporary files, removing or cutting back output files that were
// being written. One pair of handlers serves every registered procedure; it
// is installed only where the signal still has its default action (a
// client's own handler is left alone), runs the procedures, then ends the
// process as the default action would.
#pragma once

// A procedure run from the signal handler: it may use only
// async-signal-safe calls (unlink, ftruncate, pwrite, ...).
using qp_signal_cleanup_proc = void (*)();

// Registers a procedure (again: no change) and installs the handlers on the
// first one; false when all slots are taken.
bool qp_signal_cleanup_add(qp_signal_cleanup_proc proc);
// Forgets a procedure; the last one gone puts the old handlers back.
void qp_signal_cleanup_remove(qp_signal_cleanup_proc proc);
