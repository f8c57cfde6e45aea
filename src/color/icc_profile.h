// ICC profiles in memory and the ICC manager: loading named profiles, the
// default profiles of the Device spaces, the output profile of a device, the
// profile a colour space maps through, the serial form that travels in band
// data, and the cache of the spaces built for Cal dictionaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/lib_ctx.h"
#include "color/icc_cms.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"

struct stream;
struct qmicc_colorname;
struct clist_icctable;
struct qmicc_named_list;

// Failures of the ICC code go through the error trace with a message.
#define icc_throw(code, ...) qm_throw_imp(__func__, __FILE__, __LINE__, 0, (code), __VA_ARGS__)

// Where profiles, links and their bytes live: the non-GC memory of mem.
inline qm_memory_t *nongc(qm_memory_t *mem)
{
    return mem->non_gc_memory ? mem->non_gc_memory : mem;
}

// Profile types (the default_match field).
enum qmicc_profile_type : int {
    qmicc_profile_none = 0,
    qmicc_default_gray = 1,
    qmicc_default_rgb = 2,
    qmicc_default_cmyk = 3,
    qmicc_proof_type = 4,
    qmicc_named_type = 5,
    qmicc_link_type = 6,
    qmicc_lab_type = 7,
    qmicc_devicen_type = 8,
    qmicc_gray_match = 9,
    qmicc_rgb_match = 10,
    qmicc_cmyk_match = 11,
    qmicc_lab_match = 12,
    qmicc_cal_gray = 13,
    qmicc_cal_rgb = 14,
    qmicc_cie_a = 15,
    qmicc_cie_abc = 16,
    qmicc_cie_def = 17,
    qmicc_cie_defg = 18,
};

inline constexpr int QMICC_MAX_CHAN = 15;
inline constexpr int QMICC_SERIAL_SIZE = 216;

// The part of a profile that travels in band data, laid out as its serial
// form (native byte order).
struct qmicc_serial_t {
    std::uint8_t num_comps;
    std::uint8_t num_comps_out;
    std::uint8_t pad[2];
    std::int32_t islab;
    std::int32_t default_match;  // qmicc_profile_type
    std::int32_t data_cs;        // qmicc_colorbuffer
    float Range[2 * QMICC_MAX_CHAN];
    std::uint64_t hashcode;
    std::int32_t hash_is_valid;
    std::int32_t devicen_permute[QMICC_MAX_CHAN];
    std::int32_t devicen_permute_needed;
    std::int32_t buffer_size;
};
static_assert(sizeof(qmicc_serial_t) == QMICC_SERIAL_SIZE);
static_assert(offsetof(qmicc_serial_t, Range) == 16 && offsetof(qmicc_serial_t, hashcode) == 136 &&
              offsetof(qmicc_serial_t, devicen_permute) == 148 &&
              offsetof(qmicc_serial_t, buffer_size) == 212);

// A DeviceN profile's colorant names, in the order of its colorant table.
struct qmicc_colorname {
    char *name;
    int length;
    qmicc_colorname *next;
};
struct qmicc_namelist {
    int count;
    qmicc_colorname *head;
};

// One ICC profile; reference-counted, in non-GC memory.
struct qmicc_profile : qmicc_profile_t {
    qmicc_serial_t s;
    byte *buffer;                    // the profile bytes (owned), or none
    qx_device *dev;                  // band reader holding the bytes when buffer is none
    qmicc_namelist *spotnames;       // colorants of a DeviceN profile, or none
    qmicc_named_list *named_colors;  // named-colour text parsed on first use, or none
    qmcms_profile_t profile_handle;
    int name_length;
    char *name;  // the file it came from, or none
    qm_memory_t *memory;
};

inline qmicc_profile *qmicc_prof(qmicc_profile_t *p) { return static_cast<qmicc_profile *>(p); }
inline const qmicc_profile *qmicc_prof(const qmicc_profile_t *p)
{
    return static_cast<const qmicc_profile *>(p);
}

struct qmicc_devicen_entry {
    qmicc_profile *iccprofile;
    qmicc_devicen_entry *next;
};
struct qmicc_devicen {
    qmicc_devicen_entry *head;
    qmicc_devicen_entry *final;
    int count;
};
struct qmicc_smask {
    qmicc_profile *smask_gray;
    qmicc_profile *smask_rgb;
    qmicc_profile *smask_cmyk;
    qm_memory_t *memory;
};
struct qmicc_profile_entry {
    qm_color_space *color_space;  // one reference
    qmicc_profile_entry *next;
    std::uint64_t key;
};
inline constexpr int QMICC_PROFILE_CACHE_MAX = 50;

// ---- Records ----------------------------------------------------------------

qmicc_manager *qmicc_manager_new(qm_memory_t *mem);
// The most bytes a profile file or stream may hold.
inline constexpr std::size_t QMICC_PROFILE_MAX_BYTES = std::size_t(64) << 20;
// A profile record (count 1); with a stream its whole content becomes the
// buffer, and none is returned when that is under 128 bytes or over the
// limit above (*pcode, when given, is then limitcheck).
qmicc_profile *qmicc_profile_new(stream *s, qm_memory_t *mem, const char *pname, int namelen,
                                 int *pcode = nullptr);
void qmicc_profile_reference(qmicc_profile *prof, int delta);
void rc_free_icc_profile(qm_memory_t *mem, void *obj, client_name_t cname);
void rc_qmicc_manager_free(qm_memory_t *mem, void *obj, client_name_t cname);

// ---- Files and the manager's profiles ---------------------------------------------

// Refuses a name the profile search may not open: 0 when permitted. Set by
// the interpreter (the file-reading permission); none permits every %os% and
// %rom% name.
typedef int (*qmicc_file_check_t)(void *data, const char *fname, unsigned int len);
void qmicc_set_file_check(qm_memory_t *mem, qmicc_file_check_t check, void *data);

int qmicc_set_icc_directory(const qm_imager_state *pis, const char *pname, int namelen);
// Loads one slot's profile from a file (type 1..8): 0, -1 or an error.
int qmicc_set_profile(qmicc_manager *icc_manager, const char *pname, int namelen, int defaulttype);
int qmicc_init_iccmanager(qm_imager_state *pis);
// Finds a profile file: the manager's directory + name, the name, then
// "%rom%iccprofiles/" + name; only %os% and %rom% names are opened.
stream *qmicc_open_search(const char *pname, int namelen, qm_memory_t *memory,
                          const qmicc_manager *icc_manager);
qmicc_profile *qmicc_get_profile_handle_file(const char *pname, int namelen, qm_memory_t *mem);
void qmicc_init_profile_info(qmicc_profile *profile);
qmcms_profile_t qmicc_get_profile_handle_buffer(qm_memory_t *mem, const byte *buffer, int size);
std::uint32_t qmicc_getprofilesize(const byte *buffer);
int qmicc_getsrc_channel_count(const qmicc_profile *prof);
void qmicc_get_icc_buff_hash(const byte *buffer, std::uint64_t *hash, unsigned int buff_size);
// The hash of a profile's bytes, made when first asked for (a profile loaded
// at start-up and never compared costs no digest); whether it is valid.
bool qmicc_profile_ensure_hash(const qmicc_profile *profile);
inline std::uint64_t qmicc_profile_hash(const qmicc_profile *profile)
{
    qmicc_profile_ensure_hash(profile);
    return profile->s.hashcode;
}
void qmicc_init_hash_cs(qmicc_profile *picc_profile, const qm_imager_state *pis);
int qmicc_get_default_type(const qmicc_profile *profile_data);

// ---- Devices ------------------------------------------------------------------

int qmicc_init_device_profile(const qm_state *pgs, qx_device *dev);
int qmicc_init_device_profile_pis(const qm_imager_state *pis, qx_device *dev);
int qmicc_set_device_profile(const qmicc_manager *icc_manager, qx_device *pdev, qm_memory_t *mem);

// ---- Colour spaces --------------------------------------------------------------

int qmicc_set_qmcs_profile(qm_color_space *pcs, qmicc_profile *icc_profile, qm_memory_t *mem);
qmicc_profile *qmicc_get_qmcs_profile(qm_color_space *pcs, const qmicc_manager *icc_manager);
qmicc_profile *qmicc_finddevicen(const qm_color_space *pcs, const qmicc_manager *icc_manager);
// Replaces the spaces of both colour slots by new installed DeviceGray spaces.
int qmicc_init_qm_colors(qm_state *pgs);

// Frees a parsed named-colour list (none is fine).
void qmicc_free_named_list(qmicc_named_list *list, qm_memory_t *mem);

// ---- Soft masks ------------------------------------------------------------------

qmicc_smask *qmicc_new_iccsmask(qm_memory_t *memory);
int qmicc_initialize_iccsmask(qmicc_manager *icc_manager);
qmicc_profile *qmicc_set_iccsmaskprofile(const char *pname, int namelen, qmicc_manager *icc_manager,
                                         qm_memory_t *mem);

// ---- Band data --------------------------------------------------------------------

// The serial form of a profile as the page's ICC table stores it.
void qmicc_profile_serialize(qmicc_serial_t *profile_data, const qmicc_profile *iccprofile);
// The position of the serial form of the profile with hashcode in a page's
// ICC table and its size (serial form and bytes), or -1 with size 0.
std::int64_t qmicc_search_icc_table(const clist_icctable *table, std::uint64_t hashcode, int *size);
// A new profile record (count 1) of a command-list reader's page, its serial
// part read from the page's ICC table (loaded on first use), its bytes left
// in the band files: none when the table cannot be read or holds no such
// profile.
qmicc_profile *qmicc_read_serial_icc(qx_device *dev, std::uint64_t hashcode);
// Reads the bytes of a profile that qmicc_read_serial_icc made into its
// buffer and opens a handle from them: none when they cannot be read.
qmcms_profile_t qmicc_get_profile_handle_clist(qmicc_profile *prof, qm_memory_t *mem);

// ---- Profile cache ------------------------------------------------------------------

qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *memory);
void rc_qmicc_profile_cache_free(qm_memory_t *mem, void *obj, client_name_t cname);
void qmicc_add_cs(qm_imager_state *pis, qm_color_space *colorspace, std::uint64_t key);
qm_color_space *qmicc_find_cs(std::uint64_t key, qm_imager_state *pis);
