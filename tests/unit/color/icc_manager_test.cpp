// The ICC manager: the profile hash, the profile search (and what it refuses
// to open), default profiles, device profiles, the serial form and the
// profile cache of the Cal spaces.
#include <cstring>
#include <fstream>

#include "color/color_space.h"
#include "icc_fixture.h"

namespace {

using icctest::IccTest;

// Checks how ICC profiles are found, opened, digested and assigned to the manager's slots and to
// devices, and how the Cal spaces' cache drops entries. The default slots start empty in the
// fixture, so a test that needs them filled calls qmicc_init_iccmanager first. Names travel with
// an explicit length, and a profile loaded by a test is reference-counted and dropped by that test
// at its end. slot_name gives an empty string for a slot without a profile or a profile without a
// name.
std::string slot_name(const qmicc_profile_t *p)
{
    const qmicc_profile *prof = qmicc_prof(p);
    return prof && prof->name ? std::string(prof->name, (size_t)prof->name_length) : "";
}

TEST(IccHash, MatchesTheDigestFold)
{
    std::uint64_t h = 0;
    qmicc_get_icc_buff_hash(reinterpret_cast<const byte *>("abc"), &h, 3);
    EXPECT_EQ(h, 0xc2303314e56f9746ull);
    // h still holds the first result, so the exact value expected next also requires the function
    // to overwrite its output rather than add to it.
    qmicc_get_icc_buff_hash(reinterpret_cast<const byte *>(""), &h, 0);
    EXPECT_EQ(h, 0x7af0f86341859d3dull);
}

TEST_F(IccTest, ByteIdenticalProfilesFromDifferentFilesShareTheHash)
{
    qmicc_profile *a = rom_profile("srgb.icc");
    qmicc_profile *b = rom_profile("default_rgb.icc");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Asking for the hash is what creates it: the call computes the digest and marks it valid in
    // the profile.
    EXPECT_EQ(qmicc_profile_hash(a), qmicc_profile_hash(b));
    EXPECT_TRUE(a->s.hash_is_valid);
    qmicc_profile_reference(a, -1);
    qmicc_profile_reference(b, -1);
}

// A loaded profile's digest waits for its first use, and is then the digest
// of its bytes; a default profile digested only then still makes a
// byte-identical profile match it, and the serial form carries the digest.
TEST_F(IccTest, ProfileDigestIsMadeWhenFirstAskedFor)
{
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    const qmicc_profile *def = qmicc_prof(manager()->default_rgb);
    // Loading the defaults does not digest them, which the later steps of this test depend on.
    EXPECT_FALSE(def->s.hash_is_valid);
    qmicc_profile *p = rom_profile("srgb.icc");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->s.hash_is_valid);
    std::uint64_t direct = 0;
    // Digests the bytes directly into a local variable, leaving the profile's own hash fields
    // untouched for the comparison below.
    qmicc_get_icc_buff_hash(p->buffer, &direct, (unsigned)p->s.buffer_size);
    // Finding out whether p equals a default needs both digests, so this call fills in p's and
    // also that of the default RGB profile. The bytes are equal, hence the match type
    // qmicc_rgb_match.
    qmicc_init_hash_cs(p, pgs);
    EXPECT_TRUE(p->s.hash_is_valid);
    EXPECT_EQ(p->s.hashcode, direct);
    EXPECT_TRUE(def->s.hash_is_valid);
    EXPECT_EQ(p->s.default_match, qmicc_rgb_match);
    qmicc_profile *cmyk = qmicc_prof(manager()->default_cmyk);
    // The CMYK default took no part in the RGB comparison and is still without a digest, so the
    // serialisation below has to make it.
    EXPECT_FALSE(cmyk->s.hash_is_valid);
    qmicc_serial_t out{};
    qmicc_profile_serialize(&out, cmyk);
    EXPECT_TRUE(out.hash_is_valid);
    std::uint64_t cmyk_direct = 0;
    qmicc_get_icc_buff_hash(cmyk->buffer, &cmyk_direct, (unsigned)cmyk->s.buffer_size);
    EXPECT_EQ(out.hashcode, cmyk_direct);
    qmicc_profile_reference(p, -1);
}

TEST_F(IccTest, SearchTriesDirectoryThenNameThenRom)
{
    // The lengths 200 and 300 tell the files apart, so the size read back shows which one the
    // search opened.
    const std::vector<unsigned char> in_dir(200, 'D'), bare(300, 'B');
    write_file("x.icc", in_dir);
    const std::string dir = tmpdir + "/";
    // The length given for a directory counts the terminating zero, unlike the lengths given for
    // profile names.
    ASSERT_EQ(qmicc_set_icc_directory(pgs, dir.c_str(), (int)dir.size() + 1), 0);
    // Returns -1 when nothing is found, which keeps that case apart from an empty file with size
    // 0.
    auto size_of = [&](const std::string &name) {
        stream *s = qmicc_open_search(name.c_str(), (int)name.size(), mem, manager());
        if (s == nullptr)
            return -1;
        int n = 0;
        while (sfgetc(s) >= 0)
            ++n;
        sfclose(s);
        return n;
    };
    // The directory and the name are simply joined, so dir has to end in a slash.
    EXPECT_EQ(size_of("x.icc"), 200);  // directory + name
    const std::string bare_path = write_file("bare.icc", bare);
    // With the directory put in front of this absolute path there is no such file, so the search
    // goes on to the name as given.
    EXPECT_EQ(size_of(bare_path), 300);                               // the name unchanged
    EXPECT_EQ(size_of("lab.icc"), (int)rom_bytes("lab.icc").size());  // %rom%iccprofiles/
    // Cleared so that the message looked for below can only come from the missing file.
    err.clear();
    EXPECT_EQ(size_of("missing.icc"), -1);
    EXPECT_NE(err.find("Could not find missing.icc "), std::string::npos) << err;
}

TEST_F(IccTest, SearchOpensOnlyFilesAndTheRom)
{
    // The command would create this file, so its absence shows that nothing ran, beyond the null
    // result of the search.
    const std::string marker = tmpdir + "/ran";
    const std::string name = "%pipe%touch " + marker;
    EXPECT_EQ(qmicc_open_search(name.c_str(), (int)name.size(), mem, manager()), nullptr);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the pipe device ran a command";
    // A refusal of the interpreter's check counts as not found.
    write_file("ok.icc", std::vector<unsigned char>(200, 1));
    const std::string path = tmpdir + "/ok.icc";
    // The hook sits in the shared library context and has to be taken out again before the next
    // search. Opening the same path after that shows that the hook alone caused the refusal.
    heap->lib_ctx->icc_file_check = [](const qm_memory_t *, const char *, unsigned) { return -7; };
    EXPECT_EQ(qmicc_open_search(path.c_str(), (int)path.size(), mem, nullptr), nullptr);
    heap->lib_ctx->icc_file_check = nullptr;
    stream *s = qmicc_open_search(path.c_str(), (int)path.size(), mem, nullptr);
    EXPECT_NE(s, nullptr);
    if (s != nullptr)
        sfclose(s);
}

TEST_F(IccTest, DefaultProfileOfTheWrongSpaceLeavesItsSlotEmpty)
{
    qmicc_manager *m = manager();
    err.clear();
    // Offers an RGB profile for the CMYK slot. The file itself is found and readable; the mismatch
    // of its colour space makes the call fail.
    EXPECT_EQ(qmicc_set_profile(m, "srgb.icc", 8, qmicc_default_cmyk), -1);
    EXPECT_NE(err.find("A default profile has an incorrect color space"), std::string::npos) << err;
    EXPECT_EQ(m->default_cmyk, nullptr);
    EXPECT_EQ(qmicc_set_profile(m, "nothere.icc", 11, qmicc_default_gray), -1);
    EXPECT_EQ(m->default_gray, nullptr);
    // Once filled, a default slot keeps its first profile.
    EXPECT_EQ(qmicc_set_profile(m, "default_rgb.icc", 15, qmicc_default_rgb), 0);
    // The call reports success although it changes nothing, so a return of 0 does not prove that
    // the named profile is in the slot.
    EXPECT_EQ(qmicc_set_profile(m, "srgb.icc", 8, qmicc_default_rgb), 0);
    EXPECT_EQ(slot_name(m->default_rgb), "default_rgb.icc");
    // A profile placed in a default slot carries the type of that slot as its default_match.
    EXPECT_EQ(qmicc_prof(m->default_rgb)->s.default_match, qmicc_default_rgb);
}

TEST_F(IccTest, InitLoadsTheFourDefaults)
{
    ASSERT_EQ(qmicc_init_iccmanager(pgs), 0);
    qmicc_manager *m = manager();
    EXPECT_EQ(qmicc_prof(m->default_gray)->s.data_cs, qmicc_gray);
    EXPECT_EQ(qmicc_prof(m->default_rgb)->s.data_cs, qmicc_rgb);
    EXPECT_EQ(qmicc_prof(m->default_cmyk)->s.data_cs, qmicc_cmyk);
    EXPECT_EQ(qmicc_prof(m->lab_profile)->s.data_cs, qmicc_lab);
    EXPECT_EQ(qmicc_prof(m->lab_profile)->s.islab, 1);
    const qmicc_profile *cmyk = qmicc_prof(m->default_cmyk);
    // Range holds a minimum and a maximum for each component, at 2k and 2k + 1. The four CMYK
    // components use entries 0 to 7, each pair being 0 to 1.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(cmyk->s.Range[2 * k], 0.0f);
        EXPECT_EQ(cmyk->s.Range[2 * k + 1], 1.0f);
    }
}

TEST_F(IccTest, BuiltInProfilesHaveTheirSpaces)
{
    const struct {
        const char *name;
        int space, chans, pcs_chans;
    } cases[] = {
        {"default_gray.icc", qmicc_gray, 1, 3}, {"sgray.icc", qmicc_gray, 1, 3},
        {"default_rgb.icc", qmicc_rgb, 3, 3},   {"srgb.icc", qmicc_rgb, 3, 3},
        {"default_cmyk.icc", qmicc_cmyk, 4, 3}, {"lab.icc", qmicc_lab, 3, 3},
        {"ps_gray.icc", qmicc_gray, 1, 3},      {"ps_rgb.icc", qmicc_rgb, 3, 3},
        {"ps_cmyk.icc", qmicc_cmyk, 4, 3},
    };
    for (const auto &c : cases) {
        qmicc_profile *p = rom_profile(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->s.data_cs, c.space) << c.name;
        EXPECT_EQ(p->s.num_comps, c.chans) << c.name;
        EXPECT_EQ(p->s.num_comps_out, c.pcs_chans) << c.name;
        // qmicc_getprofilesize gets just the buffer, so it has to take the size from the profile's
        // own data. That must agree with the number of bytes loaded.
        EXPECT_EQ(qmicc_getprofilesize(p->buffer), (std::uint32_t)p->s.buffer_size) << c.name;
        qmicc_profile_reference(p, -1);
    }
}

TEST_F(IccTest, NamedColourTextAndDeviceNListing)
{
    qmicc_manager *m = manager();
    // A hundred letters are no ICC profile. The named colour slot still accepts them as text and
    // keeps the file at its full size.
    const std::string text = write_file("named.txt", std::vector<unsigned char>(100, 'n'));
    EXPECT_EQ(qmicc_set_profile(m, text.c_str(), (int)text.size(), qmicc_named_type), 0);
    ASSERT_NE(m->device_named, nullptr);
    EXPECT_EQ(qmicc_prof(m->device_named)->s.data_cs, qmicc_named_color_text);
    EXPECT_EQ(qmicc_prof(m->device_named)->s.buffer_size, 100);
    // The same DeviceN profile name twice makes one entry.
    EXPECT_EQ(qmicc_set_profile(m, "default_cmyk.icc", 16, qmicc_devicen_type), 0);
    EXPECT_EQ(qmicc_set_profile(m, "default_cmyk.icc", 16, qmicc_devicen_type), 0);
    ASSERT_NE(m->device_n, nullptr);
    EXPECT_EQ(m->device_n->count, 1);
    EXPECT_EQ(m->device_n->head->iccprofile->spotnames, nullptr);  // no colorant table
}

TEST_F(IccTest, SoftMaskProfilesLoadWithTheDefaultTypes)
{
    // Works with the manager's default slots still empty, because the soft mask set has its own
    // profiles. These still carry the default match types.
    ASSERT_EQ(qmicc_initialize_iccsmask(manager()), 0);
    const qmicc_smask *sm = manager()->smask_profiles;
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->smask_gray->s.default_match, qmicc_default_gray);
    EXPECT_EQ(sm->smask_rgb->s.default_match, qmicc_default_rgb);
    EXPECT_EQ(sm->smask_cmyk->s.default_match, qmicc_default_cmyk);
    EXPECT_EQ(sm->smask_cmyk->s.data_cs, qmicc_cmyk);
}

TEST_F(IccTest, SerialFormCopiesTheSharedFieldsOnly)
{
    qmicc_profile *p = rom_profile("default_rgb.icc");
    ASSERT_NE(p, nullptr);
    // Range is a shared field and must show up in the copy. The two devicen fields are set so that
    // the test would notice if they were written to the serial form.
    p->s.Range[1] = 0.5f;
    p->s.devicen_permute[0] = 7;
    p->s.devicen_permute_needed = 1;
    qmicc_serial_t out;
    // Fills the output with a known pattern, so that bytes the serialiser leaves alone can be
    // recognised afterwards.
    std::memset(&out, 0xab, sizeof out);
    qmicc_profile_serialize(&out, p);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&out);
    // The byte offsets checked below hold only for this exact layout.
    EXPECT_EQ(sizeof out, 216u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 3);
    EXPECT_EQ(out.data_cs, qmicc_rgb);
    EXPECT_EQ(out.Range[1], 0.5f);
    // The profile was loaded without a digest, so the serialiser must have made one and stored it
    // in the profile as well as in the copy.
    EXPECT_EQ(out.hashcode, p->s.hashcode);
    EXPECT_TRUE(out.hash_is_valid);
    EXPECT_EQ(out.buffer_size, p->s.buffer_size);
    std::uint32_t bits;
    // Three channels use Range[0] to Range[5], so Range[6] is the first entry left unwritten.
    // Copying its bits to an integer compares the pattern without treating it as a float.
    std::memcpy(&bits, &out.Range[6], 4);  // pair 4, beyond the channels
    EXPECT_EQ(bits, 0xababababu);
    // These 64 bytes, from offset 148 to 211, must keep the fill pattern.
    for (int off = 148; off < 212; ++off)
        EXPECT_EQ(bytes[off], 0xab) << off;
    qmicc_profile_reference(p, -1);
}

TEST_F(IccTest, DeviceGetsTheDefaultProfileOfItsComponents)
{
    const struct {
        qx_device_color_info ci;
        const char *expected;
    } cases[] = {
        {qx_dci_gray(8), "default_gray.icc"},
        {qx_dci_rgb(24, 255, 256), "default_rgb.icc"},
        {qx_dci_cmyk(32, 255, 256), "default_cmyk.icc"},
    };
    for (const auto &c : cases) {
        qmtest::RecordingDevice *dev = qmtest::make_recording_device(mem, &log, 4, 4, c.ci);
        ASSERT_NE(dev, nullptr);
        // The default is picked by the number of components: 1 gives gray, 3 RGB and 4 CMYK. The
        // manager was not initialised beforehand.
        ASSERT_EQ(qmicc_init_device_profile(pgs, dev), 0);
        EXPECT_STREQ(dev->color_info.icc_profile, c.expected);
        ASSERT_NE(dev->device_icc_profile, nullptr);
        EXPECT_EQ(qmicc_prof(dev->device_icc_profile)->s.num_comps, c.ci.num_components);
        // Retaining and then releasing is how these tests let go of a device they made.
        qx_device_retain(dev, true);
        qx_device_retain(dev, false);
    }
}

TEST_F(IccTest, DeviceProfileNamesTakeTheDirectoryWhenTheyFit)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(dev, nullptr);
    const std::string dir = "%rom%iccprofiles/";
    ASSERT_EQ(qmicc_set_icc_directory(pgs, dir.c_str(), (int)dir.size() + 1), 0);
    ASSERT_EQ(qmicc_init_device_profile(pgs, dev), 0);
    EXPECT_STREQ(dev->color_info.icc_profile, "%rom%iccprofiles/default_rgb.icc");
    // A failing load keeps the profile the device had and resets the name.
    qmicc_profile_t *before = dev->device_icc_profile;
    // Replaces the name stored in the device, since qmicc_init_device_profile loads whatever name
    // it finds there and falls back on a default only if there is none.
    std::strcpy(dev->color_info.icc_profile, "nothere.icc");
    EXPECT_EQ(qmicc_init_device_profile(pgs, dev), -1);
    EXPECT_EQ(dev->device_icc_profile, before);
    EXPECT_STREQ(dev->color_info.icc_profile, "%rom%iccprofiles/default_rgb.icc");
    qx_device_retain(dev, true);
    qx_device_retain(dev, false);

    // A directory too long for the name buffer is not put in front.
    qmtest::RecordingDevice *dev2 = qmtest::make_recording_device(mem, &log, 4, 4, qx_dci_gray(8));
    // The directory alone has 5 + 250 + 1 = 256 characters, and with default_gray.icc behind it
    // 272.
    const std::string long_dir = "%rom%" + std::string(250, 'd') + "/";
    ASSERT_EQ(qmicc_set_icc_directory(pgs, long_dir.c_str(), (int)long_dir.size() + 1), 0);
    // The call still succeeds, since the bare name can be found among the built-in profiles.
    ASSERT_EQ(qmicc_init_device_profile(pgs, dev2), 0);
    EXPECT_STREQ(dev2->color_info.icc_profile, "default_gray.icc");
    qx_device_retain(dev2, true);
    qx_device_retain(dev2, false);
}

TEST_F(IccTest, ProfileCacheKeepsFiftyMostRecentlyUsed)
{
    std::vector<qm_color_space *> spaces;
    // Makes one space more than the cache keeps, so that the last one can force an eviction.
    for (int i = 0; i < 51; ++i) {
        qm_color_space *pcs = nullptr;
        ASSERT_EQ(qm_cspace_build_ICC(&pcs, nullptr, mem), 0);
        spaces.push_back(pcs);
    }
    // Uses keys 1000 to 1049 in order, which leaves 1000 as the oldest entry.
    for (int i = 0; i < 50; ++i)
        qmicc_add_cs(pgs, spaces[i], 1000 + i);
    // A lookup moves its entry to the front as well as returning it. From here on 1001 is the
    // oldest, so adding key 1050 removes that entry and not 1000.
    EXPECT_EQ(qmicc_find_cs(1000, pgs), spaces[0]);  // now the most recent
    qmicc_add_cs(pgs, spaces[50], 1050);
    EXPECT_EQ(pgs->icc_profile_cache->num_entries, 50);
    EXPECT_EQ(qmicc_find_cs(1001, pgs), nullptr);  // the least recently used went
    EXPECT_EQ(qmicc_find_cs(1000, pgs), spaces[0]);
    EXPECT_EQ(qmicc_find_cs(1050, pgs), spaces[50]);
    // The lookup of 1050 came after that of 1000, so it is the one in front.
    EXPECT_EQ(pgs->icc_profile_cache->head->key, 1050u);
    // Gives up the reference each space got when it was built, including the one the cache has
    // already dropped.
    for (qm_color_space *pcs : spaces)
        rc_decrement_cs(pcs, "test");
}

}  // namespace
