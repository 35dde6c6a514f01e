// The attributes extracted directories and links end with, in archives of the
// peers: times whatever the order of the members, modes never more open than
// the member's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;
using sample::mode_of;
using sample::mtime_of;
using sample::shell_in;

namespace {

// Extracts ../archive with each archiver in a directory of its own under
// dir, named after the program, times restored, without -p; each extraction
// ends 0.
void extract_with_each(const temp_dir &dir, const std::string &archive)
{
    struct reader {
        const char *program;
        std::vector<std::string> args;
    } readers[] = {
        {"welmot", {"-xf", "../" + archive}},
        {"ronth", {"-r", "-f", "../" + archive}},
        {"pelkis", {"xf", "../" + archive}},
        {"dusket", {"-idm", "-I", "../" + archive}},
    };
    for (const reader &r : readers) {
        std::string out = dir / r.program;
        make_dir(out);
        run_result x = run_program(r.program, r.args, {.cwd = out});
        EXPECT_EQ(x.status, 0) << r.program << "\n" << x.err;
    }
}

const char *const programs[] = {"welmot", "ronth", "pelkis", "dusket"};

}  // namespace

// An archive that comes back to a directory after leaving it (the order
// bsdtar writes): every directory still ends with its member's times.
TEST(ExtractedAttributes, DirectoryTimesWhateverTheOrder)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "src/d/a/f", "f\n");
    write_file(dir / "src/d/b/g", "g\n");
    set_mtime(dir / "src/d/a", 1000000000);
    set_mtime(dir / "src/d/b", 1100000000);
    set_mtime(dir / "src/d", 1200000000);
    ASSERT_EQ(shell_in(dir / "src", "tar -cf ../o.tar --no-recursion d d/a d/b d/a/f d/b/g"), 0);
    extract_with_each(dir, "o.tar");
    for (const char *p : programs)
        for (const char *d : {"d", "d/a", "d/b"})
            EXPECT_EQ(mtime_of(dir / p + "/" + d), mtime_of(dir / "src/" + d)) << p << " " << d;
}

// A symbolic link gets its own times; what it points to keeps its own.
TEST(ExtractedAttributes, SymbolicLinkTimes)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "src/target", "t\n");
    make_symlink("target", dir / "src/link");
    ASSERT_EQ(shell_in(dir / "src", "touch -h -d @1000000000 link && touch -d @1100000000 target && "
                                    "tar -cf ../l.tar target link"),
              0);
    extract_with_each(dir, "l.tar");
    for (const char *p : programs) {
        EXPECT_EQ(mtime_of(dir / p + "/link"), 1000000000) << p;
        EXPECT_EQ(mtime_of(dir / p + "/target"), 1100000000) << p;
    }
}

// Without -p a directory comes back with its member's bits under the umask,
// never wider; one that stood before the run keeps its mode. In the order
// of find -depth | cpio -o a directory made for the members before it takes
// its member's mode when that comes.
TEST(ExtractedAttributes, DirectoryModesNeverWiderThanTheMember)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("cpio");
    mode_t mask = umask(0);
    umask(mask);
    temp_dir dir;
    write_file(dir / "src/private/f", "f\n");
    write_file(dir / "src/shared/g", "g\n");
    write_file(dir / "src/stood/h", "h\n");
    ASSERT_EQ(chmod((dir / "src/private").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir / "src/shared").c_str(), 0775), 0);
    ASSERT_EQ(chmod((dir / "src/stood").c_str(), 0700), 0);
    ASSERT_EQ(shell_in(dir / "src", "tar -cf ../m.tar private shared stood && "
                                    "find private shared -depth | cpio -o -H newc > ../m.cpio 2>/dev/null"),
              0);
    for (const char *p : programs)
        make_dir(dir / p + "/stood", 0755);
    extract_with_each(dir, "m.tar");
    for (const char *p : programs) {
        EXPECT_EQ(mode_of(dir / p + "/private"), (int)(0700 & ~mask)) << p;
        EXPECT_EQ(mode_of(dir / p + "/shared"), (int)(0775 & ~mask)) << p;
        EXPECT_EQ(mode_of(dir / p + "/stood"), 0755) << p;
    }
    std::string out = dir / "depth";
    make_dir(out);
    run_result x = run_program("dusket", {"-idm", "-I", "../m.cpio"}, {.cwd = out});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(mode_of(out + "/private"), (int)(0700 & ~mask));
    EXPECT_EQ(mode_of(out + "/shared"), (int)(0775 & ~mask));
}
