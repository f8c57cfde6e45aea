// ASCII85Encode.
#include "stream/filter_a85e.h"

#include <cstdint>

const qm_memory_struct_type_t st_A85E_state =
    qm_st_simple(sizeof(stream_A85E_state), "ASCII85Encode state");

const stream_template s_A85E_template = {&st_A85E_state, s_A85E_init, s_A85E_process, 4, 6,
                                         nullptr,        nullptr,     nullptr};

namespace {

constexpr int a85_line_max = 79;

// The five digits of a 32-bit value, most significant first.
void a85_digits(uint32_t word, byte out[5])
{
    // Filled from the last place backwards, since each remainder yields the lowest digit left.
    // 0xffffffff gives "s8W-!", so the first character never goes above 's'.
    for (int i = 4; i >= 0; --i) {
        out[i] = byte('!' + word % 85);
        word /= 85;
    }
}

// Output being built for one group: written only when all of it fits.
struct a85_out {
    // The longest case is a line break followed by five '%', each but the last with its own break:
    // 1 + 5 + 4 = 10 bytes.
    byte buf[16];
    int len = 0;
    int count;
    int last_char;
    void put(byte c)
    {
        buf[len++] = c;
        if (c == '\n') {
            count = 0;
        } else {
            ++count;
        }
        last_char = c;
    }
};

bool starts_comment(const byte *g, int n)
{
    return n >= 2 && g[0] == '%' && (g[1] == '%' || g[1] == '!');
}

}  // namespace

int s_A85E_init(stream_state *st)
{
    stream_A85E_state *ss = s_state_as<stream_A85E_state>(st);
    ss->count = 0;
    ss->last_char = '\n';
    ss->finished = false;
    return 0;
}

// Each group is laid out in an a85_out that starts from the saved line position. Input, output and
// line state advance together only once the whole group fits, so a return of 1 can simply be
// repeated with more room. One to three leftover bytes stay unread until last is set.
int s_A85E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_A85E_state *ss = s_state_as<stream_A85E_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;

    // Whole groups.
    while (rlimit - p >= 4) {
        const uint32_t word = (uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 8) | p[4];
        byte g[5];
        int glen = 5;
        if (word == 0) {
            g[0] = 'z';
            glen = 1;
        } else {
            a85_digits(word, g);
        }
        a85_out o;
        o.count = ss->count;
        o.last_char = ss->last_char;
        // A group is never split by the length limit: at count 74 five digits just fill the line,
        // at 75 they start a new one.
        if (o.count + glen > a85_line_max)
            o.put('\n');
        // A lone '%' at the start of the line must not be followed by '%' or '!'.
        if (o.count == 1 && o.last_char == '%' && (g[0] == '%' || g[0] == '!'))
            o.put('\n');
        // At the start of a line "%!abc" is written as "%", a line break, then "!abc". Each break
        // puts the next digit at a line start again, so the test is repeated there: "%%!ab" takes
        // two breaks.
        const bool split = o.count == 0 && starts_comment(g, glen);
        for (int i = 0; i < glen; ++i) {
            const bool at_start = o.count == 0;
            o.put(g[i]);
            if (split && at_start && starts_comment(g + i, glen - i))
                o.put('\n');
        }
        if (wlimit - q < o.len) {
            status = 1;
            break;
        }
        for (int i = 0; i < o.len; ++i)
            *++q = o.buf[i];
        ss->count = o.count;
        ss->last_char = o.last_char;
        p += 4;
    }

    // finished keeps a further call with last set from writing the end marker twice.
    if (status == 0 && last && !ss->finished && rlimit - p < 4) {
        const int n = int(rlimit - p);
        byte g[7];
        int glen = 0;
        if (n > 0) {
            uint32_t word = 0;
            // The missing low bytes count as zero, and n bytes give n + 1 digits. A single zero
            // byte becomes "!!", never 'z', which would decode to four bytes.
            for (int i = 0; i < 4; ++i)
                word = (word << 8) | (i < n ? p[1 + i] : 0);
            a85_digits(word, g);
            glen = n + 1;
        }
        // The marker overwrites the digits that are not sent; at most 4 digits and 2 marker
        // characters are used.
        g[glen] = '~';
        g[glen + 1] = '>';
        a85_out o;
        o.count = ss->count;
        o.last_char = ss->last_char;
        if (o.count + glen + 2 > a85_line_max)
            o.put('\n');
        // A blank keeps the end of the data from beginning a comment line.
        if ((o.count == 1 && o.last_char == '%' && (g[0] == '%' || g[0] == '!')) ||
            (o.count == 0 && starts_comment(g, glen + 2)))
            o.put(' ');
        for (int i = 0; i < glen + 2; ++i)
            o.put(g[i]);
        if (wlimit - q < o.len) {
            status = 1;
        } else {
            for (int i = 0; i < o.len; ++i)
                *++q = o.buf[i];
            ss->count = o.count;
            ss->last_char = o.last_char;
            ss->finished = true;
            p = rlimit;
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}
