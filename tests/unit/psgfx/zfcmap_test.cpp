// CMap resources built by .buildcmap, read back as library CMaps: the ROM
// CMaps decode their codes and Identity-UTF16-H is marked from_Unicode.
#include <gtest/gtest.h>

#include <string>

#include "font/cmap.h"
#include "psgfx/zfcmap.h"
#include "psi/idict.h"
#include "psi/interp.h"
#include "started_fixture.h"

namespace {

class CMapResources : public StartedFixture {
protected:
    // The CMap object of a CMap resource.
    const qm_cmap_t *cmap(const std::string &name)
    {
        int ec = 0;
        ref eo;
        const std::string program = "/" + name + " /CMap findresource /CodeMap get";
        EXPECT_EQ(qm_main_run_string(minst, program.c_str(), 0, &ec, &eo), 0) << err;
        const ref *op = i_ctx_p->op_stack.stack.p;
        const qm_cmap_t *pcmap = zfcmap_codemap_cmap(i_ctx_p, op);
        --i_ctx_p->op_stack.stack.p;
        return pcmap;
    }
    static qm_glyph decode(const qm_cmap_t *pcmap, const std::string &bytes, uint *pindex = nullptr)
    {
        qm_const_string str = {reinterpret_cast<const byte *>(bytes.data()), uint(bytes.size())};
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        EXPECT_GE(qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph), 0);
        if (pindex)
            *pindex = index;
        return glyph;
    }
};

TEST_F(CMapResources, IdentityUtf16IsFromUnicode)
{
    const qm_cmap_t *pcmap = cmap("Identity-UTF16-H");
    ASSERT_NE(pcmap, nullptr);
    EXPECT_TRUE(pcmap->from_Unicode);
    EXPECT_EQ(decode(pcmap, std::string("\x00\x41", 2)), qm_min_cid_glyph + 65);
    // Registry Morvane: never an identity CMap.
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 0);
    const qm_cmap_t *identity = cmap("Identity-H");
    ASSERT_NE(identity, nullptr);
    EXPECT_FALSE(identity->from_Unicode);
    EXPECT_EQ(qm_cmap_is_identity(identity, -1), 1);
}

TEST_F(CMapResources, ShiftJisDecodesByItsRanges)
{
    const qm_cmap_t *pcmap = cmap("90ms-RKSJ-H");
    ASSERT_NE(pcmap, nullptr);
    uint index = 0;
    EXPECT_EQ(decode(pcmap, "\x81\x40", &index), qm_min_cid_glyph + 633);
    EXPECT_EQ(index, 2u);
    // <20> <7d> 231: A is 231 + 0x21.
    EXPECT_EQ(decode(pcmap, "A", &index), qm_min_cid_glyph + 264);
    EXPECT_EQ(index, 1u);
    // A lead byte whose second byte is in no range: CID 0 over two bytes.
    EXPECT_EQ(decode(pcmap, "\x81\x20", &index), qm_min_cid_glyph);
    EXPECT_EQ(index, 2u);
    // The vertical CMap takes the horizontal one's ranges first.
    const qm_cmap_t *vertical = cmap("90ms-RKSJ-V");
    ASSERT_NE(vertical, nullptr);
    EXPECT_EQ(vertical->WMode, 1);
    EXPECT_EQ(decode(vertical, "A"), qm_min_cid_glyph + 264);
}

}  // namespace
