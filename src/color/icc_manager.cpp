// ICC profiles and the ICC manager: records, the profile search, the named
// profiles of the manager, soft-mask profiles, the serial form and the
// profile cache of the Cal spaces.
#include "color/icc_profile.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform_files.h"
#include "color/color_space.h"
#include "color/icc_create.h"
#include "device/band_storage.h"
#include "stream/file_calls.h"
#include "stream/file_name.h"
#include "stream/filter_md5.h"
#include "stream/iodev.h"

namespace {

const qm_memory_struct_type_t st_icc_manager = qm_st_simple(sizeof(qmicc_manager), "qmicc_manager");
const qm_memory_struct_type_t st_icc_profile_cache =
    qm_st_simple(sizeof(qmicc_profile_cache), "qmicc_profile_cache");

template <class T>
T *alloc_zeroed(qm_memory_t *mem, client_name_t cname)
{
    void *p = qm_alloc_bytes_immovable(mem, sizeof(T), cname);
    if (p != nullptr)
        std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

char *copy_chars(qm_memory_t *mem, const char *src, int len, client_name_t cname)
{
    char *p = reinterpret_cast<char *>(qm_alloc_bytes_immovable(mem, (uint)len + 1, cname));
    if (p != nullptr) {
        std::memcpy(p, src, (size_t)len);
        p[len] = 0;
    }
    return p;
}

void drop(qmicc_profile_t *&slot)
{
    if (slot != nullptr)
        qmicc_profile_reference(qmicc_prof(slot), -1);
    slot = nullptr;
}

// The name without a trailing NUL that the length may count.
int text_length(const char *pname, int namelen)
{
    while (namelen > 0 && pname[namelen - 1] == 0)
        --namelen;
    return namelen;
}

// Only plain names, %os% and %rom% are opened, and an %os% name only when
// the interpreter's file-reading check permits it.
bool may_open(const std::string &path, qm_memory_t *mem)
{
    qm_parsed_file_name pfn{};
    if (qm_parse_file_name(&pfn, path.data(), (uint)path.size(), mem) < 0 || pfn.fname == nullptr)
        return false;
    if (pfn.iodev != nullptr) {
        const char *dname = pfn.iodev->dname;
        if (std::strcmp(dname, "%rom%") == 0)
            return true;
        if (std::strcmp(dname, "%os%") != 0)
            return false;
    }
    // Only a plain file: a FIFO or a device would block or never end.
    if (!qp_file_is_regular(pfn.fname, pfn.len))
        return false;
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_file_check == nullptr)
        return true;
    return ctx->icc_file_check(mem, pfn.fname, pfn.len) == 0;
}

stream *try_open(const std::string &path, qm_memory_t *mem)
{
    return may_open(path, mem) ? sfopen(path.c_str(), "rb", mem) : nullptr;
}

// The whole stream up to the profile limit, or an empty vector; *too_big
// (when given) tells that the stream went on past the limit.
std::vector<byte> read_all(stream *s, bool *too_big = nullptr)
{
    std::vector<byte> data;
    byte chunk[4096];
    if (too_big != nullptr)
        *too_big = false;
    for (;;) {
        const size_t n = sfread(chunk, 1, sizeof chunk, s);
        if (data.size() + n > QMICC_PROFILE_MAX_BYTES) {
            if (too_big != nullptr)
                *too_big = true;
            return {};
        }
        data.insert(data.end(), chunk, chunk + n);
        if (n < sizeof chunk)
            break;
    }
    return data;
}

qmicc_profile_t *&slot_of(qmicc_manager *m, int type)
{
    switch (type) {
    case qmicc_default_gray:
        return m->default_gray;
    case qmicc_default_rgb:
        return m->default_rgb;
    case qmicc_default_cmyk:
        return m->default_cmyk;
    case qmicc_proof_type:
        return m->proof_profile;
    case qmicc_named_type:
        return m->device_named;
    case qmicc_link_type:
        return m->device_link;
    default:
        return m->lab_profile;
    }
}

// The colorant names of a DeviceN profile's table, or none.
qmicc_namelist *read_colorant_names(qmicc_profile *prof)
{
    const int count = qmcms_get_numberclrtnames(prof->profile_handle);
    if (count <= 0)
        return nullptr;
    qm_memory_t *mem = prof->memory;
    auto *list = alloc_zeroed<qmicc_namelist>(mem, "qmicc_new_namelist");
    if (list == nullptr)
        return nullptr;
    qmicc_colorname **tail = &list->head;
    for (int k = 0; k < count; ++k) {
        char buf[256];
        const char *name = qmcms_get_clrtname(prof->profile_handle, k, buf, sizeof buf);
        if (name == nullptr)
            break;
        auto *cn = alloc_zeroed<qmicc_colorname>(mem, "qmicc_new_colorname");
        if (cn == nullptr)
            break;
        cn->length = (int)std::strlen(name);
        cn->name = copy_chars(mem, name, cn->length, "qmicc_copy_colorname");
        *tail = cn;
        tail = &cn->next;
        list->count++;
    }
    return list;
}

void free_namelist(qmicc_namelist *list, qm_memory_t *mem)
{
    if (list == nullptr)
        return;
    for (qmicc_colorname *cn = list->head; cn != nullptr;) {
        qmicc_colorname *next = cn->next;
        qm_free_object(mem, cn->name, "rc_free_icc_profile(colorname)");
        qm_free_object(mem, cn, "rc_free_icc_profile(colorname)");
        cn = next;
    }
    qm_free_object(mem, list, "rc_free_icc_profile(namelist)");
}

// Loads a file into a new profile with its handle open and its
// information filled in, or reports why not.
int load_profile(const char *pname, int namelen, qm_memory_t *mem, const qmicc_manager *manager,
                 qmicc_profile **out)
{
    *out = nullptr;
    stream *s = qmicc_open_search(pname, namelen, mem, manager);
    if (s == nullptr)
        return -1;
    int code = 0;
    qmicc_profile *prof = qmicc_profile_new(s, mem, pname, namelen, &code);
    sfclose(s);
    if (prof == nullptr)
        return icc_throw(code < 0 ? code : -1, "problems with profile %.*s",
                         text_length(pname, namelen), pname);
    prof->profile_handle = qmicc_get_profile_handle_buffer(mem, prof->buffer, prof->s.buffer_size);
    if (prof->profile_handle == nullptr) {
        qmicc_profile_reference(prof, -1);
        return icc_throw(-1, "allocation of profile %.*s handle failed",
                         text_length(pname, namelen), pname);
    }
    qmicc_init_profile_info(prof);
    *out = prof;
    return 0;
}

}  // namespace

// ---- Records ----------------------------------------------------------------

qmicc_manager *qmicc_manager_new(qm_memory_t *mem)
{
    qm_memory_t *stable = qm_memory_stable(mem);
    auto *m = qm_alloc_struct_t<qmicc_manager>(stable, &st_icc_manager, "qmicc_manager_new");
    if (m == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    rc_init_free(m, stable, 1, rc_qmicc_manager_free);
    m->memory = stable;
    return m;
}

qmicc_profile *qmicc_profile_new(stream *s, qm_memory_t *mem, const char *pname, int namelen,
                                 int *pcode)
{
    qm_memory_t *nmem = nongc(mem);
    std::vector<byte> data;
    if (s != nullptr) {
        bool too_big = false;
        data = read_all(s, &too_big);
        if (too_big && pcode != nullptr)
            *pcode = qm_error_here(qm_error_limitcheck);
        if (data.size() < 128)
            return nullptr;
    }
    auto *prof = alloc_zeroed<qmicc_profile>(nmem, "qmicc_profile_new");
    if (prof == nullptr)
        return nullptr;
    rc_init_free(prof, nmem, 1, rc_free_icc_profile);
    prof->memory = nmem;
    if (namelen > 0 && pname != nullptr) {
        prof->name = copy_chars(nmem, pname, namelen, "qmicc_profile_new");
        if (prof->name == nullptr) {
            qmicc_profile_reference(prof, -1);
            return nullptr;
        }
        prof->name_length = namelen;
    }
    if (s != nullptr) {
        prof->buffer = qm_alloc_bytes_immovable(nmem, (uint)data.size(), "qmicc_load_profile");
        if (prof->buffer == nullptr) {
            qmicc_profile_reference(prof, -1);
            return nullptr;
        }
        std::memcpy(prof->buffer, data.data(), data.size());
        prof->s.buffer_size = (std::int32_t)data.size();
    }
    return prof;
}

void rc_free_icc_profile(qm_memory_t *mem, void *obj, client_name_t)
{
    auto *prof = static_cast<qmicc_profile *>(static_cast<qmicc_profile_t *>(obj));
    if (prof->rc.ref_count > 1)
        return;
    if (prof->buffer != nullptr)
        qm_free_object(mem, prof->buffer, "rc_free_icc_profile(buffer)");
    qmcms_release_profile(prof->profile_handle);
    if (prof->name != nullptr)
        qm_free_object(mem, prof->name, "rc_free_icc_profile(name)");
    prof->s.hash_is_valid = 0;
    free_namelist(prof->spotnames, mem);
    qmicc_free_named_list(prof->named_colors, mem);
    qm_free_object(mem, prof, "rc_free_icc_profile");
}

void qmicc_profile_reference(qmicc_profile *prof, int delta)
{
    if (prof == nullptr)
        return;
    // A page's profiles are shared by the band-rendering threads, each of
    // which counts the spaces it builds over them.
    if (std::atomic_ref<std::int32_t>(prof->rc.ref_count)
                .fetch_add(delta, std::memory_order_acq_rel) +
            delta <=
        0) {
        prof->rc.ref_count = 0;
        prof->rc.free(prof->rc.memory, static_cast<qmicc_profile_t *>(prof),
                      "qmicc_profile_reference");
    }
}

void rc_qmicc_manager_free(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *m = static_cast<qmicc_manager *>(obj);
    drop(m->default_cmyk);
    drop(m->default_gray);
    drop(m->default_rgb);
    drop(m->device_named);
    drop(m->device_link);
    drop(m->proof_profile);
    drop(m->lab_profile);
    if (qmicc_devicen *dn = m->device_n) {
        for (qmicc_devicen_entry *e = dn->head; e != nullptr;) {
            qmicc_devicen_entry *next = e->next;
            qmicc_profile_reference(e->iccprofile, -1);
            qm_free_object(dn == nullptr ? mem : nongc(mem), e, "rc_qmicc_manager_free(devicen)");
            e = next;
        }
        qm_free_object(nongc(mem), dn, "rc_qmicc_manager_free(devicen)");
    }
    if (qmicc_smask *sm = m->smask_profiles) {
        qmicc_profile_reference(sm->smask_gray, -1);
        qmicc_profile_reference(sm->smask_rgb, -1);
        qmicc_profile_reference(sm->smask_cmyk, -1);
        qm_free_object(sm->memory, sm, "rc_qmicc_manager_free(smask)");
    }
    if (m->profiledir != nullptr)
        qm_free_object(nongc(mem), m->profiledir, "rc_qmicc_manager_free(dir)");
    qm_free_object(mem, m, cname);
}

// ---- Files ----------------------------------------------------------------------

stream *qmicc_open_search(const char *pname, int namelen, qm_memory_t *memory,
                          const qmicc_manager *icc_manager)
{
    const std::string name(pname, (size_t)text_length(pname, namelen));
    if (icc_manager != nullptr && icc_manager->profiledir != nullptr) {
        const std::string dir(
            icc_manager->profiledir,
            (size_t)text_length(icc_manager->profiledir, (int)icc_manager->namelen));
        if (stream *s = try_open(dir + name, memory))
            return s;
    }
    if (stream *s = try_open(name, memory))
        return s;
    if (stream *s = try_open("%rom%iccprofiles/" + name, memory))
        return s;
    icc_throw(-1, "Could not find %s ", name.c_str());
    return nullptr;
}

int qmicc_set_icc_directory(const qm_imager_state *pis, const char *pname, int namelen)
{
    qmicc_manager *m = pis->icc_manager;
    if (m == nullptr || pname == nullptr || namelen <= 0)
        qm_return_error(qm_error_rangecheck);
    const int len = text_length(pname, namelen);
    char *dir = copy_chars(nongc(m->memory), pname, len, "qmicc_set_icc_directory");
    if (dir == nullptr)
        return icc_throw(qm_error_VMerror, "insufficient memory for the profile directory");
    if (m->profiledir != nullptr)
        qm_free_object(nongc(m->memory), m->profiledir, "qmicc_set_icc_directory");
    m->profiledir = dir;
    m->namelen = (unsigned)len + 1;
    return 0;
}

qmcms_profile_t qmicc_get_profile_handle_buffer(qm_memory_t *mem, const byte *buffer, int size)
{
    if (buffer == nullptr || size < 128)
        return nullptr;
    return qmcms_get_profile_handle_mem(mem, buffer, (unsigned)size);
}

std::uint32_t qmicc_getprofilesize(const byte *buffer)
{
    return ((std::uint32_t)buffer[0] << 24) | ((std::uint32_t)buffer[1] << 16) |
           ((std::uint32_t)buffer[2] << 8) | buffer[3];
}

int qmicc_getsrc_channel_count(const qmicc_profile *prof)
{
    return qmcms_get_input_channel_count(prof->profile_handle);
}

void qmicc_get_icc_buff_hash(const byte *buffer, std::uint64_t *hash, unsigned int buff_size)
{
    qm_md5_state_t md5;
    byte digest[16];
    qm_md5_init(&md5);
    // The digest functions take an int count: long buffers go in pieces.
    for (unsigned int done = 0; done < buff_size;) {
        const unsigned int n = std::min(buff_size - done, 1u << 30);
        qm_md5_append(&md5, buffer + done, (int)n);
        done += n;
    }
    qm_md5_finish(&md5, digest);
    std::uint64_t lo = 0, hi = 0;
    for (int i = 7; i >= 0; --i) {
        lo = (lo << 8) | digest[i];
        hi = (hi << 8) | digest[i + 8];
    }
    *hash = lo ^ hi;
}

void qmicc_init_profile_info(qmicc_profile *profile)
{
    if (profile->profile_handle == nullptr)
        profile->profile_handle = qmicc_get_profile_handle_buffer(profile->memory, profile->buffer,
                                                                  profile->s.buffer_size);
    if (profile->profile_handle == nullptr)
        return;
    // The digest of the bytes is made when first asked for.
    profile->s.hash_is_valid = 0;
    profile->s.default_match = qmicc_profile_none;
    profile->s.num_comps = (std::uint8_t)qmcms_get_input_channel_count(profile->profile_handle);
    profile->s.num_comps_out =
        (std::uint8_t)qmcms_get_output_channel_count(profile->profile_handle);
    profile->s.data_cs = qmcms_get_profile_data_space(profile->profile_handle);
    for (int k = 0; k < profile->s.num_comps && k < QMICC_MAX_CHAN; ++k) {
        profile->s.Range[2 * k] = 0.0f;
        profile->s.Range[2 * k + 1] = 1.0f;
    }
}

bool qmicc_profile_ensure_hash(const qmicc_profile *profile)
{
    // The digest is a cache of the bytes: made on a const profile too, and by
    // whichever render thread first asks for a link of a profile the threads
    // share. One thread makes it, under this lock; the flag is set after the
    // digest is written, so a thread that finds it set reads a whole digest.
    static std::mutex digest_lock;
    auto *p = const_cast<qmicc_profile *>(profile);
    std::atomic_ref<std::int32_t> valid(p->s.hash_is_valid);
    if (valid.load(std::memory_order_acquire) == 0 && p->buffer != nullptr) {
        const std::lock_guard<std::mutex> hold(digest_lock);
        if (valid.load(std::memory_order_relaxed) == 0) {
            qmicc_get_icc_buff_hash(p->buffer, &p->s.hashcode, (unsigned)p->s.buffer_size);
            valid.store(1, std::memory_order_release);
        }
    }
    return valid.load(std::memory_order_acquire) != 0;
}

qmicc_profile *qmicc_get_profile_handle_file(const char *pname, int namelen, qm_memory_t *mem)
{
    qmicc_profile *prof = nullptr;
    load_profile(pname, namelen, mem, nullptr, &prof);
    return prof;
}

void qmicc_init_hash_cs(qmicc_profile *p, const qm_imager_state *pis)
{
    qmicc_profile_ensure_hash(p);
    if (p->s.default_match != qmicc_profile_none || pis == nullptr || pis->icc_manager == nullptr)
        return;
    const qmicc_manager *m = pis->icc_manager;
    const qmicc_profile_t *def = nullptr;
    int match = 0;
    switch (p->s.data_cs) {
    case qmicc_gray:
        def = m->default_gray;
        match = qmicc_gray_match;
        break;
    case qmicc_rgb:
        def = m->default_rgb;
        match = qmicc_rgb_match;
        break;
    case qmicc_cmyk:
        def = m->default_cmyk;
        match = qmicc_cmyk_match;
        break;
    case qmicc_lab:
        def = m->lab_profile;
        match = qmicc_lab_match;
        break;
    default:
        return;
    }
    if (def != nullptr && qmicc_profile_ensure_hash(qmicc_prof(def)) &&
        qmicc_prof(def)->s.hashcode == p->s.hashcode)
        p->s.default_match = match;
}

int qmicc_get_default_type(const qmicc_profile *profile_data)
{
    switch (profile_data->s.default_match) {
    case qmicc_default_gray:
        return qm_color_space_index_DeviceGray;
    case qmicc_default_rgb:
        return qm_color_space_index_DeviceRGB;
    case qmicc_default_cmyk:
        return qm_color_space_index_DeviceCMYK;
    case qmicc_cie_a:
        return qm_color_space_index_CIEA;
    case qmicc_cie_abc:
        return qm_color_space_index_CIEABC;
    case qmicc_cie_def:
        return qm_color_space_index_CIEDEF;
    case qmicc_cie_defg:
        return qm_color_space_index_CIEDEFG;
    default:
        return qm_color_space_index_ICC;
    }
}

// ---- The manager's profiles -----------------------------------------------------------

int qmicc_set_profile(qmicc_manager *m, const char *pname, int namelen, int defaulttype)
{
    if (defaulttype == qmicc_profile_none)
        return 0;
    if (m == nullptr || pname == nullptr || defaulttype < 0 || defaulttype > qmicc_devicen_type)
        qm_return_error(qm_error_rangecheck);
    qm_memory_t *mem = nongc(m->memory);
    const int len = text_length(pname, namelen);
    if (defaulttype == qmicc_devicen_type) {
        for (qmicc_devicen_entry *e = m->device_n ? m->device_n->head : nullptr; e; e = e->next) {
            const qmicc_profile *p = e->iccprofile;
            if (p->name != nullptr && text_length(p->name, p->name_length) == len &&
                std::memcmp(p->name, pname, (size_t)len) == 0)
                return 0;
        }
    } else if (slot_of(m, defaulttype) != nullptr) {
        return 0;
    }
    const int expected = defaulttype == qmicc_default_gray   ? qmicc_gray
                         : defaulttype == qmicc_default_rgb  ? qmicc_rgb
                         : defaulttype == qmicc_default_cmyk ? qmicc_cmyk
                                                             : -1;
    if (defaulttype == qmicc_named_type) {
        // A named-colour file may be text: read it whole and keep it as such.
        stream *s = qmicc_open_search(pname, namelen, mem, m);
        if (s == nullptr)
            return -1;
        bool too_big = false;
        std::vector<byte> data = read_all(s, &too_big);
        sfclose(s);
        qmicc_profile *prof = qmicc_profile_new(nullptr, mem, pname, namelen);
        if (prof == nullptr || data.empty()) {
            qmicc_profile_reference(prof, -1);
            const int code = too_big ? qm_error_here(qm_error_limitcheck) : -1;
            return icc_throw(code, "problems with profile %.*s", len, pname);
        }
        prof->buffer = qm_alloc_bytes_immovable(mem, (uint)data.size(), "qmicc_load_profile");
        if (prof->buffer == nullptr) {
            qmicc_profile_reference(prof, -1);
            return icc_throw(qm_error_VMerror, "problems with profile %.*s", len, pname);
        }
        std::memcpy(prof->buffer, data.data(), data.size());
        prof->s.buffer_size = (std::int32_t)data.size();
        prof->s.default_match = qmicc_named_type;
        if (data.size() < 128 || (prof->profile_handle = qmicc_get_profile_handle_buffer(
                                      mem, prof->buffer, prof->s.buffer_size)) == nullptr) {
            prof->s.data_cs = qmicc_named_color_text;
        } else {
            qmicc_init_profile_info(prof);
            prof->s.default_match = qmicc_named_type;
        }
        m->device_named = prof;
        return 0;
    }
    qmicc_profile *prof = nullptr;
    const int code = load_profile(pname, namelen, mem, m, &prof);
    if (code < 0)
        return code;
    prof->s.default_match = defaulttype;
    // A default profile of the wrong data space never reaches its slot.
    if (expected >= 0 && prof->s.data_cs != expected) {
        qmicc_profile_reference(prof, -1);
        return icc_throw(-1, "A default profile has an incorrect color space");
    }
    if (defaulttype == qmicc_lab_type)
        prof->s.islab = 1;
    if (defaulttype == qmicc_devicen_type) {
        prof->spotnames = read_colorant_names(prof);
        if (m->device_n == nullptr)
            m->device_n = alloc_zeroed<qmicc_devicen>(mem, "qmicc_set_profile(devicen)");
        auto *e = m->device_n ? alloc_zeroed<qmicc_devicen_entry>(mem, "qmicc_set_profile(devicen)")
                              : nullptr;
        if (e == nullptr) {
            qmicc_profile_reference(prof, -1);
            return icc_throw(qm_error_VMerror, "insufficient memory to allocate device n profile");
        }
        e->iccprofile = prof;
        if (m->device_n->final != nullptr)
            m->device_n->final->next = e;
        else
            m->device_n->head = e;
        m->device_n->final = e;
        m->device_n->count++;
        return 0;
    }
    slot_of(m, defaulttype) = prof;
    return 0;
}

int qmicc_init_iccmanager(qm_imager_state *pis)
{
    static const struct {
        const char *name;
        int type;
    } defaults[] = {{"default_gray.icc", qmicc_default_gray},
                    {"default_rgb.icc", qmicc_default_rgb},
                    {"default_cmyk.icc", qmicc_default_cmyk},
                    {"lab.icc", qmicc_lab_type}};
    for (const auto &d : defaults) {
        const int code =
            qmicc_set_profile(pis->icc_manager, d.name, (int)std::strlen(d.name), d.type);
        if (code < 0)
            return icc_throw(code, "cannot find default icc profile");
    }
    return 0;
}

// ---- Devices ----------------------------------------------------------------------

namespace {

const char *default_device_profile(int ncomps)
{
    return ncomps == 1 ? "default_gray.icc" : ncomps == 3 ? "default_rgb.icc" : "default_cmyk.icc";
}

// The default name of step 1: directory + default file, when they fit.
void set_default_name(qx_device *dev, const qmicc_manager *m)
{
    std::string name;
    if (m != nullptr && m->profiledir != nullptr)
        name.assign(m->profiledir, (size_t)text_length(m->profiledir, (int)m->namelen));
    name += default_device_profile(dev->color_info.num_components);
    if (name.size() > (size_t)QX_OUTPUT_PROFILE_NAME_SIZE - 1)
        name = default_device_profile(dev->color_info.num_components);
    std::memcpy(dev->color_info.icc_profile, name.c_str(), name.size() + 1);
}

bool is_absolute(const char *name) { return name[0] == '/' || name[0] == '%'; }

bool can_open_unchanged(const char *name, qm_memory_t *mem)
{
    if (!may_open(name, mem))
        return false;
    stream *s = sfopen(name, "rb", mem);
    if (s == nullptr)
        return false;
    sfclose(s);
    return true;
}

}  // namespace

int qmicc_set_device_profile(const qmicc_manager *m, qx_device *pdev, qm_memory_t *mem)
{
    const char *name = pdev->color_info.icc_profile;
    qmicc_profile *prof = nullptr;
    const int code = load_profile(name, (int)std::strlen(name), nongc(mem), m, &prof);
    if (code < 0)
        return icc_throw(code, "cannot find device profile");
    // The old profile goes only once the new one is ready.
    qmicc_profile_t *old = pdev->device_icc_profile;
    pdev->device_icc_profile = prof;
    if (old != nullptr)
        qmicc_profile_reference(qmicc_prof(old), -1);
    return 0;
}

int qmicc_init_device_profile_pis(const qm_imager_state *pis, qx_device *dev)
{
    if (pis == nullptr) {
        errprintf_nomem("pgs is NULL in qmicc_init_device_profile\n");
        return 0;
    }
    const qmicc_manager *m = pis->icc_manager;
    qm_memory_t *mem = pis->memory;
    char *name = dev->color_info.icc_profile;
    const int ncomps = dev->color_info.num_components;
    if (name[0] == 0)
        set_default_name(dev, m);
    if (dev->device_icc_profile == nullptr)
        return qmicc_set_device_profile(m, dev, mem);
    if (!is_absolute(name) && m != nullptr && m->profiledir != nullptr) {
        const size_t dlen = (size_t)text_length(m->profiledir, (int)m->namelen);
        const size_t nlen = std::strlen(name);
        if (std::strncmp(name, m->profiledir, dlen) != 0 &&
            dlen + nlen <= (size_t)QX_OUTPUT_PROFILE_NAME_SIZE - 1 &&
            !can_open_unchanged(name, mem)) {
            std::memmove(name + dlen, name, nlen + 1);
            std::memcpy(name, m->profiledir, dlen);
        }
    }
    const qmicc_profile *cur = qmicc_prof(dev->device_icc_profile);
    if ((cur->s.num_comps == ncomps || ncomps > 4) && cur->name != nullptr &&
        std::strncmp(name, cur->name, (size_t)text_length(cur->name, cur->name_length)) == 0 &&
        name[text_length(cur->name, cur->name_length)] == 0)
        return 0;
    const int code = qmicc_set_device_profile(m, dev, mem);
    if (code < 0 || qmicc_prof(dev->device_icc_profile)->s.num_comps != ncomps) {
        // The next call loads the default.
        set_default_name(dev, m);
    }
    return code;
}

int qmicc_init_device_profile(const qm_state *pgs, qx_device *dev)
{
    return qmicc_init_device_profile_pis(pgs, dev);
}

// ---- Colour spaces ----------------------------------------------------------------------

int qmicc_set_qmcs_profile(qm_color_space *pcs, qmicc_profile *icc_profile, qm_memory_t *)
{
    if (pcs == nullptr)
        return -1;
    if (pcs->cmm_icc_profile_data != nullptr)
        qmicc_profile_reference(qmicc_prof(pcs->cmm_icc_profile_data), -1);
    pcs->cmm_icc_profile_data = icc_profile;
    return 0;
}

namespace {

// A profile written from a CIEBasedABC or CIEBasedA space and attached to it;
// for a Lab space the manager's Lab profile, unattached.
qmicc_profile *build_cie_profile(qm_color_space *pcs, const qmicc_manager *m)
{
    qmicc_profile *prof = qmicc_profile_new(nullptr, m->memory, nullptr, 0);
    if (prof == nullptr)
        return nullptr;
    unsigned char *buf = nullptr;
    int size = 0;
    bool islab = false;
    int code;
    if (const qm_cie_abc *abc = qm_cie_abc_of(pcs)) {
        code = qmicc_create_fromabc(pcs, &buf, &size, m->memory, abc->caches_DecodeABC.caches,
                                    abc->caches_DecodeLMN, &islab);
    } else {
        const qm_cie_a *a = qm_cie_a_of(pcs);
        code = qmicc_create_froma(pcs, &buf, &size, m->memory, &a->caches_DecodeA,
                                  a->caches_DecodeLMN);
    }
    if (code < 0) {
        qmicc_profile_reference(prof, -1);
        return nullptr;
    }
    prof->buffer = buf;
    prof->s.buffer_size = size;
    if (islab) {
        qmicc_profile_reference(prof, -1);
        return m->lab_profile ? qmicc_prof(m->lab_profile) : nullptr;
    }
    qmicc_init_profile_info(prof);
    if (prof->profile_handle == nullptr) {
        qmicc_profile_reference(prof, -1);
        return nullptr;
    }
    prof->s.default_match = qm_cie_a_of(pcs) ? qmicc_cie_a : qmicc_cie_abc;
    qmicc_set_qmcs_profile(pcs, prof, nullptr);
    return prof;
}

}  // namespace

qmicc_profile *qmicc_get_qmcs_profile(qm_color_space *pcs, const qmicc_manager *m)
{
    if (m == nullptr)
        return nullptr;
    auto attach = [&](qmicc_profile_t *p) {
        if (p != nullptr) {
            qmicc_profile_reference(qmicc_prof(p), 1);
            qmicc_set_qmcs_profile(pcs, qmicc_prof(p), nullptr);
        }
        return p ? qmicc_prof(p) : nullptr;
    };
    switch (pcs->type->index) {
    case qm_color_space_index_DeviceGray:
        return m->default_gray ? qmicc_prof(m->default_gray) : nullptr;
    case qm_color_space_index_DeviceRGB:
        return m->default_rgb ? qmicc_prof(m->default_rgb) : nullptr;
    case qm_color_space_index_DeviceCMYK:
        return m->default_cmyk ? qmicc_prof(m->default_cmyk) : nullptr;
    case qm_color_space_index_CIEDEFG:
        return attach(m->default_cmyk);
    case qm_color_space_index_CIEDEF:
        return attach(m->default_rgb);
    case qm_color_space_index_CIEABC:
    case qm_color_space_index_CIEA:
        return build_cie_profile(pcs, m);
    default:
        return nullptr;
    }
}

qmicc_profile *qmicc_finddevicen(const qm_color_space *pcs, const qmicc_manager *m)
{
    if (pcs == nullptr || m == nullptr || m->device_n == nullptr ||
        pcs->type->index != qm_color_space_index_DeviceN)
        return nullptr;
    const qm_device_n_params &p = pcs->params.device_n;
    if (p.get_colorname_string == nullptr || p.names == nullptr)
        return nullptr;
    for (qmicc_devicen_entry *e = m->device_n->head; e != nullptr; e = e->next) {
        qmicc_profile *prof = e->iccprofile;
        if (prof == nullptr || prof->s.num_comps != (int)p.num_components ||
            prof->spotnames == nullptr)
            continue;
        std::int32_t permute[QMICC_MAX_CHAN] = {};
        bool permuted = false;
        for (uint k = 0; k < p.num_components && k < (uint)QMICC_MAX_CHAN; ++k) {
            byte *pname = nullptr;
            uint len = 0;
            if (p.get_colorname_string(m->memory, p.names[k], &pname, &len) < 0 || pname == nullptr)
                return nullptr;
            int j = 0;
            const qmicc_colorname *cn = prof->spotnames->head;
            for (; cn != nullptr; cn = cn->next, ++j)
                if (cn->length == (int)len && std::memcmp(cn->name, pname, len) == 0)
                    break;
            // A colorant no profile lists ends the search.
            if (cn == nullptr)
                return nullptr;
            permute[k] = j;
            permuted = permuted || j != (int)k;
        }
        std::memcpy(prof->s.devicen_permute, permute, sizeof permute);
        prof->s.devicen_permute_needed = permuted ? 1 : 0;
        return prof;
    }
    return nullptr;
}

// ---- Soft masks --------------------------------------------------------------------------

qmicc_smask *qmicc_new_iccsmask(qm_memory_t *memory)
{
    auto *sm = alloc_zeroed<qmicc_smask>(nongc(memory), "qmicc_new_iccsmask");
    if (sm != nullptr)
        sm->memory = nongc(memory);
    return sm;
}

qmicc_profile *qmicc_set_iccsmaskprofile(const char *pname, int namelen, qmicc_manager *m,
                                         qm_memory_t *mem)
{
    qmicc_profile *prof = nullptr;
    load_profile(pname, namelen, mem, m, &prof);
    return prof;
}

int qmicc_initialize_iccsmask(qmicc_manager *m)
{
    qmicc_smask *sm = qmicc_new_iccsmask(m->memory);
    if (sm == nullptr)
        return icc_throw(-1, "insufficient memory to allocate smask profiles");
    static const char *const names[3] = {"ps_gray.icc", "ps_rgb.icc", "ps_cmyk.icc"};
    static const char *const failures[3] = {"failed to load gray smask profile",
                                            "failed to load rgb smask profile",
                                            "failed to load cmyk smask profile"};
    qmicc_profile **slots[3] = {&sm->smask_gray, &sm->smask_rgb, &sm->smask_cmyk};
    for (int i = 0; i < 3; ++i) {
        *slots[i] = qmicc_set_iccsmaskprofile(names[i], (int)std::strlen(names[i]), m, sm->memory);
        if (*slots[i] == nullptr) {
            for (int j = 0; j < i; ++j)
                qmicc_profile_reference(*slots[j], -1);
            qm_free_object(sm->memory, sm, "qmicc_initialize_iccsmask");
            return icc_throw(-1, "%s", failures[i]);
        }
        (*slots[i])->s.default_match = qmicc_default_gray + i;
    }
    m->smask_profiles = sm;
    return 0;
}

// ---- Band data -----------------------------------------------------------------------------

void qmicc_profile_serialize(qmicc_serial_t *out, const qmicc_profile *p)
{
    if (p == nullptr)
        return;
    out->num_comps = p->s.num_comps;
    out->num_comps_out = p->s.num_comps_out;
    out->islab = p->s.islab;
    out->default_match = p->s.default_match;
    out->data_cs = p->s.data_cs;
    for (int k = 0; k < p->s.num_comps && k < QMICC_MAX_CHAN; ++k) {
        out->Range[2 * k] = p->s.Range[2 * k];
        out->Range[2 * k + 1] = p->s.Range[2 * k + 1];
    }
    qmicc_profile_ensure_hash(p);
    out->hashcode = p->s.hashcode;
    out->hash_is_valid = p->s.hash_is_valid;
    out->buffer_size = p->s.buffer_size;
}

// ---- Profile cache -----------------------------------------------------------------------------

qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *memory)
{
    qm_memory_t *stable = qm_memory_stable(memory);
    auto *c = qm_alloc_struct_t<qmicc_profile_cache>(stable, &st_icc_profile_cache,
                                                     "qmicc_profilecache_new");
    if (c == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    rc_init_free(c, stable, 1, rc_qmicc_profile_cache_free);
    c->memory = stable;
    return c;
}

void rc_qmicc_profile_cache_free(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *c = static_cast<qmicc_profile_cache *>(obj);
    for (qmicc_profile_entry *e = c->head; e != nullptr;) {
        qmicc_profile_entry *next = e->next;
        rc_decrement_cs(e->color_space, "rc_qmicc_profile_cache_free");
        qm_free_object(nongc(mem), e, "rc_qmicc_profile_cache_free");
        e = next;
    }
    qm_free_object(mem, c, cname);
}

void qmicc_add_cs(qm_imager_state *pis, qm_color_space *colorspace, std::uint64_t key)
{
    qmicc_profile_cache *c = pis->icc_profile_cache;
    if (c == nullptr)
        return;
    qm_memory_t *mem = nongc(c->memory);
    if (c->num_entries >= QMICC_PROFILE_CACHE_MAX) {
        qmicc_profile_entry **pp = &c->head;
        while ((*pp)->next != nullptr)
            pp = &(*pp)->next;
        qmicc_profile_entry *last = *pp;
        *pp = nullptr;
        rc_decrement_cs(last->color_space, "qmicc_remove_cs_entry");
        qm_free_object(mem, last, "qmicc_remove_cs_entry");
        c->num_entries--;
    }
    auto *e = alloc_zeroed<qmicc_profile_entry>(mem, "qmicc_add_cs");
    if (e == nullptr)
        return;
    rc_increment_cs(colorspace);
    e->color_space = colorspace;
    e->key = key;
    e->next = c->head;
    c->head = e;
    c->num_entries++;
}

qm_color_space *qmicc_find_cs(std::uint64_t key, qm_imager_state *pis)
{
    qmicc_profile_cache *c = pis->icc_profile_cache;
    if (c == nullptr)
        return nullptr;
    for (qmicc_profile_entry **pp = &c->head; *pp != nullptr; pp = &(*pp)->next) {
        qmicc_profile_entry *e = *pp;
        if (e->key != key)
            continue;
        if (pp != &c->head) {
            *pp = e->next;
            e->next = c->head;
            c->head = e;
        }
        return e->color_space;
    }
    return nullptr;
}

std::int64_t qmicc_search_icc_table(const clist_icctable *table, std::uint64_t hashcode, int *size)
{
    for (const clist_icctable_entry *e = table != nullptr ? table->head : nullptr; e != nullptr;
         e = e->next)
        if (e->serial_data_hashcode == hashcode) {
            *size = (int)e->serial_data_size;
            return e->serial_data_pos;
        }
    *size = 0;
    return -1;
}

namespace {

// The band storage's reading calls for a command-list reader, or none.
const qx_band_storage_procs *band_reader(const qx_device *dev)
{
    const qx_band_storage_procs *bs = dev != nullptr ? qx_band_storage(dev->memory) : nullptr;
    return bs != nullptr && bs->read_icctable != nullptr && bs->read_chunk != nullptr ? bs
                                                                                      : nullptr;
}

}  // namespace

qmicc_profile *qmicc_read_serial_icc(qx_device *dev, std::uint64_t hashcode)
{
    const qx_band_storage_procs *bs = band_reader(dev);
    if (bs == nullptr)
        return nullptr;
    auto *cdev = static_cast<qx_device_clist *>(dev);
    if (bs->read_icctable(cdev) < 0)
        return nullptr;
    int size = 0;
    const std::int64_t pos = qmicc_search_icc_table(
        static_cast<const clist_icctable *>(cdev->icc_table), hashcode, &size);
    qmicc_serial_t serial{};
    if (pos < 0 || size < QMICC_SERIAL_SIZE ||
        bs->read_chunk(cdev, pos, QMICC_SERIAL_SIZE, reinterpret_cast<byte *>(&serial)) < 0)
        return nullptr;
    // The serial form must describe the bytes that follow it.
    if (serial.buffer_size < 128 || serial.buffer_size != size - QMICC_SERIAL_SIZE ||
        (std::size_t)serial.buffer_size > QMICC_PROFILE_MAX_BYTES || serial.num_comps < 1 ||
        serial.num_comps > QMICC_MAX_CHAN || serial.num_comps_out > QMICC_MAX_CHAN ||
        serial.hashcode != hashcode)
        return nullptr;
    qmicc_profile *prof = qmicc_profile_new(nullptr, cdev->bandlist_memory, nullptr, 0);
    if (prof == nullptr)
        return nullptr;
    prof->s = serial;
    prof->s.hash_is_valid = true;
    prof->dev = dev;
    return prof;
}

qmcms_profile_t qmicc_get_profile_handle_clist(qmicc_profile *prof, qm_memory_t *mem)
{
    const qx_band_storage_procs *bs = prof != nullptr ? band_reader(prof->dev) : nullptr;
    if (bs == nullptr || prof->buffer != nullptr)
        return nullptr;
    auto *cdev = static_cast<qx_device_clist *>(prof->dev);
    int size = 0;
    const std::int64_t pos = qmicc_search_icc_table(
        static_cast<const clist_icctable *>(cdev->icc_table), prof->s.hashcode, &size);
    const int bytes = size - QMICC_SERIAL_SIZE;
    if (pos < 0 || bytes < 128 || bytes != prof->s.buffer_size)
        return nullptr;
    qm_memory_t *nmem = nongc(mem != nullptr ? mem : prof->memory);
    byte *buffer = qm_alloc_bytes_immovable(nmem, (uint)bytes, "qmicc_get_profile_handle_clist");
    if (buffer == nullptr)
        return nullptr;
    if (bs->read_chunk(cdev, pos + QMICC_SERIAL_SIZE, bytes, buffer) < 0) {
        qm_free_object(nmem, buffer, "qmicc_get_profile_handle_clist");
        return nullptr;
    }
    // The profile keeps its bytes, freed with it.
    if (nmem != prof->memory) {
        byte *own =
            qm_alloc_bytes_immovable(prof->memory, (uint)bytes, "qmicc_get_profile_handle_clist");
        if (own != nullptr)
            std::memcpy(own, buffer, (std::size_t)bytes);
        qm_free_object(nmem, buffer, "qmicc_get_profile_handle_clist");
        buffer = own;
        if (buffer == nullptr)
            return nullptr;
    }
    prof->buffer = buffer;
    return qmicc_get_profile_handle_buffer(prof->memory, buffer, bytes);
}
