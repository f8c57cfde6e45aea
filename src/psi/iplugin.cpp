// The plug-in registry.
#include "psi/iplugin.h"

#include <cstring>

#include "base/errors.h"
#include "font/fapi.h"
#include "psi/icontext.h"
#include "psi/ioper.h"

// Builds a linked list of plug-in instances from a null-terminated table of instantiation
// procedures and keeps its head in the context, where lookups walk it by type and subtype.
// Start-up and shutdown each wrap a raw allocator in the same client memory callbacks. Shutdown
// takes the list head and allocator as arguments, so it needs no context.
const i_plugin_instantiation_proc i_plugin_table[] = {qm_fapi_ft_instantiate, nullptr};

void *i_plugin_mem_alloc(i_plugin_client_memory *mem, unsigned size, const char *cname)
{
    return qm_alloc_bytes(mem->client_data, size, cname);
}

void i_plugin_mem_free(i_plugin_client_memory *mem, void *data, const char *cname)
{
    qm_free_object(mem->client_data, data, cname);
}

void i_plugin_make_memory(i_plugin_client_memory *mem, qm_memory_t *raw_mem)
{
    mem->client_data = raw_mem;
    mem->alloc = i_plugin_mem_alloc;
    mem->free = i_plugin_mem_free;
}

int i_plugin_init(i_ctx_t *i_ctx_p)
{
    // Holders come from this non-collected allocator, so i_plugin_finit must be given the same one
    // to free them.
    qm_memory_t *raw = imemory->non_gc_memory;
    i_plugin_client_memory mem;
    i_plugin_make_memory(&mem, raw);
    for (const i_plugin_instantiation_proc *p = i_plugin_table; *p != nullptr; ++p) {
        i_plugin_instance *instance = nullptr;
        const int code = (*p)(&mem, &instance);
        // Any nonzero code stops the loop, a positive one too; instances linked earlier stay on
        // the list.
        if (code != 0)
            return code;
        auto *h = reinterpret_cast<i_plugin_holder *>(
            qm_alloc_bytes(raw, sizeof(i_plugin_holder), "plugin_holder"));
        if (h == nullptr) {
            // Not linked yet, so a later walk of the list would miss this instance.
            instance->d->finit(instance, &mem);
            qm_return_error(qm_error_Fatal);
        }
        h->I = instance;
        // Prepending means that, of two equal type and subtype pairs, i_plugin_find returns the
        // later table entry.
        h->next = static_cast<i_plugin_holder *>(i_ctx_p->plugin_list);
        i_ctx_p->plugin_list = h;
    }
    return 0;
}

void i_plugin_finit(qm_memory_t *raw_mem, void *list)
{
    i_plugin_client_memory mem;
    i_plugin_make_memory(&mem, raw_mem);
    for (auto *h = static_cast<i_plugin_holder *>(list); h != nullptr;) {
        // Read before h is freed.
        i_plugin_holder *next = h->next;
        h->I->d->finit(h->I, &mem);
        qm_free_object(raw_mem, h, "plugin_holder");
        h = next;
    }
}

void *i_plugin_get_list(i_ctx_t *i_ctx_p) { return i_ctx_p->plugin_list; }

i_plugin_instance *i_plugin_find(i_ctx_t *i_ctx_p, const char *type, const char *subtype)
{
    for (auto *h = static_cast<i_plugin_holder *>(i_ctx_p->plugin_list); h != nullptr; h = h->next)
        if (std::strcmp(h->I->d->type, type) == 0 && std::strcmp(h->I->d->subtype, subtype) == 0)
            return h->I;
    return nullptr;
}
