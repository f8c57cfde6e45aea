// The job's temporary files: the names of the files that .tempfile created in
// this run, kept outside VM where no PostScript store can reach them. Only
// these files escape the permission lists, and only these are deleted when
// the instance ends or the process is stopped by SIGINT or SIGTERM.
#pragma once

#include "base/memory.h"

struct qm_main_instance;

// Records a name; 0 or VMerror. The first name recorded registers the
// deletion of the files with the SIGINT and SIGTERM handlers (base/signal_cleanup.h)
// (only where the signal has its default action).
int tempfile_record_add(qm_main_instance *minst, const char *name, unsigned len);
// Whether the name is one of the recorded files (same text).
bool tempfile_record_has(const qm_main_instance *minst, const byte *name, unsigned len);
// Forgets a name (after the file was deleted or renamed).
void tempfile_record_remove(qm_main_instance *minst, const byte *name, unsigned len);
// Deletes every recorded file, forgets them all and restores the signal
// handlers.
void tempfile_record_delete_all(qm_main_instance *minst);
