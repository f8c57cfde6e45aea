// Interpreter plug-ins: one instance of every configured plug-in is made at
// start-up level 1 and ended with the interpreter instance. Later code finds
// a plug-in by its type and subtype names.
#pragma once

#include "base/memory.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;
#include "base/plugin.h"

// One link of the context's list of plug-in instances, newest first.
struct i_plugin_holder {
    i_plugin_holder *next;
    i_plugin_instance *I;
};

// Makes a plug-in instance: 0 or an error.
typedef int (*i_plugin_instantiation_proc)(i_plugin_client_memory *mem,
                                           i_plugin_instance **instance);
// The configured plug-ins, closed by null.
extern const i_plugin_instantiation_proc i_plugin_table[];

// Creates every configured plug-in; the first failure is returned and the
// plug-ins made before it stay on the list.
int i_plugin_init(i_ctx_t *i_ctx_p);
// Ends the plug-ins of a list (taken from the context before the final
// restore) and frees the holders.
void i_plugin_finit(qm_memory_t *raw_mem, void *list);
// The context's list of holders.
void *i_plugin_get_list(i_ctx_t *i_ctx_p);
// The first instance with that type and subtype, or null.
i_plugin_instance *i_plugin_find(i_ctx_t *i_ctx_p, const char *type, const char *subtype);
void i_plugin_make_memory(i_plugin_client_memory *mem, qm_memory_t *raw_mem);
void *i_plugin_mem_alloc(i_plugin_client_memory *mem, unsigned size, const char *cname);
void i_plugin_mem_free(i_plugin_client_memory *mem, void *data, const char *cname);
