// Directory lists: reading, sorting and comparing.
#include "engine/ops/fetchdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/unit/readdir_fault.h"

namespace {

// An entry buffer of the names, in the given order.
std::string entries(const std::vector<std::string> &names)
{
    // Builds the buffer that sortdir is given in this file: each entry is a byte 1, then the name,
    // then a NUL, and two more NULs close the buffer, so {"a"} becomes 1 'a' 0 0 0.
    std::string s;
    for (const std::string &n : names)
        s += '\1' + n + '\0';
    return s + std::string(2, '\0');
}

// Turns the first n entries of a sorted list back into names by skipping the leading byte of each
// entry.
std::vector<std::string> names_of(char **list, int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.push_back(list[i] + 1);
    return v;
}

}  // namespace

TEST(Fetchdir, ReadsEveryEntryButDotAndDotDot)
{
    harness::temp_dir dir;
    for (const char *name : {"b", "a", "..x", ".hidden", "c"})
        harness::write_file(dir / name, "");
    int count = 0, length = 0;
    // Starts as a non-null value, so the check below shows that fetchdir writes a null pointer
    // here and does not just leave the variable alone.
    uint64_t *inodes = (uint64_t *)1;
    char *list = fetchdir(dir.path.c_str(), &count, &length, &inodes);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(inodes, nullptr);
    int n = -1;
    char **sorted = sortdir(list, &n);
    EXPECT_EQ(n, 5);
    // Plain byte order puts both dot names first, and "..x" comes before ".hidden" because its
    // second byte '.' sorts below 'h'.
    EXPECT_EQ(names_of(sorted, n), (std::vector<std::string>{"..x", ".hidden", "a", "b", "c"}));
    EXPECT_EQ(sorted[5], nullptr);
    // Each entry takes its name length plus two bytes, so "b" costs 3, "..x" 5 and ".hidden" 9,
    // which with the final NUL gives 24.
    EXPECT_EQ(length, 3 + 3 + 5 + 9 + 3 + 1);  // entries and one final NUL
    free(sorted);
    free(list);

    harness::make_dir(dir / "empty");
    // An empty directory still yields a buffer holding only the final NUL, and a null inode
    // pointer is accepted.
    list = fetchdir((dir / "empty").c_str(), &count, &length, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(length, 1);
    free(list);
    EXPECT_EQ(fetchdir((dir / "missing").c_str(), nullptr, nullptr, nullptr), nullptr);

    // A read that fails part way is a failure, not a shorter list.
    readdir_fault::entries_left = 4;
    // Cleared first, so an EIO seen afterwards can only have been set by this call.
    errno = 0;
    EXPECT_EQ(fetchdir(dir.path.c_str(), &count, &length, nullptr), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(readdir_fault::entries_left, -1);
}

TEST(Fetchdir, CompareSortedLists)
{
    struct row {
        std::vector<std::string> a, b, only_a, only_b;
    } rows[] = {
        {{"b"}, {"a"}, {"b"}, {"a"}},
        {{"a", "c"}, {"a", "b", "c"}, {}, {"b"}},
        {{"a", "b"}, {"a"}, {"b"}, {}},
        {{}, {}, {}, {}},
    };
    for (const row &r : rows) {
        std::string ea = entries(r.a), eb = entries(r.b);
        int na = -1, nb = -1;
        char **sa = sortdir(ea.data(), &na), **sb = sortdir(eb.data(), &nb);
        std::vector<char *> oa(na + 1), ob(nb + 1);
        int ca = -1, cb = -1;
        // The return is the sum of both one-sided counts; in the second row only "b" is missing
        // from a, so total is 1, ca is 0 and cb is 1.
        int total = compare_sorted_dirs(na, sa, nb, sb, oa.data(), ob.data(), &ca, &cb);
        EXPECT_EQ(total, (int)(r.only_a.size() + r.only_b.size()));
        EXPECT_EQ(names_of(oa.data(), ca), r.only_a);
        EXPECT_EQ(names_of(ob.data(), cb), r.only_b);
        free(sa);
        free(sb);
    }
}
