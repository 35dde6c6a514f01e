// Appending and updating: welmot -r and -u on archives of its own and of the
// peers, read back by the peers; dusket -A on cpio archives; the archives that
// cannot take members are refused and stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

// The lines a shell command prints, run in dir.
std::vector<std::string> lines_of_command(const std::string &dir, const std::string &command)
{
    std::string out = dir + "/.lines";
    EXPECT_EQ(shell("cd '" + dir + "' && " + command + " > '" + out + "' 2>/dev/null"), 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(read_file(out));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    unlink(out.c_str());
    return lines;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One tar header as it stands in the archive file.
struct tar_header {
    size_t offset;
    std::string name;
    char typeflag;
    std::string magic;  // the 8 bytes at 257
};

// The headers of a tar archive up to its first zero block.
std::vector<tar_header> tar_headers(const std::string &archive)
{
    std::vector<tar_header> headers;
    for (size_t at = 0; at + 512 <= archive.size();) {
        const char *b = archive.data() + at;
        if (std::string(b, 512) == std::string(512, '\0'))
            break;
        tar_header h{at, std::string(b, strnlen(b, 100)), b[156], std::string(b + 257, 8)};
        headers.push_back(h);
        uint64_t size = strtoull(std::string(b + 124, 12).c_str(), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    return headers;
}

const tar_header *find_header(const std::vector<tar_header> &headers, const std::string &name)
{
    for (const tar_header &h : headers)
        if (h.name == name)
            return &h;
    return nullptr;
}

void make_files(const std::string &dir)
{
    write_file(dir + "/one", "first file\n");
    write_file(dir + "/two", std::string(3000, '2'));
    write_file(dir + "/three", "third\n");
    write_file(dir + "/" + std::string(120, 'L'), "a name longer than the name field\n");
}

struct creator {
    const char *peer;     // "" for welmot itself
    const char *command;  // shell command that writes a.tar of one and two
};

}  // namespace

// Members appended to an archive of any writer follow its members in order,
// in the archive's own format, and the peers read all of them.
TEST(WelmotAppend, PeersReadEveryMemberInOrder)
{
    const creator creators[] = {
        {"", ""},
        {"tar", "tar --format=gnu -cf a.tar one two"},
        {"tar", "tar --format=ustar -cf a.tar one two"},
        {"tar", "tar --format=posix -cf a.tar one two"},
    };
    const std::string longname(120, 'L');
    for (const creator &c : creators) {
        if (c.peer[0] && find_peer(c.peer).empty())
            GTEST_SKIP() << "peer program '" << c.peer << "' is not installed";
        REQUIRE_PEER("tar");
        SCOPED_TRACE(c.peer[0] ? c.command : "welmot -c");
        temp_dir dir;
        make_files(dir.path);
        if (c.peer[0]) {
            ASSERT_EQ(shell("cd '" + dir.path + "' && " + c.command), 0);
        } else {
            ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "one", "two"}, {.cwd = dir.path}).status,
                      0);
        }
        run_result r = run_program("welmot", {"-r", "-f", "a.tar", "three", longname}, {.cwd = dir.path});
        // ustar cannot hold a long name without a "/" to split it at: a
        // problem with that one file
        bool long_names = std::string(c.command).find("gnu") != std::string::npos ||
                          std::string(c.command).find("posix") != std::string::npos;
        EXPECT_EQ(r.status, long_names ? 0 : 254) << r.err;
        if (!long_names) {
            EXPECT_NE(r.err.find(longname + ": Name too long"), std::string::npos) << r.err;
        }
        std::vector<std::string> expected = {"one", "two", "three"};
        if (long_names)
            expected.push_back(longname);
        EXPECT_EQ(lines_of_command(dir.path, "tar -tf a.tar"), expected);
        EXPECT_EQ(lines_of(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out), expected);
        // The new members have the archive's own header type.
        std::vector<tar_header> headers = tar_headers(read_file(dir / "a.tar"));
        const tar_header *first = find_header(headers, "one"), *added = find_header(headers, "three");
        ASSERT_TRUE(first && added);
        EXPECT_EQ(added->magic, first->magic);
        // And their data is whole.
        make_dir(dir / "x");
        ASSERT_EQ(shell("cd '" + dir.path + "/x' && tar -xf ../a.tar"), 0);
        for (const std::string &name : expected)
            EXPECT_EQ(read_file(dir / ("x/" + name)), read_file(dir / name)) << name;
    }
}

// -u adds the files that are newer than their newest copy in the archive and
// the files not in it at all; run again, it leaves the archive as it was.
TEST(WelmotAppend, UpdateAddsOnlyNewerFiles)
{
    const creator creators[] = {{"", ""}, {"tar", "tar --format=gnu -cf a.tar d"}};
    for (const creator &c : creators) {
        if (c.peer[0] && find_peer(c.peer).empty())
            GTEST_SKIP() << "peer program '" << c.peer << "' is not installed";
        SCOPED_TRACE(c.peer[0] ? c.command : "welmot -c");
        temp_dir dir;
        write_file(dir / "d/old", "old\n");
        write_file(dir / "d/changed", "before\n");
        set_mtime(dir / "d/old", 1000000000);
        set_mtime(dir / "d/changed", 1000000000);
        set_mtime(dir / "d", 1000000000);
        if (c.peer[0]) {
            ASSERT_EQ(shell("cd '" + dir.path + "' && " + c.command), 0);
        } else {
            ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "d"}, {.cwd = dir.path}).status, 0);
        }
        std::vector<std::string> before =
            lines_of(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out);
        ASSERT_EQ(before.size(), 3u);

        write_file(dir / "d/changed", "after\n");
        set_mtime(dir / "d/changed", 1100000000);
        write_file(dir / "d/new", "new\n");
        set_mtime(dir / "d/new", 900000000);  // older than everything, but not in the archive
        set_mtime(dir / "d", 1000000000);
        run_result r = run_program("welmot", {"-u", "-f", "a.tar", "d"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> after =
            lines_of(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out);
        std::vector<std::string> added(after.begin() + (long)std::min(after.size(), before.size()),
                                       after.end());
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<std::string>{"d/changed", "d/new"}));
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), before);

        std::string archive = read_file(dir / "a.tar");
        r = run_program("welmot", {"-u", "-f", "a.tar", "d"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "a.tar"), archive);
        if (!find_peer("tar").empty()) {
            make_dir(dir / "x");
            ASSERT_EQ(shell("cd '" + dir.path + "/x' && tar -xf ../a.tar"), 0);
            EXPECT_EQ(read_file(dir / "x/d/changed"), "after\n");  // the later copy wins
        }
    }
}

// The last copy of a name in the archive is the one extracted, as tar and
// pax extract it: a copy -u added wins over the file the first copy made
// with -m ("now" on disk), an older revision -r added wins over the first
// copy's newer times. -k keeps the first copy, and a file newer than both
// that stood there before the run keeps its place against both.
TEST(WelmotAppend, LastCopyOfANameWins)
{
    struct row {
        const char *what;
        const char *add;             // how the second copy goes in
        const char *first, *second;  // their data
        time_t first_time, second_time;
        std::vector<std::string> extract;
        const char *before;  // what stands at the name before the run, or null
        const char *left;    // what stands there after it
        const char *said;    // why a copy was kept out, or null
        size_t kept_out;     // how many copies were
    } rows[] = {
        {"-u with -m",
         "-u",
         "data\n",
         "data\nchanged\n",
         1000000000,
         1000000100,
         {"-xmf", "../a.tar"},
         nullptr,
         "data\nchanged\n",
         nullptr,
         0},
        {"an older revision added with -r",
         "-r",
         "new\n",
         "old\n",
         1100000000,
         1000000000,
         {"-xf", "../a.tar"},
         nullptr,
         "old\n",
         nullptr,
         0},
        {"-k",
         "-r",
         "new\n",
         "old\n",
         1100000000,
         1000000000,
         {"-xkf", "../a.tar"},
         nullptr,
         "new\n",
         "file 'a' exists.\n",
         1},
        {"a newer file there before the run",
         "-r",
         "new\n",
         "old\n",
         1100000000,
         1000000000,
         {"-xf", "../a.tar"},
         "mine\n",
         "mine\n",
         "current 'a' newer.\n",
         2},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "src/a", c.first);
        set_mtime(dir / "src/a", c.first_time);
        ASSERT_EQ(run_program("welmot", {"-c", "-f", "../a.tar", "a"}, {.cwd = dir / "src"}).status, 0);
        write_file(dir / "src/a", c.second);
        set_mtime(dir / "src/a", c.second_time);
        ASSERT_EQ(run_program("welmot", {c.add, "-f", "../a.tar", "a"}, {.cwd = dir / "src"}).status, 0);
        ASSERT_EQ(lines_of(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out),
                  (std::vector<std::string>{"a", "a"}));

        make_dir(dir / "x");
        if (c.before) {
            write_file(dir / "x/a", c.before);
            set_mtime(dir / "x/a", 1200000000);
        }
        run_result r = run_program("welmot", c.extract, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "x/a"), c.left);
        EXPECT_EQ(count_of(r.err, c.said ? c.said : "newer"), c.kept_out) << r.err;
        EXPECT_EQ(shell("test $(ls -A '" + dir.path + "/x' | wc -l) = 1"), 0) << "a name of its own stayed";
    }
}

// Where the new members start: at offset 0 of an empty, missing or all-zero
// file; over the first end block when it closes its record; after the last
// member when the archive has no end blocks.
TEST(WelmotAppend, WritePositionInEveryCase)
{
    REQUIRE_PEER("tar");
    struct row {
        const char *what;
        std::string old;      // the archive file before, "-" for none
        std::string members;  // what tar -t lists before the new one
        size_t header_at;     // where the new member's header goes
    };
    temp_dir src;
    write_file(src / "big",
               std::string(18 * 512, 'b'));  // header + 18 blocks: end block 19 closes the record
    write_file(src / "m", "m\n");
    ASSERT_EQ(shell("cd '" + src.path +
                    "' && tar --format=ustar -cf big.tar big && tar --format=ustar -cf m.tar m"),
              0);
    std::string big = read_file(src / "big.tar");
    std::string m = read_file(src / "m.tar");
    const row rows[] = {
        {"missing file", "-", "", 0},
        {"empty file", "", "", 0},
        {"only end blocks", std::string(10240, '\0'), "", 0},
        {"end block closes its record", big, "big\n", 19 * 512},
        {"no end blocks", m.substr(0, 1024), "m\n", 1024},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        write_file(dir / "new", "the new member\n");
        write_file(dir / "big", std::string(18 * 512, 'b'));
        if (r.old != "-")
            write_file(dir / "a.tar", r.old);
        run_result w = run_program("welmot", {"-r", "-f", "a.tar", "new"}, {.cwd = dir.path});
        EXPECT_EQ(w.status, 0) << w.err;
        if (r.members.empty()) {
            EXPECT_EQ(w.err.find("EOF"), std::string::npos) << w.err;
        }
        std::string archive = read_file(dir / "a.tar");
        std::vector<tar_header> headers = tar_headers(archive);
        const tar_header *added = find_header(headers, "new");
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->offset, r.header_at);
        EXPECT_EQ(archive.size() % 512, 0u);
        std::vector<std::string> expected = lines_of(r.members);
        expected.push_back("new");
        EXPECT_EQ(lines_of_command(dir.path, "tar -tf a.tar"), expected);
        if (!r.members.empty()) {
            make_dir(dir / "x");
            ASSERT_EQ(shell("cd '" + dir.path + "/x' && tar -xf ../a.tar"), 0);
            EXPECT_EQ(read_file(dir / "x/new"), "the new member\n");
        }
    }
    EXPECT_EQ(read_file(src / "big"), std::string(18 * 512, 'b'));
}

// dusket -A appends to cpio archives of the peer, also when the trailer is
// cut by a record end, and the peer reads every member without a warning
// (bin members keep the byte order of the peer's).
TEST(WelmotAppend, CpioAppendReadByThePeer)
{
    REQUIRE_PEER("cpio");
    struct row {
        const char *format;
        std::vector<std::string> options;
    } rows[] = {
        {"newc", {}}, {"odc", {}}, {"crc", {}}, {"bin", {}}, {"newc", {"-C", "512"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.format + std::string(r.options.empty() ? "" : " -C 512"));
        temp_dir dir;
        // 896 bytes of data put the trailer of a newc archive 12 bytes before a block end
        write_file(dir / "x", std::string(896, 'x'));
        write_file(dir / "y", "y\n");
        write_file(dir / "z", "zz\n");
        ASSERT_EQ(shell("cd '" + dir.path + "' && echo x | cpio -o --quiet -H " + r.format + " -F a.cpio"),
                  0);
        std::vector<std::string> args = {"-o", "-A", "-O", "a.cpio"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        run_result d = run_program("dusket", args, {.cwd = dir.path, .stdin_data = "y\nz\n"});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(lines_of_command(dir.path, "cpio -it --quiet < a.cpio"),
                  (std::vector<std::string>{"x", "y", "z"}));
        ASSERT_EQ(shell("cd '" + dir.path + "' && cpio -it --quiet < a.cpio > /dev/null 2> err"), 0);
        EXPECT_EQ(read_file(dir / "err"), "");
        make_dir(dir / "out");
        ASSERT_EQ(shell("cd '" + dir.path + "/out' && cpio -id --quiet < ../a.cpio"), 0);
        for (const char *name : {"x", "y", "z"})
            EXPECT_EQ(read_file(dir / (std::string("out/") + name)), read_file(dir / name)) << name;
    }
}

// An archive that cannot take members is refused before anything is written.
TEST(WelmotAppend, RefusalsLeaveTheArchiveAsItWas)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    temp_dir dir;
    write_file(dir / "new", "new\n");
    write_file(dir / "old", "old\n");
    ASSERT_EQ(
        shell("cd '" + dir.path +
              "' && tar --format=gnu -cf gnu.tar old && tar --format=ustar -cf u.tar old && gzip -c u.tar > "
              "u.tar.gz && mkfifo pipe"),
        0);
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {"another header type",
         {"-r", "-f", "gnu.tar", "H=ustar", "new"},
         "welmot: Cannot add ustar members to 'gnu.tar', a welmot archive.\n"},
        {"another header type, update",
         {"-u", "-f", "u.tar", "H=welmot", "new"},
         "welmot: Cannot add welmot members to 'u.tar', a ustar archive.\n"},
        {"compressed file",
         {"-r", "-f", "u.tar.gz", "new"},
         "welmot: Cannot add members to 'u.tar.gz': it is gzip compressed.\n"},
        {"compression option",
         {"-r", "-z", "-f", "u.tar.gz", "new"},
         "welmot: Cannot add members to a compressed archive.\n"},
        {"standard output",
         {"-r", "-f", "-", "new"},
         "welmot: Cannot add members to '-': the archive must be a file or a tape.\n"},
        {"pipe",
         {"-u", "-f", "pipe", "new"},
         "welmot: Cannot add members to 'pipe': the archive must be a file or a tape.\n"},
    };
    const char *files[] = {"gnu.tar", "u.tar", "u.tar.gz"};
    std::vector<std::string> before;
    for (const char *f : files)
        before.push_back(read_file(dir / f));
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        run_result w = run_program("welmot", r.args, {.cwd = dir.path});
        EXPECT_EQ(w.status, 255);
        EXPECT_EQ(w.err, r.message);
        EXPECT_EQ(w.out, "");
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(read_file(dir / files[i]), before[i]) << files[i];
    }
    // A refused compression option makes no archive file.
    run_result w = run_program("welmot", {"-r", "-z", "-f", "none.tar", "new"}, {.cwd = dir.path});
    EXPECT_EQ(w.status, 255);
    EXPECT_FALSE(exists(dir / "none.tar"));
}

// The Solaris tar command line appends and updates the same way.
TEST(WelmotAppend, PelkisAppends)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    make_files(dir.path);
    ASSERT_EQ(shell("cd '" + dir.path + "' && tar --format=ustar -cf a.tar one"), 0);
    run_result p = run_program("pelkis", {"rf", "a.tar", "two"}, {.cwd = dir.path});
    EXPECT_EQ(p.status, 0) << p.err;
    p = run_program("pelkis", {"uf", "a.tar", "one", "three"}, {.cwd = dir.path});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(lines_of_command(dir.path, "tar -tf a.tar"), (std::vector<std::string>{"one", "two", "three"}));
}
