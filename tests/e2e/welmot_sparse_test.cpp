// Sparse files archived by the peer tar, listed and extracted by welmot:
// sizes, contents and holes (block counts) come back; -O writes the holes as
// zeros into a pipe; damaged maps are refused and later members stay in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

constexpr long long GIB = 1LL << 30;

struct sparse_file {
    const char *name;
    const char *make;  // shell commands run in the source directory
    long long size;
};

// Holes at the start, in the middle, at the end, a file all hole, enough
// runs for extension blocks, and data past 8 GiB, made without writing
// gigabytes.
const sparse_file files[] = {
    {"hole_start", "printf 'data after the hole' | dd of=hole_start bs=1 seek=3145728 2>/dev/null",
     3145728 + 19},
    {"hole_middle", "printf head > hole_middle && truncate -s 2M hole_middle && printf tail >> hole_middle",
     2 * 1048576 + 4},
    {"hole_end", "printf 'data before the hole' > hole_end && truncate -s 3M hole_end", 3 * 1048576},
    {"all_hole", "truncate -s 5M all_hole", 5 * 1048576},
    {"many",
     "for i in $(seq 0 39); do printf \"run $i\" | dd of=many bs=8192 seek=$((i * 2 + 1)) conv=notrunc "
     "2>/dev/null; done && truncate -s 1M many",
     1048576},
    {"huge",
     "printf start > huge && printf 'far data' | dd of=huge bs=4096 seek=2359296 conv=notrunc 2>/dev/null && "
     "truncate -s 10G huge",
     10 * GIB},
};

struct stat status(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

std::string read_at(const std::string &path, long long offset, long long n)
{
    std::string s((size_t)n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    ssize_t r = pread(fd, s.data(), (size_t)n, offset);
    close(fd);
    s.resize(r > 0 ? (size_t)r : 0);
    return s;
}

// The same bytes where either file may hold data: every 64 KiB region that
// the source has allocated, plus both ends; the rest are holes in both.
void expect_same_content(const std::string &a, const std::string &b, long long size)
{
    int fd = open(a.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<long long> regions = {0, size > 65536 ? size - 65536 : 0};
    for (off_t at = 0;;) {
        off_t d = lseek(fd, at, SEEK_DATA);
        if (d < 0)
            break;
        regions.push_back(d);
        at = d + 65536;
    }
    close(fd);
    for (long long r : regions)
        EXPECT_EQ(read_at(b, r, 65536), read_at(a, r, 65536)) << b << " at " << r;
}

// A GNU header found by its name: the offset of its block.
size_t find_header(const std::string &archive, const std::string &name)
{
    for (size_t at = 0; at + 512 <= archive.size(); at += 512)
        if (archive.compare(at, name.size() + 1, name + '\0') == 0 &&
            archive.compare(at + tarf::magic.offset, 8, GNU_MAGIC) == 0)
            return at;
    ADD_FAILURE() << name << " not found";
    return 0;
}

// A numeric field rewritten as the peer writes it, and the checksum again.
void patch_field(std::string &archive, size_t header, size_t offset, unsigned long long value)
{
    archive.replace(header + offset, 12, octal_field(value, 12));
    seal_tar(archive, header);
}

class Sparse : public testing::Test {
  protected:
    temp_dir dir;
    std::string src = dir / "src", out = dir / "out";
    void SetUp() override
    {
        if (find_peer("tar").empty())
            GTEST_SKIP() << "peer program 'tar' is not installed";
        make_dir(src);
        make_dir(out);
        for (const sparse_file &f : files)
            ASSERT_EQ(shell("cd " + src + " && " + f.make), 0) << f.make;
        write_file(src + "/after", "a plain member after the sparse ones\n");
    }
    // The peer's archive of the files and the plain one after them.
    std::string archive(const std::string &format)
    {
        std::string a = dir / (format + ".tar");
        std::string names;
        for (const sparse_file &f : files)
            names += std::string(" ") + f.name;
        EXPECT_EQ(shell("cd " + src + " && tar --sparse --format=" + format + " -cf " + a + names + " after"),
                  0);
        return a;
    }
    void list_and_extract(const std::string &a);
};

}  // namespace

TEST_F(Sparse, PeerGnuArchivesListAndExtractWithTheirHoles)
{
    for (const char *format : {"gnu", "oldgnu"}) {
        SCOPED_TRACE(format);
        remove_tree(out);
        make_dir(out);
        list_and_extract(archive(format));
    }
}

void Sparse::list_and_extract(const std::string &a)
{
    std::string bytes = read_file(a);
    // More runs than the header holds: extension blocks follow it.
    EXPECT_NE(bytes[find_header(bytes, "many") + 482], 0);

    run_result list = run_program("welmot", {"-tvf", a}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const sparse_file &f : files)
        EXPECT_NE(list.out.find(std::to_string(f.size) + " "), std::string::npos) << f.name << "\n"
                                                                                  << list.out;
    EXPECT_NE(list.out.find("after"), std::string::npos);

    run_result x = run_program("welmot", {"-xf", a}, {.cwd = out});
    EXPECT_EQ(x.status, 0) << x.err;
    for (const sparse_file &f : files) {
        SCOPED_TRACE(f.name);
        std::string from = src + "/" + f.name, to = out + "/" + f.name;
        struct stat st = status(to);
        EXPECT_EQ((long long)st.st_size, f.size);
        expect_same_content(from, to, f.size);
        // Holes stay holes: no more blocks than the source needs, give or
        // take a few file-system blocks.
        EXPECT_LE(st.st_blocks, status(from).st_blocks + 64);
    }
    EXPECT_EQ(read_file(out + "/after"), read_file(src + "/after"));
}

// A file on disk is sparse when it has a hole before its end: the peer's
// sparse members compare equal with the files they came from; "sparse"
// differs only between a sparse member and a file without holes. A plain
// member says nothing of holes: against a file with holes it agrees.
TEST_F(Sparse, CompareFindsTheHolesOnDisk)
{
    std::string a = archive("gnu");
    std::vector<std::string> args = {"-d",       "-f",       a,      "hole_start", "hole_middle",
                                     "hole_end", "all_hole", "many", "after"};
    run_result same = run_program("welmot", args, {.cwd = src});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "");

    // The same data with its holes filled, its time kept.
    ASSERT_EQ(shell("cd " + src +
                    " && cp --sparse=never hole_middle filled && touch -r hole_middle filled && "
                    "mv filled hole_middle"),
              0);
    std::string plain = dir / "plain.tar", paged = dir / "paged.tar";
    // A hole of one page, then data a byte past a whole number of 512-byte
    // units: with pages of 4 KiB its blocks are as many as its size holds
    // whole units, one fewer than it needs.
    ASSERT_EQ(shell("cd " + src +
                    " && truncate -s 4096 page_hole && head -c 4097 /dev/zero | tr '\\0' x >> " +
                    "page_hole && tar --format=gnu -cf " + plain + " hole_end page_hole && " +
                    "tar --sparse --format=gnu -cf " + paged + " page_hole"),
              0);
    run_result filled = run_program("welmot", args, {.cwd = src});
    EXPECT_EQ(filled.status, 1);
    EXPECT_EQ(filled.out, "hole_middle: different sparse\n");
    run_result holes = run_program("welmot", {"-d", "-f", plain}, {.cwd = src});
    EXPECT_EQ(holes.status, 0) << holes.out << holes.err;
    EXPECT_EQ(holes.out, "");
    std::string bytes = read_file(paged);
    ASSERT_EQ(bytes[find_header(bytes, "page_hole") + tarf::typeflag.offset], 'S');
    run_result page = run_program("welmot", {"-d", "-f", paged}, {.cwd = src});
    EXPECT_EQ(page.status, 0) << page.out << page.err;
    EXPECT_EQ(page.out, "");
}

TEST_F(Sparse, ToAPipeTheHolesAreZeros)
{
    std::string a = archive("gnu");
    std::string piped = dir / "piped", expected = dir / "expected";
    std::string w = program_path("welmot");
    ASSERT_EQ(shell("cd " + src + " && cat hole_start hole_middle all_hole many after > " + expected), 0);
    EXPECT_EQ(
        shell(w + " -xOf " + a + " hole_start hole_middle all_hole many after 2>/dev/null | cat > " + piped),
        0);
    EXPECT_EQ(shell("cmp " + piped + " " + expected), 0);
}

TEST_F(Sparse, PosixArchivesOfThePeerAreReadAsPlainMembers)
{
    // The peer's pax layout keeps the map in its own keywords and a stand-in
    // name: read as the plain member it is, with the keywords reported, and
    // the members after it in step.
    std::string a = archive("posix");
    run_result list = run_program("welmot", {"-tf", a}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("GNUSparseFile."), std::string::npos) << list.out;
    EXPECT_NE(list.err.find("Unknown extended header keyword 'GNU.sparse.major' ignored."),
              std::string::npos);
    run_result x = run_program("welmot", {"-xf", a}, {.cwd = out});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(out + "/after"), read_file(src + "/after"));
}

TEST_F(Sparse, DamagedMapsAreRefusedAndLaterMembersStayInStep)
{
    std::string a = archive("gnu");
    std::string good = read_file(a);
    size_t middle = find_header(good, "hole_middle");
    size_t many = find_header(good, "many");
    struct row {
        const char *label;
        size_t header;
        size_t field;  // offset in the header
        unsigned long long value;
    } rows[] = {
        // First entry of the map: its length, then its offset.
        {"runs shorter than the data", middle, 386 + 12, 1},
        {"runs longer than the data", middle, 386 + 12, 100000},
        {"runs out of order", many, 386 + 24, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        std::string bad = good;
        patch_field(bad, r.header, r.field, r.value);
        write_file(a, bad);
        remove_tree(out);
        make_dir(out);
        std::string name = bad.c_str() + r.header;
        run_result x = run_program("welmot", {"-xf", a}, {.cwd = out});
        EXPECT_EQ(x.status, 254) << x.err;
        EXPECT_NE(x.err.find("Skipping '" + name + "' sorry ...\n"), std::string::npos) << x.err;
        EXPECT_NE(x.err.find("WARNING: '" + name + "' is damaged\n"), std::string::npos) << x.err;
        EXPECT_EQ(read_file(out + "/after"), read_file(src + "/after"));
        expect_same_content(src + "/hole_end", out + "/hole_end", 3 * 1048576);
    }

    // An archive that ends inside the extension blocks cannot go on.
    write_file(a, good.substr(0, many + 1024));
    run_result x = run_program("welmot", {"-xf", a}, {.cwd = out});
    EXPECT_EQ(x.status, 255) << x.err;
    EXPECT_NE(x.err.find("Cannot recover from error - exiting."), std::string::npos) << x.err;
}

// Only the used entries of an extension block are judged: the peer's chain
// of two blocks with bytes in the empty slot that ends the map (its offset
// and all of its length but the first byte), twelve 0 digits in a slot
// after it and the last seven bytes of each block set. tar and bsdtar read
// the member whole and so does welmot, with the members after it.
TEST_F(Sparse, ExtensionBlocksAreJudgedByTheirUsedEntries)
{
    if (find_peer("bsdtar").empty())
        GTEST_SKIP() << "peer program 'bsdtar' is not installed";
    std::string a = archive("gnu");
    std::string bytes = read_file(a);
    size_t first = find_header(bytes, "many") + 512, second = first + 512;
    ASSERT_NE(bytes[first + 504], 0);
    ASSERT_EQ(bytes[second + 504], 0);
    size_t slot = second;
    while (bytes[slot + 12] != '\0')
        slot += 24;
    ASSERT_LE(slot + 3 * 24, second + 504);
    bytes.replace(slot, 12, std::string(12, 'x'));
    bytes.replace(slot + 13, 11, std::string(11, 'x'));
    bytes.replace(slot + 2 * 24, 24, std::string(24, '0'));
    for (size_t block : {first, second})
        bytes.replace(block + 505, 7, std::string(7, '\x7f'));
    write_file(a, bytes);
    for (const char *reader : {"welmot", "tar", "bsdtar"}) {
        SCOPED_TRACE(reader);
        std::string to = out + "/" + reader;
        make_dir(to);
        if (reader == std::string("welmot")) {
            run_result x = run_program("welmot", {"-xf", a}, {.cwd = to});
            EXPECT_EQ(x.status, 0) << x.err;
        } else {
            EXPECT_EQ(sample::shell_in(to, std::string(reader) + " -xf " + a), 0);
        }
        expect_same_content(src + "/many", to + "/many", 1048576);
        EXPECT_EQ(read_file(to + "/after"), read_file(src + "/after"));
    }
}

// A sparse member whose writes fail (the file size limit stops its data and
// its length alike) is one failed file: its write error is said once and
// counted once, as for a plain member, and the members after it are made.
TEST_F(Sparse, FailedWriteOfASparseMemberIsSaidAndCountedOnce)
{
    std::string a = archive("gnu");
    run_options o;
    o.cwd = out;
    run_result x = run(
        "/bin/sh",
        {"-c", "ulimit -f 100 && exec '" + program_path("welmot") + "' -xf '" + a + "' hole_middle after"},
        o);
    EXPECT_EQ(x.status, 254) << x.err;
    EXPECT_EQ(count_of(x.err, "Error writing 'hole_middle'.\n"), 1u) << x.err;
    EXPECT_NE(x.err.find("read/write 1."), std::string::npos) << x.err;
    EXPECT_EQ(read_file(out + "/after"), read_file(src + "/after"));
}
