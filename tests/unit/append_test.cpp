// The update cache: the newest time of every member name.
#include "engine/ops/append.h"

#include <gtest/gtest.h>

#include "engine/format/fileinfo.h"

namespace {

// Builds a member with only its name, modification time, nanoseconds and the two flag words set;
// the empty initialiser at the next line leaves every other field zero.
file_info member(char *name, int64_t mtime, uint32_t nsec = 0, uint32_t xflags = 0, uint32_t flags = 0)
{
    file_info info = {};
    info.f_name = name;
    info.f_mtime = mtime;
    info.f_mtime_nsec = nsec;
    info.f_xflags = xflags;
    info.f_flags = flags;
    return info;
}

}  // namespace

// Pins one value of the hash, so a change to how the hash is computed shows here first.
TEST(UpdateCache, HashOfAName) { EXPECT_EQ(update_cache_hash("ab", 100), 65u); }

// Adding 200 first and then 100 leaves 200 as the name's time. A disk file counts as newer only
// when its time is above 200, so 150 is not newer and 201 is. A name never added counts as newer.
TEST(UpdateCache, NewestTimeDecides)
{
    char f[] = "f", other[] = "other";
    file_info m100 = member(f, 100), m200 = member(f, 200);
    update_cache_add(&m200);
    update_cache_add(&m100);  // an older copy later in the archive changes nothing
    file_info disk150 = member(f, 150), disk201 = member(f, 201), disk_new = member(other, 1);
    EXPECT_FALSE(is_newer_than_archived(&disk150));
    EXPECT_TRUE(is_newer_than_archived(&disk201));
    EXPECT_TRUE(is_newer_than_archived(&disk_new));
}

// Uses 300 seconds, above the 200 the test before added for the same name. The expectations
// therefore hold whether or not the cache keeps that entry between tests.
TEST(UpdateCache, NanosecondsCountOnlyWhenBothSidesHaveThem)
{
    char f[] = "f";
    file_info archived = member(f, 300, 500, XFLAG_MTIME);
    update_cache_add(&archived);
    // Only disk files flagged FI_HAS_NSEC compare nanoseconds: 600 is above 500, so newer; 500
    // equals 500, so not newer. The plain one compares only 300 against 300, so its 900
    // nanoseconds make no difference.
    file_info later = member(f, 300, 600, 0, FI_HAS_NSEC), same = member(f, 300, 500, 0, FI_HAS_NSEC);
    file_info plain = member(f, 300, 900);
    EXPECT_TRUE(is_newer_than_archived(&later));
    EXPECT_FALSE(is_newer_than_archived(&same));
    EXPECT_FALSE(is_newer_than_archived(&plain));
}

TEST(UpdateCache, DirectoryWithAndWithoutItsSlashAndWideTimes)
{
    // The archived directory "d/" must match the disk name "d" without its slash.
    char dir_member[] = "d/", dir_disk[] = "d", far[] = "far";
    file_info archived_dir = member(dir_member, 500);
    file_info archived_far = member(far, (int64_t)1 << 33);  // beyond 32 bits
    update_cache_add(&archived_dir);
    update_cache_add(&archived_far);
    file_info same_dir = member(dir_disk, 500), newer_dir = member(dir_disk, 501);
    EXPECT_FALSE(is_newer_than_archived(&same_dir));
    EXPECT_TRUE(is_newer_than_archived(&newer_dir));
    // Times 2^33 - 1 and 2^33 + 1 lie on either side of the stored 2^33, so the comparison must
    // use all 64 bits.
    file_info far_older = member(far, ((int64_t)1 << 33) - 1),
              far_newer = member(far, ((int64_t)1 << 33) + 1);
    EXPECT_FALSE(is_newer_than_archived(&far_older));
    EXPECT_TRUE(is_newer_than_archived(&far_newer));
}

// Which header types new members may have in an archive read as another.
TEST(AppendType, AskedTypeFitsTheArchive)
{
    struct row {
        header_type found, asked;
        bool fits;
    } rows[] = {
        {HT_GNU, HT_GNU, true},         {HT_GNU, HT_USTAR, false},     {HT_USTAR, HT_GNU, false},
        {HT_USTAR, HT_PAX, true},       {HT_USTAR, HT_SUN, true},      {HT_PAX, HT_USTAR, false},
        {HT_XUSTAR, HT_EXUSTAR, true},  {HT_EXUSTAR, HT_XUSTAR, true}, {HT_XVESK, HT_XUSTAR, false},
        {HT_CPIO, HT_ODC, true},        {HT_ASC, HT_CRC, false},       {HT_BIN, HT_ASC, false},
        {HT_UNKNOWN_TAR, HT_TAR, true}, {HT_TAR, HT_USTAR, false},     {-HT_USTAR, HT_USTAR, true},
        {-HT_BIN, HT_BIN, true},        {HT_USTAR, HT_CPIO, false},
    };
    // Streams both type numbers with a failure, so the failing row can be named.
    for (const row &r : rows)
        EXPECT_EQ(header_type_fits_archive(r.found, r.asked), r.fits) << r.found << " " << r.asked;
}
