// The attributes extracted directories and links end with, in archives of the
// peers: times whatever the order of the members, modes never more open than
// the member's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;
using sample::mtime_of;
using sample::run_vesk;
using sample::shell_in;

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
    struct reader {
        const char *program;
        std::vector<std::string> args;
    } readers[] = {
        {"welmot", {"-xf", "../o.tar"}},
        {"ronth", {"-r", "-pe", "-f", "../o.tar"}},
        {"pelkis", {"xf", "../o.tar"}},
        {"dusket", {"-idm", "-I", "../o.tar"}},
    };
    for (const reader &r : readers) {
        std::string out = dir / r.program;
        make_dir(out);
        run_result x = run_vesk(r.program, out, r.args);
        EXPECT_EQ(x.status, 0) << r.program << "\n" << x.err;
        for (const char *d : {"d", "d/a", "d/b"})
            EXPECT_EQ(mtime_of(out + "/" + d), mtime_of(dir / "src/" + d)) << r.program << " " << d;
    }
}
