// SASLprep, the preparation of a user name or password as UTF-8 text (the
// stringprep profile of RFC 4013: non-ASCII spaces mapped to a space, the
// characters commonly mapped to nothing dropped, NFKC normalisation, the
// prohibited and bidirectional checks). The one place that calls the Unicode
// library.
#pragma once

#include <string>

// Prepares len bytes of UTF-8 text at in into out. Unassigned code points are
// kept, as for a query (a password to be checked). Returns false, leaving out
// unchanged, when the text is not UTF-8 or the profile refuses it.
bool qx_saslprep(const unsigned char *in, unsigned len, std::string *out);
