// The archivers agree: one tree archived by each of welmot, dusket, ronth and
// pelkis in its own default format, and by the peers, is extracted by every
// one of them that reads that format, and each extracted tree is the tree
// that was archived, hard link included.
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
};

const reader readers[] = {
    {"welmot", "welmot", {"-xf", "../a"}, "", "", true, true},
    {"dusket", "dusket", {"-idm", "-I", "../a"}, "", "", true, true},
    {"ronth", "ronth", {"-r", "-f", "../a"}, "", "", true, true},
    {"pelkis", "pelkis", {"xf", "../a"}, "", "", true, true},
    {"tar", "", {}, "tar", "tar -xf ../a", true, false},
    {"bsdtar", "", {}, "bsdtar", "bsdtar -xf ../a", true, true},
    {"pax", "", {}, "pax", "pax -r -pe -f ../a", true, true},
    {"cpio", "", {}, "cpio", "cpio -idm --quiet < ../a 2>/dev/null", false, true},
};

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
    if (w.program.empty()) {
        ASSERT_EQ(sample::shell_in(dir.path, w.command), 0);
    } else {
        auto made =
            sample::run_vesk(w.program, dir.path, w.args, w.names_on_stdin ? sample::lines(names) : "");
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(sample::without_statistics(made.err), "");
    }
    for (const reader &r : readers) {
        if ((!r.peer.empty() && find_peer(r.peer).empty()) || !(w.cpio ? r.reads_cpio : r.reads_tar))
            continue;
        SCOPED_TRACE("extracted by " + r.label);
        std::string out = dir / ("by-" + r.label);
        make_dir(out);
        if (r.program.empty()) {
            EXPECT_EQ(sample::shell_in(out, r.command), 0);
        } else {
            auto got = sample::run_vesk(r.program, out, r.args);
            EXPECT_EQ(got.status, 0) << got.err;
        }
        EXPECT_EQ(compare_trees(dir / "t", out + "/t"), std::vector<std::string>{});
        EXPECT_TRUE(sample::same_file(out + "/t/plain", out + "/t/hard"));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ArchiversAgree, testing::ValuesIn(writers),
                         [](const testing::TestParamInfo<writer> &info) { return info.param.label; });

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
