// Memory wrappers: obtained, or the program ends naming the object.
#include "engine/state/mem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/diag.h"

// Under AddressSanitizer an impossible allocation must fail like the host's
// allocator does (null and ENOMEM) instead of stopping the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

const size_t impossible = SIZE_MAX / 2;

TEST(Memory, AllocatesResizesAndCopies)
{
    char *p = static_cast<char *>(alloc_or_exit(16, "buffer"));
    std::memcpy(p, "0123456789abcdef", 16);
    p = static_cast<char *>(realloc_or_exit(p, 100000, "buffer"));
    EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
    p[99999] = 'z';
    free(p);

    char *fresh = static_cast<char *>(realloc_or_exit(nullptr, 8, "buffer"));
    ASSERT_NE(fresh, nullptr);
    free(fresh);
    void *none = alloc_or_exit(0, "buffer");  // a usable pointer, not null
    EXPECT_NE(none, nullptr);
    free(none);

    const char *text = "a saved text";
    char *copy = strdup_or_exit(text);
    EXPECT_STREQ(copy, text);
    EXPECT_NE(copy, text);
    free(copy);
}

void grow_impossibly()
{
    void *p = alloc_or_exit(8, "growable xheader");
    realloc_or_exit(p, impossible, "growable xheader");
}

TEST(MemoryDeath, ExhaustionEndsWithTheErrorNumber)
{
    char name[] = "vesk";
    char *argv[] = {name, nullptr};
    remember_arguments(1, argv);
    EXPECT_EXIT(alloc_or_exit(impossible, "name buffer"), testing::ExitedWithCode(ENOMEM),
                "(^|\n)vesk: Cannot allocate memory. Cannot allocate memory for name buffer.\n$");
    EXPECT_EXIT(grow_impossibly(), testing::ExitedWithCode(ENOMEM),
                "(^|\n)vesk: Cannot allocate memory. Cannot realloc memory for growable xheader.\n$");
    EXPECT_EXIT(realloc_or_exit(nullptr, impossible, "inos"), testing::ExitedWithCode(ENOMEM),
                "Cannot allocate memory for inos.\n$");
}

}  // namespace
