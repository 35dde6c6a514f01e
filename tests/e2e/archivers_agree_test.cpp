// The archivers agree: one tree archived by each of welmot, dusket, ronth and
// pelkis in its own default format, and by the peers, is extracted by every
// one of them that reads that format, and each extracted tree is the tree
// that was archived, hard link included. So is a tree whose names are as long
// as the host allows, in every layout that carries them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;

namespace {

// Writes the archive "a" of the tree "t" in the current directory.
struct writer {
    std::string label;
    std::string program;  // one of ours, or empty for a peer
    std::vector<std::string> args;
    bool names_on_stdin;  // the cpio command lines read the names to archive
    std::string peer, command;
    bool cpio;  // the archive is a cpio archive
};

const writer writers[] = {
    {"welmot", "welmot", {"-cf", "a", "t"}, false, "", "", false},
    {"dusket", "dusket", {"-o", "-O", "a"}, true, "", "", true},
    {"ronth", "ronth", {"-w", "-f", "a", "t"}, false, "", "", false},
    {"pelkis", "pelkis", {"cf", "a", "t"}, false, "", "", false},
    {"tar", "", {}, false, "tar", "tar -cf a t", false},
    {"bsdtar", "", {}, false, "bsdtar", "bsdtar -cf a t", false},
    {"pax", "", {}, false, "pax", "pax -w -x ustar -f a t", false},
    {"cpio", "", {}, true, "cpio", "cpio -o -H odc > a 2>/dev/null < names", true},
};

// Extracts "../a" in the current directory, modification times restored.
struct reader {
    std::string label;
    std::string program;
    std::vector<std::string> args;
    std::string peer, command;
    bool reads_tar, reads_cpio;
    bool long_names;  // reads names and link targets past 1024 bytes
};

const reader readers[] = {
    {"welmot", "welmot", {"-xf", "../a"}, "", "", true, true, true},
    {"dusket", "dusket", {"-idm", "-I", "../a"}, "", "", true, true, true},
    {"ronth", "ronth", {"-r", "-f", "../a"}, "", "", true, true, true},
    {"pelkis", "pelkis", {"xf", "../a"}, "", "", true, true, true},
    {"tar", "", {}, "tar", "tar -xf ../a", true, false, true},
    {"bsdtar", "", {}, "bsdtar", "bsdtar -xf ../a", true, true, true},
    {"pax", "", {}, "pax", "pax -r -pe -f ../a", true, true, false},
    {"cpio", "", {}, "cpio", "cpio -idm --quiet < ../a 2>/dev/null", false, true, true},
};

// Runs a writer in dir: one of ours, the names on standard input when given,
// which must succeed and say nothing but its statistics; or a peer's command.
void write_with(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                const std::string &command, const std::string &names)
{
    if (program.empty()) {
        ASSERT_EQ(sample::shell_in(dir, command), 0);
        return;
    }
    auto made = run_program(program, args, {.cwd = dir, .stdin_data = names});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "");
}

// Extracts the archive "a" of dir with reader r into dir/by-<label>; false
// when the reader is missing or does not read that kind of archive.
bool extract_with(const reader &r, const std::string &dir, bool cpio)
{
    if ((!r.peer.empty() && find_peer(r.peer).empty()) || !(cpio ? r.reads_cpio : r.reads_tar))
        return false;
    std::string out = dir + "/by-" + r.label;
    make_dir(out);
    if (r.program.empty()) {
        EXPECT_EQ(sample::shell_in(out, r.command), 0);
    } else {
        auto got = run_program(r.program, r.args, {.cwd = out});
        EXPECT_EQ(got.status, 0) << got.err;
    }
    return true;
}

}  // namespace

class ArchiversAgree : public testing::TestWithParam<writer> {};

TEST_P(ArchiversAgree, ReadByEveryReader)
{
    const writer &w = GetParam();
    if (!w.peer.empty())
        REQUIRE_PEER(w.peer);
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path);
    write_file(dir / "names", sample::lines(names));
    ASSERT_NO_FATAL_FAILURE(
        write_with(dir.path, w.program, w.args, w.command, w.names_on_stdin ? sample::lines(names) : ""));
    for (const reader &r : readers) {
        SCOPED_TRACE("extracted by " + r.label);
        if (!extract_with(r, dir.path, w.cpio))
            continue;
        std::string out = dir / ("by-" + r.label);
        EXPECT_EQ(compare_trees(dir / "t", out + "/t"), std::vector<std::string>{});
        EXPECT_TRUE(sample::same_file(out + "/t/plain", out + "/t/hard"));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ArchiversAgree, testing::ValuesIn(writers),
                         [](const testing::TestParamInfo<writer> &info) { return info.param.label; });

namespace {

// How an archive carries the second name of a file.
enum class second_name { linked, copied, left_out };

// Writes the archive "a" of the deep tree "r" in the current directory, in a
// layout with names as long as the host allows.
struct deep_writer {
    std::string label;
    std::string program;  // one of ours (the cpio command line reads the names), or empty for a peer
    std::vector<std::string> args;
    std::string peer, command;
    bool cpio;
    second_name hard;
};

// asc and crc archive each name of a file with its data; a newc archive's
// linked members are refused by this system's readers, so the peer writes
// the tree without its hard link.
const deep_writer deep_writers[] = {
    {"welmot_vesk", "welmot", {"-c", "H=vesk", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_gnu", "welmot", {"-c", "H=welmot", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_xvesk", "welmot", {"-c", "H=xvesk", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_xustar", "welmot", {"-c", "H=xustar", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_exustar", "welmot", {"-c", "H=exustar", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_pax", "welmot", {"-c", "H=pax", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"welmot_pelkis", "welmot", {"-c", "H=pelkis", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"dusket_asc", "dusket", {"-o", "-H", "asc", "-O", "a"}, "", "", true, second_name::copied},
    {"dusket_crc", "dusket", {"-o", "-H", "crc", "-O", "a"}, "", "", true, second_name::copied},
    {"dusket_cpio", "dusket", {"-o", "-H", "cpio", "-O", "a"}, "", "", true, second_name::linked},
    {"ronth_pax", "ronth", {"-w", "-x", "pax", "-f", "a", "r"}, "", "", false, second_name::linked},
    {"tar_gnu", "", {}, "tar", "tar --format=gnu -cf a r", false, second_name::linked},
    {"tar_posix", "", {}, "tar", "tar --format=posix -cf a r", false, second_name::linked},
    {"bsdtar_pax", "", {}, "bsdtar", "bsdtar --format=pax -cf a r", false, second_name::linked},
    {"bsdtar_newc", "", {}, "bsdtar", "bsdtar --format=newc -cf a r", true, second_name::left_out},
};

// Files whose names are 1,025, 2,048 and 4,095 bytes long under directories
// of 200-byte components, symbolic links of 1,000 and 4,000 bytes, and
// unless left out a hard link to the deepest file. The names, each parent
// first, and the deepest file's.
std::vector<std::string> make_deep_tree(const std::string &root, bool hard_link, std::string *deepest)
{
    std::vector<std::string> names = {"r"};
    std::string dir = "r";
    for (size_t depth = 1; depth <= 20; depth++) {
        dir += "/" + std::string(200, (char)('a' + depth));
        names.push_back(dir);
        size_t total = depth == 5 ? 1025 : depth == 10 ? 2048 : depth == 20 ? 4095 : 0;
        if (total == 0)
            continue;
        std::string file = dir + "/" + std::string(total - dir.size() - 1, 'f');
        write_file(root + "/" + file, "at " + std::to_string(total) + "\n");
        names.push_back(file);
        *deepest = file;
    }
    std::string far;
    for (int i = 0; i < 20; i++)
        far += std::string(199, 't') + "/";
    make_symlink(std::string(1000, 't'), root + "/r/s1000");
    make_symlink(far, root + "/r/s4000");
    names.insert(names.end(), {"r/s1000", "r/s4000"});
    if (hard_link) {
        make_link(root + "/" + *deepest, root + "/r/hard");
        names.push_back("r/hard");
    }
    return names;
}

}  // namespace

class DeepTreesAgree : public testing::TestWithParam<deep_writer> {};

TEST_P(DeepTreesAgree, ReadByEveryReader)
{
    const deep_writer &w = GetParam();
    if (!w.peer.empty())
        REQUIRE_PEER(w.peer);
    temp_dir dir;
    std::string deepest;
    std::vector<std::string> names = make_deep_tree(dir.path, w.hard != second_name::left_out, &deepest);
    ASSERT_NO_FATAL_FAILURE(
        write_with(dir.path, w.program, w.args, w.command, w.cpio ? sample::lines(names) : ""));
    for (const reader &r : readers) {
        SCOPED_TRACE("extracted by " + r.label);
        if (!r.long_names || !extract_with(r, dir.path, w.cpio))
            continue;
        std::string out = dir / ("by-" + r.label);
        EXPECT_EQ(read_file(out + "/" + deepest), "at 4095\n");
        EXPECT_EQ(compare_trees(dir / "r", out + "/r"), std::vector<std::string>{});
        if (w.hard != second_name::left_out) {
            EXPECT_EQ(sample::same_file(out + "/r/hard", out + "/" + deepest), w.hard == second_name::linked);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, DeepTreesAgree, testing::ValuesIn(deep_writers),
                         [](const testing::TestParamInfo<deep_writer> &info) { return info.param.label; });

// Pipes deliver archives in pieces of any size: each archiver reads and
// writes them with a peer on the other end, through dd cutting odd pieces.
TEST(ArchiversAgreeThroughPipes, WithThePeers)
{
    struct pipeline {
        std::string peer, command;  // run in the directory of t; extracts into out
    };
    const pipeline pipelines[] = {
        {"cpio", "cpio -o -H odc < names 2>/dev/null | dd bs=100 2>/dev/null | (cd out && DUSKET -idm)"},
        {"cpio", "DUSKET -o < names | (cd out && cpio -idm --quiet 2>/dev/null)"},
        {"tar", "tar -cf - t | dd bs=33 2>/dev/null | (cd out && RONTH -r)"},
        {"pax", "RONTH -w t | dd bs=700 2>/dev/null | (cd out && pax -r -pe)"},
        {"tar", "PELKIS cf - t | dd bs=77 2>/dev/null | (cd out && tar -xf -)"},
        {"bsdtar", "bsdtar -cf - t | dd bs=1000 2>/dev/null | (cd out && PELKIS xf -)"},
        {"bsdtar", "WELMOT -cf - t | dd bs=513 2>/dev/null | (cd out && bsdtar -xf -)"},
    };
    for (const pipeline &p : pipelines) {
        if (find_peer(p.peer).empty())
            continue;
        temp_dir dir;
        write_file(dir / "names", sample::lines(sample::make_tree(dir.path)));
        make_dir(dir / "out");
        std::string command = p.command;
        for (const char *name : {"dusket", "ronth", "pelkis", "welmot"}) {
            std::string upper;
            for (const char *c = name; *c; c++)
                upper += (char)toupper(*c);
            for (size_t at; (at = command.find(upper)) != std::string::npos;)
                command.replace(at, upper.size(),
                                sample::quote(program_path(name)) + " 2>>" + sample::quote(dir / "err"));
        }
        SCOPED_TRACE(command);
        EXPECT_EQ(sample::shell_in(dir.path, "unset TAPE; bash -o pipefail -c " + sample::quote(command)), 0);
        EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
        EXPECT_TRUE(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"));
    }
}
