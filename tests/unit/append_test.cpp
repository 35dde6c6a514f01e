// The update cache: the newest time of every member name.
#include "engine/ops/append.h"

#include <gtest/gtest.h>

#include "engine/format/fileinfo.h"

namespace {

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

TEST(UpdateCache, HashOfAName) { EXPECT_EQ(update_cache_hash("ab", 100), 65u); }

TEST(UpdateCache, NewestTimeDecides)
{
    update_cache_clear();
    char f[] = "f", other[] = "other";
    file_info m100 = member(f, 100), m200 = member(f, 200);
    update_cache_add(&m200);
    update_cache_add(&m100);  // an older copy later in the archive changes nothing
    file_info disk150 = member(f, 150), disk201 = member(f, 201), disk_new = member(other, 1);
    EXPECT_FALSE(is_newer_than_archived(&disk150));
    EXPECT_TRUE(is_newer_than_archived(&disk201));
    EXPECT_TRUE(is_newer_than_archived(&disk_new));
}

TEST(UpdateCache, NanosecondsCountOnlyWhenBothSidesHaveThem)
{
    update_cache_clear();
    char f[] = "f";
    file_info archived = member(f, 300, 500, XFLAG_MTIME);
    update_cache_add(&archived);
    file_info later = member(f, 300, 600, 0, FI_HAS_NSEC), same = member(f, 300, 500, 0, FI_HAS_NSEC);
    file_info plain = member(f, 300, 900);
    EXPECT_TRUE(is_newer_than_archived(&later));
    EXPECT_FALSE(is_newer_than_archived(&same));
    EXPECT_FALSE(is_newer_than_archived(&plain));
    update_cache_clear();
}
