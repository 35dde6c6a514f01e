// Listing lines and list mode on archives made by the peers.
#include "engine/ops/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/listline.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "tests/harness/harness.h"

namespace {

// The global object's constructor sets TZ to UTC before any test runs, so dates print the same on
// every machine. For example, 1000000000 shows as Sep 9 01:46 2001.
struct utc_zone {
    utc_zone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} utc;

// Lists path with the given verbosity; returns standard output.
std::string list(const std::string &path, int verbose)
{
    opt_list = 1;
    opt_verbose = verbose;
    // Numeric ids make the owner print as 1234/56 instead of looked-up names.
    opt_numeric = 1;
    opt_archive_names[0] = path.c_str();
    current_archive_index = 0;
    hdrtype = HT_XVESK;
    // The buffer is set up before open_archive and released after close_archive, so each call
    // starts from a fresh archive state.
    init_archive_buffer(20);
    open_archive();
    testing::internal::CaptureStdout();
    list_archive();
    // stdout is flushed so that buffered output reaches the capture before it is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    close_archive();
    release_archive_buffer();
    // Verbosity and numeric ids are reset so later tests in the process see defaults.
    opt_verbose = 0;
    opt_numeric = 0;
    return out;
}

}  // namespace

TEST(ModeString, Letters)
{
    struct row {
        uint32_t mode;
        int filetype;
        uint32_t xflags;
        const char *text;
    } rows[] = {
        {0644, FTYPE_FILE, 0, "rw-r--r-- "},
        {02644, FTYPE_FILE, 0, "rw-r-lr-- "},
        {02654, FTYPE_FILE, 0, "rw-r-sr-- "},
        {02644, FTYPE_DIR, 0, "rw-r-Sr-- "},
        {04644, FTYPE_FILE, 0, "rwSr--r-- "},
        {04744, FTYPE_FILE, 0, "rwsr--r-- "},
        {01644, FTYPE_FILE, 0, "rw-r--r-T"},
        {01645, FTYPE_FILE, 0, "rw-r--r-t"},
        {0644, FTYPE_FILE, XFLAG_ACL_ACCESS, "rw-r--r--+"},
        {0644, FTYPE_FILE, XFLAG_XATTR, "rw-r--r--@"},
        {0644, FTYPE_FILE, XFLAG_ACL_DEFAULT | XFLAG_XATTR, "rw-r--r--+@"},
    };
    // Setgid without group execute shows 'l' on a file and 'S' on a directory, and 's' with
    // execute. Setuid shows 's' or 'S', and sticky shows 't' or 'T'. The tenth character is '+'
    // for an ACL, '@' for xattrs, both as "+@", and otherwise a blank.
    for (const row &r : rows) {
        file_info info = {};
        info.f_filetype = r.filetype;
        info.f_xflags = r.xflags;
        char buffer[16];
        format_mode_string(&info, buffer, r.mode);
        std::string text = buffer;
        // The sticky cases end in their letter; the blank follows them.
        if (r.mode & 01000)
            text = text.substr(0, 9);
        EXPECT_EQ(text, r.text) << std::oct << r.mode;
    }
}

TEST(VerboseLine, EachKindOfMember)
{
    char name[] = "f", lname[] = "target";
    struct row {
        uint32_t xftype;
        int filetype;
        int64_t size;
        const char *line;
    } rows[] = {
        {XFT_REGULAR, FTYPE_FILE, 513, "x f 513 bytes, 2 tape blocks\n"},
        {XFT_REGULAR, FTYPE_FILE, 0, "x f 0 bytes, 0 tape blocks\n"},
        {XFT_DIRECTORY, FTYPE_DIR, 0, "x f directory\n"},
        {XFT_HARDLINK, FTYPE_FILE, 0, "x f link to target\n"},
        {XFT_SYMLINK, FTYPE_SYMLINK, 0, "x f symbolic link to target\n"},
        {XFT_FIFO, FTYPE_SPECIAL, 0, "x f special\n"},
    };
    // Extraction mode makes each line start with "x".
    opt_extract = 1;
    opt_verbose = 1;
    // 513 bytes need two 512-byte tape blocks, and 0 bytes need none. Directories, links and
    // specials print their kind instead of a size.
    for (const row &r : rows) {
        file_info info = {};
        info.f_name = name;
        info.f_lname = lname;
        info.f_xftype = r.xftype;
        info.f_filetype = r.filetype;
        info.f_size = info.f_rsize = r.size;
        testing::internal::CaptureStdout();
        print_verbose_line(&info);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line);
    }
}

TEST(ListArchive, PeerArchiveShortAndLong)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    harness::write_file(dir / "src/a.txt", std::string(1234, 'a'));
    harness::make_dir(dir / "src/sub");
    harness::make_symlink("a.txt", dir / "src/ln");
    // Fixed mtimes, together with touch -h for the symlink's own time, make the long listing's
    // dates predictable.
    harness::set_mtime(dir / "src/a.txt", 1000000000);
    harness::set_mtime(dir / "src/sub", 1000000000);
    harness::shell("touch -h -d @1000000000 " + dir.path + "/src/ln");
    std::string path = dir / "t.tar";
    // The peer writes a ustar archive with fixed numeric owner 1234 and group 56, and with group
    // and other write removed.
    ASSERT_EQ(harness::shell("cd " + dir.path +
                             "/src && tar --format=ustar --owner=1234 --group=56 "
                             "--numeric-owner --mode=go-w -cf " +
                             path + " a.txt sub ln"),
              0);
    // The short listing marks the directory with a trailing slash and the symlink with its target.
    EXPECT_EQ(list(path, 0), "a.txt\nsub/\nln -> a.txt\n");
    EXPECT_EQ(list(path, 1), "   1234 -rw-r--r--  1234/56  Sep  9 01:46 2001 a.txt\n"
                             "      0 drwxr-xr-x  1234/56  Sep  9 01:46 2001 sub/\n"
                             "      0 lrwxr-xr-x  1234/56  Sep  9 01:46 2001 ln -> a.txt\n");
}

// A time whose year has more than four digits (or lies before year 0) shows
// as its whole number where the date goes, in both layouts; never cut.
TEST(LongListing, TimesOutsideFourDigitYearsShowWholly)
{
    char name[] = "f";
    struct row {
        int64_t mtime;
        const char *text;
    } rows[] = {
        {1000000000000000, " 1000000000000000 "},
        {-100000000000000, " -100000000000000 "},
        {253402300800, " 253402300800 "},  // the first second of year 10000
    };
    // verbose_stream is pointed at stdout so the capture sees the long listing. It is restored
    // after the loop.
    FILE *saved = verbose_stream;
    verbose_stream = stdout;
    opt_verbose = 1;
    opt_numeric = 1;
    for (const row &r : rows) {
        // Both listing layouts are checked, the default one and the ls-style one.
        for (int ls : {0, 1}) {
            file_info info = {};
            info.f_name = name;
            info.f_xftype = XFT_REGULAR;
            info.f_filetype = FTYPE_FILE;
            info.f_mode = 0644;
            info.f_mtime = r.mtime;
            opt_ls_listing = ls;
            testing::internal::CaptureStdout();
            print_long_listing(&info);
            fflush(stdout);
            std::string line = testing::internal::GetCapturedStdout();
            EXPECT_NE(line.find(r.text), std::string::npos) << ls << ": " << line;
            // The name still ends the line, so a wide date neither cuts it nor takes its place.
            EXPECT_EQ(line.substr(line.size() - 2), "f\n") << line;
        }
    }
    verbose_stream = saved;
}
