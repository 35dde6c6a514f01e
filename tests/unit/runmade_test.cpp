// The objects this run made: told apart by their full device and inode
// numbers, their births and names, forgotten one by one and all at once, in
// memory that follows how close together their numbers lie.
#include "engine/ops/runmade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/run/runreset.h"

namespace {

made_object object(uint64_t dev, uint64_t ino, const char *name = "f", int64_t sec = 1700000000,
                   uint32_t nsec = 5)
{
    return {dev, ino, true, sec, nsec, name};
}

// The run's own object is the very one it made: the same number with
// another birth, or at another name, is someone else's (a file made with the
// number freed when the run's object was removed), while the name counts
// only by its last component.
TEST(RunMade, ObjectsAreToldApartByNumberBirthAndName)
{
    const made_object made[] = {object(0, 0),
                                object(0, 63),
                                object(0, 64, "d/g"),
                                object(2049, 1, "h/"),
                                object(2049, UINT64_MAX),
                                object(UINT64_MAX, 12345),
                                {7, 7, false, 0, 0, "nobirth"}};
    const made_object others[] = {object(0, 1),
                                  object(0, 62),
                                  object(0, 65, "d/g"),
                                  object(1, 0),
                                  object(2049, 0, "h"),
                                  object(2049, UINT64_MAX - 1),
                                  object(UINT64_MAX - 1, 12345),
                                  object(0, 0, "g"),
                                  object(0, 0, "f", 1700000001),
                                  object(0, 0, "f", 1700000000, 6),
                                  object(0, 64, "d/h"),
                                  {7, 7, false, 0, 0, "other"},
                                  object(7, 7, "nobirth")};
    const made_object same[] = {object(0, 0, "./f"), object(0, 0, "elsewhere/f"), object(0, 64, "g/"),
                                object(2049, 1, "x/h")};
    EXPECT_FALSE(made_by_this_run(object(0, 0)));
    for (const made_object &o : made)
        remember_made_object(o);
    for (const made_object &o : made)
        EXPECT_TRUE(made_by_this_run(o)) << o.dev << " " << o.ino << " " << o.name;
    for (const made_object &o : same)
        EXPECT_TRUE(made_by_this_run(o)) << o.dev << " " << o.ino << " " << o.name;
    for (const made_object &o : others)
        EXPECT_FALSE(made_by_this_run(o)) << o.dev << " " << o.ino << " " << o.name << " " << o.born_sec;

    // A number given up leaves the others of its group and its device; made
    // again, its object is told by its new birth.
    forget_made_object(0, 63);
    forget_made_object(8, 8);  // never made: nothing changes
    EXPECT_FALSE(number_made_by_this_run(0, 63));
    EXPECT_FALSE(made_by_this_run(object(0, 63)));
    EXPECT_TRUE(made_by_this_run(object(0, 0)));
    EXPECT_TRUE(made_by_this_run(object(0, 64, "d/g")));
    remember_made_object(object(0, 63, "f", 1800000000));
    EXPECT_TRUE(made_by_this_run(object(0, 63, "f", 1800000000)));

    // The next run starts with none.
    reset_run_state();
    for (const made_object &o : made)
        EXPECT_FALSE(made_by_this_run(o));
    EXPECT_EQ(objects_made_bytes(), 0u);
}

// A million objects numbered one after another (as a file system numbers
// the files made one after another) cost under eleven bytes each with their
// prints; scattered numbers cost an entry each besides.
TEST(RunMade, MemoryFollowsHowCloseTheNumbersLie)
{
    const uint64_t dev = 2049, first = 5000000;
    const size_t count = 1000000;
    for (uint64_t i = 0; i < count; i++)
        remember_made_object(object(dev, first + i, "f", (int64_t)i));
    EXPECT_TRUE(made_by_this_run(object(dev, first, "f", 0)));
    EXPECT_TRUE(made_by_this_run(object(dev, first + count - 1, "f", (int64_t)count - 1)));
    EXPECT_FALSE(made_by_this_run(object(dev, first - 1, "f", 0)));
    EXPECT_FALSE(made_by_this_run(object(dev, first + count, "f", (int64_t)count)));
    EXPECT_LT(objects_made_bytes(), count * 11);
    forget_objects_made();

    std::mt19937_64 random(7);
    std::vector<uint64_t> scattered(100000);
    for (uint64_t &ino : scattered) {
        ino = random();
        remember_made_object(object(dev, ino));
    }
    for (uint64_t ino : scattered)
        ASSERT_TRUE(made_by_this_run(object(dev, ino))) << ino;
    for (uint64_t ino : scattered)
        EXPECT_FALSE(made_by_this_run(object(dev + 1, ino)));
    EXPECT_LE(objects_made_bytes(), scattered.size() * (64 + 11));
}

}  // namespace
