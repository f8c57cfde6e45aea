#include "support/failing_memory.h"

#include <cstdlib>
#include <cstring>

qm_test_failing_memory::qm_test_failing_memory()
{
    std::memset(&rec_, 0, sizeof rec_);
    rec_.owner = this;
    qm_memory_procs &p = rec_.header.procs;
    p.alloc_bytes_immovable = alloc_bytes;
    p.resize_object = resize_object;
    p.free_object = free_object;
    p.stable = stable;
    p.status = status;
    p.free_all = free_all;
    p.consolidate_free = consolidate_free;
    p.alloc_bytes = alloc_bytes;
    p.alloc_struct = alloc_struct;
    p.alloc_struct_immovable = alloc_struct;
    p.alloc_byte_array = alloc_byte_array;
    p.alloc_byte_array_immovable = alloc_byte_array;
    p.alloc_struct_array = alloc_struct_array;
    p.alloc_struct_array_immovable = alloc_struct_array;
    p.object_size = object_size;
    p.object_type = object_type;
    p.alloc_string = alloc_string;
    p.alloc_string_immovable = alloc_string;
    p.resize_string = resize_string;
    p.free_string = free_string;
    p.register_root = register_root;
    p.unregister_root = unregister_root;
    p.enable_free = enable_free;
    rec_.header.stable_memory = &rec_.header;
    rec_.header.non_gc_memory = &rec_.header;
}

qm_test_failing_memory::~qm_test_failing_memory()
{
    for (auto &b : blocks_)
        std::free(b.first);
}

void qm_test_failing_memory::fail_at(long n, bool sticky)
{
    counter_ = 0;
    fail_at_ = n;
    sticky_ = sticky;
}

std::string qm_test_failing_memory::live_names() const
{
    std::string s;
    for (auto &b : blocks_) {
        s += b.second.cname ? b.second.cname : "(no name)";
        if (b.second.type)
            s += std::string(" [") + b.second.type->sname + "]";
        s += "\n";
    }
    return s;
}

void *qm_test_failing_memory::allocate(std::size_t size, qm_memory_type_ptr_t type,
                                       client_name_t cname)
{
    long n = counter_++;
    if (fail_at_ >= 0 && (n == fail_at_ || (sticky_ && n > fail_at_))) {
        refused_++;
        return nullptr;
    }
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    blocks_[p] = block{size, type, cname};
    allocs_++;
    named_[cname != nullptr ? cname : ""]++;
    return p;
}

bool qm_test_failing_memory::release(void *p, bool finalize)
{
    auto it = blocks_.find(p);
    if (it == blocks_.end()) {
        bad_frees_++;
        return false;
    }
    if (finalize && it->second.type && it->second.type->finalize)
        it->second.type->finalize(p);
    blocks_.erase(it);
    std::free(p);
    return true;
}

byte *qm_test_failing_memory::alloc_bytes(qm_memory_t *m, uint size, client_name_t cname)
{
    return (byte *)self(m)->allocate(size, &st_bytes, cname);
}

void *qm_test_failing_memory::resize_object(qm_memory_t *m, void *obj, uint n, client_name_t cname)
{
    auto *t = self(m);
    auto it = t->blocks_.find(obj);
    if (it == t->blocks_.end()) {
        t->bad_frees_++;
        return nullptr;
    }
    block old = it->second;
    std::size_t esize = old.type && old.type != &st_bytes ? old.type->ssize : 1;
    std::size_t size = esize * n;
    void *p = t->allocate(size, old.type, cname);
    if (!p)
        return nullptr;
    std::memcpy(p, obj, old.size < size ? old.size : size);
    t->release(obj, false);
    return p;
}

void qm_test_failing_memory::free_object(qm_memory_t *m, void *obj, client_name_t)
{
    if (obj)
        self(m)->release(obj, true);
}

qm_memory_t *qm_test_failing_memory::stable(qm_memory_t *m) { return m; }

void qm_test_failing_memory::status(qm_memory_t *m, qm_memory_status_t *pstat)
{
    unsigned long used = 0;
    for (auto &b : self(m)->blocks_)
        used += b.second.size;
    pstat->allocated = used;
    pstat->used = used;
    pstat->is_thread_safe = false;
}

void qm_test_failing_memory::free_all(qm_memory_t *m, uint mask, client_name_t)
{
    if (mask & FREE_ALL_DATA) {
        auto *t = self(m);
        for (auto &b : t->blocks_)
            std::free(b.first);
        t->blocks_.clear();
    }
}

void qm_test_failing_memory::consolidate_free(qm_memory_t *) {}

void *qm_test_failing_memory::alloc_struct(qm_memory_t *m, qm_memory_type_ptr_t t,
                                           client_name_t cname)
{
    return self(m)->allocate(t->ssize, t, cname);
}

byte *qm_test_failing_memory::alloc_byte_array(qm_memory_t *m, uint n, uint esize,
                                               client_name_t cname)
{
    return (byte *)self(m)->allocate((std::size_t)n * esize, &st_bytes, cname);
}

void *qm_test_failing_memory::alloc_struct_array(qm_memory_t *m, uint n, qm_memory_type_ptr_t t,
                                                 client_name_t cname)
{
    return self(m)->allocate((std::size_t)n * t->ssize, t, cname);
}

uint qm_test_failing_memory::object_size(qm_memory_t *m, const void *obj)
{
    auto &blocks = self(m)->blocks_;
    auto it = blocks.find(const_cast<void *>(obj));
    return it == blocks.end() ? 0 : (uint)it->second.size;
}

qm_memory_type_ptr_t qm_test_failing_memory::object_type(const qm_memory_t *m, const void *obj)
{
    auto &blocks = self(m)->blocks_;
    auto it = blocks.find(const_cast<void *>(obj));
    return it == blocks.end() ? nullptr : it->second.type;
}

byte *qm_test_failing_memory::alloc_string(qm_memory_t *m, uint n, client_name_t cname)
{
    return (byte *)self(m)->allocate(n, nullptr, cname);
}

byte *qm_test_failing_memory::resize_string(qm_memory_t *m, byte *data, uint old_n, uint new_n,
                                            client_name_t cname)
{
    auto *t = self(m);
    byte *p = (byte *)t->allocate(new_n, nullptr, cname);
    if (!p)
        return nullptr;
    std::memcpy(p, data, old_n < new_n ? old_n : new_n);
    t->release(data, false);
    return p;
}

void qm_test_failing_memory::free_string(qm_memory_t *m, byte *data, uint, client_name_t)
{
    if (data)
        self(m)->release(data, false);
}

int qm_test_failing_memory::register_root(qm_memory_t *, qm_gc_root_t *root, qm_ptr_type_t ptype,
                                          void **pp, client_name_t)
{
    if (root) {
        root->ptype = ptype;
        root->p = pp;
        root->next = nullptr;
        root->free_on_unregister = false;
    }
    return 0;
}

void qm_test_failing_memory::unregister_root(qm_memory_t *, qm_gc_root_t *, client_name_t) {}

void qm_test_failing_memory::enable_free(qm_memory_t *, bool) {}
