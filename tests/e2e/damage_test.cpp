// Damage never ends as success. Each damage a reader steps over (a bad
// extended-header record, a field that cannot be read, a sparse map that
// does not fit, a block that is neither a header nor an end) is said once,
// naming its block, and counted, so that listing and extraction fail; what
// ends a run at once still does. Blocks that are no header after a lone
// zero block at the end of the input are no damage: the archive ends there. Also the write and read failures that used
// to end as success: a full disk, a crc member that changed while it was
// copied, and a decompressor's mere warning, which must not fail the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

// ---- Headers ----

constexpr size_t BLOCK = TAR_BLOCK;

// This file's headers end their checksums in two NULs.
void seal(std::string &h) { seal_tar(h, 0, sum_end::nul_nul); }

// No group id: the field stays NUL. gnu: the GNU magic instead of the ustar one.
tar_header fields(const std::string &name, char type, uint64_t size, bool gnu = false)
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.uid = 1000;
    h.gid = std::nullopt;
    h.size = (int64_t)size;
    h.mtime = 1700000000;
    h.magic = gnu ? GNU_MAGIC : USTAR_MAGIC;
    h.sum = sum_end::nul_nul;
    return h;
}

std::string header(const std::string &name, char type, uint64_t size, bool gnu = false)
{
    return tar_header_bytes(fields(name, type, size, gnu));
}

std::string file_member(const std::string &name, const std::string &data = "data\n")
{
    return tar_member(fields(name, '0', 0), data);
}

std::string pax_member(const std::string &records)
{
    return harness::pax_member(records, fields("PaxHeader/a", 'x', 0));
}

// Go's neg-size.tar: a header whose base-256 size field holds a negative
// number, its other fields garbage.
std::string negative_size()
{
    std::string h = header("neg", '0', 0, true);
    put_field(h, tarf::size, std::string(12, '\xff'));
    put_field(h, tarf::uid, "\x80\x13\x37\x42zz\xfe");
    seal(h);
    return h + tar_end();
}

// Go's issue12435.tar: a first block whose checksum field reads 0 and whose
// bytes, taken as signed, sum to 0, with a NUL first byte: no header, though
// the old rule of one NUL byte would take it for the end of the archive.
std::string zero_sum_block()
{
    std::string b(BLOCK, '\0');
    put_field(b, tarf::chksum, "0000000");
    int sum = 7 * '0';
    for (size_t i = 200; sum > 0; i++) {
        int take = sum < 128 ? sum : 128;
        b[i] = (char)(256 - take);
        sum -= take;
    }
    return b;
}

// A GNU sparse member of 8 data bytes in two runs, the second at 327680,
// whose full-size field says 64: the map runs past the file.
std::string sparse_past_its_size()
{
    std::string h = header("s", 'S', 8, true);
    put_field(h, tarf::gnu_sparse, gnu_sparse_map({{0, 4}, {327680, 4}}));
    put_field(h, tarf::gnu_realsize, octal_field(64, 12));
    seal(h);
    return h + pad_blocks("headtail") + tar_end();
}

// A GNU sparse member named a whose map needs two extension blocks, cut
// after the first of them.
std::string sparse_map_cut_in_its_extension_blocks()
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (uint64_t i = 0; i < 4 + 21 + 5; i++)
        runs.push_back({2 * i, 1});
    std::string h = header("a", 'S', runs.size(), true);
    put_field(h, tarf::gnu_sparse, gnu_sparse_map({runs.begin(), runs.begin() + 4}));
    put_field(h, tarf::gnu_isextended, "\1");
    put_field(h, tarf::gnu_realsize, octal_field(2 * runs.size(), 12));
    seal(h);
    std::string ext = gnu_sparse_map({runs.begin() + 4, runs.begin() + 25});
    ext.resize(BLOCK, '\0');
    ext[504] = 1;
    return h + ext;
}

// A member whose size field ends in a byte that is no digit; the digits
// before it still give the size of its data.
std::string with_size_field(std::string member, const std::string &size)
{
    put_field(member, tarf::size, size);
    seal(member);
    return member;
}

// A GNU sparse member of 8 data bytes in two runs whose first offset ends
// in a byte that is no digit (the offset still reads 0).
std::string sparse_offset_not_a_number()
{
    std::string h = header("s", 'S', 8, true);
    std::string map = gnu_sparse_map({{0, 4}, {8, 4}});
    map[11] = 'x';
    put_field(h, tarf::gnu_sparse, map);
    put_field(h, tarf::gnu_realsize, octal_field(12, 12));
    seal(h);
    return h + pad_blocks("headtail") + tar_end();
}

struct damage_row {
    const char *what;
    std::string bytes;
    std::vector<std::string> options;
    const char *message;  // said exactly once
    int status;           // listing and extraction
};

}  // namespace

TEST(Damage, EveryShapeFailsListingAndExtraction)
{
    const std::string end = tar_end();
    std::string garbage(BLOCK, 'g');
    std::string big_mtime = header("t", '0', 0);
    put_field(big_mtime, tarf::mtime, std::string("\x80\0\0\0", 4) + std::string(8, '\xff'));
    seal(big_mtime);
    // A hard link with a size, in an archive without extended headers, has
    // data only when no header follows: a header with a damaged checksum is
    // still a header.
    tar_header link = fields("b", '1', 6);
    link.linkname = "a";
    std::string damaged_header = header("c", '0', 0);
    damaged_header[100] ^= 1;
    std::string after_link =
        file_member("a") + tar_header_bytes(link) + damaged_header + file_member("c") + end;
    std::string path = pax_record("path", "p");
    std::string pax_size = octal_field(path.size(), 12);
    pax_size[11] = 'x';
    std::string pax_size_said = "Bad size field in header at: 0: '" + pax_size + "' is not a number.\n";
    const damage_row rows[] = {
        {"GNU long name size not a number",
         with_size_field(gnu_long_member('L', "longnam", fields("", 'L', 0, true)), "0000000010x") +
             file_member("a") + end,
         {},
         "Bad size field in header at: 0: '0000000010x' is not a number.\n",
         254},
        {"GNU long link size not a number",
         with_size_field(gnu_long_member('K', "longnam", fields("", 'K', 0, true)), "0000000010x") +
             header("l", '2', 0, true) + end,
         {},
         "Bad size field in header at: 0: '0000000010x' is not a number.\n",
         254},
        {"pax header size not a number",
         with_size_field(harness::pax_member(path, fields("PaxHeader/a", 'x', 0)), pax_size) +
             file_member("a") + end,
         {},
         pax_size_said.c_str(),
         254},
        {"pax global header size not a number",
         with_size_field(harness::pax_member(path, fields("GlobalHead", 'g', 0)), pax_size) +
             file_member("a") + end,
         {},
         pax_size_said.c_str(),
         254},
        {"sparse offset not a number",
         sparse_offset_not_a_number(),
         {},
         "Bad sparse offset field in header at: 0: '00000000000x' is not a number.\n",
         254},
        {"pax record longer than its data",
         pax_member("99 path=foo\n") + file_member("a") + end,
         {},
         "Syntax error in extended header: bad len.\n",
         254},
        {"pax record longer than its data, the header named",
         pax_member("99 path=foo\n") + file_member("a") + end,
         {},
         "Damaged extended header 'PaxHeader/a' at: 0: bad records ignored.\n",
         254},
        {"pax size not a number",
         pax_member(pax_record("size", "ab")) + file_member("a") + end,
         {},
         "Bad number 'ab' for 'size' in extended header.\n",
         254},
        {"negative base-256 size", negative_size(), {}, "Bad size field in header at: 0, read as 0.\n", 254},
        {"time beyond the signed range",
         big_mtime + end,
         {},
         "Bad mtime field in header at: 0, read as 0.\n",
         254},
        {"first block summing to 0",
         zero_sum_block(),
         {},
         "Unknown archive type (neither tar, nor bar/cpio).\n",
         255},
        {"sparse map past the full size",
         sparse_past_its_size(),
         {},
         "Damaged sparse map of 's' at: 0.\n",
         254},
        {"garbage between members, read on",
         file_member("a") + garbage + file_member("b") + end,
         {"-i"},
         "Checksum error at: 2: ",
         254},
        {"damaged header after a hard link with a size, read on",
         after_link,
         {"-i"},
         "Checksum error at: 3: ",
         254},
        {"damaged header after a hard link with a size", after_link, {}, "Checksum error at: 3: ", 255},
        // Without -i a checksum error ends the run at once, as it did.
        {"garbage between members",
         file_member("a") + garbage + file_member("b") + end,
         {},
         "Checksum error at: 2: ",
         255},
    };
    for (const damage_row &r : rows) {
        for (const char *op : {"-tvf", "-xf"}) {
            SCOPED_TRACE(std::string(r.what) + " " + op);
            temp_dir dir;
            write_file(dir / "a.tar", r.bytes);
            make_dir(dir / "x");
            std::vector<std::string> args = {op, dir / "a.tar"};
            args.insert(args.end(), r.options.begin(), r.options.end());
            run_result res = run_program("welmot", args, {.cwd = dir / "x"});
            EXPECT_EQ(res.status, r.status) << res.err;
            EXPECT_EQ(count_of(res.err, r.message), 1u) << res.err;
            if (r.status == 254) {
                EXPECT_NE(res.err.find("Damaged archive parts stepped over: 1.\n"), std::string::npos)
                    << res.err;
            }
            // The damaged map wrote nothing past the file's size.
            struct stat st;
            if (stat((dir / "x/s").c_str(), &st) == 0) {
                EXPECT_LE(st.st_size, 64) << res.err;
            }
        }
    }
}

// A damaged sparse map is said when the member is passed over too: not
// selected for extraction, or compared.
TEST(Damage, SparseMapOfAMemberPassedOver)
{
    temp_dir dir;
    std::string sparse = sparse_past_its_size();
    sparse.resize(sparse.size() - tar_end().size());
    write_file(dir / "a.tar", sparse + file_member("a") + tar_end());
    make_dir(dir / "x");
    run_result r = run_program("welmot", {"-xf", dir / "a.tar", "a"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_EQ(count_of(r.err, "Damaged sparse map of 's' at: 0.\n"), 1u) << r.err;
    EXPECT_FALSE(exists(dir / "x/s"));
    EXPECT_TRUE(exists(dir / "x/a"));
}

// The shape of the brief's case made by the peer: a GNU sparse member whose
// full-size field was cut to 64.
TEST(Damage, PeerSparseMemberWithItsSizeCut)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "src/s", "");
    ASSERT_EQ(shell("cd '" + dir.path + "/src' && printf head >s && truncate -s 327684 s && " +
                    "printf tail | dd of=s bs=1 seek=327680 conv=notrunc 2>/dev/null && " +
                    "tar --format=gnu -S -cf ../a.tar s"),
              0);
    std::string bytes = read_file(dir / "a.tar");
    ASSERT_EQ(bytes[156], 'S');
    std::string h = bytes.substr(0, BLOCK);
    put_field(h, tarf::gnu_realsize, octal_field(64, 12));
    seal(h);
    write_file(dir / "a.tar", h + bytes.substr(BLOCK));
    make_dir(dir / "x");
    for (const char *op : {"-tvf", "-xf"}) {
        SCOPED_TRACE(op);
        run_result r = run_program("welmot", {op, dir / "a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 254) << r.err;
        EXPECT_EQ(count_of(r.err, "Damaged sparse map of 's' at: 0.\n"), 1u) << r.err;
    }
    struct stat st;
    ASSERT_EQ(stat((dir / "x/s").c_str(), &st), 0);
    EXPECT_LE(st.st_size, 64);
}

// A peer's GNU sparse member whose extension flag was set with no extension
// block behind it. The first data block is no extension block: the map is
// damage, and the member after it is read in its place.
TEST(Damage, PeerSparseMemberFlaggedWithoutItsExtensionBlock)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    ASSERT_EQ(shell("cd '" + dir.path + "' && mkdir src && cd src && printf after >after && " +
                    "head -c 512 /dev/zero | tr '\\0' A >sp && truncate -s 65536 sp && " +
                    "head -c 512 /dev/zero | tr '\\0' B >>sp && truncate -s 131072 sp && " +
                    "tar --format=gnu -S -cf ../a.tar sp after"),
              0);
    std::string bytes = read_file(dir / "a.tar");
    ASSERT_EQ(bytes[156], 'S');
    ASSERT_EQ(bytes[tarf::gnu_isextended.offset], '\0');
    bytes[tarf::gnu_isextended.offset] = 1;
    seal_tar(bytes);
    write_file(dir / "a.tar", bytes);
    make_dir(dir / "x");
    for (const char *op : {"-tvf", "-xf"}) {
        SCOPED_TRACE(op);
        run_result r = run_program("welmot", {op, dir / "a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 254) << r.err;
        EXPECT_EQ(count_of(r.err, "Damaged sparse map of 'sp' at: 0.\n"), 1u) << r.err;
    }
    EXPECT_EQ(read_file(dir / "x/after"), "after");
}

// A GNU sparse member flagged for an extension block that is not there,
// whose first data block holds NUL bytes only (data of the file, not a hole):
// that block is data, never taken for an empty extension block. The file
// comes out whole (as GNU tar reads it) or its map is said as damage, and the
// member after it is read in step.
TEST(Damage, SparseDataOfNulBytesAfterAnExtensionFlagStaysData)
{
    std::string data = std::string(BLOCK, '\0') + std::string(BLOCK, 'A') + std::string(BLOCK, 'B');
    std::string h = header("sp", 'S', data.size(), true);
    put_field(h, tarf::gnu_sparse, gnu_sparse_map({{0, 2 * BLOCK}, {4096, BLOCK}}));
    put_field(h, tarf::gnu_isextended, "\1");
    put_field(h, tarf::gnu_realsize, octal_field(8192, 12));
    seal(h);
    temp_dir dir;
    write_file(dir / "a.tar", h + data + file_member("after", "after") + tar_end());
    // Its runs in place (the size after the last run is the full size's business).
    std::string runs =
        data.substr(0, 2 * BLOCK) + std::string(4096 - 2 * BLOCK, '\0') + data.substr(2 * BLOCK);
    make_dir(dir / "x");
    for (const char *op : {"-tvf", "-xf"}) {
        SCOPED_TRACE(op);
        run_result r = run_program("welmot", {op, dir / "a.tar"}, {.cwd = dir / "x"});
        bool read_whole =
            r.status == 0 && (op[1] == 't' || read_file(dir / "x/sp").substr(0, runs.size()) == runs);
        bool damage_said = r.status == 254 && count_of(r.err, "Damaged sparse map of 'sp' at: 0.\n") == 1;
        EXPECT_TRUE(read_whole || damage_said) << r.status << "\n" << r.err;
        if (op[1] == 't') {
            EXPECT_NE(r.out.find("after"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(read_file(dir / "x/after"), "after");
}

namespace {

// A GNU sparse header of "sp" whose four slots hold runs of one block at
// 0, 1024, 2048 and 3072, flagged for an extension block.
std::string four_runs_then_extension(size_t size, int64_t realsize)
{
    std::string h = header("sp", 'S', size, true);
    put_field(h, tarf::gnu_sparse, gnu_sparse_map({{0, BLOCK}, {1024, BLOCK}, {2048, BLOCK}, {3072, BLOCK}}));
    put_field(h, tarf::gnu_isextended, "\1");
    put_field(h, tarf::gnu_realsize, octal_field(realsize, 12));
    seal(h);
    return h;
}

}  // namespace

// A GNU sparse member whose four slots are full and whose flag promises an
// extension block that is not there: every road that passes over it (a
// listing, an append looking for the end, an extraction that cannot make it)
// stops the chain where the map reader stops, so the archive stays in step;
// the damage is said where the member is read.
TEST(Damage, SparseChainStoppedAlikeOnEveryRoad)
{
    std::string data;
    for (char c : {'A', 'B', 'C', 'D'})
        data += std::string(BLOCK, c);
    std::string h = four_runs_then_extension(data.size(), 8192);
    temp_dir dir;
    write_file(dir / "a.tar", h + data + file_member("after", "after") + tar_end());
    write_file(dir / "new", "new");
    run_result r = run_program("welmot", {"-rf", "a.tar", "new"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_EQ(count_of(r.err, "Damaged sparse map of 'sp' at: 0.\n"), 1u) << r.err;
    EXPECT_NE(r.out.find("after\nnew\n"), std::string::npos) << r.out << r.err;
    // A directory stands where the member goes: it is passed over, not made.
    make_dir(dir / "x");
    make_dir(dir / "x/sp");
    r = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(read_file(dir / "x/after"), "after") << r.err;
    EXPECT_EQ(read_file(dir / "x/new"), "new") << r.err;
}

// A GNU sparse member whose extension block holds a damaged entry: the
// block is taken with the map, the member refused and its data stepped
// over, and the member after it is read in step (GNU tar refuses the member
// too; bsdtar reads on).
TEST(Damage, SparseExtensionBlockWithADamagedEntryIsSteppedOver)
{
    std::string data;
    for (char c : {'A', 'B', 'C', 'D', 'E', 'F'})
        data += std::string(BLOCK, c);
    std::string h = four_runs_then_extension(data.size(), 6144);
    std::string ext = gnu_sparse_map({{4096, BLOCK}, {5120, BLOCK}});
    ext.replace(0, 12, std::string("0000000100x\0", 12));
    ext.resize(BLOCK, '\0');
    temp_dir dir;
    write_file(dir / "a.tar", h + ext + data + file_member("after", "after") + tar_end());
    make_dir(dir / "x");
    for (const char *op : {"-tvf", "-xf"}) {
        SCOPED_TRACE(op);
        run_result r = run_program("welmot", {op, dir / "a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 254) << r.err;
        EXPECT_EQ(count_of(r.err, "Damaged sparse map of 'sp' at: 0.\n"), 1u) << r.err;
        EXPECT_EQ(r.err.find("Checksum error"), std::string::npos) << r.err;
        if (op[1] == 't') {
            EXPECT_NE(r.out.find("after"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(read_file(dir / "x/after"), "after");
}

// A peer's test archive: a GNU sparse member of no data whose map ends in
// its first slot, flagged for an extension block that is there and empty.
// The block is taken; nothing is damaged, as both peers read it.
TEST(Damage, EmptyExtensionBlockAfterAShortMapIsNoDamage)
{
    std::string h = header("sparse", 'S', 0, true);
    put_field(h, tarf::gnu_sparse, gnu_sparse_map({{0, 0}}));
    put_field(h, tarf::gnu_isextended, "\1");
    put_field(h, tarf::gnu_realsize, octal_field(0, 12));
    seal(h);
    temp_dir dir;
    write_file(dir / "a.tar", h + std::string(BLOCK, '\0') + tar_end());
    make_dir(dir / "x");
    run_result r = run_program("welmot", {"-tvf", dir / "a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sparse"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Damaged"), std::string::npos) << r.err;
    r = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "x/sparse"), "");
}

// A GNU sparse member whose map ends among the header's slots, flagged for
// an extension block, with data the header's runs do not all account for:
// the block after the header is the extension block, its runs go on with
// the map (as bsdtar reads it). Damage in it or in the header's map refuses
// the member, which is stepped over with the block, and the member after it
// is read in step. Where the header's runs carry all the data, a block of
// NUL bytes after the header stays data (as GNU tar reads it).
TEST(Damage, ExtensionBlockAfterAShortMapWithData)
{
    std::string data;
    for (char c : {'A', 'B', 'C', 'D'})
        data += std::string(BLOCK, c);
    std::string two = gnu_sparse_map({{0, BLOCK}, {1024, BLOCK}});
    // An empty slot between two runs.
    std::string gap = two.substr(0, 24) + std::string(24, '\0') + two.substr(24);
    std::string junk = gnu_sparse_map({{2048, BLOCK}, {3072, BLOCK}});
    junk.replace(0, 12, std::string("0000000100x\0", 12));
    struct row {
        const char *label;
        std::string slots, ext;  // ext: the block after the header, if any
        std::string data;
        int status;
        std::string sp;  // the file made, when it is made
    } rows[] = {
        {"runs in the block", two, gnu_sparse_map({{2048, BLOCK}, {3072, BLOCK}}), data, 0,
         data.substr(0, BLOCK) + std::string(BLOCK, '\0') + data.substr(BLOCK, BLOCK) +
             std::string(BLOCK, '\0') + data.substr(2 * BLOCK, BLOCK) + std::string(BLOCK, '\0') +
             data.substr(3 * BLOCK)},
        {"a damaged entry in the block", two, junk, data, 254, ""},
        {"a damaged header map", gap, std::string(BLOCK, '\0'), data.substr(0, 2 * BLOCK), 254, ""},
        {"runs that carry all the data", two, "", std::string(BLOCK, '\0') + data.substr(0, BLOCK), 0,
         std::string(1024, '\0') + data.substr(0, BLOCK)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        std::string h = header("sp", 'S', r.data.size(), true);
        put_field(h, tarf::gnu_sparse, r.slots);
        put_field(h, tarf::gnu_isextended, "\1");
        put_field(h, tarf::gnu_realsize, octal_field(4096, 12));
        seal(h);
        std::string ext = r.ext;
        ext.resize(ext.empty() ? 0 : BLOCK, '\0');
        temp_dir dir;
        write_file(dir / "a.tar", h + ext + r.data + file_member("after", "after") + tar_end());
        make_dir(dir / "x");
        for (const char *op : {"-tvf", "-xf"}) {
            SCOPED_TRACE(op);
            run_result res = run_program("welmot", {op, dir / "a.tar"}, {.cwd = dir / "x"});
            EXPECT_EQ(res.status, r.status) << res.err;
            EXPECT_EQ(count_of(res.err, "Damaged sparse map of 'sp' at: 0.\n"), r.status == 0 ? 0u : 1u)
                << res.err;
            EXPECT_EQ(res.err.find("Checksum error"), std::string::npos) << res.err;
        }
        EXPECT_EQ(read_file(dir / "x/after"), "after");
        if (r.status == 0) {
            EXPECT_EQ(read_file(dir / "x/sp").substr(0, r.sp.size()), r.sp);
        }
    }
}

// Numbers end at their first blank or NUL, and the GNU layout's atime and
// ctime that hold no number are absent: the shape of Go's invalid-go17.tar
// (text in both times, a uid of eight digits) and a uid field "000000 @"
// list without damage, as the peers list them (bsdtar takes no such field in
// the first header: it follows another member).
TEST(Damage, BytesNoNumberReachesAreNoDamage)
{
    std::string go17 = header("foo", '0', 0, true);
    put_field(go17, tarf::uid, "10000000");
    put_field(go17, tarf::gnu_atime, "aaaaaaaaaaaa");
    put_field(go17, tarf::gnu_ctime, "aaaaaaaaaaaa");
    seal(go17);
    std::string blank_uid = header("bar", '0', 0);
    put_field(blank_uid, tarf::uid, "000000 @");
    seal(blank_uid);
    const std::pair<std::string, std::string> rows[] = {
        {go17, "foo\n"},
        {file_member("a") + blank_uid, "a\nbar\n"},
    };
    for (const auto &[members, listing] : rows) {
        SCOPED_TRACE(listing);
        temp_dir dir;
        write_file(dir / "a.tar", pad_record(members + tar_end()));
        run_result r = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;  // the size line alone
        EXPECT_EQ(r.out, listing);
        for (const char *peer : {"tar", "bsdtar"}) {
            if (find_peer(peer).empty())
                continue;
            EXPECT_EQ(sample::shell_in(dir.path, std::string(peer) + " -tf a.tar >out 2>&1"), 0) << peer;
            EXPECT_EQ(read_file(dir / "out"), listing) << peer;
        }
    }
}

// A binary cpio stream with the magic 071301 (the unimplemented "nbin"): read
// on past its bad header it cannot be, so it ends as the cpio family does.
TEST(Damage, NbinStreamIsNotScannedAsTar)
{
    std::string h(26, '\0');
    h[0] = '\x71';
    h[1] = '\xc1';
    h[21] = 2;
    std::string bytes = h + std::string("a\0hello\0", 8);
    bytes.resize(1024, '\0');
    temp_dir dir;
    write_file(dir / "n.cpio", bytes);
    struct row {
        const char *program;
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {"dusket", {"-it", "-k"}, "Cpio resync not yet implemented.\n"},
        {"welmot", {"-t", "-i", "-f", "-"}, "Cpio resync not yet implemented.\n"},
        {"dusket", {"-it"}, "Wrong magic at: 0: '0070701'.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.program + (" " + r.args[0]));
        run_result res = run_program(r.program, r.args, {.cwd = dir.path, .stdin_data = bytes});
        EXPECT_EQ(res.status, 255) << res.err;
        EXPECT_EQ(count_of(res.err, r.message), 1u) << res.err;
        EXPECT_EQ(res.err.find("Hard EOF"), std::string::npos) << res.err;
    }
}

// A GNU long-name member right before the end blocks: the end is no header,
// so nothing is said about its mode field.
TEST(Damage, LongNameBeforeTheEndWarnsOfNothing)
{
    std::string name = "n";
    std::string bytes = gnu_long_member('L', name, fields("", 'L', 0)) + tar_end();
    temp_dir dir;
    write_file(dir / "a.tar", bytes);
    run_result r = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// An archive that ends where a header is due is damage when the header is
// cut short or a cpio archive has not reached its trailer (the peers fail
// on both); a tar archive ending on a block boundary, its end blocks
// missing, is only said. One that ends inside a sparse map's extension
// blocks ends the run, saying why.
TEST(Damage, CutArchivesEndNonZero)
{
    const char *hard_eof = "Hard EOF on input, first EOF block is missing.\n";
    cpio_header a, b;
    a.name = std::string("a\0", 2);
    b.name = std::string("b\0", 2);
    std::string newc = cpio_member(cpio_kind::newc, a, "a\n");
    std::string second = cpio_member(cpio_kind::newc, b, "b\n");
    std::string odc = cpio_member(cpio_kind::odc, a, "a\n");
    // Four blocks to a record: the third member has no data, the fourth
    // header is cut 100 bytes into a record of its own.
    std::string tar = file_member("a") + file_member("b") + file_member("c", "") + header("d", '0', 0);
    struct row {
        const char *what, *program;
        std::vector<std::string> args;
        std::string bytes;
        const char *message;
        int status;
    } rows[] = {
        {"newc cut inside its second header",
         "dusket",
         {"-it"},
         (newc + second).substr(0, 150),
         hard_eof,
         254},
        {"newc without its trailer", "dusket", {"-it"}, newc + second, hard_eof, 254},
        {"odc cut inside its first header", "dusket", {"-it"}, odc.substr(0, 50), hard_eof, 254},
        {"tar cut inside a header block",
         "welmot",
         {"-tvb", "4", "-f", "-"},
         tar.substr(0, 5 * BLOCK + 100),
         "Hard EOF on input inside the header block at: 5.\n",
         254},
        {"GNU sparse map cut in its extension blocks",
         "welmot",
         {"-tvb", "4", "-f", "-"},
         sparse_map_cut_in_its_extension_blocks(),
         "Unexpected EOF on input.\n",
         255},
        {"tar without its end blocks",
         "welmot",
         {"-tvb", "4", "-f", "-"},
         tar.substr(0, 4 * BLOCK),
         hard_eof,
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        run_result res = run_program(r.program, r.args, {.cwd = dir.path, .stdin_data = r.bytes});
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_EQ(count_of(res.err, r.message), 1u) << res.err;
        EXPECT_EQ(count_of(res.err, "Damaged archive parts stepped over: 1.\n"), r.status == 254 ? 1u : 0u)
            << res.err;
        // What stood before the cut is listed.
        if (r.bytes.size() > 100) {
            EXPECT_NE(res.out.find("a\n"), std::string::npos) << res.out;
        }
    }
}

// Some writers (a common Java archiver) end an archive with one zero block
// and a block of NUL bytes ending in a newline. With nothing but blocks that
// are no header up to the end of the input, the archive ends at the zero
// block, said with the warning (tar says "A lone zero block"), and every
// member is listed and extracted with status 0, as tar and bsdtar read it:
// from a file or a pipe, in the ustar and GNU layouts. A header after such
// a block makes the block damage, as before (the peers end at any lone zero
// block).
TEST(Damage, NoHeaderAfterALoneZeroBlockIsTheEnd)
{
    const std::string newline = std::string(BLOCK - 1, '\0') + "\n";
    for (bool gnu : {false, true}) {
        SCOPED_TRACE(gnu ? "GNU" : "ustar");
        std::string members =
            tar_member(fields("a", '0', 0, gnu), "adata") + tar_member(fields("b", '0', 0, gnu), "bdata");
        std::string archive = pad_record(members + std::string(BLOCK, '\0') + newline);
        temp_dir dir;
        write_file(dir / "a.tar", archive);
        make_dir(dir / "x");
        run_result x = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(count_of(x.err, "WARNING: Partial (single block) EOF detected.\n"), 1u) << x.err;
        EXPECT_EQ(read_file(dir / "x/b"), "bdata");
        run_result piped = run_program("welmot", {"-tf", "-"}, {.cwd = dir.path, .stdin_data = archive});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, "a\nb\n");
        for (const char *peer : {"tar", "bsdtar"}) {
            if (find_peer(peer).empty())
                continue;
            EXPECT_EQ(sample::shell_in(dir.path, std::string(peer) + " -tf a.tar > peer.out 2>/dev/null"), 0)
                << peer;
            EXPECT_EQ(read_file(dir / "peer.out"), piped.out) << peer;
        }
        write_file(dir / "a.tar",
                   members + std::string(BLOCK, '\0') + newline + file_member("c") + tar_end());
        run_result r = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(count_of(r.err, "Checksum error at: 5: 00 should be 0412.\n"), 1u) << r.err;
        // A block that only looks like a header (its checksum field holds a
        // number and more, which its bytes happen to sum to) is none.
        std::string near(BLOCK, '\xff');
        near.replace(148, 8, "7xxxxxxx");
        near.replace(257, BLOCK - 257, std::string(BLOCK - 257, '\0'));
        write_file(dir / "a.tar", pad_record(members + std::string(BLOCK, '\0') + newline + near));
        r = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "a\nb\n");
    }
    // A zero block read first ends no archive so: what follows it was never
    // read as one (here a cpio archive).
    temp_dir dir;
    write_file(dir / "f", "f\n");
    run_result made = run_program("dusket", {"-o", "-H", "odc"}, {.cwd = dir.path, .stdin_data = "f\n"});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir / "z.odc", std::string(BLOCK, '\0') + made.out);
    run_result r = run_program("dusket", {"-it", "-I", "z.odc"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(count_of(r.err, "Checksum error at: 1:"), 1u) << r.err;
}

// An empty archive in front of another: the zero blocks read first settle
// no layout, the first header after them does. Read past them (-i), the
// ustar members keep the prefixes of their names, as with tar -i and
// bsdtar --ignore-zeros.
TEST(Damage, ZeroBlocksReadFirstSettleNoLayout)
{
    tar_header h = fields("f", '0', 0);
    h.prefix = "pre/fix";
    std::string archive = pad_record(tar_end() + tar_member(h, "fdata") + tar_end());
    temp_dir dir;
    write_file(dir / "a.tar", archive);
    make_dir(dir / "x");
    run_result x = run_program("welmot", {"-ixf", dir / "a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(dir / "x/pre/fix/f"), "fdata");
    run_result listed = run_program("welmot", {"-itf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(listed.out, "pre/fix/f\n");
    struct peer {
        const char *name, *command;
    } peers[] = {{"tar", "tar -itf a.tar"}, {"bsdtar", "bsdtar --ignore-zeros -tf a.tar"}};
    for (const peer &p : peers) {
        if (find_peer(p.name).empty())
            continue;
        EXPECT_EQ(sample::shell_in(dir.path, std::string(p.command) + " > peer.out 2>/dev/null"), 0)
            << p.name;
        EXPECT_EQ(read_file(dir / "peer.out"), listed.out) << p.name;
    }
}

// ---- Full disks ----

namespace {

// One member of 3 MB named a, after a small one named b.
std::string big_archive()
{
    std::string data(3 << 20, 'x');
    return file_member("b") + header("a", '0', data.size()) + data + tar_end();
}

}  // namespace

// Every write of the member's data fails: said and counted once, the rest of
// its data stepped over.
TEST(FullDisk, StandardOutputSaysOnce)
{
    temp_dir dir;
    write_file(dir / "a.tar", big_archive());
    run_result r =
        run_program("welmot", {"-xOf", "a.tar", "a"}, {.cwd = dir.path, .stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_EQ(count_of(r.err, "Error writing 'a'.\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("read/write 1."), std::string::npos) << r.err;
}

// The same on a small file system of its own (a tmpfs in a private mount
// namespace; skipped where mounting is not permitted).
TEST(FullDisk, SmallFileSystemSaysOnce)
{
    if (find_peer("unshare").empty())
        GTEST_SKIP() << "unshare is not installed";
    temp_dir dir;
    write_file(dir / "a.tar", big_archive());
    make_dir(dir / "fs");
    std::string line = "cd '" + dir.path + "' && unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs fs " +
                       "2>/dev/null || exit 77; cd fs && exec \"$0\" -xf ../a.tar' '" +
                       program_path("welmot") + "' >out 2>err";
    int status = shell(line);
    if (status == 77 || status == 1)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    std::string err = read_file(dir / "err");
    EXPECT_EQ(status, 254) << err;
    EXPECT_EQ(count_of(err, "Error writing 'a'.\n"), 1u) << err;
    EXPECT_NE(err.find("read/write 1."), std::string::npos) << err;
}

// A file whose data could not be written (a file size limit): the rules on
// existing files are asked at its name before the failure is said. Where
// they keep what stands there (a newer file) theirs is the only message and
// nothing fails, and the file written in part is gone (made nameless, or
// under a name of its own); where they do not (the name free, an older file
// there) the failure is said and counted once. (A member of little data is
// written before its name is looked at, unless an option asks for the look
// first.)
TEST(FullDisk, FailedWriteIsSaidUnlessTheRulesKeepTheFile)
{
    constexpr int64_t none = -1, older = 1000000000, newer = 2000000000;
    struct row {
        const char *what, *program, *options;
        bool named;       // made under a name of its own, as where no file can be made nameless
        int64_t at_name;  // the mtime of the file standing at the name
        int status;
        const char *said;
    } rows[] = {
        {"a newer file", "welmot", "-xf a.tar", false, newer, 0, "current 'a' newer.\n"},
        {"a newer file, cpio", "dusket", "-id -I a.tar", false, newer, 0, "current 'a' newer.\n"},
        {"a newer file, a name of its own", "welmot", "-xf a.tar", true, newer, 0, "current 'a' newer.\n"},
        {"the name free", "welmot", "-xf a.tar", false, none, 254, "Error writing 'a'.\n"},
        {"an older file", "welmot", "-xf a.tar", false, older, 254, "Error writing 'a'.\n"},
        {"the name free, looked at first", "welmot", "-xkf a.tar", false, none, 254, "Error writing 'a'.\n"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "a.tar", header("a", '0', 48 << 10) + std::string(48 << 10, 'x') + tar_end());
        if (c.at_name != none) {
            write_file(dir / "a", "there\n");
            set_mtime(dir / "a", c.at_name);
        }
        // (A sanitized build's runtime accepts a library preloaded before it.)
        std::string preload = c.named ? "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" +
                                            std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so' "
                                      : "";
        std::string line = "cd '" + dir.path + "' && trap '' XFSZ && ulimit -f 64 && " + preload + "exec '" +
                           program_path(c.program) + "' " + c.options + " >out 2>err";
        int status = shell(line);
        std::string err = read_file(dir / "err");
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(count_of(err, c.said), 1u) << err;
        if (c.status == 0) {
            EXPECT_EQ(count_of(err, "Error"), 0u) << err;
            EXPECT_EQ(read_file(dir / "a"), "there\n");
            EXPECT_EQ(shell("test $(ls -A '" + dir.path + "' | wc -l) = 4"), 0) << "a file left behind";
        } else {
            EXPECT_EQ(count_of(err, "current"), 0u) << err;
            EXPECT_NE(err.find("read/write 1."), std::string::npos) << err;
        }
    }
}

// A file as new as its member, extracted again where its data has no room
// (a file system with room for one copy, in a private mount namespace; the
// file size limit): its data is stepped over, never written, and nothing
// fails.
TEST(FullDisk, CurrentFileIsNotWrittenAgain)
{
    struct row {
        const char *what;
        const char *first, *then;  // the shell's steps before each run, the second in the directory "fs"
        size_t size;
    } rows[] = {
        {"a tmpfs of 12 MiB", "mount -t tmpfs -o size=12m tmpfs fs 2>/dev/null || exit 77", "true", 8000000},
        {"a file size limit", "trap '' XFSZ", "ulimit -f 64", 3 << 20},
        // A member of little data, its file system filled to the last block.
        {"a full tmpfs, little data", "mount -t tmpfs -o size=12m tmpfs fs 2>/dev/null || exit 77",
         "{ head -c 16m /dev/zero >fill 2>/dev/null || true; }", 20 << 10},
        // A member of little data where no new file can be made at all: its
        // file system has no inode left (the peers end 0 there too).
        {"a tmpfs without a free inode, little data",
         "mount -t tmpfs -o size=12m,nr_inodes=4 tmpfs fs 2>/dev/null || exit 77",
         "{ for i in 1 2 3 4; do touch fill$i 2>/dev/null; done; true; }", 20 << 10},
    };
    if (find_peer("unshare").empty())
        GTEST_SKIP() << "unshare is not installed";
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "a.tar", header("a", '0', c.size) + std::string(c.size, 'x') + tar_end());
        make_dir(dir / "fs");
        std::string line = "cd '" + dir.path + "' && unshare -m sh -c '" + c.first +
                           "; cd fs && \"$0\" -xf ../a.tar 2>/dev/null && " + c.then +
                           " && exec \"$0\" -xf ../a.tar' '" + program_path("welmot") + "' >out 2>err";
        int status = shell(line);
        if (status == 77 || status == 1)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        std::string err = read_file(dir / "err");
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(count_of(err, "Error writing"), 0u) << err;
        EXPECT_EQ(count_of(err, "current 'a' newer.\n"), 1u) << err;
    }
}

// ---- Compressed input ----

// gzip ends with status 2 after trailing garbage: a warning, said, which
// does not fail the run.
TEST(Decompressor, GzipWarningIsNoFailure)
{
    REQUIRE_PEER("gzip");
    temp_dir dir;
    write_file(dir / "a.tar", file_member("a") + tar_end());
    ASSERT_EQ(shell("cd '" + dir.path + "' && gzip a.tar && echo garbage >>a.tar.gz"), 0);
    run_result r = run_program("welmot", {"-tf", "a.tar.gz"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\n");
    EXPECT_NE(r.err.find("WARNING: gzip -d ended with a warning (status 2).\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("read/write"), std::string::npos) << r.err;
}

// ---- crc members ----

// The check is summed in a pass before the data is copied. When the two
// reads see other bytes (here the summing pass fails, injected by strace,
// and its check is ffffffff), the member is reported as changed.
TEST(CrcMember, CheckThatMissesTheCopiedDataIsReported)
{
    if (find_peer("strace").empty())
        GTEST_SKIP() << "strace is not installed";
    if (shell("strace -qq -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "strace may not trace here";
    temp_dir dir;
    write_file(dir / "f", "unique-content\n");
    std::string dusket = "'" + program_path("dusket") + "'";
    // The leak checker of a sanitized build cannot run under a tracer.
    std::string traced = "cd '" + dir.path +
                         "' && echo f | ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace " +
                         "-e trace=pread64 ";
    // Which read of the run is the summing pass: the one that sees the file.
    ASSERT_EQ(shell(traced + dusket + " -o -H crc >a.cpio 2>err"), 0) << read_file(dir / "err");
    std::string trace = read_file(dir / "trace");
    size_t at = trace.find("unique-content");
    ASSERT_NE(at, std::string::npos) << trace;
    size_t nth = count_of(trace.substr(0, at), "pread64(");  // that read's own line included
    std::string inject = "-e inject=pread64:error=EIO:when=" + std::to_string(nth) + " ";
    int status = shell(traced + inject + dusket + " -o -H crc >a.cpio 2>err");
    std::string err = read_file(dir / "err");
    EXPECT_EQ(status, 254) << err;
    EXPECT_EQ(count_of(err, "'f': file changed while it was read (crc check wrong).\n"), 1u) << err;
}
