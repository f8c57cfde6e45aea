// The ref layout, type properties and the space check.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "psi/ref.h"

TEST(RefLayout, TypeAndAttributeWord)
{
    ref r;
    make_tasv(&r, t_name, avm_system | a_executable, 5);
    EXPECT_EQ(r.type_attrs, 0x0d84);
    EXPECT_EQ(r_type(&r), unsigned(t_name));
    EXPECT_EQ(r_space(&r), avm_system);
    make_tasv(&r, t_next_index + 9, a_executable, 10);  // inline "sub"
    EXPECT_EQ(r_btype(&r), unsigned(t_operator));
    EXPECT_GE(r.type_attrs, 0x1500);
}

TEST(RefLayout, ArrayFamily)
{
    struct {
        unsigned type;
        bool array;
    } cases[] = {
        {t_dictionary, false}, {t_file, false},         {t_array, true},   {t_mixedarray, true},
        {t_shortarray, true},  {t_unused_array_, true}, {t_struct, false}, {t_oparray, false},
    };
    for (auto c : cases) {
        ref r;
        make_ta(&r, c.type, a_all | avm_local | l_new);
        EXPECT_EQ(r_is_array(&r), c.array) << c.type;
    }
}

TEST(RefLayout, TypeProperties)
{
    EXPECT_TRUE(r_type_uses_access(t_dictionary));
    EXPECT_FALSE(r_type_uses_size(t_dictionary));
    EXPECT_TRUE(r_type_uses_size(t_name));
    EXPECT_FALSE(r_type_uses_access(t_name));
    EXPECT_TRUE(r_type_is_null(t_null));
    EXPECT_FALSE(r_type_uses_size(t_mark) || r_type_is_null(t_mark));  // terminator of ref blocks
    EXPECT_TRUE(r_type_uses_size(63));
    EXPECT_TRUE(r_type_uses_access(t_astruct));
    EXPECT_FALSE(r_type_uses_access(t_struct));
}

TEST(RefLayout, SpaceCheck)
{
    ref refs[3];
    make_int(&refs[0], 1);
    make_tasv(&refs[1], t_name, avm_system, 0);
    make_tasv(&refs[2], t_string, a_all | avm_local, 0);
    EXPECT_EQ(refs_check_space(refs, 2, avm_global), 0);
    EXPECT_EQ(refs_check_space(refs, 3, avm_global), qm_error_invalidaccess);
    EXPECT_EQ(refs_check_space(refs, 3, avm_local), 0);
    EXPECT_EQ(refs_check_space(refs + 1, 1, avm_foreign), qm_error_invalidaccess);
}

TEST(PackedWords, Recognition)
{
    const ref_packed words[] = {0x0000, 0x3fff, 0x4000, 0x6000, 0xc000};
    const bool packed[] = {false, false, true, true, true};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(r_is_packed(&words[i]), packed[i]) << std::hex << words[i];
    EXPECT_EQ(packed_literal_name(229), 0xc000 + 229);
    EXPECT_EQ(packed_per_ref, 8u);
    EXPECT_EQ(align_packed_per_ref, 4u);
}
