// zeded stages: call order, the file byte stream, configuration text.
#include "printers/zeded/zeded_stage.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Forwards calls to a stage's own procedures while enforcing their order: configuration is taken
// only before init, rows only after an init that succeeded, with init_done carrying that state. A
// setting given as key and value is joined into one "key: value" text and goes through the same
// check. The parsers near the end take such text apart again, line by line. Apart from the stages,
// the byte stream calls all end in one write procedure, whose file version treats a null buffer of
// length 0 as the order to free itself.
int zeded_device_set(zeded_device *self, const char *config)
{
    if (self->init_done != 0)
        return -1;
    return self->set(self, config);
}

int zeded_device_set_param(zeded_device *self, const char *key, const void *value, int value_size)
{
    if (value_size < 0)
        return -1;
    const size_t key_len = std::strlen(key);
    // Room for the key, the two bytes ": ", the value and a terminator: key "bps" with value "2"
    // takes 3 + 2 + 1 + 1 = 7 bytes. The value is copied by its length, so it needs no terminator
    // of its own.
    char *text = (char *)std::malloc(key_len + 2 + (size_t)value_size + 1);
    if (text == nullptr)
        return -1;
    std::memcpy(text, key, key_len);
    std::memcpy(text + key_len, ": ", 2);
    std::memcpy(text + key_len + 2, value, (size_t)value_size);
    text[key_len + 2 + value_size] = 0;
    const int code = zeded_device_set(self, text);
    std::free(text);
    return code;
}

int zeded_device_set_param_string(zeded_device *self, const char *key, const char *value)
{
    return zeded_device_set_param(self, key, value, (int)std::strlen(value));
}

int zeded_device_set_param_int(zeded_device *self, const char *key, int value)
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%d", value);
    return zeded_device_set_param(self, key, buf, n);
}

int zeded_device_init(zeded_device *self, const zeded_device_params *params)
{
    if (self->init_done != 0)
        return -1;
    const int code = self->init(self, params);
    // A stage whose init failed has no buffers: it stays refusing rows.
    if (code >= 0)
        self->init_done = zeded_init_done;
    return code;
}

int zeded_device_write(zeded_device *self, const unsigned char **data)
{
    if (self->init_done != zeded_init_done)
        return -1;
    return self->write(self, data);
}

// ---------------------------------------------------------------- byte streams

int zeded_byte_stream_write(zeded_byte_stream *bs, const char *buf, int size)
{
    return bs->write(bs, buf, size);
}

int zeded_byte_stream_puts(zeded_byte_stream *bs, const char *str)
{
    return bs->write(bs, str, (int)std::strlen(str));
}

int zeded_byte_stream_printf(zeded_byte_stream *bs, const char *fmt, ...)
{
    char buf[zeded_printf_buffer_size];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so a result of the buffer size or more
    // means it was cut; nothing is sent then.
    if (n < 0 || n >= (int)sizeof buf)
        return -1;
    return bs->write(bs, buf, n);
}

int zeded_byte_stream_close(zeded_byte_stream *bs) { return bs->write(bs, nullptr, 0); }

namespace {

struct zeded_byte_stream_file {
    zeded_byte_stream super;
    FILE *file;
};

int file_stream_write(zeded_byte_stream *self, const char *buf, int size)
{
    // The cast holds because super is the first member of the record.
    auto *fs = reinterpret_cast<zeded_byte_stream_file *>(self);
    if (buf == nullptr && size == 0) {
        std::free(fs);
        return 0;
    }
    // An empty write (an empty formatting) writes nothing and keeps the
    // stream: only the close releases it.
    if (size <= 0)
        return size == 0 ? 0 : -1;
    return std::fwrite(buf, 1, (size_t)size, fs->file) == (size_t)size ? 0 : -1;
}

}  // namespace

zeded_byte_stream *zeded_byte_stream_file_new(FILE *file)
{
    auto *fs = (zeded_byte_stream_file *)std::malloc(sizeof(zeded_byte_stream_file));
    if (fs == nullptr)
        return nullptr;
    fs->super.write = file_stream_write;
    fs->file = file;
    return &fs->super;
}

// ---------------------------------------------------------------- configuration text

char *zeded_strdup_size(const char *src, int size)
{
    char *s = (char *)std::malloc((size_t)size + 1);
    if (s == nullptr)
        return nullptr;
    std::memcpy(s, src, (size_t)size);
    s[size] = 0;
    return s;
}

char *zeded_config_keyval(const char *config, char **p_val, const char **p_next)
{
    if (config == nullptr)
        return nullptr;
    for (const char *line = config; *line != 0;) {
        const char *nl = std::strchr(line, '\n');
        const char *end = nl != nullptr ? nl : line + std::strlen(line);
        const char *next = nl != nullptr ? nl + 1 : end;
        const char *colon = (const char *)std::memchr(line, ':', (size_t)(end - line));
        // A line without a colon is passed over. In "a\nk:  v\n" the first line is skipped, the
        // key is "k", the value "v", and *p_next stands at the terminator, where a further call
        // returns null and so ends a walk through the text.
        if (colon == nullptr) {
            line = next;
            continue;
        }
        const char *v = colon + 1;
        // The limit at end keeps a blank value from running into the next line; it comes out as an
        // empty string. The cast is needed because isspace is undefined for negative char values.
        while (v < end && std::isspace((unsigned char)*v))
            ++v;
        char *key = zeded_strdup_size(line, (int)(colon - line));
        char *val = zeded_strdup_size(v, (int)(end - v));
        // Either copy may be null here, and free accepts null, so both are released.
        if (key == nullptr || val == nullptr) {
            std::free(key);
            std::free(val);
            return nullptr;
        }
        if (p_val != nullptr)
            *p_val = val;
        else
            std::free(val);
        if (p_next != nullptr)
            *p_next = next;
        return key;
    }
    return nullptr;
}

char *zeded_config_get(const char *config, const char *key)
{
    if (config == nullptr)
        return nullptr;
    const size_t key_len = std::strlen(key);
    for (const char *line = config; *line != 0;) {
        const char *nl = std::strchr(line, '\n');
        const char *end = nl != nullptr ? nl : line + std::strlen(line);
        // A line longer than the key guarantees that line[key_len] still lies inside it. Testing
        // that byte for ':' rejects longer names: key "Gam" does not match "Gamma: 2".
        if ((size_t)(end - line) > key_len && std::memcmp(line, key, key_len) == 0 &&
            line[key_len] == ':') {
            const char *v = line + key_len + 1;
            while (v < end && std::isspace((unsigned char)*v))
                ++v;
            return zeded_strdup_size(v, (int)(end - v));
        }
        line = nl != nullptr ? nl + 1 : end;
    }
    return nullptr;
}

int zeded_dither_line(zeded_dither *self, unsigned char **dst, const unsigned char **src)
{
    return self->procs->line(self, dst, src);
}

void zeded_dither_close(zeded_dither *self) { self->procs->close(self); }
