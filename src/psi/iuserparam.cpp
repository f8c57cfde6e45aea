// User and system parameters held by the interpreter: two constant tables
// of parameters with their ranges and access procedures, how a parameter
// list sets them and how they are listed, and the file-permission lists.
#include "psi/iuserparam.h"

#include <cstring>
#include <iterator>
#include <string>

#include "base/memory_chunked.h"
#include "base/param_list.h"
#include "color/icc_space.h"
#include "halftone/ht_screen.h"
#include "psi/idict.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psi/iutil.h"

namespace {

// ---- Parameter tables ------------------------------------------------------------------

struct long_param_def {
    // One integer parameter. setparams checks a new value against min_value and max_value, both
    // inclusive, before it calls set, so a setter reached through the table can rely on the range.
    const char *pname;
    long min_value, max_value;
    long (*current)(i_ctx_t *);
    int (*set)(i_ctx_t *, long);  // null: read-only, a new value is ignored
};
// As above for booleans, which need no range; a null set again makes the parameter read-only.
struct bool_param_def {
    const char *pname;
    bool (*current)(i_ctx_t *);
    int (*set)(i_ctx_t *, bool);
};
// For strings, current fills in a descriptor of pointer and size, and set receives one whose bytes
// are counted, so setters must go by size and not look for a NUL.
struct string_param_def {
    const char *pname;
    void (*current)(i_ctx_t *, qm_param_string *);
    int (*set)(i_ctx_t *, const qm_param_string *);
};

}  // namespace

// Bundles the three tables of one parameter family, so that setparams and current_param_list serve
// system and user parameters with the same code. It stands outside the unnamed namespace because
// the two sets below have external linkage.
struct param_set {
    const long_param_def *long_defs;
    unsigned long_count;
    const bool_param_def *bool_defs;
    unsigned bool_count;
    const string_param_def *string_defs;
    unsigned string_count;
};

namespace {

// 2147483647, the largest 32-bit integer. It is the upper bound of most ranges and the value to
// which current_param_list cuts larger results.
constexpr long max_long_param = 0x7fffffffL;

// -- System parameters.

long current_BuildTime(i_ctx_t *) { return 0; }
long current_Revision(i_ctx_t *) { return 902; }

// The character cache's limits live in the font directory; without one
// they read 0 and setting them does nothing.
template <class F>
long dir_get(i_ctx_t *i_ctx_p, F get)
{
    // The directory is looked up at each call, so the parameter tables can stay constant and hold
    // no instance data.
    qm_font_dir *dir = ifont_dir(imemory);
    return dir ? long(get(dir)) : 0;
}
template <class F>
int dir_set(i_ctx_t *i_ctx_p, F set)
{
    qm_font_dir *dir = ifont_dir(imemory);
    // The setter's code is passed on, so a refusal by the font library reaches setparams and ends
    // it.
    return dir ? set(dir) : 0;
}
long current_MaxFontCache(i_ctx_t *i_ctx_p) { return dir_get(i_ctx_p, qm_currentcachesize); }
int set_MaxFontCache(i_ctx_t *i_ctx_p, long val)
{
    return dir_set(i_ctx_p,
                   [&](qm_font_dir *dir) { return qm_setcachesize(i_ctx_p->pgs, dir, uint(val)); });
}
long current_CurFontCache(i_ctx_t *i_ctx_p)
{
    return dir_get(i_ctx_p, [](const qm_font_dir *dir) {
        uint stat[7];
        qm_cachestatus(dir, stat);
        return stat[0];
    });
}

long current_max_vm(qm_ref_memory *mem)
{
    qm_memory_gc_status_t stat;
    qm_memory_gc_status(mem, &stat);
    return stat.max_vm;
}
int set_max_vm(qm_ref_memory *mem, long val)
{
    qm_memory_gc_status_t stat;
    // The whole status is read first because it is written back as a whole; only the limit may
    // change, and the other fields must keep their values.
    qm_memory_gc_status(mem, &stat);
    // The parameter table already refuses negative limits; this keeps the same floor for a direct
    // call.
    stat.max_vm = val < 0 ? 0 : val;
    qm_memory_set_gc_status(mem, &stat);
    return 0;
}
long current_MaxGlobalVM(i_ctx_t *i_ctx_p) { return current_max_vm(iimemory_global); }
int set_MaxGlobalVM(i_ctx_t *i_ctx_p, long val) { return set_max_vm(iimemory_global, val); }

long current_DefaultJobPassword(i_ctx_t *i_ctx_p) { return i_ctx_p->default_job_password; }
int set_DefaultJobPassword(i_ctx_t *i_ctx_p, long val)
{
    // Values that come through the table lie between 0 and 0x7fffffff, so the narrowing loses
    // nothing there.
    i_ctx_p->default_job_password = int32_t(val);
    return 0;
}

bool current_ByteOrder(i_ctx_t *) { return true; }

void current_RealFormat(i_ctx_t *, qm_param_string *pval)
{
    param_string_from_string(pval, "IEEE");
}

// setparams works through the entries in this order. Those with a null setter can be read but are
// passed over when a list sets parameters.
const long_param_def system_long_params[] = {
    {"BuildTime", INT32_MIN, max_long_param, current_BuildTime, nullptr},
    {"MaxFontCache", 0, max_long_param, current_MaxFontCache, set_MaxFontCache},
    {"CurFontCache", 0, max_long_param, current_CurFontCache, nullptr},
    {"Revision", INT32_MIN, max_long_param, current_Revision, nullptr},
    {"MaxGlobalVM", 0, max_long_param, current_MaxGlobalVM, set_MaxGlobalVM},
    // The Level 1 job password's initial value: a setting, not built in.
    {"DefaultJobPassword", 0, max_long_param, current_DefaultJobPassword, set_DefaultJobPassword},
};
const bool_param_def system_bool_params[] = {
    {"ByteOrder", current_ByteOrder, nullptr},
};
const string_param_def system_string_params[] = {
    {"RealFormat", current_RealFormat, nullptr},
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes the set visible
// to other source files, although the tables it points to stay private.
extern const param_set system_param_set = {system_long_params,   std::size(system_long_params),
                                           system_bool_params,   std::size(system_bool_params),
                                           system_string_params, std::size(system_string_params)};

namespace {

// -- User parameters.

long current_zero(i_ctx_t *) { return 0; }
// The timeouts are accepted and still range-checked, but nothing is stored, so they go on reading
// 0.
int set_ignored(i_ctx_t *, long) { return 0; }

// MaxFontItem, MinFontCompress, AlignToPixels and GridFitTT are the font
// directory's.
long current_MaxFontItem(i_ctx_t *i_ctx_p) { return dir_get(i_ctx_p, qm_currentcacheupper); }
int set_MaxFontItem(i_ctx_t *i_ctx_p, long val)
{
    // The table admits negative values for this parameter, so they are brought up to 0 here: -5 is
    // not an error but sets 0.
    return dir_set(i_ctx_p,
                   [&](qm_font_dir *dir) { return qm_setcacheupper(dir, int(val < 0 ? 0 : val)); });
}
long current_MinFontCompress(i_ctx_t *i_ctx_p) { return dir_get(i_ctx_p, qm_currentcachelower); }
int set_MinFontCompress(i_ctx_t *i_ctx_p, long val)
{
    // Negative values are admitted and become 0, as for MaxFontItem.
    return dir_set(i_ctx_p,
                   [&](qm_font_dir *dir) { return qm_setcachelower(dir, int(val < 0 ? 0 : val)); });
}
long current_AlignToPixels(i_ctx_t *i_ctx_p) { return dir_get(i_ctx_p, qm_currentaligntopixels); }
int set_AlignToPixels(i_ctx_t *i_ctx_p, long val)
{
    return dir_set(i_ctx_p, [&](qm_font_dir *dir) { return qm_setaligntopixels(dir, val != 0); });
}
long current_GridFitTT(i_ctx_t *i_ctx_p) { return dir_get(i_ctx_p, qm_currentgridfittt); }
int set_GridFitTT(i_ctx_t *i_ctx_p, long val)
{
    return dir_set(i_ctx_p, [&](qm_font_dir *dir) { return qm_setgridfittt(dir, uint(val)); });
}

// The screen settings of the library instance.
long current_MinScreenLevels(i_ctx_t *i_ctx_p) { return long(qm_currentminscreenlevels(imemory)); }
int set_MinScreenLevels(i_ctx_t *i_ctx_p, long val)
{
    qm_setminscreenlevels(imemory, uint(val));
    return 0;
}
bool current_AccurateScreens(i_ctx_t *i_ctx_p) { return qm_currentaccuratescreens(imemory); }
int set_AccurateScreens(i_ctx_t *i_ctx_p, bool val)
{
    qm_setaccuratescreens(imemory, val);
    return 0;
}
bool current_UseWTS(i_ctx_t *i_ctx_p) { return qm_currentusewts(imemory); }
int set_UseWTS(i_ctx_t *i_ctx_p, bool val)
{
    qm_setusewts(imemory, val);
    return 0;
}

// The stack limits live in the stacks themselves. The setters return the stack's own code, so a
// limit that it refuses is reported as an error of the parameter.
long current_MaxOpStack(i_ctx_t *i_ctx_p) { return ref_stack_max_count(&o_stack); }
int set_MaxOpStack(i_ctx_t *i_ctx_p, long val) { return ref_stack_set_max_count(&o_stack, val); }
long current_MaxDictStack(i_ctx_t *i_ctx_p) { return ref_stack_max_count(&d_stack); }
int set_MaxDictStack(i_ctx_t *i_ctx_p, long val) { return ref_stack_set_max_count(&d_stack, val); }
long current_MaxExecStack(i_ctx_t *i_ctx_p) { return ref_stack_max_count(&e_stack); }
int set_MaxExecStack(i_ctx_t *i_ctx_p, long val) { return ref_stack_set_max_count(&e_stack, val); }
long current_MaxLocalVM(i_ctx_t *i_ctx_p) { return current_max_vm(iimemory_local); }
int set_MaxLocalVM(i_ctx_t *i_ctx_p, long val) { return set_max_vm(iimemory_local, val); }

long current_VMReclaim(i_ctx_t *i_ctx_p)
{
    qm_memory_gc_status_t gstat, lstat;
    qm_memory_gc_status(iimemory_global, &gstat);
    qm_memory_gc_status(iimemory_local, &lstat);
    // The inverse of set_vm_reclaim: -2 when collection is off for global VM, -1 when it is off
    // for local VM only, 0 when it is on for both. Global is tested first because -2 covers both.
    return !gstat.enabled ? -2 : !lstat.enabled ? -1 : 0;
}
long current_VMThreshold(i_ctx_t *i_ctx_p)
{
    qm_memory_gc_status_t stat;
    // Local VM alone is asked, since set_vm_threshold gives global and local VM the same value.
    qm_memory_gc_status(iimemory_local, &stat);
    return stat.vm_threshold;
}

bool current_LockFilePermissions(i_ctx_t *i_ctx_p) { return i_ctx_p->LockFilePermissions; }
int set_LockFilePermissions(i_ctx_t *i_ctx_p, bool val)
{
    // Once locked, the file permissions stay locked; a reload of the
    // context's own userparams keeps the lock without complaint.
    if (i_ctx_p->LockFilePermissions && !val) {
        // Success is returned without storing the false value, so the lock is still set after the
        // reload.
        if (i_ctx_p->reloading_user_params)
            return 0;
        qm_return_error(qm_error_invalidaccess);
    }
    i_ctx_p->LockFilePermissions = val;
    return 0;
}
bool current_RenderTTNotdef(i_ctx_t *i_ctx_p) { return i_ctx_p->RenderTTNotdef; }
int set_RenderTTNotdef(i_ctx_t *i_ctx_p, bool val)
{
    i_ctx_p->RenderTTNotdef = val;
    return 0;
}

// The ICC manager's profiles: each reads as the file its slot was loaded
// from, or the built-in default's name while the slot is empty; setting one
// loads it unless the slot is filled already.
template <int type>
void current_profile(i_ctx_t *i_ctx_p, qm_param_string *pval)
{
    // Indexed by profile type, like slots below. The two arrays must keep the same order and
    // length, and both must follow the numbering of the qmicc types.
    static const char *const defaults[] = {
        "", "default_gray.icc", "default_rgb.icc", "default_cmyk.icc", "", "", "", "lab.icc", ""};
    const qmicc_manager *m = i_ctx_p->pgs->icc_manager;
    const qmicc_profile_t *slot = nullptr;
    // Without a manager the slot stays null, and the parameter reads as its default name instead
    // of failing.
    if (m != nullptr) {
        const qmicc_profile_t *const slots[] = {nullptr,         m->default_gray,  m->default_rgb,
                                                m->default_cmyk, m->proof_profile, m->device_named,
                                                m->device_link,  m->lab_profile,   nullptr};
        slot = slots[type];
    }
    // A filled slot may hold a profile that has no name; it then reads like an empty one.
    const char *name = slot != nullptr ? qmicc_prof(slot)->name : nullptr;
    if (name != nullptr)
        param_string_from_transient_string(pval, name);
    else
        param_string_from_string(pval, defaults[type]);
}
template <int type>
int set_profile(i_ctx_t *i_ctx_p, const qm_param_string *pval)
{
    qm_state *pgs = i_ctx_p->pgs;
    // An empty string is what some empty slots read as, so writing back a value that was read must
    // succeed and change nothing.
    if (pval->size == 0)
        return 0;
    if (type != qmicc_devicen_type) {
        // Noted before the call, which may fill the slot. The initial colors are set up only when
        // this call follows an empty gray slot, not on later settings of the same parameter.
        const bool had_gray = pgs->icc_manager->default_gray != nullptr;
        int code = qmicc_set_profile(pgs->icc_manager, reinterpret_cast<const char *>(pval->data),
                                     (int)pval->size, type);
        if (code >= 0 && type == qmicc_default_gray && !had_gray)
            code = qmicc_init_qm_colors(pgs);
        // Positive codes are folded into 0, so callers see only success or an error.
        return code < 0 ? code : 0;
    }
    // A list of names separated by "," or ";", blanks trimmed.
    const char *p = reinterpret_cast<const char *>(pval->data), *end = p + pval->size;
    // Each round takes the piece from p up to the next separator or the end. "a.icc, ;b.icc" gives
    // "a.icc", a blank piece and "b.icc".
    while (p < end) {
        const char *q = p;
        while (q < end && *q != ',' && *q != ';')
            ++q;
        const char *a = p, *b = q;
        // Trimming moves a and b inward but leaves q alone, because q marks where the next piece
        // starts. The tests against b and a stop a piece of blanks from running past its ends.
        while (a < b && (*a == ' ' || *a == '\t'))
            ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
            --b;
        // Pieces that are empty after trimming are skipped, so doubled or trailing separators do
        // no harm.
        if (b > a) {
            // Names are handed over one at a time, so an error ends the list while the names
            // before it have already been passed on.
            const int code = qmicc_set_profile(pgs->icc_manager, a, (int)(b - a), type);
            if (code < 0)
                return code;
        }
        p = q + 1;
    }
    return 0;
}
void current_icc_dir(i_ctx_t *i_ctx_p, qm_param_string *pval)
{
    const qmicc_manager *m = i_ctx_p->pgs->icc_manager;
    // The manager's own string is passed as transient, the literal fallback is not; the two calls
    // must not be exchanged.
    if (m != nullptr && m->profiledir != nullptr)
        param_string_from_transient_string(pval, m->profiledir);
    else
        param_string_from_string(pval, "%rom%iccprofiles/");
}
int set_icc_dir(i_ctx_t *i_ctx_p, const qm_param_string *pval)
{
    // An empty value leaves the current directory as it is.
    if (pval->size == 0)
        return 0;
    // The manager takes the length with a terminating NUL.
    const std::string dir(reinterpret_cast<const char *>(pval->data), pval->size);
    // "/icc/" has five characters and is passed with length 6.
    return qmicc_set_icc_directory(i_ctx_p->pgs, dir.c_str(), (int)dir.size() + 1);
}

// The range columns do part of the setters' work: AlignToPixels accepts only 0 and 1, and
// GridFitTT 0 to 3. VMReclaim and VMThreshold use setters that also check their range themselves,
// since they can be called without the table.
const long_param_def user_long_params[] = {
    {"JobTimeout", 0, max_long_param, current_zero, set_ignored},
    {"MaxFontItem", INT32_MIN, max_long_param, current_MaxFontItem, set_MaxFontItem},
    {"MinFontCompress", INT32_MIN, max_long_param, current_MinFontCompress, set_MinFontCompress},
    {"MaxOpStack", 0, max_long_param, current_MaxOpStack, set_MaxOpStack},
    {"MaxDictStack", 0, max_long_param, current_MaxDictStack, set_MaxDictStack},
    {"MaxExecStack", 0, max_long_param, current_MaxExecStack, set_MaxExecStack},
    {"MaxLocalVM", 0, max_long_param, current_MaxLocalVM, set_MaxLocalVM},
    {"VMReclaim", -2, 0, current_VMReclaim, set_vm_reclaim},
    {"VMThreshold", -1, max_long_param, current_VMThreshold, set_vm_threshold},
    {"WaitTimeout", 0, max_long_param, current_zero, set_ignored},
    {"MinScreenLevels", 0, max_long_param, current_MinScreenLevels, set_MinScreenLevels},
    {"AlignToPixels", 0, 1, current_AlignToPixels, set_AlignToPixels},
    {"GridFitTT", 0, 3, current_GridFitTT, set_GridFitTT},
};
const bool_param_def user_bool_params[] = {
    {"AccurateScreens", current_AccurateScreens, set_AccurateScreens},
    {"UseWTS", current_UseWTS, set_UseWTS},
    {"LockFilePermissions", current_LockFilePermissions, set_LockFilePermissions},
    {"RenderTTNotdef", current_RenderTTNotdef, set_RenderTTNotdef},
};
// The profile type is a template argument because the table holds plain function pointers, which
// have no place for an extra value; each entry gets its own instance of the pair.
const string_param_def user_string_params[] = {
    {"DefaultGrayProfile", current_profile<qmicc_default_gray>, set_profile<qmicc_default_gray>},
    {"DefaultRGBProfile", current_profile<qmicc_default_rgb>, set_profile<qmicc_default_rgb>},
    {"DefaultCMYKProfile", current_profile<qmicc_default_cmyk>, set_profile<qmicc_default_cmyk>},
    {"ProofProfile", current_profile<qmicc_proof_type>, set_profile<qmicc_proof_type>},
    {"NamedProfile", current_profile<qmicc_named_type>, set_profile<qmicc_named_type>},
    {"DeviceLinkProfile", current_profile<qmicc_link_type>, set_profile<qmicc_link_type>},
    {"ICCProfilesDir", current_icc_dir, set_icc_dir},
    {"LabProfile", current_profile<qmicc_lab_type>, set_profile<qmicc_lab_type>},
    {"DeviceNProfile", current_profile<qmicc_devicen_type>, set_profile<qmicc_devicen_type>},
};

}  // namespace

extern const param_set user_param_set = {user_long_params,   std::size(user_long_params),
                                         user_bool_params,   std::size(user_bool_params),
                                         user_string_params, std::size(user_string_params)};

// ---- Setting and reading -------------------------------------------------------------------

int setparams(i_ctx_t *i_ctx_p, qm_param_list *plist, const param_set *pset)
{
    int code;
    // Values take effect one by one in table order: integers, booleans, then strings. The first
    // error ends the call, and what was set before it stays set. Names in the list that match no
    // entry are not noticed.
    for (unsigned i = 0; i < pset->long_count; ++i) {
        const long_param_def *pdef = &pset->long_defs[i];
        // Tested before the list is read, so a value given for a read-only parameter is not even
        // checked for its type.
        if (pdef->set == nullptr)
            continue;
        long val;
        code = param_read_long(plist, pdef->pname, &val);
        // 1 means that the list has no such parameter, which leaves the current value alone.
        if (code == 1)
            continue;
        if (code < 0)
            return code;
        // Both bounds are allowed values: for VMReclaim, -2 and 0 pass while -3 and 1 give
        // rangecheck.
        if (val < pdef->min_value || val > pdef->max_value)
            qm_return_error(qm_error_rangecheck);
        if ((code = pdef->set(i_ctx_p, val)) < 0)
            return code;
    }
    for (unsigned i = 0; i < pset->bool_count; ++i) {
        const bool_param_def *pdef = &pset->bool_defs[i];
        if (pdef->set == nullptr)
            continue;
        bool val;
        code = param_read_bool(plist, pdef->pname, &val);
        if (code == 1)
            continue;
        if (code < 0)
            return code;
        if ((code = pdef->set(i_ctx_p, val)) < 0)
            return code;
    }
    for (unsigned i = 0; i < pset->string_count; ++i) {
        const string_param_def *pdef = &pset->string_defs[i];
        if (pdef->set == nullptr)
            continue;
        qm_param_string val;
        code = param_read_string(plist, pdef->pname, &val);
        if (code == 1)
            continue;
        if (code < 0)
            return code;
        if ((code = pdef->set(i_ctx_p, &val)) < 0)
            return code;
    }
    return 0;
}

// Whether a parameter is to be written: all of them, or the one named.
static bool wanted(const char *pname, const byte *name, unsigned len)
{
    // name is counted, so the lengths must agree before the bytes are compared; this also keeps
    // memcmp inside pname and stops "MaxOp" from matching "MaxOpStack".
    return name == nullptr || (std::strlen(pname) == len && std::memcmp(pname, name, len) == 0);
}

int current_param_list(i_ctx_t *i_ctx_p, const param_set *pset, const byte *name, unsigned len,
                       unsigned *pcount, bool listing)
{
    stack_param_list list;
    // The list writes to the operand stack, where each parameter becomes a key and a value.
    int code = stack_param_list_write(&list, &o_stack, nullptr, iimemory);
    if (code < 0)
        return code;
    qm_param_list *plist = iparam_as_list(&list);
    // Counts only the pairs that were written successfully, since the error path uses it to clear
    // the stack.
    unsigned pairs = 0;
    for (unsigned i = 0; i < pset->long_count && code >= 0; ++i) {
        const long_param_def *pdef = &pset->long_defs[i];
        // The job password's setting is not listed with the others.
        if (listing && pdef->current == current_DefaultJobPassword)
            continue;
        if (wanted(pdef->pname, name, len)) {
            // Refs hold 32-bit integers: larger values read as the largest.
            long val = pdef->current(i_ctx_p);
            // Where long has 64 bits, a limit of 3000000000 is written as 2147483647. The stored
            // limit itself does not change.
            if (val > max_long_param)
                val = max_long_param;
            else if (val < INT32_MIN)
                val = INT32_MIN;
            if ((code = param_write_long(plist, pdef->pname, &val)) >= 0)
                ++pairs;
        }
    }
    // The condition on code carries an error from the integers past this loop and the next,
    // straight to the cleanup.
    for (unsigned i = 0; i < pset->bool_count && code >= 0; ++i) {
        const bool_param_def *pdef = &pset->bool_defs[i];
        if (wanted(pdef->pname, name, len)) {
            const bool val = pdef->current(i_ctx_p);
            if ((code = param_write_bool(plist, pdef->pname, &val)) >= 0)
                ++pairs;
        }
    }
    for (unsigned i = 0; i < pset->string_count && code >= 0; ++i) {
        const string_param_def *pdef = &pset->string_defs[i];
        if (wanted(pdef->pname, name, len)) {
            qm_param_string val;
            pdef->current(i_ctx_p, &val);
            if ((code = param_write_string(plist, pdef->pname, &val)) >= 0)
                ++pairs;
        }
    }
    // Takes back what was pushed, two refs for each pair: after a failure on the fourth parameter,
    // six refs are popped. *pcount is not written in this case.
    if (code < 0) {
        ref_stack_pop(&o_stack, pairs * 2);
        return code;
    }
    *pcount = pairs;
    // A name that matches no entry is also a success, with *pcount 0, so a caller asking for one
    // parameter must look at the count.
    return 0;
}

// ---- File-permission lists -------------------------------------------------------------

namespace {

// The position in this array is also the index into the context's permit records and the result of
// permit_index, so the order must agree with the users of those indexes.
constexpr const char *permit_names[permit_file_lists] = {"PermitFileReading", "PermitFileWriting",
                                                         "PermitFileControl"};

}  // namespace

int permit_index(const byte *name, unsigned len)
{
    for (int i = 0; i < permit_file_lists; ++i)
        if (std::strlen(permit_names[i]) == len && std::memcmp(permit_names[i], name, len) == 0)
            return i;
    return -1;
}

namespace {

// The strings of a permission list up to its first non-string element, and
// their total length.
int permit_strings(i_ctx_t *i_ctx_p, const ref *parray, unsigned *pcount, unsigned *psize)
{
    // This pass only measures and checks. Its count and size later decide the allocation and bound
    // the copy, so the copy must visit the same elements.
    if (!r_is_array(parray))
        return check_type_failed(parray);
    if (!r_has_attr(parray, a_read))
        qm_return_error(qm_error_invalidaccess);
    unsigned count = 0, size = 0;
    for (unsigned i = 0; i < r_size(parray); ++i) {
        ref elt;
        // A non-string element, or one that cannot be fetched, ends the list without an error;
        // what stands before it is still used.
        if (array_get(imemory, parray, long(i), &elt) < 0 || !r_has_type(&elt, t_string))
            break;
        if (!r_has_attr(&elt, a_read))
            qm_return_error(qm_error_invalidaccess);
        ++count;
        size += 4 + r_size(&elt);
    }
    *pcount = count;
    *psize = size;
    return 0;
}

bool permit_same(i_ctx_t *i_ctx_p, const file_permit_list &pl, const ref *parray, unsigned count,
                 unsigned size)
{
    // A list that was never recorded differs even from an empty one, so a first empty list is
    // still taken in. Equal totals do not prove equal strings, hence the walk below.
    if (!pl.present || pl.count != count || pl.size != size)
        return false;
    const byte *p = pl.text;
    for (unsigned i = 0; i < count; ++i) {
        ref elt;
        array_get(imemory, parray, long(i), &elt);
        uint32_t len;
        // Copied out bytewise because a record can start at any address: after a 3-byte string the
        // next length lies at offset 7.
        std::memcpy(&len, p, 4);
        // The lengths must match before the bytes are compared, which keeps memcmp within both
        // strings.
        if (len != r_size(&elt) || std::memcmp(p + 4, elt.value.const_bytes, len) != 0)
            return false;
        p += 4 + len;
    }
    return true;
}

// Takes the permission lists of a user-parameter dictionary into the
// interpreter's record. While LockFilePermissions is set only the lists
// already recorded are accepted (invalidaccess otherwise). Every list is
// checked before any is changed.
int set_permit_lists(i_ctx_t *i_ctx_p, const ref *paramdict)
{
    // An entry is filled only for a list that has to change. It stays null when the list is
    // absent, equal to the record or held by the lock, and the later loops skip it.
    const ref *lists[permit_file_lists] = {};
    unsigned counts[permit_file_lists] = {}, sizes[permit_file_lists] = {};
    for (int i = 0; i < permit_file_lists; ++i) {
        ref *pv = nullptr;
        if (dict_find_string(paramdict, permit_names[i], &pv) <= 0)
            continue;
        int code = permit_strings(i_ctx_p, pv, &counts[i], &sizes[i]);
        if (code < 0)
            return code;
        // Tested before the lock, so setting the same lists again succeeds while the permissions
        // are locked.
        if (permit_same(i_ctx_p, i_ctx_p->permit[i], pv, counts[i], sizes[i]))
            continue;
        if (i_ctx_p->LockFilePermissions) {
            if (i_ctx_p->reloading_user_params)
                continue;  // the locked record holds
            qm_return_error(qm_error_invalidaccess);
        }
        lists[i] = pv;
    }
    // The texts are plain bytes outside the garbage-collected memory, so this code has to free
    // them itself when they are replaced.
    qm_memory_t *mem = iimemory->non_gc_memory;
    byte *texts[permit_file_lists] = {};
    for (int i = 0; i < permit_file_lists; ++i) {
        // A list without strings needs no text; its pointer stays null while the record is still
        // marked present.
        if (lists[i] == nullptr || sizes[i] == 0)
            continue;
        texts[i] = qm_alloc_bytes(mem, sizes[i], "permit list");
        if (texts[i] == nullptr) {
            // Frees only the new texts of this call. The context's records have not been touched
            // yet, so they all keep their former contents.
            for (byte *t : texts)
                if (t != nullptr)
                    qm_free_object(mem, t, "permit list");
            qm_return_error(qm_error_VMerror);
        }
    }
    // All allocations have succeeded by now, so the lists are replaced together and not just some
    // of them.
    for (int i = 0; i < permit_file_lists; ++i) {
        if (lists[i] == nullptr)
            continue;
        // Writes the layout that permit_same and current_permit_list read: length, bytes, and the
        // next record directly behind.
        byte *p = texts[i];
        for (unsigned k = 0; k < counts[i]; ++k) {
            ref elt;
            array_get(imemory, lists[i], long(k), &elt);
            const uint32_t len = r_size(&elt);
            std::memcpy(p, &len, 4);
            std::memcpy(p + 4, elt.value.const_bytes, len);
            p += 4 + len;
        }
        file_permit_list &pl = i_ctx_p->permit[i];
        // Freed only after the new text is complete, when nothing more is read from the old one.
        if (pl.text != nullptr)
            qm_free_object(mem, pl.text, "permit list");
        pl.present = true;
        pl.count = counts[i];
        pl.size = sizes[i];
        pl.text = texts[i];
    }
    return 0;
}

}  // namespace

int current_permit_list(i_ctx_t *i_ctx_p, const file_permit_list &pl, ref *pres)
{
    // Built in a local ref, so *pres is left untouched when an allocation fails.
    ref arr;
    int code = qm_alloc_ref_array(iimemory, &arr, a_readonly, pl.count, "current_permit_list");
    if (code < 0)
        return code;
    // The elements must be valid refs before the strings are allocated, because an allocation may
    // look through the array and an error may leave it half filled.
    for (unsigned i = 0; i < pl.count; ++i)
        make_null(arr.value.refs + i);
    const byte *p = pl.text;
    for (unsigned i = 0; i < pl.count; ++i) {
        uint32_t len;
        std::memcpy(&len, p, 4);
        ref str;
        if ((code = qm_alloc_string_ref(iimemory, &str, a_readonly, len, "current_permit_list")) <
            0)
            return code;
        // The bytes are copied, so the result does not depend on the record, whose text is freed
        // when the list is replaced.
        std::memcpy(str.value.bytes, p + 4, len);
        ref_assign_new_in(iimemory, arr.value.refs + i, &str);
        p += 4 + len;
    }
    *pres = arr;
    return 0;
}

int set_user_params(i_ctx_t *i_ctx_p, const ref *paramdict)
{
    if (!r_has_type(paramdict, t_dictionary))
        return check_type_failed(paramdict);
    // The lists come before the other parameters, so one dictionary can both give new lists and
    // set LockFilePermissions; in the opposite order the fresh lock would refuse them. An error
    // here leaves the remaining parameters unset.
    int code = set_permit_lists(i_ctx_p, paramdict);
    if (code < 0)
        return code;
    dict_param_list list;
    code = dict_param_list_read(&list, paramdict, nullptr, false, iimemory);
    if (code < 0)
        return code;
    code = setparams(i_ctx_p, iparam_as_list(&list), &user_param_set);
    // Released whether or not setparams succeeded; its code is kept for the return.
    iparam_list_release(&list);
    return code;
}

void zusparam_set_default_job_password(i_ctx_t *i_ctx_p, long password)
{
    // Stores directly, without the table's lower bound of 0.
    i_ctx_p->default_job_password = int32_t(password);
}

int set_vm_threshold(i_ctx_t *i_ctx_p, long val)
{
    if (val < -1)
        qm_return_error(qm_error_rangecheck);
    // -1 asks for the default: 1000000, or 100000 when the '.' debug flag is on, which makes
    // collections more frequent. 0 becomes 1, and positive values are used as they are.
    if (val == -1)
        val = qm_debug_c('.') ? 100000 : 1000000;
    else if (val <= 0)
        val = 1;
    qm_memory_set_vm_threshold(iimemory_global, val);
    // Local and global VM can be the same memory, which then needs setting only once.
    if (iimemory_local != iimemory_global)
        qm_memory_set_vm_threshold(iimemory_local, val);
    return 0;
}

int set_vm_reclaim(i_ctx_t *i_ctx_p, long val)
{
    if (val < -2 || val > 0)
        qm_return_error(qm_error_rangecheck);
    // 0 turns collection on everywhere, -1 turns it off for local VM only, and -2 turns it off for
    // all three. System VM follows the global setting.
    qm_memory_set_vm_reclaim(iimemory_system, val >= -1);
    qm_memory_set_vm_reclaim(iimemory_global, val >= -1);
    qm_memory_set_vm_reclaim(iimemory_local, val == 0);
    return 0;
}
