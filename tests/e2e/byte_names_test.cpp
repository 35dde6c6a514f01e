// Names are bytes: names with bytes 0x80-0xFF (not UTF-8, and UTF-8) go
// through every format with extended-header records and come back byte for
// byte, in welmot and in the peers, both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;

namespace {

const std::string E9 = "\xE9", FF = "\xFF";
// Too long for a header field and without a "/" to split at.
const std::string LONG_BYTES = std::string(110, 'b') + "1" + E9;
const std::string LONG_UTF8 = std::string(110, 'c') + "\xC3\xA9";
const std::string LONG_TARGET = std::string(120, 't') + E9 + FF;

// Makes root/t: names not UTF-8 and UTF-8, short and long, a directory, a
// symbolic link with a long target and a hard link with a long name.
void make_byte_tree(const std::string &root)
{
    std::string t = root + "/t/";
    write_file(t + "caf" + E9, "short\n");
    write_file(t + LONG_BYTES, "long bytes\n");
    write_file(t + LONG_UTF8, "long utf-8\n");
    write_file(t + "d" + E9 + "/" + std::string(105, 'e') + FF, "inside\n");
    make_symlink(LONG_TARGET, t + "l" + E9);
    ASSERT_EQ(::link((t + LONG_BYTES).c_str(), (t + std::string(105, 'h') + E9).c_str()), 0);
    for (const std::string &f : {"caf" + E9, LONG_BYTES, LONG_UTF8})
        set_mtime(t + f, 1000000000);
}

// Checks that dir/t is the tree made by make_byte_tree, hard link included.
void expect_byte_tree(const std::string &src, const std::string &dir)
{
    std::vector<std::string> diffs = compare_trees(src + "/t", dir + "/t");
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences, first: " << diffs.front();
    EXPECT_TRUE(sample::same_file(dir + "/t/" + LONG_BYTES, dir + "/t/" + std::string(105, 'h') + E9));
}

struct format_row {
    const char *header;  // welmot H= value
};
const format_row formats[] = {{"pax"}, {"xustar"}, {"exustar"}, {"pelkis"}};

// A peer's command that extracts "../a" in the current directory.
struct peer_reader {
    const char *peer, *command;
    // bsdtar in the C locale cannot show the UTF-8 name: it says so and ends
    // with status 1, though it makes the file under its bytes.
    bool status_zero;
};
const peer_reader peer_readers[] = {
    {"tar", "LC_ALL=C tar -xf ../a 2>/dev/null", true},
    {"tar", "LC_ALL=C.UTF-8 tar -xf ../a 2>/dev/null", true},
    {"bsdtar", "LC_ALL=C bsdtar -xf ../a 2>/dev/null", false},
    {"bsdtar", "LC_ALL=C.UTF-8 bsdtar -xf ../a", true},
};

}  // namespace

class ByteNames : public testing::TestWithParam<format_row> {};

TEST_P(ByteNames, WrittenByWelmotReadByAll)
{
    temp_dir dir;
    make_byte_tree(dir.path);
    std::string header = std::string("H=") + GetParam().header;
    run_result made = run_program("welmot", {"-cf", "a", header, "t"}, {.cwd = dir.path});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "");
    std::string archive = read_file(dir / "a");
    // The long name is in a record as its bytes, declared binary.
    EXPECT_NE(archive.find("path=t/" + LONG_BYTES + "\n"), std::string::npos);
    EXPECT_NE(archive.find("hdrcharset=BINARY\n"), std::string::npos);

    {
        SCOPED_TRACE("welmot");
        make_dir(dir / "w");
        run_result r = run_program("welmot", {"-xf", "../a"}, {.cwd = dir / "w"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sample::without_statistics(r.err), "");
        expect_byte_tree(dir.path, dir / "w");
        run_result listed = run_program("welmot", {"-tf", "a"}, {.cwd = dir.path});
        EXPECT_NE(listed.out.find("t/" + LONG_BYTES + "\n"), std::string::npos) << listed.out;
    }
    for (const peer_reader &p : peer_readers) {
        if (find_peer(p.peer).empty())
            continue;
        SCOPED_TRACE(p.command);
        temp_dir out;
        write_file(out / "a", archive);
        make_dir(out / "x");
        int status = sample::shell_in(out / "x", p.command);
        if (p.status_zero) {
            EXPECT_EQ(status, 0);
        }
        expect_byte_tree(dir.path, out / "x");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ByteNames, testing::ValuesIn(formats),
                         [](const testing::TestParamInfo<format_row> &p) {
                             return std::string(p.param.header);
                         });

TEST(ByteNamesFromPeers, PeerPaxArchivesExtractByteForByte)
{
    const char *writers[][2] = {
        {"tar", "LC_ALL=C tar --format=posix -cf a t"},
        {"tar", "LC_ALL=C.UTF-8 tar --format=posix -cf a t"},
        {"bsdtar", "LC_ALL=C bsdtar --format=pax -cf a t"},
        {"bsdtar", "LC_ALL=C.UTF-8 bsdtar --format=pax -cf a t"},
    };
    for (auto &[peer, command] : writers) {
        if (find_peer(peer).empty())
            continue;
        SCOPED_TRACE(command);
        temp_dir dir;
        make_byte_tree(dir.path);
        ASSERT_EQ(sample::shell_in(dir.path, std::string(command) + " 2>/dev/null"), 0);
        make_dir(dir / "w");
        run_result r = run_program("welmot", {"-xf", "../a"}, {.cwd = dir / "w"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sample::without_statistics(r.err), "");
        expect_byte_tree(dir.path, dir / "w");
    }
}

// Two names that differ only after the 100th byte, in the C locale: the peer
// writes their bytes into "path" records without a word about the charset.
TEST(ByteNamesFromPeers, CLocaleNamesThatShareTheirFirstHundredBytes)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    std::string b(110, 'b');
    write_file(dir / (b + "1" + E9), "1");
    write_file(dir / (b + "2" + E9), "2");
    ASSERT_EQ(sample::shell_in(dir.path, "LC_ALL=C tar --format=posix -cf t.tar " + b + "*"), 0);
    make_dir(dir / "o");
    run_result r = run_program("welmot", {"-xf", "../t.tar"}, {.cwd = dir / "o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sample::without_statistics(r.err), "");
    EXPECT_EQ(read_file(dir / ("o/" + b + "1" + E9)), "1");
    EXPECT_EQ(read_file(dir / ("o/" + b + "2" + E9)), "2");
}
