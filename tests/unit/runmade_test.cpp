// The objects this run made: told apart by their full device and inode
// numbers, forgotten one by one and all at once, in memory that follows
// how close together their numbers lie.
#include "engine/ops/runmade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/run/runreset.h"

namespace {

struct object {
    uint64_t dev, ino;
};

TEST(RunMade, ObjectsAreToldApartByDeviceAndInode)
{
    const object made[] = {{0, 0}, {0, 63}, {0, 64}, {2049, 1}, {2049, UINT64_MAX}, {UINT64_MAX, 12345}};
    const object others[] = {{0, 1},
                             {0, 62},
                             {0, 65},
                             {1, 0},
                             {2049, 0},
                             {2049, 2},
                             {2049, UINT64_MAX - 1},
                             {2050, 1},
                             {UINT64_MAX, 12344},
                             {UINT64_MAX - 1, 12345}};
    EXPECT_FALSE(made_by_this_run(0, 0));
    for (const object &o : made)
        remember_made_object(o.dev, o.ino);
    for (const object &o : made)
        EXPECT_TRUE(made_by_this_run(o.dev, o.ino)) << o.dev << " " << o.ino;
    for (const object &o : others)
        EXPECT_FALSE(made_by_this_run(o.dev, o.ino)) << o.dev << " " << o.ino;

    // One object forgotten leaves the others of its group and its device.
    forget_made_object(0, 63);
    forget_made_object(7, 7);  // never made: nothing changes
    EXPECT_FALSE(made_by_this_run(0, 63));
    EXPECT_TRUE(made_by_this_run(0, 0));
    EXPECT_TRUE(made_by_this_run(0, 64));
    remember_made_object(0, 63);
    EXPECT_TRUE(made_by_this_run(0, 63));

    // The next run starts with none.
    reset_run_state();
    for (const object &o : made)
        EXPECT_FALSE(made_by_this_run(o.dev, o.ino));
    EXPECT_EQ(objects_made_bytes(), 0u);
}

// A million files numbered one after another (as a file system numbers the
// files made one after another) cost under a byte each; scattered numbers
// cost an entry each, in a table at most three quarters full.
TEST(RunMade, MemoryFollowsHowCloseTheNumbersLie)
{
    const uint64_t dev = 2049, first = 5000000;
    const size_t count = 1000000;
    for (uint64_t i = 0; i < count; i++)
        remember_made_object(dev, first + i);
    EXPECT_TRUE(made_by_this_run(dev, first));
    EXPECT_TRUE(made_by_this_run(dev, first + count - 1));
    EXPECT_FALSE(made_by_this_run(dev, first - 1));
    EXPECT_FALSE(made_by_this_run(dev, first + count));
    EXPECT_LT(objects_made_bytes(), count);
    forget_objects_made();

    std::mt19937_64 random(7);
    std::vector<uint64_t> scattered(100000);
    for (uint64_t &ino : scattered) {
        ino = random();
        remember_made_object(dev, ino);
    }
    for (uint64_t ino : scattered)
        ASSERT_TRUE(made_by_this_run(dev, ino)) << ino;
    for (uint64_t ino : scattered)
        EXPECT_FALSE(made_by_this_run(dev + 1, ino));
    EXPECT_LE(objects_made_bytes(), scattered.size() * 64);
}

}  // namespace
