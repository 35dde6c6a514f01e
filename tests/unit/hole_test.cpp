// Sparse files: scanning for holes, the maps of both layouts written and read
// back, sparse members extracted with their holes and compared, damaged maps,
// the old own layout, and forced holes for plain members.
#include "engine/io/hole.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/io/holescan.h"
#include "engine/ops/extract.h"
#include "support/diag.h"
#include "support/stream.h"
#include "tests/fuzz/fuzz_exit.h"
#include "tests/harness/archive_builder.h"
#include "tests/unit/write_util.h"

using namespace wtest;

// Maps compare and print as lists of runs.
bool operator==(const sparse_extent &a, const sparse_extent &b)
{
    return a.offset == b.offset && a.numbytes == b.numbytes;
}

void PrintTo(const sparse_extent &e, std::ostream *os)
{
    *os << "(" << e.offset << ", " << e.numbytes << ")";
}

namespace {

constexpr int64_t GIB = (int64_t)1 << 30;

struct piece {
    int64_t offset;
    std::string data;
};

// A file of the given size holding only the pieces: the rest are holes.
void make_sparse(const std::string &path, const std::vector<piece> &pieces, int64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const piece &p : pieces)
        ASSERT_EQ(pwrite(fd, p.data.data(), p.data.size(), p.offset), (ssize_t)p.data.size());
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// The file's bytes in [offset, offset + n).
std::string read_at(const std::string &path, int64_t offset, int64_t n)
{
    std::string s((size_t)n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    ssize_t r = pread(fd, s.data(), (size_t)n, offset);
    close(fd);
    s.resize(r > 0 ? (size_t)r : 0);
    return s;
}

struct stat status(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<sparse_extent> scan(const std::string &path, int64_t *rsize)
{
    member_record m(path);
    file_info *info = m.bind();
    int fd = open(path.c_str(), O_RDONLY);
    sparse_extent *map = nullptr;
    int64_t n = scan_file_holes(&fd, info, &map);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // rewound for the copy
    close(fd);
    *rsize = info->f_rsize;
    std::vector<sparse_extent> v(map, map + n);
    free(map);
    return v;
}

// A member's header prepared the way the archiving code prepares it.
file_info *prepare(member_record &m, tar_header_block *own)
{
    file_info *info = m.bind();
    tar_header_block *block = take_header_block(info, own);
    EXPECT_TRUE(name_to_tcb(info, block));
    EXPECT_TRUE(fill_header_from_info(info, block));
    return info;
}

// A sparse member of the given map and data, written through the map writer.
void write_sparse_member(const std::string &name, int64_t size, const std::vector<sparse_extent> &map,
                         const std::string &data)
{
    member_record m(name, size);
    tar_header_block own;
    file_info *info = prepare(m, &own);
    info->f_rsize = (int64_t)data.size();
    ASSERT_TRUE(write_sparse_map(info, map.data(), (int64_t)map.size()));
    info->f_rsize = (int64_t)data.size();
    memory_source src = {data.data(), (int64_t)data.size()};
    copy_data_to_archive(info, memory_read_cb, &src, 0, "reading");
}

// Files archived as sparse members by the creation routine, then a plain one.
void archive_files(const std::string &archive, header_type type, const std::vector<std::string> &paths)
{
    open_output(archive, type);
    for (const std::string &p : paths) {
        member_record m(p, status(p).st_size);
        tar_header_block own;
        file_info *info = prepare(m, &own);
        int fd = open(p.c_str(), O_RDONLY);
        archive_sparse(&fd, info);
        close(fd);
    }
    member_record after("after", 5);
    write_member(after, "after");
    close_output();
}

// Reads the archive member by member, in records of the given blocks; each
// member's data must be consumed.
void walk_archive(const std::string &archive, const std::function<void(file_info *)> &each, int blocks = 20)
{
    opt_list = 1;
    open_input(archive, blocks);
    for_each_member([&](file_info *info, tar_header_block *) {
        each(info);
        return true;
    });
    close_input();
    opt_list = 0;
}

// Every member extracted into dir through the data writer of extraction;
// the member types seen, in order.
std::string extract_into(const std::string &archive, const std::string &dir)
{
    std::string types;
    walk_archive(archive, [&](file_info *info) {
        types += info->f_xftype == XFT_SPARSE ? 'S' : '-';
        std::string base = info->f_name;
        base = base.substr(base.rfind('/') + 1);
        FILE *f = fopen((dir + "/" + base).c_str(), "wb");
        write_file_data(f, info);
    });
    return types;
}

// diff_sparse of every sparse member against the file of its name in dir.
std::vector<bool> compare_with(const std::string &archive, const std::string &dir)
{
    std::vector<bool> same;
    walk_archive(archive, [&](file_info *info) {
        if (info->f_xftype != XFT_SPARSE) {
            skip_member_data(info);
            return;
        }
        std::string base = info->f_name;
        base = base.substr(base.rfind('/') + 1);
        FILE *f = fopen((dir + "/" + base).c_str(), "rb");
        ASSERT_NE(f, nullptr) << base;
        same.push_back(diff_sparse(f, info));
    });
    return same;
}

struct Hole : testing::Test {
    env e;
    harness::temp_dir src, out;
    void SetUp() override
    {
        assign_program_name("prog");
        opt_no_fsync = 1;
        warned_old_sparse = 0;
    }
};

const header_type sparse_formats[] = {HT_GNU, HT_VESK, HT_XVESK, HT_XUSTAR, HT_EXUSTAR};

}  // namespace

TEST_F(Hole, ScanFindsTheDataRuns)
{
    std::string blk(512, 'd');
    struct row {
        const char *label;
        std::vector<piece> pieces;
        int64_t size;
        std::vector<sparse_extent> map;
        int64_t rsize;
    } rows[] = {
        {"blocks 3 to 7 of 10 zero",
         {{0, blk + blk + blk}, {4096, blk + blk}},
         5120,
         {{0, 1536}, {4096, 1024}},
         2560},
        {"three zero blocks", {}, 1536, {{1535, 1}}, 1},
        {"a hole, then 100 bytes", {{1024, std::string(100, 'x')}}, 1124, {{1024, 100}}, 100},
        // Runs start on block boundaries; a zero stretch shorter than a block
        // stays data; a run goes on across the scan's reading pieces.
        {"short zeros inside data", {{0, "a"}, {700, "b"}}, 900, {{0, 900}}, 900},
        {"data across pieces", {{32000, std::string(2000, 'p')}}, 40000, {{31744, 2560}, {39999, 1}}, 2561},
        {"no holes", {{0, std::string(3000, 'f')}}, 3000, {{0, 3000}}, 3000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        std::string path = src / "f";
        make_sparse(path, r.pieces, r.size);
        int64_t rsize = -1;
        EXPECT_EQ(scan(path, &rsize), r.map);
        EXPECT_EQ(rsize, r.rsize);
    }
}

TEST_F(Hole, MapsAreLaidOutAsEachLayoutWantsThem)
{
    // 22 runs: the own layout needs two extension blocks (21 entries, then
    // 1), counted in the size; GNU keeps 4 in the header and 18 in one
    // extension block that the size does not count.
    std::vector<sparse_extent> map;
    std::string data;
    for (int i = 0; i < 22; i++) {
        map.push_back({(int64_t)i * 4096, 512});
        data += std::string(512, (char)('a' + i));
    }
    struct row {
        header_type type;
        int64_t size_field;
        int blocks_before_data;  // after the header
    } rows[] = {{HT_GNU, 22 * 512, 1}, {HT_XVESK, 22 * 512 + 1024, 2}, {HT_VESK, 22 * 512 + 1024, 2}};
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        open_output(e.path, r.type);
        write_sparse_member("m", 21 * 4096 + 512, map, data);
        close_output();
        std::string a = harness::read_file(e.path);
        const tar_header_block *h = (const tar_header_block *)a.data();
        uint64_t size = 0;
        parse_octal_64(h->ustar.size, 12, &size);
        EXPECT_EQ((int64_t)size, r.size_field);
        EXPECT_EQ(h->ustar.typeflag, 'S');
        const sparse_ext_block *ext = (const sparse_ext_block *)(a.data() + 512);
        // Entries take the layout's fill character in front.
        auto octal = [&](const char *digits) {
            std::string t(11 - strlen(digits), active_properties.pr_fillc);
            return t + digits + " ";
        };
        if (r.type == HT_GNU) {
            EXPECT_EQ(h->gnu.isextended, 1);
            EXPECT_EQ(std::string(h->gnu.gnu_sparse[3].offset, 12), octal("30000"));
            EXPECT_EQ(std::string(ext->sp[17].offset, 12), octal("250000"));
            EXPECT_EQ(ext->sp[18].offset[0], '\0');
            EXPECT_EQ(ext->isextended, 0);
        } else {
            EXPECT_EQ(std::string(ext->sp[20].offset, 12), octal("240000"));
            EXPECT_EQ(ext->isextended, '1');
            EXPECT_EQ(std::string(ext[1].sp[0].offset, 12), octal("250000"));
            EXPECT_EQ(ext[1].sp[1].offset[0], '\0');
            EXPECT_EQ(ext[1].isextended, 0);
        }
        EXPECT_EQ(a.substr((size_t)(1 + r.blocks_before_data) * 512, 512), std::string(512, 'a'));
        // Read back, the map and the data come out the same.
        std::string dir = out.path;
        EXPECT_EQ(extract_into(e.path, dir), "S");
        for (int i = 0; i < 22; i++)
            EXPECT_EQ(read_at(dir + "/m", (int64_t)i * 4096, 513),
                      std::string(512, (char)('a' + i)) + (i < 21 ? std::string(1, '\0') : ""));
        EXPECT_EQ(status(dir + "/m").st_size, 21 * 4096 + 512);
    }
}

TEST_F(Hole, SparseFilesComeBackWithTheirHolesInEveryLayout)
{
    std::string mib(1 << 20, '\0');
    struct file_case {
        const char *name;
        std::vector<piece> pieces;
        int64_t size;
    } files[] = {
        {"start", {{3 << 20, "data at the end"}}, (3 << 20) + 15},
        {"middle", {{0, "head"}, {2 << 20, "middle"}, {(4 << 20) - 4, "tail"}}, 4 << 20},
        {"end", {{0, std::string(5000, 'e')}}, 3 << 20},
        {"allhole", {}, 2 << 20},
        {"many", {}, 0},
    };
    // Enough runs for extension blocks in both layouts.
    for (int i = 0; i < 30; i++)
        files[4].pieces.push_back({(int64_t)i * 65536, "run " + std::to_string(i)});
    files[4].size = 30 * 65536;
    std::vector<std::string> paths;
    for (const file_case &f : files) {
        paths.push_back(src / f.name);
        make_sparse(paths.back(), f.pieces, f.size);
    }
    for (header_type type : sparse_formats) {
        SCOPED_TRACE(header_type_name(type));
        harness::temp_dir dir;
        archive_files(e.path, type, paths);
        EXPECT_EQ(extract_into(e.path, dir.path), "SSSSS-");
        for (const file_case &f : files) {
            SCOPED_TRACE(f.name);
            std::string a = src / f.name, b = dir / f.name;
            EXPECT_EQ(status(b).st_size, f.size);
            EXPECT_EQ(read_at(b, 0, f.size), read_at(a, 0, f.size));
            // Holes stay holes: far fewer blocks than the size needs.
            EXPECT_LT(status(b).st_blocks * 512, f.size / 4);
        }
        EXPECT_EQ(harness::read_file(dir / "after"), "after");
        EXPECT_EQ(compare_with(e.path, dir.path), std::vector<bool>(5, true));
        EXPECT_EQ(compare_with(e.path, src.path), std::vector<bool>(5, true));
        EXPECT_EQ(problem_counters.read_write, 0);
        // The peer reads the GNU layout back to the same files.
        if (type == HT_GNU && !harness::find_peer("tar").empty()) {
            harness::temp_dir peer;
            ASSERT_EQ(harness::shell("tar -xf " + e.path + " -C " + peer.path + " 2>/dev/null"), 0);
            // The peer drops the leading "/" of the names.
            for (const file_case &f : files)
                EXPECT_EQ(read_at(peer.path + src.path + "/" + f.name, 0, f.size),
                          read_at(src / f.name, 0, f.size))
                    << f.name;
        }
    }
}

TEST_F(Hole, OffsetsAbove8GiBAndALongName)
{
    // Offsets past eleven octal digits go in base-256; the own layouts keep
    // the full size in the prefix area, so a long name is never split there.
    std::string name = std::string(80, 'n') + "/" + std::string(60, 'm');
    int64_t far = 9 * GIB + 4096;
    std::vector<sparse_extent> map = {{0, 512}, {far, 700}, {far + 700, 0}};
    std::string data = std::string(512, 'A') + std::string(700, 'B');
    for (header_type type : sparse_formats) {
        SCOPED_TRACE(header_type_name(type));
        harness::temp_dir dir;
        open_output(e.path, type);
        write_sparse_member(name, far + 8192, map, data);
        close_output();
        std::vector<read_member> back = read_back(e.path);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].name, name);
        EXPECT_EQ(back[0].info.f_size, far + 8192);
        EXPECT_EQ(extract_into(e.path, dir.path), "S");
        std::string b = dir / std::string(60, 'm');
        EXPECT_EQ(status(b).st_size, far + 8192);
        EXPECT_LT(status(b).st_blocks, 64);
        EXPECT_EQ(read_at(b, 0, 512), std::string(512, 'A'));
        EXPECT_EQ(read_at(b, far - 1, 702), std::string(1, '\0') + std::string(700, 'B') + '\0');
        EXPECT_EQ(compare_with(e.path, dir.path), std::vector<bool>{true});
    }
}

TEST_F(Hole, ComparingFindsEveryDifference)
{
    std::string path = src / "f";
    make_sparse(path, {{4096, "first run"}, {1 << 20, "second run"}}, 2 << 20);
    archive_files(e.path, HT_GNU, {path});
    struct row {
        const char *label;
        std::function<void(const std::string &)> change;
        bool same;
    } rows[] = {
        {"unchanged",
         [](const std::string &p) {
             make_sparse(p, {{4096, "first run"}, {1 << 20, "second run"}}, 2 << 20);
         },
         true},
        {"byte in a run",
         [](const std::string &p) {
             make_sparse(p, {{4096, "First run"}, {1 << 20, "second run"}}, 2 << 20);
         },
         false},
        {"byte in a hole",
         [](const std::string &p) {
             make_sparse(p, {{4096, "first run"}, {100000, "x"}, {1 << 20, "second run"}}, 2 << 20);
         },
         false},
        {"byte in the final hole",
         [](const std::string &p) {
             make_sparse(p, {{4096, "first run"}, {1 << 20, "second run"}, {(2 << 20) - 1, "z"}}, 2 << 20);
         },
         false},
        {"file cut short",
         [](const std::string &p) {
             make_sparse(p, {{4096, "first run"}}, 8192);
         },
         false},
        {"holes filled with written zeros",
         [](const std::string &p) {
             make_sparse(p, {{0, std::string(2 << 20, '\0')}, {4096, "first run"}, {1 << 20, "second run"}},
                         2 << 20);
         },
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        r.change(dir / "f");
        EXPECT_EQ(compare_with(e.path, dir.path), std::vector<bool>{r.same});
    }
}

// ---- damage ------------------------------------------------------------------

// Extraction through the driver, with the messages and the counters.
struct extraction {
    std::string err;
    problem_counter_set counters;
};

extraction extract_with_driver(const std::string &archive, const std::string &dir)
{
    extraction x;
    char *cwd = getcwd(nullptr, 0);
    std::string here = cwd;
    free(cwd);
    opt_extract = 1;
    opt_archive_names[0] = archive.c_str();
    current_archive_index = 0;
    hdrtype = HT_XVESK;
    opt_forced_header_type = 0;
    EXPECT_EQ(chdir(dir.c_str()), 0);
    init_archive_buffer(20);
    open_archive();
    testing::internal::CaptureStderr();
    extract_archive(nullptr);
    fflush(stderr);
    x.err = testing::internal::GetCapturedStderr();
    close_archive();
    release_archive_buffer();
    opt_extract = 0;
    EXPECT_EQ(chdir(here.c_str()), 0);
    x.counters = problem_counters;
    return x;
}

// A GNU sparse member of the map and data given, spoiled, then a member
// "after", extracted into dir through the driver.
extraction extract_spoiled(const std::string &archive, const char *name,
                           const std::vector<sparse_extent> &map, const std::string &data,
                           const std::function<void(std::string &)> &spoil, const std::string &dir)
{
    open_output(archive, HT_GNU);
    write_sparse_member(name, 6144, map, data);
    member_record after("after", 5);
    write_member(after, "after");
    close_output();
    std::string a = harness::read_file(archive);
    spoil(a);
    harness::write_file(archive, a);
    problem_counters = {};
    return extract_with_driver(archive, dir);
}

TEST_F(Hole, DamagedMapsAreRefusedAndLaterMembersStayInStep)
{
    struct row {
        const char *label;
        header_type type;
        std::vector<sparse_extent> map;
        std::string data;
        bool flag_without_block = false;  // the extension flag set, no extension block
    } rows[] = {
        {"runs shorter than the data", HT_GNU, {{0, 100}, {4096, 100}}, std::string(1024, 'x')},
        {"runs longer than the data", HT_GNU, {{0, 512}, {4096, 2000}}, std::string(600, 'x')},
        {"runs out of order", HT_GNU, {{4096, 512}, {0, 512}}, std::string(1024, 'x')},
        {"runs overlapping", HT_XVESK, {{0, 1024}, {512, 512}}, std::string(1536, 'x')},
        {"run past the full size", HT_GNU, {{0, 512}, {8000, 512}}, std::string(1024, 'x')},
        {"own layout, run past the full size", HT_XUSTAR, {{327680, 4}}, std::string(4, 'x')},
        {"own layout, runs shorter", HT_XUSTAR, {{0, 10}}, std::string(512, 'x')},
        // The first data block is no extension block: it stays data.
        {"extension flag without a block",
         HT_GNU,
         {{0, 512}, {4096, 512}},
         std::string(512, 'A') + std::string(512, 'B'),
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        open_output(e.path, r.type);
        write_sparse_member("bad", 8192, r.map, r.data);
        member_record after("after", 5);
        write_member(after, "after");
        close_output();
        if (r.flag_without_block) {
            std::string a = harness::read_file(e.path);
            a[harness::tarf::gnu_isextended.offset] = 1;
            harness::seal_tar(a);
            harness::write_file(e.path, a);
        }
        problem_counters = {};
        extraction x = extract_with_driver(e.path, dir.path);
        EXPECT_NE(x.err.find("Skipping 'bad' sorry ...\n"), std::string::npos) << x.err;
        EXPECT_NE(x.err.find("WARNING: 'bad' is damaged\n"), std::string::npos) << x.err;
        // Said once with the header's block and counted as damage, not as a write error.
        EXPECT_NE(x.err.find("Damaged sparse map of 'bad' at: 0.\n"), std::string::npos) << x.err;
        EXPECT_EQ(x.counters.damaged, 1);
        EXPECT_EQ(x.counters.read_write, 0);
        EXPECT_EQ(harness::read_file(dir / "after"), "after");
        EXPECT_EQ(compare_with(e.path, dir.path), std::vector<bool>{false});
    }
}

// A GNU extension block whose entries are damaged is still the block the
// flag announced: it is taken with the map, the member refused, and its data
// stepped over from the block after it. Six runs: four in the header, two in
// the extension block; the data is six blocks of other letters.
TEST_F(Hole, DamagedExtensionBlocksAreSteppedOverWhole)
{
    constexpr size_t EXT = 512, SECOND = EXT + 24;  // the block, its second entry
    auto field = [](size_t at, const std::string &bytes) {
        return [=](std::string &a) { a.replace(at, bytes.size(), bytes); };
    };
    struct row {
        const char *label;
        std::function<void(std::string &)> spoil;
    } rows[] = {
        {"a byte that is no digit", field(EXT, std::string("0000000100x\0", 12))},
        {"a minus sign", field(EXT, std::string("-0000010000\0", 12))},
        {"NUL bytes among the digits", field(EXT, std::string("0000\0\0\0\0\0\0\0\0", 12))},
        {"base-256 past the full size", field(EXT, harness::base256_field((uint64_t)1 << 40, 12))},
        {"a digit 8", field(EXT, std::string("00000018000\0", 12))},
        {"a run one byte past the full size", field(SECOND + 12, std::string("00000002001\0", 12))},
        {"a chain that never ends", field(EXT + 504, "\1")},
    };
    std::vector<sparse_extent> map;
    std::string data;
    for (int i = 0; i < 6; i++) {
        map.push_back({i * 1024, 512});
        data += std::string(512, (char)('A' + i));
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        extraction x = extract_spoiled(e.path, "bad", map, data, r.spoil, dir.path);
        const std::string said = "Damaged sparse map of 'bad' at: 0.\n";
        EXPECT_NE(x.err.find(said), std::string::npos) << x.err;
        EXPECT_EQ(x.err.find(said), x.err.rfind(said)) << x.err;
        EXPECT_NE(x.err.find("WARNING: 'bad' is damaged\n"), std::string::npos) << x.err;
        EXPECT_EQ(x.err.find("Checksum error"), std::string::npos) << x.err;
        EXPECT_GE(x.counters.damaged, 1);
        EXPECT_EQ(x.counters.read_write, 0);
        EXPECT_EQ(harness::read_file(dir / "after"), "after");
    }
}

// A GNU extension block is judged by its used entries alone: whatever
// follows the entry that ends the map (the empty slot after the last run)
// is no part of it, nor are the block's last seven bytes, and a field of
// twelve digits is a number. The block announced by the flag is read as
// one, the member comes back whole and nothing is damaged, as the peers
// read it. A map that ends among the block's slots promises no further
// block, whatever its flag: the next block (data of NUL bytes) stays data.
// Six runs again: four in the header, two in the block; the first run's
// data is NUL bytes.
TEST_F(Hole, ExtensionBlocksAreJudgedByTheirUsedEntries)
{
    constexpr size_t EXT = 512, END = EXT + 2 * 24;  // the block, its slot that ends the map
    auto field = [](size_t at, const std::string &bytes) {
        return [=](std::string &a) { a.replace(at, bytes.size(), bytes); };
    };
    struct row {
        const char *label;
        std::function<void(std::string &)> spoil;
    } rows[] = {
        {"bytes in the offset of the empty slot", field(END, std::string(12, 'x'))},
        {"bytes in every slot after it", field(END + 24, std::string(504 - END - 24 + EXT, 'x'))},
        {"bytes in the last seven", field(EXT + 505, std::string(7, '\x7f'))},
        {"twelve 0 digits in a slot after it", field(END + 24, std::string(24, '0'))},
        {"twelve 0 digits ending the map", field(END, std::string(24, '0'))},
        {"fields of twelve digits", field(EXT, "000000010000000000001000")},
        {"the flag of a block whose map has ended", field(EXT + 504, "\1")},
    };
    std::vector<sparse_extent> map;
    std::string data, file(6144, '\0');
    for (int i = 0; i < 6; i++) {
        std::string run(512, i == 0 ? '\0' : (char)('A' + i));
        map.push_back({i * 1024, 512});
        data += run;
        file.replace((size_t)i * 1024, 512, run);
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        extraction x = extract_spoiled(e.path, "s", map, data, r.spoil, dir.path);
        EXPECT_EQ(x.err, "") << x.err;
        EXPECT_EQ(x.counters.damaged, 0);
        EXPECT_TRUE(read_at(dir / "s", 0, 7000) == file);
        EXPECT_EQ(harness::read_file(dir / "after"), "after");
    }
}

using HoleDeathTest = Hole;

// A GNU map whose extension blocks the archive's end cuts inside a record:
// the run ends from the record reader, and the map grown so far goes with
// it. Left by an exception (as the fuzz targets leave), nothing leaks.
TEST_F(HoleDeathTest, MapCutByTheEndOfTheArchiveIsFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (uint64_t i = 0; i < 4 + 2 * 21; i++)
        runs.push_back({2 * i, 1});
    harness::tar_header h;
    h.name = "s";
    h.type = 'S';
    h.size = 100;
    h.magic = harness::GNU_MAGIC;
    std::string header = harness::tar_header_bytes(h);
    harness::put_field(header, harness::tarf::gnu_sparse,
                       harness::gnu_sparse_map({runs.begin(), runs.begin() + 4}));
    harness::put_field(header, harness::tarf::gnu_isextended, "\1");
    harness::put_field(header, harness::tarf::gnu_realsize, harness::octal_field(1000, 12));
    harness::seal_tar(header);
    std::string bytes = header;
    for (int b = 0; b < 2; b++) {
        std::string ext =
            harness::gnu_sparse_map({runs.begin() + 4 + 21 * b, runs.begin() + 4 + 21 * (b + 1)});
        ext.resize(harness::TAR_BLOCK, '\0');
        ext[504] = 1;
        bytes += ext;
    }
    harness::write_file(e.path, bytes + std::string(100, '\0'));
    std::string path = e.path;
    EXPECT_EXIT(
        {
            bool returned = false;
            run_until_exit([&] {
                walk_archive(
                    path, [](file_info *info) { check_sparse_map(info); }, 1);
                returned = true;
            });
            exit(returned ? 8 : 7);
        },
        testing::ExitedWithCode(7), "size \\(100\\) too small");
}

TEST_F(Hole, OwnLayoutExtensionBlocksPastTheSizeAreDamage)
{
    // The size field says one block, the chain claims more: reading on would
    // take the next header as map entries.
    open_output(e.path, HT_XVESK);
    std::vector<sparse_extent> map;
    for (int i = 0; i < 30; i++)
        map.push_back({(int64_t)i * 1024, 1});
    write_sparse_member("bad", 30 * 1024, map, std::string(30, 'x'));
    member_record after("after", 5);
    write_member(after, "after");
    close_output();
    std::string a = harness::read_file(e.path);
    // Header, two extension blocks, one data block: cut the size to 512, so
    // that the second extension block stands where a header would follow.
    a.replace(harness::tarf::size.offset, 12, "00000001000 ");
    // Make the "second extension block" a harmless block whose end follows,
    // and drop the data block, so the next header is "after".
    a.erase(3 * 512, 512);
    a.erase(2 * 512, 512);
    harness::seal_tar(a);
    harness::write_file(e.path, a);
    harness::temp_dir dir;
    extraction x = extract_with_driver(e.path, dir.path);
    EXPECT_NE(x.err.find("WARNING: 'bad' is damaged\n"), std::string::npos) << x.err;
    EXPECT_EQ(harness::read_file(dir / "after"), "after");
}

TEST_F(Hole, OldOwnLayoutIsReadWithOneWarning)
{
    // The old own layout: four entries from 356 in the header, the flag at
    // 355, no extension block; made here from the current layout's output.
    open_output(e.path, HT_XVESK);
    write_sparse_member("one", 5000, {{0, 10}, {4096, 904}}, std::string(10, '1') + std::string(904, '2'));
    write_sparse_member("two", 3000, {{2048, 5}, {2999, 1}}, "abcde!");
    close_output();
    std::string a = harness::read_file(e.path);
    std::string old;
    size_t at = 0;
    while (at + 512 <= a.size()) {
        tar_header_block h;
        memcpy(&h, a.data() + at, 512);
        if (h.ustar.typeflag != 'S') {
            old += a.substr(at);
            break;
        }
        uint64_t size = 0;
        parse_octal_64(h.ustar.size, 12, &size);
        memcpy(h.bytes + 356, a.data() + at + 512, 96);  // the first four entries
        snprintf(h.ustar.size, 12, "%011llo", (unsigned long long)size - 512);
        h.ustar.size[11] = ' ';
        std::string block((const char *)h.bytes, 512);
        harness::seal_tar(block);
        old += block;
        int64_t data = ((int64_t)size - 512 + 511) / 512 * 512;
        old += a.substr(at + 1024, (size_t)data);
        at += 1024 + (size_t)data;
    }
    old.resize(a.size(), '\0');  // whole records, as written
    harness::write_file(e.path, old);
    harness::temp_dir dir;
    extraction x = extract_with_driver(e.path, dir.path);
    EXPECT_EQ(x.err, "prog: WARNING: Archive uses old sparse format. Please upgrade!\n");
    EXPECT_EQ(read_at(dir / "one", 0, 5000),
              std::string(10, '1') + std::string(4086, '\0') + std::string(904, '2'));
    EXPECT_EQ(read_at(dir / "two", 0, 3000),
              std::string(2048, '\0') + "abcde" + std::string(946, '\0') + "!");
}

// ---- forced holes ----------------------------------------------------------

TEST_F(Hole, ForcedHolesSeekOverZeroBlocksAndKeepTheLength)
{
    std::string blk(512, 'b'), zero(512, '\0');
    struct row {
        const char *label;
        std::string data;
        int64_t max_blocks;  // st_blocks at most
    } rows[] = {
        {"4 blocks, the last two zero", blk + blk + zero + zero, 8},
        {"a megabyte of zeros inside", blk + std::string(1 << 20, '\0') + blk + zero, 24},
        {"all zero", std::string(1 << 20, '\0'), 8},
        {"a short last block", blk + std::string(8192, '\0') + "end", 24},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        open_output(e.path, HT_USTAR);
        member_record m("plain", (int64_t)r.data.size());
        write_member(m, r.data);
        close_output();
        opt_force_holes = 1;
        EXPECT_EQ(extract_into(e.path, dir.path), "-");
        opt_force_holes = 0;
        EXPECT_EQ(harness::read_file(dir / "plain"), r.data);
        EXPECT_LE(status(dir / "plain").st_blocks, r.max_blocks);
    }
}

// ---- -O ----------------------------------------------------------------------

TEST_F(Hole, ToStandardOutputHolesAreZeros)
{
    std::string path = src / "f";
    make_sparse(path, {{1000, "one"}, {300000, "two"}}, 400000);
    archive_files(e.path, HT_GNU, {path});
    harness::temp_dir dir;
    std::string target = dir / "stdout";
    // Standard output is a file opened for appending: seeking it would put
    // the data in the wrong place.
    harness::write_file(target, "before");
    int fd = open(target.c_str(), O_WRONLY | O_APPEND);
    opt_to_stdout = 1;
    walk_archive(e.path, [&](file_info *info) {
        FILE *f = fdopen(dup(fd), "ab");
        write_file_data(f, info);
        close_file_stream(f);
    });
    opt_to_stdout = 0;
    close(fd);
    EXPECT_EQ(harness::read_file(target), "before" + read_at(path, 0, 400000) + "after");
}
