// Binary tokens and binary object sequences: the tokens that begin with a
// byte from 128 to 159. Reads from the stream's buffer; when the stream
// cannot deliver more at once the token in progress is left in the scanner
// state with a continuation, and the result is scan_Refill.
#pragma once

#include "psi/iscan.h"

// Reads the token whose type byte is the next unread byte of the stream:
// 0 a token, scan_BOS a sequence (its top-level array), scan_Refill, or an
// error (syntaxerror with an error text, undefined, invalidaccess, VMerror,
// undefinedresult, limitcheck).
int scan_binary_token(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);

// Continuations, stored in the state and called after a refill.
int scan_bin_string_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);
int scan_bin_num_array_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);
int scan_bos_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);
int scan_bos_string_continue(qm_scan_context *ctx, stream *s, ref *pref, scanner_state *pstate);

// Element index of the system (145, 146) or user (147, 148) name table:
// undefined, with the error text "system" or "user" and the index, when the
// table does not hold a name there. table_word: 0 system, 1 user.
int scan_bin_get_name(qm_scan_context *ctx, scanner_state *pstate, unsigned index, ref *pref,
                      int table_word);

// Formats the error text of a sequence.
void scan_bos_error(scanner_state *pstate, const char *msg);
