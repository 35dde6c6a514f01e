// Compare mode: the difference names and the entry lists of directories.
#include "engine/ops/diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/state/diffbits.h"
#include "engine/state/options.h"
#include "tests/harness/harness.h"

namespace {

// What a routine printed on a stream of its own.
struct captured_stream {
    char *data = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&data, &size);
    ~captured_stream()
    {
        if (stream)
            fclose(stream);
        free(data);
    }
    std::string text()
    {
        fflush(stream);
        return std::string(data, size);
    }
};

}  // namespace

TEST(DiffNames, JoinedInBitOrder)
{
    struct row {
        uint32_t mask;
        const char *line;
    } rows[] = {
        {DIFF_PERM | DIFF_MTIME, "different perm,mtime\n"},
        {DIFF_MTIME | DIFF_DATA | DIFF_SIZE, "different size,data,mtime\n"},
        {DIFF_DIR, "different dir\n"},
        {0x8 | 0x800 | DIFF_UID, "different uid\n"},  // bits without a name are left out
        {0, "different \n"},
    };
    for (const row &r : rows) {
        captured_stream out;
        print_diff_names(out.stream, "different ", r.mask);
        EXPECT_EQ(out.text(), r.line);
    }
    captured_stream all;
    print_diff_names(all.stream, "diffopts=", DIFF_ALL & ~(uint32_t)DIFF_ATIME);
    EXPECT_EQ(all.text(),
              "diffopts=perm,type,nlink,uid,gid,uname,gname,size,data,rdev,hardlink,symlink,sparse,"
              "mtime,ctime,dir\n");
}

// The entry list of a dump directory is read only inside its f_dirlen bytes.
TEST(DiffDirectory, EntryListsAgainstTheDisk)
{
    harness::temp_dir dir;
    harness::write_file(dir / "a", "");
    harness::write_file(dir / "b", "");
    std::string name = dir.path;
    struct row {
        const char *what;
        std::string list;  // the whole buffer
        int dirlen;        // the part that is the list
        bool differ;
        const char *lines;  // printed with verbose level 2
    } rows[] = {
        {"same entries", std::string("\1b\0\1a\0\0", 7), 7, false, ""},
        {"entries behind the list are not read", std::string("\1a\0\1b\0\1c\0\1d\0\0", 13), 6, false, ""},
        // the list's last byte ends the last entry: "bz" is read as "b"
        {"last entry closed at the list's end", std::string("\1a\0\1bz\1c\0", 9), 6, false, ""},
        {"one entry each side", std::string("\1a\0\1x\0\0", 7), 7, true,
         "Only on disk '%s': 'b'\nOnly in archive '%s': 'x'\n"},
        {"empty list", std::string("\0", 1), 1, true, "Only on disk '%s': 'a'\nOnly on disk '%s': 'b'\n"},
    };
    opt_verbose = 2;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string buffer = r.list;
        file_info info = {};
        info.f_name = name.data();
        info.f_dir = buffer.data();
        info.f_dirlen = r.dirlen;
        captured_stream out;
        EXPECT_EQ(compare_dir_contents(out.stream, &info), r.differ);
        if (r.lines) {
            std::string expected = r.lines;
            for (size_t at; (at = expected.find("%s")) != std::string::npos;)
                expected.replace(at, 2, name);
            EXPECT_EQ(out.text(), expected);
        }
        // nothing behind the list is touched
        EXPECT_EQ(buffer.substr((size_t)r.dirlen), r.list.substr((size_t)r.dirlen));
    }
}

TEST(DiffDirectory, UnreadableDirectoryDiffers)
{
    harness::temp_dir dir;
    std::string name = dir / "gone";
    std::string list("\1a\0\0", 4);
    file_info info = {};
    info.f_name = name.data();
    info.f_dir = list.data();
    info.f_dirlen = 4;
    captured_stream out;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(compare_dir_contents(out.stream, &info));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No such file or directory. Cannot read dir '" + name + "'.\n"), std::string::npos)
        << err;
}
