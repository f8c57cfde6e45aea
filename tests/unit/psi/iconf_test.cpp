// The build configuration tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/device.h"
#include "psops/zlang.h"

namespace {

std::vector<std::string> strings_of(const ref *arr)
{
    std::vector<std::string> out;
    for (; arr->value.const_bytes != nullptr; ++arr) {
        EXPECT_TRUE(r_has_type(arr, t_string));
        EXPECT_EQ(r_type_attrs(arr) & (a_all | avm_mask), a_readonly | avm_foreign);
        out.emplace_back(reinterpret_cast<const char *>(arr->value.const_bytes), r_size(arr));
    }
    return out;
}

// What the library's initialisation registers for the layers below.
TEST(BuildConfig, Identification)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(qm_config_lib_init(heap), 0);
    EXPECT_STREQ(qm_program_name(), "Quillmarker");
    EXPECT_EQ(qm_revision_number(), 902);
    EXPECT_EQ(&qm_build_conf(), &qm_configured_build);
    EXPECT_EQ(qm_build_conf().op_defs_all, op_defs_all);
    // The device list is registered, each prototype once under its own name
    // and in name order (the order follows from the names alone, whichever
    // file holds a registration), each descriptor fitting its prototype's
    // record, with the device layer's own devices, window devices and image
    // writers among them. Which devices there are is not fixed here:
    // tests/ps/matrix runs every one that writes a file.
    const qx_device_registration *const *list = nullptr;
    const int count = qm_lib_device_list(&list);
    ASSERT_GT(count, 0);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(list[i], nullptr);
        ASSERT_NE(list[i]->proto->dname, nullptr);
        names.emplace_back(list[i]->proto->dname);
        EXPECT_EQ(list[i]->stype->ssize, unsigned(list[i]->proto->params_size)) << names.back();
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char *known : {"null", "nullpage", "bbox", "x11", "x11alpha", "x11rg32x", "pbm",
                              "ppmraw", "png16m", "tiffg4", "xcf"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(known))) << known;
    const qm_lib_ctx *ctx = heap->lib_ctx;
    EXPECT_NE(ctx->gstate_color, nullptr);
    EXPECT_NE(ctx->gstate_halftone, nullptr);
    EXPECT_NE(ctx->band_storage, nullptr);
    EXPECT_NE(ctx->iodev_file_layer, nullptr);
    EXPECT_NE(ctx->device_text, nullptr);
    qm_malloc_release(heap);
    EXPECT_EQ(qm_revisiondate, 20110330);
    EXPECT_EQ(qm_serialnumber, 42);
    EXPECT_STREQ(qm_init_file, "qm_init.ps");
    // Ten directories.
    EXPECT_EQ(std::count(qm_lib_default_path,
                         qm_lib_default_path + std::strlen(qm_lib_default_path), ':'),
              9);
}

// The procedure an operator table enters under name, or null.
op_proc_t table_proc(const op_def *table, const char *name)
{
    for (; table->oname != nullptr; ++table)
        if (std::strcmp(op_def_name(table), name) == 0)
            return table->proc;
    return nullptr;
}

// The language operators the interpreter loop and the graphics operators
// reach through the configuration are the ones the language tables enter
// under their names; without a configuration the record is there, empty.
TEST(BuildConfig, LanguageOperators)
{
    const qm_language_operators *ops = qm_configured_build.language_operators;
    ASSERT_NE(ops, nullptr);
    const struct {
        const char *name;
        const op_def *table;
        op_proc_t proc;
    } cases[] = {
        {"get", zgeneric_op_defs, ops->get},      {"put", zgeneric_op_defs, ops->put},
        {"copy", zgeneric_op_defs, ops->copy},    {"save", zvmem_op_defs, ops->save},
        {"restore", zvmem_op_defs, ops->restore},
    };
    for (const auto &c : cases) {
        EXPECT_NE(c.proc, nullptr) << c.name;
        EXPECT_EQ(c.proc, table_proc(c.table, c.name)) << c.name;
    }
    const qm_language_operators *none = qm_empty_build_config.language_operators;
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->get, nullptr);
    EXPECT_EQ(none->put, nullptr);
    EXPECT_EQ(none->copy, nullptr);
    EXPECT_EQ(none->save, nullptr);
    EXPECT_EQ(none->restore, nullptr);
}

TEST(BuildConfig, StringArrays)
{
    EXPECT_EQ(strings_of(qm_emulator_name_array),
              (std::vector<std::string>{"PostScript", "PostScriptLevel1", "PostScriptLevel2",
                                        "PostScriptLevel3", "PDF"}));
    // Only init files that exist are listed; the list is closed either way.
    strings_of(qm_init_file_array);
}

TEST(BuildConfig, FindCompositor)
{
    EXPECT_EQ(qm_find_compositor(4), nullptr);
    EXPECT_EQ(qm_find_compositor(0), nullptr);
}

}  // namespace
