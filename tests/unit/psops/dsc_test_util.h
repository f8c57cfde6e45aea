// A DSC parser over the heap allocator that records what it reports.
#pragma once

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psops/dsc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

struct DscParser {
    qm_malloc_memory_t *heap = nullptr;
    dsc_document *dsc = nullptr;
    std::vector<unsigned> explanations;  // in the order raised
    std::vector<std::string> texts;      // the line handed with each
    std::string debug;
    int response = dsc_response_ok;  // the answer to every question
    qm_memory_status_t baseline{};

    explicit DscParser(bool with_error_fn = true)
    {
        heap = qm_malloc_init();
        EXPECT_EQ(qm_config_lib_init(heap), 0);
        qm_memory_status(heap, &baseline);
        dsc = dsc_init_with_memory(this, heap);
        if (with_error_fn)
            dsc_set_error_function(dsc, on_error);
        dsc_set_debug_function(dsc, [](void *self, const char *text) {
            static_cast<DscParser *>(self)->debug += text;
        });
    }
    ~DscParser()
    {
        dsc_unref(dsc);
        qm_memory_status_t st;
        qm_memory_status(heap, &st);
        EXPECT_EQ(st.used, baseline.used) << "the record left blocks behind";
        qm_malloc_release(heap);
    }
    static int on_error(void *self, dsc_document *, unsigned explanation, const char *line,
                        unsigned len)
    {
        auto *p = static_cast<DscParser *>(self);
        p->explanations.push_back(explanation);
        p->texts.emplace_back(line != nullptr ? std::string(line, len) : std::string());
        return p->response;
    }
    bool raised(unsigned explanation) const
    {
        for (unsigned e : explanations)
            if (e == explanation)
                return true;
        return false;
    }
    // Feeds the text in pieces of the given size (0: whole); the last result.
    int feed(const std::string &text, std::size_t piece = 0)
    {
        int code = dsc_result_ok;
        if (piece == 0)
            piece = text.size() == 0 ? 1 : text.size();
        for (std::size_t i = 0; i < text.size(); i += piece) {
            std::size_t n = text.size() - i < piece ? text.size() - i : piece;
            code = dsc_scan_data(dsc, text.data() + i, unsigned(n));
        }
        return code;
    }
    // Feeds everything and repairs.
    int parse(const std::string &text, std::size_t piece = 0)
    {
        feed(text, piece);
        return dsc_fixup(dsc);
    }
};

// A description of everything the parser recorded, for comparing parses.
std::string dsc_summary(const dsc_document *dsc);
