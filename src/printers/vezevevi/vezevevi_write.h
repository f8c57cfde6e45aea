// The vezevevi writers: the set-up that turns the weave and command
// parameters into a writer with its scan ring and output buffer, and the
// writers of the output formats.
#pragma once

#include "printers/vezevevi/vezevevi.h"

// Component rows in each line of the scan ring: the output components, and
// at least the components the renderer writes.
inline int upd_ring_comps(const upd_state *u)
{
    return u->out_comps > u->map_comps ? u->out_comps : u->map_comps;
}

// 1 when the writer is ready, -1 when the parameters describe no usable
// writer (its state released), VMerror when a default weave array cannot
// be made.
int upd_open_writer(qx_device *dev);

// PackBits: n bytes of data (n zero bytes when data is null) into out, at
// most n + (n + 127) / 128 bytes; returns the bytes written.
int upd_rle(byte *out, const byte *data, int n);

int upd_start_rascomp(upd_state *upd, FILE *file);
int upd_rascomp(upd_state *upd, FILE *file);
int upd_wrtescp(upd_state *upd, FILE *file);
int upd_wrtescp2(upd_state *upd, FILE *file);
int upd_wrtescp2x(upd_state *upd, FILE *file);
int upd_wrtescnm(upd_state *upd, FILE *file);

// The "Pcl" preparation: the begin-page command's numbers adjusted; 1, -1
// for too few write commands, VMerror.
int upd_open_wrtrtl(qx_device *dev);
int upd_wrtrtl(upd_state *upd, FILE *file);
int upd_wrtcanon(upd_state *upd, FILE *file);
