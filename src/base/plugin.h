// The records of an interpreter plug-in: every instance begins with its
// descriptor, and plug-ins allocate through a client memory record. They sit
// here so that plug-ins below the interpreter can be written against them.
#pragma once

#include "base/memory.h"

struct i_plugin_instance;
struct i_plugin_client_memory;

// The record every plug-in instance points to first.
struct i_plugin_descriptor {
    const char *type;
    const char *subtype;
    void (*finit)(i_plugin_instance *instance, i_plugin_client_memory *mem);
};

// A plug-in instance begins with its descriptor; the rest is the plug-in's.
struct i_plugin_instance {
    const i_plugin_descriptor *d;
};

// What a plug-in allocates with: a non-collected memory manager and two
// procedures forwarding to it.
struct i_plugin_client_memory {
    qm_memory_t *client_data;
    void *(*alloc)(i_plugin_client_memory *mem, unsigned size, const char *cname);
    void (*free)(i_plugin_client_memory *mem, void *data, const char *cname);
};
