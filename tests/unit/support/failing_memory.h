// A failure-injecting allocator over malloc for the graphics tests. It speaks
// the whole qm_memory_t interface, is its own stable memory, finalises typed
// objects on free, refuses allocations on request, and keeps every live block
// listed so that tests can check for leaks and bad frees. Whatever is still
// live when it is destroyed is freed.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "base/memory.h"

class qm_test_failing_memory {
  public:
    qm_test_failing_memory();
    ~qm_test_failing_memory();
    qm_test_failing_memory(const qm_test_failing_memory &) = delete;
    qm_test_failing_memory &operator=(const qm_test_failing_memory &) = delete;

    qm_memory_t *mem() { return &rec_.header; }

    // Refuse the allocation with this number (0-based, counted from now) and,
    // with sticky, every one after it. -1: refuse none.
    void fail_at(long n, bool sticky = false);
    // Refuse every allocation from now on, or none.
    void fail_all(bool on) { fail_at(on ? 0 : -1, true); }

    long live() const { return (long)blocks_.size(); }  // blocks not yet freed
    long allocations() const { return allocs_; }        // allocations granted
    // Allocations granted with this client name.
    long allocations_named(const std::string &cname) const
    {
        const auto it = named_.find(cname);
        return it == named_.end() ? 0 : it->second;
    }
    long refusals() const { return refused_; }     // allocations refused
    long bad_frees() const { return bad_frees_; }  // frees of blocks not allocated here
    // Client names of the live blocks, one per line, for failure messages.
    std::string live_names() const;

  private:
    struct block {
        std::size_t size;
        qm_memory_type_ptr_t type;
        client_name_t cname;
    };
    struct record {
        qm_memory_t header;  // first, so that the record is passed as a qm_memory_t
        qm_test_failing_memory *owner;
    };
    static qm_test_failing_memory *self(qm_memory_t *m)
    {
        return reinterpret_cast<record *>(m)->owner;
    }
    static qm_test_failing_memory *self(const qm_memory_t *m)
    {
        return reinterpret_cast<const record *>(m)->owner;
    }

    void *allocate(std::size_t size, qm_memory_type_ptr_t type, client_name_t cname);
    bool release(void *p, bool finalize);

    static byte *alloc_bytes(qm_memory_t *m, uint size, client_name_t cname);
    static void *resize_object(qm_memory_t *m, void *obj, uint n, client_name_t cname);
    static void free_object(qm_memory_t *m, void *obj, client_name_t cname);
    static qm_memory_t *stable(qm_memory_t *m);
    static void status(qm_memory_t *m, qm_memory_status_t *pstat);
    static void free_all(qm_memory_t *m, uint mask, client_name_t cname);
    static void consolidate_free(qm_memory_t *m);
    static void *alloc_struct(qm_memory_t *m, qm_memory_type_ptr_t t, client_name_t cname);
    static byte *alloc_byte_array(qm_memory_t *m, uint n, uint esize, client_name_t cname);
    static void *alloc_struct_array(qm_memory_t *m, uint n, qm_memory_type_ptr_t t,
                                    client_name_t cname);
    static uint object_size(qm_memory_t *m, const void *obj);
    static qm_memory_type_ptr_t object_type(const qm_memory_t *m, const void *obj);
    static byte *alloc_string(qm_memory_t *m, uint n, client_name_t cname);
    static byte *resize_string(qm_memory_t *m, byte *data, uint old_n, uint new_n,
                               client_name_t cname);
    static void free_string(qm_memory_t *m, byte *data, uint n, client_name_t cname);
    static int register_root(qm_memory_t *m, qm_gc_root_t *root, qm_ptr_type_t ptype, void **pp,
                             client_name_t cname);
    static void unregister_root(qm_memory_t *m, qm_gc_root_t *root, client_name_t cname);
    static void enable_free(qm_memory_t *m, bool enable);

    record rec_;
    std::map<void *, block> blocks_;
    long allocs_ = 0;
    std::map<std::string, long> named_;
    long counter_ = 0;  // allocations asked for since fail_at
    long fail_at_ = -1;
    bool sticky_ = false;
    long refused_ = 0;
    long bad_frees_ = 0;
};
