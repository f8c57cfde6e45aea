// The ICC link cache: what tells links apart, identity links, sharing a
// link being built, waiting for a free slot, failed builds and eviction.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/platform_threads.h"
#include "icc_fixture.h"

namespace {

using icctest::IccTest;

// Exercises the cache that hands out reference-counted colour links between a source and a
// destination profile. SetUp loads three built-in profiles and takes the cache from the graphics
// state; a link obtained through get() goes back through qmicc_release_link. Two tests put an
// unfinished link in the list by hand, so that a second thread can be caught waiting at a known
// point. While such a thread may be running, the list, the counts and the wait fields are touched
// under the cache lock.
struct IccLinkTest : IccTest {
    qmicc_profile *rgb = nullptr, *cmyk = nullptr, *rgb_copy = nullptr;
    qmiccmanage_linkcache *cache = nullptr;

    void SetUp() override
    {
        IccTest::SetUp();
        rgb = rom_profile("default_rgb.icc");
        rgb_copy = rom_profile("srgb.icc");
        cmyk = rom_profile("default_cmyk.icc");
        ASSERT_TRUE(rgb && rgb_copy && cmyk);
        cache = qmicc_linkcache(pgs->icc_link_cache);
    }
    void TearDown() override
    {
        // Drops the one reference each profile got when it was loaded, before the base class
        // cleans up.
        qmicc_profile_reference(rgb, -1);
        qmicc_profile_reference(rgb_copy, -1);
        qmicc_profile_reference(cmyk, -1);
        IccTest::TearDown();
    }
    qmiccmanage_link *get(qmicc_profile *s, qmicc_profile *d, int object_type = 8, int intent = 0)
    {
        // The struct takes the intent first, the reverse of the parameter order of get(). Varying
        // object_type alone gives as many distinct links as a test needs from one pair of
        // profiles.
        const qmicc_rendering_param rp = {intent, object_type, 0};
        return qmicc_get_link_cache(cache, s, d, &rp, false);
    }
};

TEST_F(IccLinkTest, ObjectTypeAndDirectionMakeDifferentLinks)
{
    qmiccmanage_link *a = get(rgb, cmyk, 8);
    qmiccmanage_link *b = get(rgb, cmyk, 4);
    qmiccmanage_link *c = get(cmyk, rgb, 8);
    // Repeats the first request: four requests end in three links, and the shared one counts two
    // references.
    qmiccmanage_link *a2 = get(rgb, cmyk, 8);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a->hashcode, c->hashcode);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(a->ref_count, 2);
    EXPECT_EQ(cache->num_links, 3);
    // a and a2 are the same link, so the loop releases it twice and takes its count from 2 to 0.
    for (qmiccmanage_link *l : {a, b, c, a2})
        qmicc_release_link(l);
    // A released link stays in the list with count 0, ready to be found again or evicted.
    EXPECT_EQ(cache->head->ref_count, 0);
}

TEST_F(IccLinkTest, IdenticalProfilesGiveAnIdentityLink)
{
    // The two profiles are separate objects loaded under different names; equal contents are
    // enough for an identity link.
    qmiccmanage_link *id = get(rgb, rgb_copy);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->is_identity, 1);
    qmiccmanage_link *other = get(rgb, cmyk);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->is_identity, 0);
    // Every identity link has its own hash (not the rendering hash alone).
    EXPECT_NE(id->hashcode, id->rend_hash);
    qmicc_release_link(id);
    qmicc_release_link(other);
}

TEST_F(IccLinkTest, ReleasedLinksAreEvictedMostRecentFirst)
{
    std::vector<qmiccmanage_link *> links;
    // Fills each slot with a distinct link, and holds them all so that none can be evicted during
    // the loop.
    for (int i = 0; i < QMICC_LINK_CACHE_MAX; ++i) {
        links.push_back(get(rgb, cmyk, 100 + i));
        ASSERT_NE(links.back(), nullptr);
    }
    std::vector<std::uint64_t> hashes;
    for (qmiccmanage_link *l : links) {
        // The hash is kept because the eviction below may free a link, after which its old pointer
        // must not be followed.
        hashes.push_back(l->hashcode);
        qmicc_release_link(l);
    }
    // Object type 99 lies outside the range used above, so this request needs a new link and has
    // to push one out.
    qmiccmanage_link *fresh = get(rgb, cmyk, 99);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(cache->num_links, QMICC_LINK_CACHE_MAX);
    int present = 0;
    for (qmiccmanage_link *l = cache->head; l; l = l->next)
        for (size_t i = 0; i < hashes.size(); ++i)
            if (l->hashcode == hashes[i]) {
                ++present;
                EXPECT_NE(i, hashes.size() - 1) << "the link released last should have gone";
            }
    EXPECT_EQ(present, QMICC_LINK_CACHE_MAX - 1);
    qmicc_release_link(fresh);
}

TEST_F(IccLinkTest, FiftyFirstRequestWaitsForARelease)
{
    std::vector<qmiccmanage_link *> links;
    for (int i = 0; i < QMICC_LINK_CACHE_MAX; ++i)
        links.push_back(get(rgb, cmyk, 200 + i));
    std::atomic<qmiccmanage_link *> got{nullptr};
    std::atomic<bool> done{false};
    std::thread t([&] {
        // Object type 200 repeats the request behind links[0], so it succeeds in a full cache and
        // adds a second reference to that link.
        got = get(rgb, cmyk, 200);  // the link of links[0], held
        done = true;
    });
    std::thread t2;
    std::atomic<qmiccmanage_link *> got2{nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // links[0] is found at once by its hash; a new one must wait.
    t.join();
    EXPECT_EQ(got.load(), links[0]);
    std::atomic<bool> done2{false};
    t2 = std::thread([&] {
        got2 = get(rgb, cmyk, 999);
        done2 = true;
    });
    // Leaves the thread time to return too early. A thread that is slow to start also leaves done2
    // false, so the delay cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done2.load()) << "a 51st link was made with every slot in use";
    // With this link unused, the waiting request can take its place, which is why num_links is
    // still at the maximum afterwards.
    qmicc_release_link(links[5]);
    t2.join();
    ASSERT_NE(got2.load(), nullptr);
    EXPECT_EQ(cache->num_links, QMICC_LINK_CACHE_MAX);
    qmicc_release_link(got.load());
    qmicc_release_link(got2.load());
    // links[5] was given back above and must not be released twice. links[0] is released here for
    // its first reference; the one held by got is already gone.
    for (int i = 0; i < QMICC_LINK_CACHE_MAX; ++i)
        if (i != 5)
            qmicc_release_link(links[i]);
}

// A link put in the cache as a builder would before building it.
qmiccmanage_link *building_link(qmiccmanage_linkcache *cache, std::uint64_t h)
{
    // Allocated from the cache's own memory because the cache code, not the test, ends up freeing
    // the link.
    auto *l = static_cast<qmiccmanage_link *>(static_cast<void *>(
        qm_alloc_bytes_immovable(cache->memory, sizeof(qmiccmanage_link), "test")));
    // Zeroing leaves valid and failed both unset, which marks the link as still being built, and
    // num_waiting at 0.
    std::memset(static_cast<void *>(l), 0, sizeof *l);
    l->wait = qx_semaphore_alloc(cache->memory);
    l->hashcode = h;
    l->icc_link_cache = cache;
    // This one reference belongs to the builder, the part played by the test.
    l->ref_count = 1;
    qx_monitor_enter(cache->lock);
    l->next = cache->head;
    cache->head = l;
    cache->num_links++;
    qx_monitor_leave(cache->lock);
    return l;
}

void wait_for_waiter(qmiccmanage_linkcache *cache, qmiccmanage_link *l)
{
    // Polls for at least two seconds before reporting a failure. The sleep is outside the lock,
    // since the waiter needs the lock to register itself.
    for (int i = 0; i < 2000; ++i) {
        qx_monitor_enter(cache->lock);
        const int n = l->num_waiting;
        qx_monitor_leave(cache->lock);
        if (n > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "nobody waited";
}

TEST_F(IccLinkTest, ALinkBeingBuiltIsSharedWithItsWaiter)
{
    qmiccmanage_link *l = building_link(cache, 42);
    std::atomic<qmiccmanage_link *> got{nullptr};
    std::thread t([&] { got = qmicc_findcachelink(42, cache, false, 0, 0, 0); });
    wait_for_waiter(cache, l);
    qx_monitor_enter(cache->lock);
    // The waiter takes its reference before it sleeps: one for the builder plus one for the waiter
    // makes 2.
    EXPECT_EQ(l->ref_count, 2);
    // Set before the signals and under the lock, so that a woken thread finds the link finished.
    l->valid = 1;
    // Sends one signal for each registered waiter and brings the count down to 0 along the way.
    for (; l->num_waiting > 0; --l->num_waiting)
        qx_semaphore_signal(l->wait);
    qx_monitor_leave(cache->lock);
    t.join();
    EXPECT_EQ(got.load(), l);
    EXPECT_EQ(l->ref_count, 2);
    qmicc_release_link(l);
    qmicc_release_link(l);
}

TEST_F(IccLinkTest, AFailedBuildWakesItsWaiterWithNone)
{
    // A profile without bytes cannot be opened: the build fails.
    qmicc_profile *empty = qmicc_profile_new(nullptr, mem, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    // A preset hash marked as valid spares the lookup from digesting a profile that has no bytes,
    // so the request gets as far as the build.
    empty->s.hashcode = 77;
    empty->s.hash_is_valid = 1;
    EXPECT_EQ(get(empty, rgb), nullptr);
    EXPECT_EQ(cache->num_links, 0);
    qmicc_profile_reference(empty, -1);

    qmiccmanage_link *l = building_link(cache, 43);
    std::atomic<bool> done{false};
    // Starts from a non-null dummy pointer, so that the null seen at the end must have come from
    // the call.
    std::atomic<qmiccmanage_link *> got{reinterpret_cast<qmiccmanage_link *>(1)};
    std::thread t([&] {
        got = qmicc_findcachelink(43, cache, false, 0, 0, 0);
        done = true;
    });
    wait_for_waiter(cache, l);
    // What the builder does on failure: the link leaves, its waiters wake.
    qx_monitor_enter(cache->lock);
    // Taking the link off by moving the head is enough here because building_link put it in front
    // and nothing was added since.
    cache->head = l->next;
    cache->num_links--;
    l->failed = 1;
    for (; l->num_waiting > 0; --l->num_waiting)
        qx_semaphore_signal(l->wait);
    // The count goes from 2 to 1, so the waiter holds the last reference. Once the lock is left,
    // the test must not touch l again.
    const bool last = --l->ref_count == 0;
    qx_monitor_leave(cache->lock);
    EXPECT_FALSE(last);
    t.join();
    EXPECT_EQ(got.load(), nullptr);  // and the waiter freed the link
}

TEST_F(IccLinkTest, ReleaseKeepsLinksInUseInFront)
{
    qmiccmanage_link *a = get(rgb, cmyk, 1);
    qmiccmanage_link *b = get(rgb, cmyk, 2);
    qmiccmanage_link *c = get(rgb, cmyk, 3);
    // New links go to the front, so the list is c, b, a before this call and b, a, c after it.
    qmicc_release_link(c);  // c goes behind a and b
    EXPECT_EQ(cache->head, b);
    EXPECT_EQ(cache->head->next, a);
    EXPECT_EQ(cache->head->next->next, c);
    // b moves behind a, which is in use, but in front of c, which was released earlier. The list
    // is now a, b, c.
    qmicc_release_link(b);
    EXPECT_EQ(cache->head, a);
    EXPECT_EQ(cache->head->next, b);
    qmicc_release_link(a);
}

TEST_F(IccLinkTest, ThreadsSharingTheCacheGetConsistentColours)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Thread t asks for object types t to t + 39. The ranges overlap, so threads meet
                // on the same links, and together they cover types 0 to 46.
                qmiccmanage_link *l = get(rgb, cmyk, (t + i) % 60);
                if (l == nullptr) {
                    ++bad;
                    continue;
                }
                // Full red in 16-bit values should come out in CMYK with little cyan, out[0], and
                // much magenta, out[1]. Failures are counted in an atomic and checked once the
                // threads have joined.
                unsigned short in[3] = {65535, 0, 0}, out[4] = {};
                if (qmcms_transform_color(l->link_handle, in, out, 2) < 0 || out[0] > 3000 ||
                    out[1] < 30000)
                    ++bad;
                qmicc_release_link(l);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(cache->num_links, QMICC_LINK_CACHE_MAX);
}

}  // namespace
