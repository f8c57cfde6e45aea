// The zeded stage library: stages made by their makers, configured by
// "key: value" text, initialised once with the page geometry and fed rows in
// a checked order; the byte stream that carries a chain's output to a file;
// the configuration-text parsers. The stages use the plain runtime
// allocator; every string the parsers return is a fresh malloc'd copy the
// caller frees.
#pragma once

#include <cstdio>

// The page geometry handed to init.
struct zeded_device_params {
    int width;               // pixels per row
    int height;              // rows per page
    int num_chan;            // planes per row
    const char *plane_desc;  // one letter a plane ("CMYKcmk"), passed on unread
};

// The head of every stage record.
struct zeded_device {
    // Applies the key and value lines of the text.
    int (*set)(zeded_device *self, const char *config);
    // Fixes the geometry and allocates the stage's buffers.
    int (*init)(zeded_device *self, const zeded_device_params *params);
    // One row of every plane (num_chan pointers), or null to end the page:
    // the stage then passes the end on and releases itself.
    int (*write)(zeded_device *self, const unsigned char **data);
    int init_done;  // 0 when made, zeded_init_done once initialised
};
inline constexpr int zeded_init_done = 42;

// The stage's set, or -1 once it is initialised.
int zeded_device_set(zeded_device *self, const char *config);
// Hands the stage the text "key: value" (value_size bytes of value).
int zeded_device_set_param(zeded_device *self, const char *key, const void *value, int value_size);
int zeded_device_set_param_string(zeded_device *self, const char *key, const char *value);
int zeded_device_set_param_int(zeded_device *self, const char *key, int value);
// The stage's init, or -1 when it was initialised before. Only an init that
// succeeds marks the stage initialised.
int zeded_device_init(zeded_device *self, const zeded_device_params *params);
// The stage's write, or -1 when it is not initialised.
int zeded_device_write(zeded_device *self, const unsigned char **data);

// A byte sink: write returns 0 when every byte was taken, negative on
// failure; a write with no buffer and length 0 closes the stream, which
// releases itself.
struct zeded_byte_stream {
    int (*write)(zeded_byte_stream *self, const char *buf, int size);
};

int zeded_byte_stream_write(zeded_byte_stream *bs, const char *buf, int size);
// The text's bytes without the terminator.
int zeded_byte_stream_puts(zeded_byte_stream *bs, const char *str);
// The largest formatting zeded_byte_stream_printf writes.
inline constexpr int zeded_printf_buffer_size = 8192;
// Formats by printf rules (a %c of 0 writes a NUL byte) and writes the
// result; -1 and nothing written when it needs zeded_printf_buffer_size
// bytes or more.
int zeded_byte_stream_printf(zeded_byte_stream *bs, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
int zeded_byte_stream_close(zeded_byte_stream *bs);
// A stream over an open file that it does not own: closing the stream
// leaves the file open. Null when out of memory.
zeded_byte_stream *zeded_byte_stream_file_new(FILE *file);

// A NUL-terminated copy of exactly size bytes of src.
char *zeded_strdup_size(const char *src, int size);
// The key of the first line of config holding a ':' (the bytes before it),
// its value in *p_val (the rest of the line after the white space that
// follows the ':') and the start of the next line in *p_next (each when
// given); null when there is no such line.
char *zeded_config_keyval(const char *config, char **p_val, const char **p_next);
// The value of the first line that begins with key directly followed by
// ':', or null.
char *zeded_config_get(const char *config, const char *key);

// A dither object: a record whose first field is its procedure table. No
// stage of this program makes one.
struct zeded_dither;
struct zeded_dither_procs {
    int (*line)(zeded_dither *self, unsigned char **dst, const unsigned char **src);
    void (*close)(zeded_dither *self);
};
struct zeded_dither {
    const zeded_dither_procs *procs;
};
int zeded_dither_line(zeded_dither *self, unsigned char **dst, const unsigned char **src);
void zeded_dither_close(zeded_dither *self);
