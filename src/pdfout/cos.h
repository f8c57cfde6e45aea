// The cos objects: the PDF writer's in-memory model of the PDF objects it is
// building. Arrays, dictionaries and streams hold values that are text in
// their final PDF syntax or references to other cos objects; stream data
// lives in the device's stream-data scratch file, recorded as pieces. Equal
// objects are found by MD5 digests of their contents, computed on demand and
// cached until the object changes. Objects are written inline by their
// container or, once numbered, as indirect objects into the separate-objects
// file.
#pragma once

#include <cstdint>

#include "base/md5.h"
#include "base/memory.h"
#include "base/param_list.h"

struct qx_device_pdf;
struct pdf_resource_t;
struct cos_object_t;
struct stream;

struct cos_object_procs {
    void (*release)(cos_object_t *pco, client_name_t cname);
    int (*write)(const cos_object_t *pco, qx_device_pdf *pdev, long object_id);
    int (*equal)(const cos_object_t *pco0, const cos_object_t *pco1, qx_device_pdf *pdev);
    int (*hash)(const cos_object_t *pco, qm_md5_state_t *md5, qx_device_pdf *pdev);
};
extern const cos_object_procs cos_generic_procs, cos_array_procs, cos_dict_procs, cos_stream_procs;

enum cos_value_kind : int {
    COS_VALUE_SCALAR = 0,    // owned bytes
    COS_VALUE_CONST = 1,     // constant bytes, never freed
    COS_VALUE_OBJECT = 2,    // a cos object
    COS_VALUE_RESOURCE = 3,  // a cos object written as its resource name
};

struct cos_value_t {
    cos_value_kind value_type;
    union {
        struct {
            byte *data;
            uint size;
        } chars;
        cos_object_t *object;
    } contents;
};

struct cos_element_t {
    cos_element_t *next;
};
struct cos_array_element_t : cos_element_t {
    long index;
    cos_value_t value;
};
struct cos_dict_element_t : cos_element_t {
    byte *key;
    uint key_size;
    bool owns_key;
    cos_value_t value;
};
struct cos_stream_piece_t {
    cos_stream_piece_t *next;
    int64_t position;
    int64_t size;
};

struct cos_object_t {
    const cos_object_procs *cos_procs;
    long id;                     // 0 unnumbered, -1 never numbered, > 0 indirect
    cos_element_t *elements;     // array elements (highest index first) or entries
    cos_stream_piece_t *pieces;  // streams: the most recent first
    qx_device_pdf *pdev;
    pdf_resource_t *pres;
    bool is_open;
    bool is_graphics;
    bool written;
    int64_t length;      // streams: the data length
    int64_t data_start;  // streams: where the data being written began, or -1
    qm_md5_state_t md5;
    bool md5_valid;
    byte hash[16];
    bool stream_md5_valid;
    byte stream_hash[16];
};
typedef cos_object_t cos_array_t;
typedef cos_object_t cos_dict_t;
typedef cos_object_t cos_stream_t;

// ---- Objects ------------------------------------------------------------------
cos_object_t *cos_object_alloc(qx_device_pdf *pdev, client_name_t cname);
cos_array_t *cos_array_alloc(qx_device_pdf *pdev, client_name_t cname);
cos_dict_t *cos_dict_alloc(qx_device_pdf *pdev, client_name_t cname);
cos_stream_t *cos_stream_alloc(qx_device_pdf *pdev, client_name_t cname);
// typecheck when the object is no longer generic.
int cos_become(cos_object_t *pco, const cos_object_procs *procs);
void cos_release(cos_object_t *pco, client_name_t cname);
void cos_free(cos_object_t *pco, client_name_t cname);
int cos_write(const cos_object_t *pco, qx_device_pdf *pdev, long object_id);
// Writes a numbered, unwritten object as an indirect object into the
// separate-objects file; fatal for an unnumbered or written one.
int cos_write_object(cos_object_t *pco, qx_device_pdf *pdev, int resource_type);
inline long cos_object_id(const cos_object_t *pco) { return pco->id; }
qm_memory_t *cos_object_memory(const cos_object_t *pco);

// ---- Values -------------------------------------------------------------------
cos_value_t *cos_string_value(cos_value_t *pcv, const byte *data, uint size);
cos_value_t *cos_c_string_value(cos_value_t *pcv, const char *text);
cos_value_t *cos_object_value(cos_value_t *pcv, cos_object_t *pco);
cos_value_t *cos_resource_value(cos_value_t *pcv, cos_object_t *pco);
void cos_value_free(const cos_value_t *pcv, const cos_object_t *pco, client_name_t cname);
int cos_value_write(const cos_value_t *pcv, qx_device_pdf *pdev);

// ---- Arrays -------------------------------------------------------------------
int cos_array_put(cos_array_t *pca, long index, const cos_value_t *pvalue);
int cos_array_put_no_copy(cos_array_t *pca, long index, const cos_value_t *pvalue);
int cos_array_add(cos_array_t *pca, const cos_value_t *pvalue);
int cos_array_add_no_copy(cos_array_t *pca, const cos_value_t *pvalue);
int cos_array_add_c_string(cos_array_t *pca, const char *text);
int cos_array_add_int(cos_array_t *pca, int i);
int cos_array_add_real(cos_array_t *pca, double r);
int cos_array_add_object(cos_array_t *pca, cos_object_t *pco);
cos_array_t *cos_array_from_floats(qx_device_pdf *pdev, const float *pf, uint size,
                                   client_name_t cname);
// Removes the highest element and hands its value over; rangecheck when it
// is not contiguous with the one below.
int cos_array_unadd(cos_array_t *pca, cos_value_t *pvalue);
const cos_array_element_t *cos_array_element_first(const cos_array_t *pca);
const cos_array_element_t *cos_array_element_next(const cos_array_element_t *pca, long *pindex,
                                                  const cos_value_t **ppvalue);

// ---- Dictionaries -------------------------------------------------------------
int cos_dict_put(cos_dict_t *pcd, const byte *key_data, uint key_size, const cos_value_t *pvalue);
int cos_dict_put_no_copy(cos_dict_t *pcd, const byte *key_data, uint key_size,
                         const cos_value_t *pvalue);
int cos_dict_put_c_key(cos_dict_t *pcd, const char *key, const cos_value_t *pvalue);
int cos_dict_put_c_key_string(cos_dict_t *pcd, const char *key, const byte *data, uint size);
int cos_dict_put_c_key_int(cos_dict_t *pcd, const char *key, int value);
int cos_dict_put_c_key_bool(cos_dict_t *pcd, const char *key, bool value);
int cos_dict_put_c_key_real(cos_dict_t *pcd, const char *key, double value);
int cos_dict_put_c_key_floats(cos_dict_t *pcd, const char *key, const float *pf, uint size);
int cos_dict_put_c_key_object(cos_dict_t *pcd, const char *key, cos_object_t *pco);
int cos_dict_put_c_strings(cos_dict_t *pcd, const char *key, const char *value);
int cos_dict_put_string(cos_dict_t *pcd, const byte *key_data, uint key_size, const byte *data,
                        uint size);
int cos_dict_put_string_copy(cos_dict_t *pcd, const char *key, const char *value);
const cos_value_t *cos_dict_find(const cos_dict_t *pcd, const byte *key_data, uint key_size);
const cos_value_t *cos_dict_find_c_key(const cos_dict_t *pcd, const char *key);
// Moves the source's entries whose keys the target lacks ahead of the
// target's; the others are freed; the source ends empty.
int cos_dict_move_all(cos_dict_t *pcdto, cos_dict_t *pcdfrom);
int cos_dict_forall(const cos_dict_t *pcd, void *client_data,
                    int (*proc)(void *client_data, const byte *key_data, uint key_size,
                                const cos_value_t *v));
int cos_dict_elements_write(const cos_dict_t *pcd, qx_device_pdf *pdev);
int cos_stream_elements_write(const cos_stream_t *pcs, qx_device_pdf *pdev);
// Writes every numbered, unwritten object the dictionary holds as an
// indirect object of type Other.
int cos_dict_objects_write(const cos_dict_t *pcd, qx_device_pdf *pdev);
// Unlinks the numbered objects held more than once before the dictionary is freed.
int cos_dict_objects_delete(cos_dict_t *pcd);

// ---- Streams ------------------------------------------------------------------
inline cos_dict_t *cos_stream_dict(cos_stream_t *pcs) { return pcs; }
inline int64_t cos_stream_length(const cos_stream_t *pcs) { return pcs->length; }
// Records that the last size bytes written to the stream-data file belong to
// the stream.
int cos_stream_add(cos_stream_t *pcs, int64_t size);
int cos_stream_add_bytes(cos_stream_t *pcs, const byte *data, uint size);
int cos_stream_add_stream_contents(cos_stream_t *pcs, stream *s);
int cos_stream_release_pieces(cos_stream_t *pcs);
// pco, an empty dictionary, becomes the stream: it takes the stream's
// dictionary, data and resource and keeps its own number; the stream's
// record is freed.
void cos_stream_hand_over(cos_stream_t *pcs, cos_object_t *pco);
// Writes the stream's data (not its dictionary) to s, encrypted with the
// object's key when the document is encrypted (object 0 or -1: as it is).
void cos_stream_copy_data(cos_stream_t *pcs, stream *s, long object_id);
// Data written to the stream-data file's stream between these two calls
// becomes the stream's (one writer at a time): begin gives the stream to
// write to, end records the bytes written as a piece.
stream *cos_stream_begin_data(cos_stream_t *pcs);
int cos_stream_end_data(cos_stream_t *pcs);

// ---- The parameter-list writer --------------------------------------------------
struct cos_param_list_writer_t : qm_param_list {
    cos_dict_t *pcd;
    int print_ok;
};
int cos_param_list_writer_init(cos_param_list_writer_t *pclist, cos_dict_t *pcd, int print_ok);
