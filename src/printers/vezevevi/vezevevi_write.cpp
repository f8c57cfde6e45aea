// The vezevevi writer set-up (weave, scan ring, command strings, output
// buffer) and the SunRaster and ESC/P2 writers with their run-length coder.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "printers/vezevevi/vezevevi_write.h"

namespace {

constexpr const char *PARAMS = "vezevevi/params";
constexpr byte ESC = 0x1b;

enum : int { F_SUNRASTER = 1, F_EPSON, F_ESCP2, F_ESCP2XY, F_PCL, F_CANON, F_ESCNMAP };

// Assumes the device is a qx_device_upd, since the static_cast checks nothing. The result can
// still be null, which upd_open_writer tests before it uses any state.
upd_state *state_of(qx_device *dev) { return static_cast<qx_device_upd *>(dev)->upd; }

const int *ia(const upd_state *u, int k) { return u->int_a[k].data; }
int na(const upd_state *u, int k) { return (int)u->int_a[k].size; }
const qm_param_string &str(const upd_state *u, int k) { return u->strings[k]; }
int slen(const upd_state *u, int k) { return (int)u->strings[k].size; }

// Replaces int_a[k] by values: 0 or VMerror (the old value kept).
int set_ints(qm_memory_t *mem, upd_state *u, int k, const std::vector<int> &values)
{
    // The new array is allocated and filled before the old one is freed, so a failed allocation
    // leaves int_a[k] as it was. An empty vector allocates nothing and leaves a null pointer with
    // size 0, which na() then reports as an empty table.
    int *p = nullptr;
    if (!values.empty()) {
        p = reinterpret_cast<int *>(
            qm_alloc_byte_array(mem, (uint)values.size(), sizeof(int), PARAMS));
        if (p == nullptr)
            qm_return_error(qm_error_VMerror);
        std::copy(values.begin(), values.end(), p);
    }
    qm_param_int_array &a = u->int_a[k];
    if (a.size != 0 && a.data != nullptr)
        qm_free_object(mem, upd_cast(a.data), PARAMS);
    a = qm_param_int_array{p, (unsigned)values.size(), false};
    return 0;
}

// A new parameter string of the bytes: the string, or size 0 on failure.
qm_param_string make_string(qm_memory_t *mem, const byte *data, int n)
{
    // A length of zero or less takes the same path as a failed allocation, so callers see size 0
    // in both cases. An empty string can therefore not be made here.
    byte *p = n > 0 ? qm_alloc_bytes(mem, (uint)n, PARAMS) : nullptr;
    if (p == nullptr)
        return qm_param_string{nullptr, 0, false};
    std::memcpy(p, data, (std::size_t)n);
    return qm_param_string{p, (unsigned)n, false};
}

void free_string(qm_memory_t *mem, qm_param_string &s)
{
    // Resets the slot after freeing, so a second call on the same string does nothing.
    // prepare_escp2 relies on this reset form for strings it never managed to allocate.
    if (s.size != 0 && s.data != nullptr)
        qm_free_object(mem, upd_cast(s.data), PARAMS);
    s = qm_param_string{nullptr, 0, false};
}

// Copies first and frees the old string afterwards: a false return leaves the old value in place,
// and data may even point into the string being replaced. An n of zero or less also gives false.
bool set_string(qm_memory_t *mem, upd_state *u, int k, const byte *data, int n)
{
    qm_param_string s = make_string(mem, data, n);
    if (s.size == 0)
        return false;
    free_string(mem, u->strings[k]);
    u->strings[k] = s;
    return true;
}

// X starts 0, 1, .., xpasses - 1, 0, 1, .. for n passes.
std::vector<int> default_starts(int n, int xpasses)
{
    // With n = 6 and xpasses = 2 the starts are 0, 1, 0, 1, 0, 1, which fits the feeds made by
    // weave_defaults: the paper stays still until each X start has been used once. xpasses must be
    // at least 1, or the remainder divides by zero.
    std::vector<int> v((std::size_t)std::max(n, 0));
    for (int i = 0; i < n; ++i)
        v[(std::size_t)i] = i % xpasses;
    return v;
}

// The page height the weave works with. It follows the same rule by which upd_open_writer sets
// out_height, so limits derived from it and checks against out_height agree.
int source_height(const upd_state *u)
{
    return u->ints[I_PHEIGHT] > 0 ? u->ints[I_PHEIGHT] : u->src_height;
}

// The weave defaults; 0 or VMerror.
int weave_defaults(qm_memory_t *mem, upd_state *u)
{
    // The three weave factors are raised to at least 1 before anything else, because later code
    // divides by the X passes, multiplies by the others and uses them as table sizes.
    int *I = u->ints;
    I[I_NYPASS] = std::max(I[I_NYPASS], 1);
    I[I_NXPASS] = std::max(I[I_NXPASS], 1);
    I[I_PINS2WRITE] = std::max(I[I_PINS2WRITE], 1);
    // One period is every X pass on every Y pass. The product is formed in 64 bits and capped at
    // 2^20, so the int cast below and the feed table built from it stay within bounds.
    const long long period = (long long)I[I_NXPASS] * I[I_NYPASS];
    if (period > 1 << 20 || I[I_NPASS] > 1 << 20)
        return -1;
    I[I_NPASS] = std::max(I[I_NPASS], (int)period);
    // A regular feed table shorter than the pass count is replaced as a whole. With 2 X passes, 3
    // Y passes and 4 pins there are 6 feeds: 0, 1, 0, 1, 0, 10. The ones step to the next
    // interleaved row, and the sum of 12 equals 3 * 4, the rows the pins cover in one period.
    if (na(u, IA_STD_DY) < I[I_NPASS]) {
        std::vector<int> feeds((std::size_t)I[I_NPASS], 0);
        std::size_t k = 0;
        for (int r = 0; r + 1 < I[I_NYPASS]; ++r) {
            k += (std::size_t)I[I_NXPASS] - 1;
            feeds[k++] = 1;
        }
        k += (std::size_t)I[I_NXPASS] - 1;
        // The last feed makes up what the single-row feeds left: Y passes * pins - (Y passes - 1).
        // It is computed in 64 bits and refused above INT_MAX, since the table holds ints.
        const long long last = (long long)I[I_NYPASS] * I[I_PINS2WRITE] - I[I_NYPASS] + 1;
        if (last > INT_MAX)
            return -1;
        feeds[k] = (int)last;
        if (int code = set_ints(mem, u, IA_STD_DY, feeds); code < 0)
            return code;
        // Limits given for another feed table are dropped along with it. The zero makes the next
        // step take the start of the regular phase from the initial feeds.
        I[I_BEG_Y] = 0;
        I[I_END_Y] = source_height(u);
    }
    // The regular phase begins where the initial feeds have moved the paper to. Without initial
    // feeds the sum is 0, so current_pass never chooses the initial phase and does not index its
    // empty tables.
    if (I[I_BEG_Y] <= 0) {
        long long sum = 0;
        for (int i = 0; i < na(u, IA_BEG_DY); ++i)
            sum += ia(u, IA_BEG_DY)[i];
        I[I_BEG_Y] = (int)std::clamp(sum, 0LL, (long long)INT_MAX);
    }
    // The final phase needs both its feeds and its nozzle counts. If either is missing, its start
    // moves to the page height, so lines on the page stay in the regular phase and the empty
    // tables are not read.
    if (na(u, IA_END_DY) == 0 || na(u, IA_ENDTOP) == 0 || I[I_END_Y] <= 0)
        I[I_END_Y] = source_height(u);
    // A start table is filled in where feeds exist but starts do not. This runs after the regular
    // feeds were settled, so generated feeds get starts of the same length.
    const int starts[3][2] = {
        {IA_STD_IX, IA_STD_DY}, {IA_BEG_IX, IA_BEG_DY}, {IA_END_IX, IA_END_DY}};
    for (const auto &s : starts)
        if (na(u, s[0]) == 0 && na(u, s[1]) != 0)
            if (int code = set_ints(mem, u, s[0], default_starts(na(u, s[1]), I[I_NXPASS]));
                code < 0)
                return code;
    return 0;
}

// Feeds that never go back and that move the paper within a period.
bool feeds_advance(const upd_state *u, int k)
{
    // A table whose sum is 0 would leave out_line where it is however many passes are run. Empty
    // tables fail too, as their sum is 0. The sum is kept in 64 bits so that large feeds can't
    // overflow it.
    long long sum = 0;
    for (int i = 0; i < na(u, k); ++i) {
        if (ia(u, k)[i] < 0)
            return false;
        sum += ia(u, k)[i];
    }
    return sum > 0;
}

// Each X start later indexes xbegin and xend, which hold one entry per X pass, so it must lie in 0
// .. X passes - 1. The caller has to make sure that the table has at least n entries.
bool starts_in_range(const upd_state *u, int k, int n)
{
    for (int i = 0; i < n; ++i)
        if (ia(u, k)[i] < 0 || ia(u, k)[i] >= u->ints[I_NXPASS])
            return false;
    return true;
}

// Checks all that the pass writers later index without a test of their own. It reads out_height
// and out_comps, so both must be set first, and it expects the defaults from weave_defaults. The
// sizes are compared before the entries are read.
bool weave_valid(const upd_state *u)
{
    const int *I = u->ints;
    // current_pass uses one index for feeds and starts, and advance_pass wraps it at the length of
    // the feed table. Hence the start table must be at least as long as the feed table.
    if (!(I[I_NPASS] <= na(u, IA_STD_DY) && na(u, IA_STD_DY) <= na(u, IA_STD_IX)))
        return false;
    const int phases[2][3] = {{IA_BEG_DY, IA_BEG_IX, IA_BEGBOT}, {IA_END_DY, IA_END_IX, IA_ENDTOP}};
    for (const auto &p : phases) {
        const int n = na(u, p[0]);
        if (!(na(u, p[1]) >= n && n <= na(u, p[2])))
            return false;
        // The entries are counts of active nozzles. Above the pin count they would give nozzle
        // numbers past the head in the initial phase and negative ones in the final phase, where
        // the first nozzle is pins minus the count.
        for (int i = 0; i < n; ++i)
            if (ia(u, p[2])[i] < 0 || ia(u, p[2])[i] > I[I_PINS2WRITE])
                return false;
        if (!starts_in_range(u, p[1], n))
            return false;
    }
    if (!starts_in_range(u, IA_STD_IX, na(u, IA_STD_DY)))
        return false;
    // Every phase the page reaches must move the paper on.
    if (!feeds_advance(u, IA_STD_DY))
        return false;
    if (I[I_BEG_Y] > 0 && !feeds_advance(u, IA_BEG_DY))
        return false;
    if (I[I_END_Y] < u->out_height && !feeds_advance(u, IA_END_DY))
        return false;
    // select_comp indexes this list by component without a bound check, so a list that is present
    // must cover every output component. An empty list is fine: no select command is sent then.
    if (u->string_a[SA_SETCOMP].size != 0 && (int)u->string_a[SA_SETCOMP].size < u->out_comps)
        return false;
    // An offset further up than the page is long would load blank lines
    // without end before the first pass.
    if (I[I_BEGSKIP] < -(long long)u->out_height)
        return false;
    return true;
}

// The longest of the first out_comps entries of a command list.
int longest(const upd_state *u, int k)
{
    const qm_param_string_array &a = u->string_a[k];
    int m = 0;
    for (int i = 0; i < u->out_comps && i < (int)a.size; ++i)
        m = std::max(m, (int)a.data[i].size);
    return m;
}

// The ESC/P2 begin-page adjustments: page length and margins in the unit
// the sequence ESC ( U sets.
void adjust_escp2_page(qx_device *dev, upd_state *u)
{
    // Works in place: numbers are overwritten within the begin-page string and its length never
    // changes. Each rewrite depends on its own flag, and commands that don't match are left as
    // they are.
    qm_param_string &s = u->strings[S_BEGIN];
    if (s.size == 0)
        return;
    byte *b = static_cast<byte *>(upd_cast(s.data));
    const int n = (int)s.size;
    const double yres = dev->HWResolution[1], H = dev->height;
    // Units per inch for the lengths that follow. ESC ( U with n changes it to 3600 / n, so n = 5
    // gives 720. Commands are handled in string order, so a unit affects just those after it.
    double unit = 360;
    // Stores the value low byte first, clamped to 16 bits. For 3960 rows at 360 dpi and unit 360
    // the length is 3960, or 0x0F78, stored as 78 0F.
    auto put16 = [&](int at, double v) {
        const int iv = (int)std::clamp(v, 0.0, 65535.0);
        b[at] = (byte)(iv & 0xff);
        b[at + 1] = (byte)(iv >> 8);
    };
    for (int i = 0; i + 5 < n; ++i) {
        if (b[i] != ESC || b[i + 1] != '(')
            continue;
        const byte c = b[i + 2];
        if (c == 'U' && b[i + 3] == 1 && b[i + 4] == 0) {
            if (b[i + 5] != 0)
                unit = 3600.0 / b[i + 5];
            // Skips the parameters of a recognised command, so that a parameter byte that happens
            // to be ESC isn't taken for the start of another command. The two longer commands
            // below do the same.
            i += 5;
        } else if (c == 'C' && b[i + 3] == 2 && b[i + 4] == 0 && i + 6 < n) {
            if (u->flags & UPD_FLAG(B_PAGELENGTH))
                put16(i + 5, (int)(H * unit / yres + 0.5));
            // The loop condition covers index i + 5 only, so each longer command tests its own
            // last byte before put16 writes there.
            i += 6;
        } else if (c == 'c' && b[i + 3] == 4 && b[i + 4] == 0 && i + 8 < n) {
            if (u->flags & UPD_FLAG(B_TOPMARGIN))
                put16(i + 5, (int)(dev->HWMargins[3] / 72.0 * unit));
            // The bottom margin is sent as a distance from the top of the page: page length minus
            // margin. The margins are in points, hence the division by 72.
            if (u->flags & UPD_FLAG(B_BOTTOMMARGIN))
                put16(i + 7, (int)(H * unit / yres + 0.5 - dev->HWMargins[1] / 72.0 * unit));
            i += 8;
        }
    }
}

// The ESC/P2 family's commands: 0, or -1 for an unusable configuration.
int prepare_escp2(qx_device *dev, upd_state *u, int format)
{
    qm_memory_t *mem = dev->memory->non_gc_memory;
    adjust_escp2_page(dev, u);
    // The default is the command up to its parameter length of 2. move_y appends the two bytes of
    // the distance, so any string given here has to end in the same place.
    if (slen(u, S_YMOVE) == 0) {
        const byte ymove[5] = {ESC, '(', (u->flags & UPD_FLAG(B_YABS)) ? (byte)'V' : (byte)'v', 2,
                               0};
        if (!set_string(mem, u, S_YMOVE, ymove, 5))
            return -1;
    }
    const int xpasses = u->ints[I_NXPASS];
    // With a step above 1, move_x sends the remainder of a move as single steps, so it needs a
    // step command.
    if (u->ints[I_XSTEP] > 1 && slen(u, S_XSTEP) == 0)
        return -1;
    // Reached when there are several X passes and no way yet to place the head between them.
    // Afterwards one of the two commands exists: a complete step, or a move prefix to which move_x
    // adds the distance.
    if (xpasses > 1 && slen(u, S_XMOVE) == 0 && slen(u, S_XSTEP) == 0) {
        // The width of one dot in units of the move command. At 720 dpi down and 360 dpi across it
        // is 2, and the step is stored as -2 so that move_x multiplies dot distances by 2.
        int r = u->ints[I_XSTEP] != 0 ? -u->ints[I_XSTEP]
                                      : (int)((dev->HWResolution[1] + 0.5) / dev->HWResolution[0]);
        if (u->ints[I_XSTEP] == 0 && r > 1)
            u->ints[I_XSTEP] = -r;
        // With two passes the X start is 0 or 1, so a carriage return and at most one fixed step
        // reach both. More passes get the move command with a variable distance.
        if (xpasses == 2) {
            const byte step[4] = {ESC, '\\', (byte)(r & 0xff), (byte)((r >> 8) & 0xff)};
            if (!set_string(mem, u, S_XSTEP, step, 4))
                return -1;
        } else {
            const byte move[2] = {ESC, (u->flags & UPD_FLAG(B_XABS)) ? (byte)'$' : (byte)'\\'};
            if (!set_string(mem, u, S_XMOVE, move, 2))
                return -1;
        }
    }
    if (format == F_ESCNMAP) {
        int &rows = u->ints[I_ROWS], &repeat = u->ints[I_PATRPT];
        rows = rows == 0 ? 1 : rows;
        repeat = repeat == 0 ? 1 : repeat;
        if (rows < 1 || rows > 1 << 16 || repeat < 1 || repeat > 1 << 16)
            return -1;
        // Tables whose length differs from the pattern length are replaced, not padded.
        // upd_wrtescnm indexes both by row modulo the pattern, so after this each index is in
        // range. By default every row prints the first component, from successive lines.
        if (na(u, IA_ROWMASK) != repeat &&
            set_ints(mem, u, IA_ROWMASK, std::vector<int>((std::size_t)repeat, 1)) < 0)
            return -1;
        if (na(u, IA_SCNOFS) != repeat) {
            std::vector<int> ofs((std::size_t)repeat);
            for (int i = 0; i < repeat; ++i)
                ofs[(std::size_t)i] = i;
            if (set_ints(mem, u, IA_SCNOFS, ofs) < 0)
                return -1;
        }
        // A mask names an output component (1 up) or none (0).
        for (int i = 0; i < repeat; ++i)
            if (ia(u, IA_ROWMASK)[i] < 0 || ia(u, IA_ROWMASK)[i] > u->out_comps)
                return -1;
    }
    // Built-in commands are used only if neither list was given. If just one was, it is kept, and
    // the size check below decides whether the set-up is usable.
    if (u->string_a[SA_SETCOMP].size == 0 && u->string_a[SA_WRITECOMP].size == 0) {
        const int nc = u->out_comps;
        const bool select = nc == 4;
        static const byte ink[4] = {0, 2, 1, 4};
        std::vector<qm_param_string> sel, wr;
        bool ok = true;
        for (int i = 0; i < nc && ok; ++i) {
            if (select) {
                const int e = u->fscomp[i] != nullptr ? u->fscomp[i]->entry : i;
                const byte cmd[3] = {ESC, 'r', ink[std::clamp(e, 0, 3)]};
                sel.push_back(make_string(mem, cmd, 3));
                ok = sel.back().size != 0;
            }
            const bool nmap = format == F_ESCNMAP;
            // The row and dot spacing in 1/3600 inch. Interleaved passes spread the dots of one
            // pass, so the spacing grows with the pass count: 2 Y passes at 720 dpi give 2 * 3600
            // / 720 = 10.
            const byte v =
                nmap ? 10 : (byte)(int)(u->ints[I_NYPASS] * 3600.0 / dev->HWResolution[1] + 0.5);
            const byte h = nmap ? 10 : (byte)(int)(xpasses * 3600.0 / dev->HWResolution[0] + 0.5);
            const byte cmd[6] = {ESC, '.', 1,
                                 v,   h,   (byte)(nmap ? u->ints[I_ROWS] : u->ints[I_PINS2WRITE])};
            wr.push_back(make_string(mem, cmd, 6));
            ok = ok && wr.back().size != 0;
        }
        // Moves a finished list into the state. The strings belong to the state once the array is
        // in place, so the vector is cleared to keep the clean-up below from freeing them. On
        // failure the vector keeps them and the clean-up does free them.
        auto install = [&](int k, std::vector<qm_param_string> &v) {
            if (v.empty())
                return true;
            auto *a = reinterpret_cast<qm_param_string *>(
                qm_alloc_byte_array(mem, (uint)v.size(), sizeof(qm_param_string), PARAMS));
            if (a == nullptr)
                return false;
            std::copy(v.begin(), v.end(), a);
            u->string_a[k] = qm_param_string_array{a, (unsigned)v.size(), false};
            v.clear();
            return true;
        };
        ok = ok && install(SA_SETCOMP, sel) && install(SA_WRITECOMP, wr);
        for (auto &s : sel)
            free_string(mem, s);
        for (auto &s : wr)
            free_string(mem, s);
        if (!ok)
            return -1;
    }
    // The writers index this list by component, so it must cover all of them, whether it was given
    // or built here.
    if ((int)u->string_a[SA_WRITECOMP].size < u->out_comps)
        return -1;
    // These two writers send whole bytes of a scan line and never pick every n-th dot, so they
    // can't do a pass of an X weave. upd_wrtescp2x can.
    if ((format == F_ESCP2 || format == F_ESCNMAP) && xpasses > 1)
        return -1;
    return 0;
}

// The "Epson" commands: the page length of ESC C adjusted; 0, or -1 for
// an unusable configuration.
int prepare_escp(qx_device *dev, upd_state *u)
{
    qm_param_string &begin = u->strings[S_BEGIN];
    if ((u->flags & UPD_FLAG(B_PAGELENGTH)) && begin.size != 0) {
        byte *b = static_cast<byte *>(upd_cast(begin.data));
        const int n = (int)begin.size;
        const float H = (float)dev->height, yres = dev->HWResolution[1];
        for (int i = 0; i + 2 < n; ++i) {
            if (b[i] != ESC || b[i + 1] != 'C')
                continue;
            // A byte other than zero after ESC C is taken as lines per inch and becomes lines per
            // page: 6 on 3960 rows at 360 dpi gives 66. A zero byte means that the next byte holds
            // the length in inches, 11 for the same page. The lower clamp of 1 keeps the first
            // form from turning into the second.
            if (b[i + 2] != 0) {
                const int v = (int)(H * b[i + 2] / yres + 0.5f);
                b[i + 2] = (byte)std::clamp(v, 1, 127);
                i += 2;
            } else if (i + 3 < n) {
                const int v = (int)(H / yres + 0.5f);
                b[i + 3] = (byte)std::clamp(v, 1, 22);
                i += 3;
            }
        }
    }
    // The paper moves either by a vertical move command or by line feeds whose spacing S_SETLF
    // sets. With neither, move_y could not place a pass.
    if (slen(u, S_SETLF) == 0 && slen(u, S_YMOVE) == 0)
        return -1;
    // Single steps are needed for the remainder of a coarse move, and also to reach X starts above
    // 0 when no move command exists.
    if (slen(u, S_XSTEP) == 0 &&
        (u->ints[I_XSTEP] > 1 || (u->ints[I_NXPASS] > 1 && slen(u, S_XMOVE) == 0)))
        return -1;
    // The writer sends a write command for every output component.
    if ((int)u->string_a[SA_WRITECOMP].size < std::max(u->map_comps, u->out_comps))
        return -1;
    return 0;
}

// Bytes of the ESC/P2 output buffer.
long long escp2_outbuf(const upd_state *u)
{
    // Adds up the largest forms of what one component can put ahead of its rows: the vertical move
    // with its single steps, the horizontal move or the carriage return with steps, the select and
    // write commands and the dot count.
    long long y = slen(u, S_YMOVE) + 2;
    if (u->ints[I_YSTEP] > 1)
        y += (long long)(u->ints[I_YSTEP] - 1) * slen(u, S_YSTEP);
    long long x2;
    if (slen(u, S_XMOVE) != 0) {
        x2 = slen(u, S_XMOVE) + 2;
        if (u->ints[I_XSTEP] > 1)
            x2 += (long long)(u->ints[I_XSTEP] - 1) * slen(u, S_XSTEP);
    } else {
        x2 = (long long)(u->ints[I_NXPASS] - 1) * slen(u, S_XSTEP) + 1;
    }
    const long long lb = u->line_bytes;
    // Room for one packed row, which upd_wrtescp2x keeps at the front of the buffer, plus one
    // coded row at its longest. For 300 bytes per line that is 300 + 300 + 3, with one header for
    // each started block of 128 bytes.
    return y + x2 + longest(u, SA_SETCOMP) + longest(u, SA_WRITECOMP) + 2 + 2 * lb +
           (lb + 127) / 128;
}

// Passes a partly built writer to upd_close_writer. For this reason upd_open_writer sets its
// pointers to null before it allocates anything, and clears each new array before filling it.
int fail_writer(qx_device *dev)
{
    upd_close_writer(dev);
    return -1;
}

// ---------------------------------------------------------------- output

// Collects the bytes of a pass in the output buffer and writes them when
// it fills or at the end; whatever does not fit goes straight out.
struct emitter {
    FILE *file;
    // The buffer belongs to the writer state and is only borrowed here. Nothing is written when an
    // emitter goes out of scope, so every writer must call flush before its emitter ends or the
    // collected bytes are lost.
    byte *base;
    int cap;
    int n = 0;
    void flush()
    {
        if (n > 0)
            qx_file_write(file, base, (std::size_t)n);
        n = 0;
    }
    // Gives space for len bytes behind what is collected, flushing first if they don't fit. It
    // does not claim them: the caller fills them and then adds to n. A null return means that len
    // exceeds the whole buffer, which is empty by then, so a direct write keeps the byte order.
    byte *room(int len)
    {
        if (n + len > cap)
            flush();
        return len <= cap ? base + n : nullptr;
    }
    void put(const void *p, int len)
    {
        if (len <= 0)
            return;
        if (byte *r = room(len)) {
            std::memcpy(r, p, (std::size_t)len);
            n += len;
        } else {
            qx_file_write(file, p, (std::size_t)len);
        }
    }
    void put(const qm_param_string &s) { put(s.data, (int)s.size); }
    // Low byte first, as the move and count parameters need. Higher bits are dropped, so a
    // negative distance goes out as its 16-bit two's complement.
    void u16(int v)
    {
        const byte b[2] = {(byte)(v & 0xff), (byte)((v >> 8) & 0xff)};
        put(b, 2);
    }
    void rle(const byte *data, int len)
    {
        // The longest coded form: the data plus one header byte for each started block of 128.
        // Space is reserved for this case, but n grows only by the real length. Null data is
        // allowed and codes a row of zeros.
        const int worst = len + (len + 127) / 128;
        if (byte *r = room(worst)) {
            n += upd_rle(r, data, len);
        } else {
            std::vector<byte> tmp((std::size_t)worst);
            put(tmp.data(), upd_rle(tmp.data(), data, len));
        }
    }
};

// The pass the head prints next: active nozzles [first, last) and X start.
struct pass_info {
    int phase;  // 0 initial, 1 regular, 2 final
    int first, last, xs;
};

// The phase depends on the line alone and the table index on pass_index. The initial phase uses
// the lowest nozzles from 0 up, and the final phase the last ones: with 48 pins and a count of 16
// it prints nozzles 32 to 47.
pass_info current_pass(const upd_state *u)
{
    const int y = u->out_line, p = u->pass_index, pins = u->ints[I_PINS2WRITE];
    if (y < u->ints[I_BEG_Y])
        return {0, 0, ia(u, IA_BEGBOT)[p], ia(u, IA_BEG_IX)[p]};
    if (y < u->ints[I_END_Y])
        return {1, 0, pins, ia(u, IA_STD_IX)[p]};
    return {2, pins - ia(u, IA_ENDTOP)[p], pins, ia(u, IA_END_IX)[p]};
}

// Needs the pass_info taken before the pass was printed, as out_line changes here. The index
// returns to 0 at the end of a table and also when a phase is left, so the next phase starts with
// its first entry.
void advance_pass(upd_state *u, const pass_info &pi)
{
    int &y = u->out_line, &p = u->pass_index;
    if (pi.phase == 0) {
        y += ia(u, IA_BEG_DY)[p++];
        if (y >= u->ints[I_BEG_Y] || p >= na(u, IA_BEG_DY))
            p = 0;
    } else if (pi.phase == 1) {
        y += ia(u, IA_STD_DY)[p++];
        if (p >= na(u, IA_STD_DY) || y >= u->ints[I_END_Y])
            p = 0;
    } else {
        y += ia(u, IA_END_DY)[p++];
        if (p >= na(u, IA_END_DY))
            p = 0;
    }
}

// The scan line nozzle j prints, or null above the page.
const upd_scan *nozzle_line(const upd_state *u, int j)
{
    const long long line = (long long)u->out_line + (long long)j * u->ints[I_NYPASS] -
                           u->ints[I_BEGSKIP];
    if (line < 0)
        return nullptr;
    return u->scnbuf[line & u->scnbuf_mask];
}

// Brings the paper to out_line just before something is printed. Passes without dots never get
// here, so the distance can cover several feeds at once.
void move_y(upd_state *u, emitter &out)
{
    const int y = u->out_line;
    if (y == u->printer_y)
        return;
    int d = (u->flags & UPD_FLAG(B_YABS)) ? y + u->ints[I_YOFS] : y - u->printer_y;
    const int ys = u->ints[I_YSTEP];
    int s = 0;
    // A step of 2 or more means that the move command counts in coarser units, with the remainder
    // sent as single steps: 10 rows at step 4 are 2 units and 2 steps. A step below -1 means finer
    // units, so the distance is multiplied instead.
    if (ys >= 2) {
        s = d % ys;
        d /= ys;
    } else if (ys < -1) {
        d *= -ys;
    }
    if (d != 0 && slen(u, S_YMOVE) != 0) {
        out.put(str(u, S_YMOVE));
        out.u16(d);
    } else {
        // Line feeds of at most 255 units, the spacing set when it changes.
        while (d > 0) {
            const int w = std::min(d, 255);
            if (w != u->last_feed) {
                out.put(str(u, S_SETLF));
                const byte b = (byte)w;
                out.put(&b, 1);
                u->last_feed = w;
            }
            out.put("\n", 1);
            d -= w;
        }
    }
    for (int i = 0; i < s; ++i)
        out.put(str(u, S_YSTEP));
    u->printer_y = y;
}

void move_x(upd_state *u, emitter &out, int x0)
{
    if (x0 == u->printer_x)
        return;
    // Without a move command the head just returns to the left edge. The caller adds the steps to
    // its X start and records the new position.
    if (slen(u, S_XMOVE) == 0) {
        out.put("\r", 1);
        u->printer_x = 0;
        return;
    }
    const int d = (u->flags & UPD_FLAG(B_XABS)) ? x0 + u->ints[I_XOFS] : x0 - u->printer_x;
    const int xs = u->ints[I_XSTEP];
    int b = d, s = 0;
    if (xs >= 2) {
        // Rounds towards minus infinity, so that the remainder sent as single steps is never
        // negative. For d = -7 and a step of 3 the move is -3 units followed by 2 steps. Plain
        // division would give -2 and a step of -1, which can't be sent.
        b = d >= 0 ? d / xs : -((-d + xs - 1) / xs);
        s = d - b * xs;
    } else if (xs < -1) {
        b = d * -xs;
    }
    if (b != 0) {
        out.put(str(u, S_XMOVE));
        out.u16(b);
    }
    for (int i = 0; i < s; ++i)
        out.put(str(u, S_XSTEP));
}

// The last selection is remembered across passes, so the command goes out only on a change. The
// list covers every component, because weave_valid or the built-in defaults saw to it.
void select_comp(upd_state *u, emitter &out, int i)
{
    const qm_param_string_array &sel = u->string_a[SA_SETCOMP];
    if (sel.size != 0 && u->last_comp != i) {
        out.put(sel.data[i]);
        u->last_comp = i;
    }
}

}  // namespace

// ---------------------------------------------------------------- set-up

int upd_open_writer(qx_device *dev)
{
    // Returns 1 on success and a negative value on failure. The order matters: component count and
    // page size come first because the weave checks read them, then the ring size, then the
    // format's commands and buffer size, and the large allocations last, once their total is
    // known.
    upd_state *u = state_of(dev);
    if (u == nullptr)
        return -1;
    qm_memory_t *mem = dev->memory->non_gc_memory;
    u->start_writer = nullptr;
    u->writer = nullptr;
    u->scnbuf = nullptr;
    u->scnbuf_lines = 0;
    u->line_bytes = 0;
    u->limit_count = 0;
    u->outbuf = nullptr;
    u->outbuf_size = 0;
    u->out_comps = u->ints[I_OCOMP] > 0 ? u->ints[I_OCOMP] : u->map_comps;
    if (!(u->flags & UPD_FLAG(B_RENDER)) || (u->flags & UPD_FLAG(B_ERROR)))
        return -1;
    if (u->out_comps > 32)
        return -1;
    u->out_width = u->ints[I_PWIDTH] > 0 ? u->ints[I_PWIDTH] : u->src_width;
    u->out_height = u->ints[I_PHEIGHT] > 0 ? u->ints[I_PHEIGHT] : u->src_height;
    // An allocation failure returns at once, as neither the output buffer nor the ring exists yet.
    // Other failures go through fail_writer.
    if (int code = weave_defaults(mem, u); code < 0)
        return code == qm_error_VMerror ? code : fail_writer(dev);
    if (!weave_valid(u))
        return fail_writer(dev);

    const auto *pdev = static_cast<const qx_device_printer *>(dev);
    const long long max_bitmap = std::max<long long>(pdev->space_params.MaxBitmap, 1 << 16);
    // The ring must hold every line the head spans in one pass, or nozzle_line would wrap on to a
    // line still needed. A larger size asked for in the parameters is respected.
    const long long need = std::max(
        {(long long)u->ints[I_NYPASS] * u->ints[I_PINS2WRITE], (long long)u->ints[I_NSCNBUF], 1LL});
    // Finds the smallest power of two above the need, at least 2. 3 Y passes with 16 pins need 48
    // and get 64, while a need of 64 gets 128. The mask set below replaces a modulo and works only
    // for powers of two.
    long long lines = 2;
    while (lines <= need && lines <= max_bitmap)
        lines <<= 1;
    if (lines > max_bitmap)
        return fail_writer(dev);
    u->scnbuf_lines = (int)lines;
    u->ints[I_NSCNBUF] = (int)lines;
    u->scnbuf_mask = (int)lines - 1;
    u->line_bytes = (int)(((long long)u->out_width + 7) / 8);

    const int format = u->choice[C_FORMAT];
    long long outbuf = 0;
    switch (format) {
    case F_SUNRASTER:
        // One raster row padded to 16 bits, with a byte per pixel for two or more components and a
        // bit otherwise. A width of 13 gives 14 bytes in colour and 2 in mono.
        outbuf = (((u->map_comps >= 2 ? 8LL : 1LL) * u->out_width + 15) >> 4) * 2;
        u->start_writer = upd_start_rascomp;
        u->writer = upd_rascomp;
        break;
    case F_ESCP2:
    case F_ESCP2XY:
    case F_ESCNMAP:
        if (prepare_escp2(dev, u, format) < 0)
            return fail_writer(dev);
        outbuf = escp2_outbuf(u);
        if (format == F_ESCP2XY) {
            // Turns on the first-dot and last-dot arrays for each X start. pixel_extent and
            // comp_has_dots read them, so a writer that calls either needs limit_count set to the
            // number of X passes.
            u->limit_count = u->ints[I_NXPASS];
            u->writer = upd_wrtescp2x;
        } else {
            u->writer = format == F_ESCNMAP ? upd_wrtescnm : upd_wrtescp2;
        }
        break;
    case F_PCL: {
        // Must come before the size is computed: it checks that there is a write command for every
        // component and at least one component, which makes the index out_comps - 1 below valid.
        if (upd_open_wrtrtl(dev) < 0)
            return fail_writer(dev);
        const long long lb = u->line_bytes;
        long long p;
        if (slen(u, S_YMOVE) != 0) {
            p = slen(u, S_YMOVE) + (long long)std::to_string(u->out_height).size();
        } else {
            const qm_param_string &last = u->string_a[SA_WRITECOMP].data[u->out_comps - 1];
            p = ((long long)last.size + 1) * u->out_height;
        }
        outbuf = std::max(lb + (lb + 127) / 128, p) + 16;
        u->writer = upd_wrtrtl;
        break;
    }
    case F_CANON:
        outbuf = (long long)u->line_bytes + (u->line_bytes + 127) / 128;
        u->writer = upd_wrtcanon;
        break;
    case F_EPSON: {
        if (prepare_escp(dev, u) < 0)
            return fail_writer(dev);
        const int ys = u->ints[I_YSTEP], xs = u->ints[I_XSTEP], xp = u->ints[I_NXPASS];
        long long y;
        if (slen(u, S_YMOVE) != 0) {
            y = slen(u, S_YMOVE) + 2;
        } else {
            long long n = u->out_height;
            if (ys > 1)
                n /= ys;
            else if (ys < -1)
                n *= -(long long)ys;
            y = n / 255 + 2LL * slen(u, S_SETLF) + 3;
        }
        if (ys > 1)
            y += (long long)(ys - 1) * slen(u, S_YSTEP);
        long long x = slen(u, S_XMOVE) + 2;
        if (xs > 1)
            x += (long long)(xs - 1) * slen(u, S_XSTEP);
        // Room for the commands ahead of one component plus all its columns: each takes a byte for
        // every 8 pins or part of them, and a pass prints every xp-th column.
        outbuf = y + x + longest(u, SA_SETCOMP) + longest(u, SA_WRITECOMP) + 2 +
                 ((long long)u->ints[I_PINS2WRITE] + 7) / 8 *
                     (((long long)u->out_width + xp - 1) / xp);
        u->limit_count = xp;
        u->writer = upd_wrtescp;
        break;
    }
    default:
        return fail_writer(dev);
    }

    const int ring_comps = upd_ring_comps(u);
    // Memory for one ring line: its pointer, and for each component the record, the bits and two
    // limit entries per X start. The check below compares the whole ring with the allowed memory
    // before anything is allocated.
    const long long per_line = (long long)sizeof(upd_scan *) +
                               (long long)ring_comps *
                                   ((long long)sizeof(upd_scan) + u->line_bytes +
                                    2LL * u->limit_count * (long long)sizeof(int));
    if (outbuf <= 0 || outbuf > max_bitmap || outbuf > INT_MAX || lines * per_line > max_bitmap)
        return fail_writer(dev);
    u->outbuf_size = (int)outbuf;
    u->outbuf = qm_alloc_bytes(mem, (uint)outbuf, "upd/outbuf");
    if (u->outbuf == nullptr)
        return fail_writer(dev);
    u->scnbuf = reinterpret_cast<upd_scan **>(
        qm_alloc_byte_array(mem, (uint)lines, sizeof(upd_scan *), "upd/scnbuf"));
    if (u->scnbuf == nullptr)
        return fail_writer(dev);
    // Cleared before the loop fills it, so a failure half way leaves null entries and not random
    // pointers for the clean-up. The records of each line are treated the same way.
    std::fill(u->scnbuf, u->scnbuf + lines, nullptr);
    for (long long y = 0; y < lines; ++y) {
        upd_scan *line = reinterpret_cast<upd_scan *>(
            qm_alloc_byte_array(mem, (uint)ring_comps, sizeof(upd_scan), "upd/scnbuf[]"));
        if (line == nullptr)
            return fail_writer(dev);
        std::fill(line, line + ring_comps, upd_scan{nullptr, nullptr, nullptr});
        u->scnbuf[y] = line;
        for (int k = 0; k < ring_comps; ++k) {
            line[k].bytes = qm_alloc_bytes(mem, (uint)std::max(u->line_bytes, 1), "upd/bytes");
            if (line[k].bytes == nullptr)
                return fail_writer(dev);
            std::memset(line[k].bytes, 0, (std::size_t)std::max(u->line_bytes, 1));
            if (u->limit_count > 0) {
                line[k].xbegin = reinterpret_cast<int *>(
                    qm_alloc_byte_array(mem, (uint)u->limit_count, sizeof(int), "upd/xbegin"));
                line[k].xend = reinterpret_cast<int *>(
                    qm_alloc_byte_array(mem, (uint)u->limit_count, sizeof(int), "upd/xend"));
                if (line[k].xbegin == nullptr || line[k].xend == nullptr)
                    return fail_writer(dev);
                // A start at out_width and an end of -1 stand for a line without dots. Neither
                // changes the minimum or maximum taken in pixel_extent, so empty lines need no
                // special case there.
                std::fill(line[k].xbegin, line[k].xbegin + u->limit_count, u->out_width);
                std::fill(line[k].xend, line[k].xend + u->limit_count, -1);
            }
        }
    }
    // Set only after every allocation has succeeded, so the flag stands for a complete writer.
    u->flags |= UPD_FLAG(B_FORMAT);
    return 1;
}

// ---------------------------------------------------------------- PackBits

int upd_rle(byte *out, const byte *data, int n)
{
    byte *p = out;
    // Null data stands for n zero bytes. 300 of them become runs of 128, 128 and 44 with headers
    // 0x81, 0x81 and 0xD5. A rest of one byte gets header 0, which reads as a literal of one byte
    // and means the same.
    if (data == nullptr) {
        for (; n > 0; n -= 128) {
            *p++ = (byte)(1 - std::min(n, 128));
            *p++ = 0;
        }
        return (int)(p - out);
    }
    int pos = 0;
    while (pos < n) {
        // Returns the coded length. The caller must provide n bytes plus one for each started
        // block of 128.
        int run = 1;
        while (pos + run < n && run < 128 && data[pos + run] == data[pos])
            ++run;
        // Three or more equal bytes are coded as a run, and so is whatever is equal up to the end
        // of the data. A single last byte gets header 0, a literal of length one.
        if (run == 128 || run >= 3 || run == n - pos) {
            *p++ = (byte)(1 - run);
            *p++ = data[pos];
            pos += run;
            continue;
        }
        const int start = pos;
        int len = run, trailing = run;
        pos += run;
        bool cut = false;
        // A literal grows until it has 128 bytes or ends in four equal ones, which are handed back
        // to be coded as a run. A, B, B, B, B becomes 00 A FD B. Three equal bytes inside a
        // literal stay, since a run and a new literal header would take just as much space.
        while (pos < n && len < 128) {
            trailing = data[pos] == data[pos - 1] ? trailing + 1 : 1;
            ++len;
            ++pos;
            if (trailing == 4) {
                len -= 4;
                pos -= 4;
                cut = true;
                break;
            }
        }
        // Three equal bytes at the end of a literal do go back, because the next round can code
        // them as a run or the start of a longer one. The literal keeps at least its first byte,
        // so the outer loop moves on each time.
        if (!cut && trailing >= 3 && trailing < len) {
            len -= trailing;
            pos -= trailing;
        }
        *p++ = (byte)(len - 1);
        std::memcpy(p, data + start, (std::size_t)len);
        p += len;
    }
    return (int)(p - out);
}

// ---------------------------------------------------------------- SunRaster

int upd_start_rascomp(upd_state *u, FILE *file)
{
    // The built-in header is written only if no begin string was given. It has eight words, high
    // byte first, then the colour map: all red values, then green, then blue. The map has 3 *
    // 2^components bytes, at most the 48 the array has room for with 4 components.
    if (u->strings[S_BEGIN].size == 0) {
        const int mc = u->map_comps;
        const std::uint32_t depth = mc > 1 ? 8 : 1;
        const std::uint32_t words[8] = {
            0x59A66A95u,
            (std::uint32_t)u->out_width,
            (std::uint32_t)u->out_height,
            depth,
            (std::uint32_t)(((depth * u->out_width + 15) >> 4) * 2 * (std::uint32_t)u->out_height),
            1,
            1,
            (std::uint32_t)(3 << mc)};
        byte head[32 + 48];
        int n = 0;
        for (std::uint32_t w : words)
            for (int s = 24; s >= 0; s -= 8)
                head[n++] = (byte)(w >> s);
        const int entries = 1 << mc;
        if (mc == 1) {
            const bool rising = u->cmap[u->fscomp[0]->entry].rising != 0;
            for (int i = 0; i < 6; ++i)
                head[n++] = (byte)(((i & 1) != 0) == rising ? 0xff : 0);
        } else if (mc == 3) {
            for (int e = 0; e < 3; ++e)
                for (int i = 0; i < entries; ++i) {
                    // Entry i is a pixel value, and its bits are the component bits that
                    // upd_rascomp sets. A component that isn't rising has its map values inverted.
                    const bool bit = (i >> u->cmap[e].comp) & 1;
                    head[n++] = bit == (u->cmap[e].rising != 0) ? 0xff : 0;
                }
        } else if (mc == 4) {
            std::uint32_t rgb[16];
            for (int i = 0; i < 16; ++i) {
                std::uint32_t v;
                // The first component sets all three colours and the others one each. With rising
                // components and a mapper other than MAP_RGBW, pixel value 0 gives 0 and is
                // inverted to 0xffffff, so a pixel without any component is white.
                if ((i >> u->cmap[0].comp) & 1) {
                    v = 0xffffff;
                } else {
                    v = ((i >> u->cmap[1].comp) & 1 ? 0xff0000u : 0) |
                        ((i >> u->cmap[2].comp) & 1 ? 0x00ff00u : 0) |
                        ((i >> u->cmap[3].comp) & 1 ? 0x0000ffu : 0);
                }
                if (!u->cmap[1].rising)
                    v ^= 0xff0000;
                if (!u->cmap[2].rising)
                    v ^= 0x00ff00;
                if (!u->cmap[3].rising)
                    v ^= 0x0000ff;
                if (u->choice[C_MAPPER] != MAP_RGBW)
                    v ^= 0xffffff;
                rgb[i] = v;
            }
            for (int third = 0; third < 3; ++third)
                for (int i = 0; i < 16; ++i)
                    head[n++] = (byte)(rgb[i] >> (16 - 8 * third));
        }
        qx_file_write(file, head, (std::size_t)n);
    }
    // Clears the padding at the end of a row once. upd_rascomp writes the pixels only, so these
    // bytes stay zero in every row it sends.
    std::memset(u->outbuf, 0, (std::size_t)u->outbuf_size);
    return 0;
}

int upd_rascomp(upd_state *u, FILE *file)
{
    const upd_scan *line = u->scnbuf[u->out_line & u->scnbuf_mask];
    if (u->map_comps == 1) {
        const int n = (u->out_width + 7) / 8;
        std::memcpy(u->outbuf, line[0].bytes, (std::size_t)n);
        // Clears the bits past the page width in the last byte. For a width of 13 the mask is
        // 0xf8, which keeps the 5 pixels that belong to the row.
        if (u->out_width % 8 != 0)
            u->outbuf[n - 1] &= (byte)(0xff << (8 - u->out_width % 8));
    } else {
        // Bit k of the pixel byte is component k, the numbering the colour map uses. Components
        // outside both counts are left out, so the loop doesn't read records past out_comps.
        const int nc = std::min(u->map_comps, u->out_comps);
        for (int x = 0; x < u->out_width; ++x) {
            const int byte_at = x >> 3, bit = 0x80 >> (x & 7);
            byte v = 0;
            for (int k = 0; k < nc; ++k)
                if (line[k].bytes[byte_at] & bit)
                    v |= (byte)(1 << k);
            u->outbuf[x] = v;
        }
    }
    qx_file_write(file, u->outbuf, (std::size_t)u->outbuf_size);
    ++u->out_line;
    return 0;
}

// ---------------------------------------------------------------- ESC/P2

namespace {

// The first and last pixel with dots over the pass's lines and components
// (xmax -1: none).
void pixel_extent(const upd_state *u, const pass_info &pi, int &xmin, int &xmax)
{
    // The limits are those for the pass's X start, so dots that belong to other X passes don't
    // widen the range. Nozzles above the page have no line and are skipped.
    xmin = u->out_width;
    xmax = -1;
    for (int j = pi.first; j < pi.last; ++j)
        if (const upd_scan *line = nozzle_line(u, j))
            for (int k = 0; k < u->out_comps; ++k) {
                xmin = std::min(xmin, line[k].xbegin[pi.xs]);
                xmax = std::max(xmax, line[k].xend[pi.xs]);
            }
}

// Whether component k has dots on any of the pass's lines.
bool comp_has_dots(const upd_state *u, const pass_info &pi, int k)
{
    for (int j = pi.first; j < pi.last; ++j)
        if (const upd_scan *line = nozzle_line(u, j))
            if (line[k].xend[pi.xs] >= 0)
                return true;
    return false;
}

// Selects component k and moves the head to x0 (with the pass's x steps
// when the printer has no horizontal move); the head ends after xmax.
void start_comp(upd_state *u, emitter &out, const pass_info &pi, int k, int x0, int xmax,
                bool has_move)
{
    select_comp(u, out, k);
    // After one component printer_x lies behind xmax, so the next one sees a different x0 and the
    // head is sent back. If the head is already at x0, no command is sent.
    if (x0 != u->printer_x) {
        move_x(u, out, x0);
        if (!has_move)
            for (int s = 0; s < pi.xs; ++s)
                out.put(str(u, S_XSTEP));
    }
    u->printer_x = xmax + 1;
}

// The first and last non-zero byte over the pass's lines and components.
void byte_extent(const upd_state *u, const pass_info &pi, int &first, int &last)
{
    first = u->line_bytes;
    last = -1;
    for (int j = pi.first; j < pi.last; ++j) {
        const upd_scan *line = nozzle_line(u, j);
        if (line == nullptr)
            continue;
        for (int k = 0; k < u->out_comps; ++k) {
            const byte *b = line[k].bytes;
            // Both scans stop at the range found so far, so later lines look only at bytes that
            // could widen it. If nothing is found, last stays -1, which the callers take as an
            // empty pass.
            for (int x = 0; x < first; ++x)
                if (b[x] != 0) {
                    first = x;
                    break;
                }
            for (int x = u->line_bytes - 1; x > last; --x)
                if (b[x] != 0) {
                    last = x;
                    break;
                }
        }
    }
}

}  // namespace

int upd_wrtescp2(upd_state *u, FILE *file)
{
    const pass_info pi = current_pass(u);
    int first, last;
    byte_extent(u, pi, first, last);
    // An empty pass sends nothing and only advances the weave. printer_y keeps its old value, so
    // the next pass with dots makes up the whole distance.
    if (last >= 0) {
        emitter out{file, u->outbuf, u->outbuf_size};
        move_y(u, out);
        // Leading blank bytes can be skipped only if a move command exists. Otherwise the head
        // starts at the left edge and they are sent as part of the row. Positions count bytes
        // here, as first and last do.
        const int x0 = slen(u, S_XMOVE) != 0 ? first : 0;
        const int count = last - x0 + 1;
        for (int k = 0; k < u->out_comps; ++k) {
            bool any = false;
            for (int j = pi.first; j < pi.last && !any; ++j)
                if (const upd_scan *line = nozzle_line(u, j))
                    for (int x = x0; x <= last && !any; ++x)
                        any = line[k].bytes[x] != 0;
            if (!any)
                continue;
            select_comp(u, out, k);
            move_x(u, out, x0);
            u->printer_x = last + 1;
            out.put(u->string_a[SA_WRITECOMP].data[k]);
            out.u16(8 * count);
            // The write command announces all pins, so every pin gets a row. Nozzles outside the
            // active range or above the page get a blank one, since leaving them out would shift
            // the following rows to the wrong nozzles.
            for (int j = 0; j < u->ints[I_PINS2WRITE]; ++j) {
                const upd_scan *line = j >= pi.first && j < pi.last ? nozzle_line(u, j) : nullptr;
                out.rle(line != nullptr ? line[k].bytes + x0 : nullptr, count);
                out.flush();
            }
        }
    }
    advance_pass(u, pi);
    return 0;
}

int upd_wrtescp2x(upd_state *u, FILE *file)
{
    const pass_info pi = current_pass(u);
    const int xp = u->ints[I_NXPASS];
    int xmin, xmax;
    pixel_extent(u, pi, xmin, xmax);
    if (xmax >= 0) {
        // The first line_bytes bytes hold the packed row being coded.
        emitter out{file, u->outbuf + u->line_bytes, u->outbuf_size - u->line_bytes};
        move_y(u, out);
        const bool has_move = slen(u, S_XMOVE) != 0;
        const int x0 = has_move ? xmin : pi.xs;
        // The dots this pass prints from x0 to xmax, rounded up to whole bytes. With x0 = 1, xmax
        // = 20 and 2 X passes there are 10 dots, sent as 16.
        const int dots = ((xmax - x0) / xp + 8) & ~7;
        for (int k = 0; k < u->out_comps; ++k) {
            if (!comp_has_dots(u, pi, k))
                continue;
            start_comp(u, out, pi, k, x0, xmax, has_move);
            out.put(u->string_a[SA_WRITECOMP].data[k]);
            out.u16(dots);
            for (int j = 0; j < u->ints[I_PINS2WRITE]; ++j) {
                const upd_scan *line = j >= pi.first && j < pi.last ? nozzle_line(u, j) : nullptr;
                if (line == nullptr) {
                    out.rle(nullptr, dots / 8);
                } else {
                    byte *packed = u->outbuf;
                    std::memset(packed, 0, (std::size_t)(dots / 8));
                    const byte *src = line[k].bytes;
                    int bit = 0;
                    // Gathers every xp-th dot into adjacent bits. From x0 = 1 with 2 X passes,
                    // pixels 1, 3 and 5 become bits 0, 1 and 2. The row was cleared before, as the
                    // buffer still holds the previous one.
                    for (int x = x0; x <= xmax && x < u->out_width; x += xp, ++bit)
                        if (src[x >> 3] & (0x80 >> (x & 7)))
                            packed[bit >> 3] |= (byte)(0x80 >> (bit & 7));
                    out.rle(packed, dots / 8);
                }
                out.flush();
            }
        }
    }
    advance_pass(u, pi);
    return 0;
}

// ---------------------------------------------------------------- Pcl

namespace {

bool is_digit(byte c) { return c >= '0' && c <= '9'; }
bool is_blank(byte c) { return c == ' ' || c == '\t'; }
byte lower(byte c) { return c >= 'A' && c <= 'Z' ? (byte)(c + 32) : c; }

// The begin-page command with the numbers the adjustments replace.
struct pcl_adjust {
    const upd_state *u;
    int width, height, res, paper_length, paper_width;

    // The value for terminator t of ESC * g, or -1 when it stays.
    int esc_value(byte g, byte t) const
    {
        // The terminator is compared in lower case, because the last parameter of a combined
        // sequence has an upper-case letter. A value is replaced only if its flag is set.
        t = lower(t);
        if (g == 'r' && t == 's' && (u->flags & UPD_FLAG(B_PAGEWIDTH)))
            return width;
        if (g == 'r' && t == 't' && (u->flags & UPD_FLAG(B_PAGELENGTH)))
            return height;
        if (g == 't' && t == 'r' && (u->flags & UPD_FLAG(B_RESOLUTION)))
            return res;
        return -1;
    }
    int pjl_value(const std::string &key) const
    {
        if (key == "paperlength" && (u->flags & UPD_FLAG(B_PAGELENGTH)))
            return paper_length;
        if (key == "paperwidth" && (u->flags & UPD_FLAG(B_PAGEWIDTH)))
            return paper_width;
        if (key == "resolution" && (u->flags & UPD_FLAG(B_RESOLUTION)))
            return res;
        return -1;
    }

    // One PJL line from i (just past "@PJL"); appends it to out, the digits
    // after SET key = replaced. Returns the index past the line.
    std::size_t pjl_line(const byte *b, std::size_t n, std::size_t i, std::string &out) const
    {
        // The line ends after its newline, or at the end of the data if there is none. Whatever is
        // found inside, exactly the bytes up to there are copied and that index is returned.
        std::size_t end = i;
        while (end < n && b[end] != '\n')
            ++end;
        if (end < n)
            ++end;
        std::size_t k = i;
        bool done = false;
        while (!done && k + 3 < end) {
            if (!(lower(b[k]) == 's' && lower(b[k + 1]) == 'e' && lower(b[k + 2]) == 't' &&
                  is_blank(b[k + 3]))) {
                ++k;
                continue;
            }
            std::size_t q = k + 3;
            while (q < end && is_blank(b[q]))
                ++q;
            std::string key;
            while (q < end && ((b[q] >= 'A' && b[q] <= 'Z') || (b[q] >= 'a' && b[q] <= 'z')))
                key += (char)lower(b[q++]);
            while (q < end && is_blank(b[q]))
                ++q;
            // Not an assignment, so the search for another SET goes on behind this word.
            if (q >= end || b[q] != '=') {
                k += 3;
                continue;
            }
            ++q;
            while (q < end && is_blank(b[q]))
                ++q;
            const std::size_t d0 = q;
            while (q < end && is_digit(b[q]))
                ++q;
            // The number is replaced only if it has at least one digit and something follows it in
            // the line. " SET RESOLUTION = 300" and a newline become 600 with res 600, blanks
            // kept. Only the first assignment of a line is looked at.
            const int v = q > d0 && q < end ? pjl_value(key) : -1;
            if (v >= 0) {
                out.append(reinterpret_cast<const char *>(b + i), d0 - i);
                out += std::to_string(v);
                out.append(reinterpret_cast<const char *>(b + q), end - q);
                return end;
            }
            done = true;
        }
        out.append(reinterpret_cast<const char *>(b + i), end - i);
        return end;
    }

    // Copies the command byte by byte and changes numbers on the way, so the result can be longer
    // or shorter than the input. An ESC sequence of another kind is copied unchanged.
    std::string run(const byte *b, std::size_t n) const
    {
        std::string out;
        std::size_t i = 0;
        while (i < n) {
            if (b[i] != ESC || i + 1 >= n) {
                out += (char)b[i++];
                continue;
            }
            out += (char)b[i++];
            if (b[i] == '*' && i + 1 < n && (b[i + 1] == 'r' || b[i + 1] == 't')) {
                const byte g = b[i + 1];
                out += (char)b[i];
                out += (char)g;
                i += 2;
                // Marks where the current number starts in the output. A lower-case letter ends
                // one parameter and lets the next follow, and an upper-case letter ends the
                // sequence: with width 5100 and height 6600, ESC *r2550s3300T becomes ESC
                // *r5100s6600T. A letter without digits before it gets no number.
                std::size_t d0 = out.size();
                while (i < n) {
                    const byte c = b[i];
                    if (is_digit(c)) {
                        out += (char)c;
                        ++i;
                        continue;
                    }
                    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                    const int v = letter && out.size() > d0 ? esc_value(g, c) : -1;
                    if (v >= 0)
                        out.replace(d0, out.size() - d0, std::to_string(v));
                    out += (char)c;
                    ++i;
                    d0 = out.size();
                    if (c >= 'A' && c <= 'Z')
                        break;
                }
            } else if (b[i] == '%') {
                static const char uel[] = "%-12345X";
                // Copies as much of the sequence as matches, and a partial match then goes on as
                // ordinary bytes. Only after the full sequence are the lines starting with @PJL
                // handled, until one starts differently.
                std::size_t k = 0;
                while (k < 8 && i + k < n && b[i + k] == (byte)uel[k])
                    ++k;
                out.append(reinterpret_cast<const char *>(b + i), k);
                i += k;
                if (k < 8)
                    continue;
                while (i + 4 <= n && std::memcmp(b + i, "@PJL", 4) == 0) {
                    out.append("@PJL");
                    i = pjl_line(b, n, i + 4, out);
                }
            }
        }
        return out;
    }
};

// One template with value put in its first integer conversion (flags and a
// width of at most two digits allowed); every other byte, and every other
// conversion, is copied as it stands.
void expand(emitter &out, const qm_param_string &t, int value)
{
    const byte *b = t.data;
    const int n = (int)t.size;
    bool used = false;
    int i = 0;
    // The template is read by hand and never used as a format string, so its other percent signs
    // can't ask for arguments that don't exist.
    while (i < n) {
        if (b[i] != '%' || used) {
            out.put(b + i, 1);
            ++i;
            continue;
        }
        int k = i + 1;
        bool left = false, zero = false, plus = false, space = false;
        // strchr also finds the terminating zero of its string, so a zero byte in the template
        // would count as a flag without the extra test.
        for (; k < n && std::strchr("-0+ ", b[k]) != nullptr && b[k] != 0; ++k) {
            left |= b[k] == '-';
            zero |= b[k] == '0';
            plus |= b[k] == '+';
            space |= b[k] == ' ';
        }
        int width = 0, digits = 0;
        for (; k < n && is_digit(b[k]) && digits < 2; ++k, ++digits)
            width = width * 10 + (b[k] - '0');
        while (k < n && (b[k] == 'l' || b[k] == 'h'))
            ++k;
        // Not an integer conversion: only the percent sign is copied and reading goes on right
        // behind it, so a later conversion can still take the value.
        if (k >= n || (b[k] != 'd' && b[k] != 'i')) {
            out.put(b + i, 1);
            ++i;
            continue;
        }
        // Widened before the sign is changed, as the negative of the smallest int doesn't fit an
        // int. For the value 7, %03d gives 007 and %-3d gives 7 and two blanks. As in printf, a
        // minus flag wins over a zero flag.
        std::string num = std::to_string(value < 0 ? -(long long)value : (long long)value);
        std::string sign = value < 0 ? "-" : plus ? "+" : space ? " " : "";
        std::string text;
        const int pad = width - (int)(sign.size() + num.size());
        if (pad <= 0)
            text = sign + num;
        else if (left)
            text = sign + num + std::string((std::size_t)pad, ' ');
        else if (zero)
            text = sign + std::string((std::size_t)pad, '0') + num;
        else
            text = std::string((std::size_t)pad, ' ') + sign + num;
        out.put(text.data(), (int)text.size());
        used = true;
        i = k + 1;
    }
}

// The last non-zero byte of the line over all components, -1 for none.
int last_byte(const upd_state *u, const upd_scan *line)
{
    int a = -1;
    // Each component is searched down only to the best position so far, so the result is the
    // maximum over all components. Rows are then coded up to this byte and trailing blanks are not
    // sent.
    for (int k = 0; k < u->out_comps; ++k)
        for (int x = u->line_bytes - 1; x > a; --x)
            if (line[k].bytes[x] != 0) {
                a = x;
                break;
            }
    return a;
}

bool blank_to(const byte *b, int a)
{
    for (int x = 0; x <= a; ++x)
        if (b[x] != 0)
            return false;
    return true;
}

}  // namespace

int upd_open_wrtrtl(qx_device *dev)
{
    upd_state *u = state_of(dev);
    qm_param_string &begin = u->strings[S_BEGIN];
    if (begin.size != 0) {
        const double xres = dev->HWResolution[0], yres = dev->HWResolution[1];
        // The paper sizes are in 1/720 inch: 3300 rows at 300 dpi give 7920. The resolution is the
        // higher of the two, rounded. out_width and out_height must be set before this runs.
        const pcl_adjust adj{u,
                             u->out_width,
                             u->out_height,
                             (int)(std::max(xres, yres) + 0.5),
                             (int)(dev->height * 720.0 / yres + 0.5),
                             (int)(dev->width * 720.0 / xres + 0.5)};
        const std::string out = adj.run(begin.data, begin.size);
        // The string is stored again only if something changed. set_string copies the new one
        // before it frees the old, so a failure leaves the begin command intact.
        if (out.size() != begin.size || std::memcmp(out.data(), begin.data, out.size()) != 0) {
            qm_memory_t *mem = dev->memory->non_gc_memory;
            if (out.size() > (std::size_t)INT_MAX ||
                !set_string(mem, u, S_BEGIN, reinterpret_cast<const byte *>(out.data()),
                            (int)out.size()))
                qm_return_error(qm_error_VMerror);
        }
    }
    if ((int)u->string_a[SA_WRITECOMP].size < u->out_comps || u->out_comps < 1)
        return -1;
    return 1;
}

int upd_wrtrtl(upd_state *u, FILE *file)
{
    const upd_scan *line = u->scnbuf[u->out_line & u->scnbuf_mask];
    const int a = last_byte(u, line);
    if (a >= 0) {
        emitter out{file, u->outbuf, u->outbuf_size};
        const qm_param_string *wr = u->string_a[SA_WRITECOMP].data;
        // Blank lines send nothing, and the printer is brought up to date here. With printer_y 5
        // and out_line 8 it gets a move of 3, or three rows in which each component has length 0.
        // After the row printer_y is 9, as printing moves on by one.
        if (u->out_line != u->printer_y) {
            if (slen(u, S_YMOVE) >= 2) {
                expand(out, str(u, S_YMOVE), u->out_line - u->printer_y);
            } else {
                for (int y = u->printer_y; y < u->out_line; ++y)
                    for (int k = 0; k < u->out_comps; ++k)
                        expand(out, wr[k], 0);
            }
            u->printer_y = u->out_line;
        }
        for (int k = 0; k < u->out_comps; ++k) {
            // A blank component still gets its command with length 0, so that every printed row
            // has one command per component.
            if (blank_to(line[k].bytes, a)) {
                expand(out, wr[k], 0);
                continue;
            }
            // The row is coded behind what is collected, then its command
            // goes in front of it.
            out.flush();
            std::vector<byte> code((std::size_t)(a + 1 + (a + 128) / 128));
            const int len = upd_rle(code.data(), line[k].bytes, a + 1);
            expand(out, wr[k], len);
            out.put(code.data(), len);
        }
        out.flush();
        ++u->printer_y;
    }
    ++u->out_line;
    return 0;
}

// ---------------------------------------------------------------- Canon

int upd_wrtcanon(upd_state *u, FILE *file)
{
    const upd_scan *line = u->scnbuf[u->out_line & u->scnbuf_mask];
    const int a = last_byte(u, line);
    if (a >= 0) {
        emitter out{file, u->outbuf, u->outbuf_size};
        if (u->out_line != u->printer_y) {
            const int d = u->out_line - u->printer_y;
            // The distance goes high byte first here, unlike the counts written by u16 and the
            // length in the plane header below. It covers the blank lines passed over since the
            // last printed one.
            const byte skip[7] = {ESC, '(', 'e', 2, 0, (byte)((d >> 8) & 0xff), (byte)(d & 0xff)};
            out.put(skip, 7);
            u->printer_y = u->out_line;
        }
        const char *letters = u->out_comps == 3 || u->out_comps == 4 ? "YMCK" : "K";
        for (int k = 0; k < u->out_comps; ++k) {
            const bool blank = blank_to(line[k].bytes, a);
            const int worst = a + 1 + (a + 128) / 128;
            // The row is coded 6 bytes into the space, because the header in front of it contains
            // the coded length, known only afterwards. room claims nothing, so n is raised once
            // both parts are in place. If the buffer is too small, a temporary vector takes the
            // same layout.
            byte *code = blank ? nullptr : out.room(6 + worst);
            std::vector<byte> spill;
            if (!blank && code == nullptr) {
                spill.resize((std::size_t)worst + 6);
                code = spill.data();
            }
            const int len = blank ? 0 : upd_rle(code + 6, line[k].bytes, a + 1);
            // The length counts the component letter as well as the data, so a blank component is
            // sent with a length of 1 and nothing after the letter.
            const int c = 1 + len;
            const byte head[6] = {ESC,
                                  '(',
                                  'A',
                                  (byte)(c & 0xff),
                                  (byte)((c >> 8) & 0xff),
                                  (byte)letters[u->out_comps == 3 || u->out_comps == 4 ? k : 0]};
            if (blank) {
                out.put(head, 6);
            } else {
                std::memcpy(code, head, 6);
                if (spill.empty())
                    out.n += 6 + len;
                else
                    out.put(code, 6 + len);
            }
            out.put("\r", 1);
        }
        // Feeds one line after all components are printed, which is why printer_y is raised below
        // to the line after this one.
        const byte feed[7] = {ESC, '(', 'e', 2, 0, 0, 1};
        out.put(feed, 7);
        out.flush();
        ++u->printer_y;
    }
    ++u->out_line;
    return 0;
}

// ---------------------------------------------------------------- Epson

int upd_wrtescp(upd_state *u, FILE *file)
{
    const pass_info pi = current_pass(u);
    const int xp = u->ints[I_NXPASS], pins = u->ints[I_PINS2WRITE];
    int xmin, xmax;
    pixel_extent(u, pi, xmin, xmax);
    if (xmax >= 0) {
        emitter out{file, u->outbuf, u->outbuf_size};
        move_y(u, out);
        const bool has_move = slen(u, S_XMOVE) != 0;
        const int x0 = has_move ? xmin : pi.xs;
        // The data goes out by columns: count is the number of X positions this pass prints, and
        // column the bytes that one position takes for all pins. With 2 X passes, x0 = 1 and xmax
        // = 20 there are 10 columns.
        const int count = (xmax - x0) / xp + 1, column = (pins + 7) / 8;
        for (int k = 0; k < u->out_comps; ++k) {
            if (!comp_has_dots(u, pi, k))
                continue;
            start_comp(u, out, pi, k, x0, xmax, has_move);
            out.put(u->string_a[SA_WRITECOMP].data[k]);
            out.u16(count);
            for (int c = 0; c < count; ++c) {
                const int x = x0 + c * xp;
                // Filled in place and claimed afterwards by raising n. The clearing below is
                // needed because the space may hold old output. A column larger than the whole
                // buffer is built in a vector and written directly.
                byte *col = out.room(column);
                std::vector<byte> spill;
                if (col == nullptr) {
                    spill.resize((std::size_t)column);
                    col = spill.data();
                }
                std::memset(col, 0, (std::size_t)column);
                // Nozzle 0 is the top bit of the first byte, and nozzle 10 is 0x20 in the second.
                // Inactive nozzles keep their zero bits, so each column has full height in every
                // phase.
                for (int j = pi.first; j < pi.last && x < u->out_width; ++j)
                    if (const upd_scan *line = nozzle_line(u, j))
                        if (line[k].bytes[x >> 3] & (0x80 >> (x & 7)))
                            col[j >> 3] |= (byte)(0x80 >> (j & 7));
                if (spill.empty())
                    out.n += column;
                else
                    out.put(col, column);
            }
        }
        out.flush();
    }
    advance_pass(u, pi);
    return 0;
}

// ---------------------------------------------------------------- nozzle map

int upd_wrtescnm(upd_state *u, FILE *file)
{
    const pass_info pi = current_pass(u);
    int first, last;
    byte_extent(u, pi, first, last);
    if (last >= 0) {
        emitter out{file, u->outbuf, u->outbuf_size};
        move_y(u, out);
        // All components share one write command here. The mask decides for each row which
        // component it shows, so selecting the first is enough.
        select_comp(u, out, 0);
        const int x0 = slen(u, S_XMOVE) != 0 ? first : 0;
        const int count = last - x0 + 1;
        move_x(u, out, x0);
        u->printer_x = last + 1;
        out.put(u->string_a[SA_WRITECOMP].data[0]);
        out.u16(8 * count);
        const int R = u->ints[I_ROWS], P = u->ints[I_PATRPT], yp = u->ints[I_NYPASS];
        const int *mask = ia(u, IA_ROWMASK), *ofs = ia(u, IA_SCNOFS);
        int r = 0;
        // Sends blank rows but never beyond the R rows announced. r counts the rows across the
        // whole pass, and every part below advances it, so the pattern position r % P stays in
        // step.
        auto blank = [&](long long n) {
            for (long long i = 0; i < n && r < R; ++i, ++r) {
                out.rle(nullptr, count);
                out.flush();
            }
        };
        const long long base = (long long)u->out_line - u->ints[I_BEGSKIP];
        int j = pi.first;
        // Each nozzle step takes P rows. Inactive nozzles at the top and those above the page are
        // sent as blanks first, so the first real line lands on its proper rows.
        blank((long long)P * pi.first);
        for (; j < pi.last && base + (long long)j * yp < 0; ++j)
            blank(P);
        const long long end = base + (long long)(pi.last - 1) * yp;
        // Each round sends one pattern of P rows. Row q takes component mask[q] - 1 from the line
        // ofs[q] below the current one. A mask of 0 or a line above the page gives a blank row.
        for (long long line = base + (long long)j * yp; line <= end && r < R;) {
            int printed = 0;
            for (int i = 0; i < P && r < R; ++i, ++r) {
                const int q = r % P;
                const long long src = line + ofs[q];
                if (mask[q] == 0 || src < 0) {
                    out.rle(nullptr, count);
                } else {
                    const upd_scan *l = u->scnbuf[src & u->scnbuf_mask];
                    out.rle(l[mask[q] - 1].bytes + x0, count);
                    ++printed;
                }
                out.flush();
            }
            // If the pattern is longer than the Y passes, the lines used up are the rows that
            // carried data times the Y pass count; otherwise one pattern moves on by the Y pass
            // count. If nothing was printed the product is 0, and the minimum step keeps the loop
            // from standing still.
            long long step = yp < P ? (long long)printed * yp : yp;
            if (step < 1)
                step = yp;
            line += step;
        }
        // Blanks for the inactive nozzles at the bottom, then for any rows left over, so the rows
        // sent add up to exactly R.
        blank((long long)P * (u->ints[I_PINS2WRITE] - pi.last));
        blank(R - r);
    }
    // Runs for empty passes too: the paper position and the table index must advance even if
    // nothing was printed, or the same pass would come up again.
    advance_pass(u, pi);
    return 0;
}
