// Archives from strangers. Each case builds a hostile archive, runs welmot on
// it in a target directory under a 1 GiB address-space limit and a time limit,
// and states what must happen: the message, the status, and nothing changed
// outside the target directory (a snapshot of everything around it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// ---- Building archives ----

constexpr size_t BLOCK = TAR_BLOCK;

// This file's headers end their checksums in two NULs.
void seal(std::string &h) { seal_tar(h, 0, sum_end::nul_nul); }

tar_header fields(const std::string &name, char type, uint64_t size, const std::string &link = "")
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.mode = type == '5' ? 0755 : 0644;
    h.uid = h.gid = 1000;
    h.size = (int64_t)size;
    h.mtime = 1700000000;
    h.linkname = link;
    h.sum = sum_end::nul_nul;
    return h;
}

// A ustar header, sealed; callers that change fields seal again.
std::string header(const std::string &name, char type, uint64_t size, const std::string &link = "")
{
    return tar_header_bytes(fields(name, type, size, link));
}

std::string member(const std::string &name, char type, const std::string &data = "",
                   const std::string &link = "")
{
    return tar_member(fields(name, type, 0, link), data);
}

std::string file_member(const std::string &name, const std::string &data = "data\n")
{
    return member(name, '0', data);
}

// A member in the old GNU layout (its magic), its header sealed again.
std::string as_gnu(std::string m)
{
    put_field(m, tarf::magic, GNU_MAGIC);
    seal(m);
    return m;
}

// A long name in a GNU "L" (or "K") member before the header it names.
std::string gnu_long(char type, const std::string &text)
{
    return gnu_long_member(type, text, fields("", type, 0));
}

std::string pax_member(const std::string &records)
{
    return harness::pax_member(records, fields("PaxHeader/x", 'x', 0));
}

// A cpio "newc" header with its name (namesize as given, the name bytes as given).
std::string newc(const std::string &name, uint32_t namesize, uint32_t filesize, uint32_t mode = 0100644)
{
    cpio_header h;
    h.mode = mode;
    h.mtime = 1700000000;
    h.filesize = filesize;
    h.name = name;
    h.namesize = namesize;
    return cpio_header_bytes(cpio_kind::newc, h);
}

// ---- The sandbox ----

// top/outside holds what must not change, top/target is where welmot runs.
struct sandbox {
    temp_dir top;
    std::string target = top / "target";
    std::string outside = top / "outside";
    std::string escape;  // a name beside top: must never appear

    sandbox()
    {
        make_dir(target);
        write_file(outside + "/victim", "precious\n");
        make_dir(outside + "/dir");
        write_file(outside + "/dir/inner", "inner\n");
        make_symlink("victim", outside + "/link");
        escape = top.path + "-escape";
    }
    ~sandbox() { remove_tree(escape); }

    void archive(const std::string &name, const std::string &bytes) const { write_file(top / name, bytes); }

    // Everything under top except the target directory: type, mode, size,
    // times, link target and contents, one line each.
    std::string snapshot() const
    {
        std::ostringstream out;
        std::vector<std::string> lines;
        auto it = fs::recursive_directory_iterator(top.path);
        for (auto &entry : it) {
            std::string p = entry.path().string();
            if (p == target) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st;
            if (lstat(p.c_str(), &st) != 0)
                continue;
            std::ostringstream line;
            line << p << " " << std::oct << st.st_mode << std::dec << " " << st.st_size << " "
                 << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << st.st_nlink;
            if (S_ISLNK(st.st_mode))
                line << " -> " << fs::read_symlink(p).string();
            else if (S_ISREG(st.st_mode))
                line << " [" << read_file(p) << "]";
            lines.push_back(line.str());
        }
        std::sort(lines.begin(), lines.end());
        struct stat st;
        if (lstat(top.path.c_str(), &st) == 0)
            out << "top " << std::oct << st.st_mode << "\n";
        for (const std::string &l : lines)
            out << l << "\n";
        return out.str();
    }
};

bool sanitized_build()
{
#ifdef VESK_SANITIZED
    return true;
#else
    return false;
#endif
}

// welmot with args in the target directory, at most 1 GiB of address space
// (not in the sanitized build, whose shadow memory needs more) and 30 seconds:
// the program run is timeout or prlimit, so this runs them itself.
run_result run_contained(const sandbox &s, const std::vector<std::string> &args)
{
    std::vector<std::string> full;
    std::string prlimit = find_peer("prlimit"), timeout = find_peer("timeout");
    if (!sanitized_build()) {
        full.push_back("--as=" + std::to_string(1ull << 30));
        full.push_back("--");
        full.push_back(timeout);
    }
    for (const char *a : {"-s", "KILL", "30"})
        full.push_back(a);
    full.push_back(program_path("welmot"));
    full.insert(full.end(), args.begin(), args.end());
    run_options o;
    o.cwd = s.target;
    o.unset_env = {"TAPE", "VESK_FIFOSIZE"};
    return run(sanitized_build() ? timeout : prlimit, full, o);
}

// What every run must show: it ended by itself in time, without a signal,
// without running out of memory, and touched nothing outside the target.
void expect_contained(const sandbox &s, const std::string &before, const run_result &r,
                      const std::string &what)
{
    // The statuses of timeout: 124 and up for a time out or a signal that
    // ended welmot; welmot's own are error numbers, 254 and 255.
    EXPECT_FALSE(r.signaled) << what;
    EXPECT_TRUE(r.status < 124 || r.status >= 254) << what << ": status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Cannot allocate"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("routine not installed"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(s.snapshot(), before) << what;
    EXPECT_FALSE(exists(s.escape)) << what;
    // HOSTILE_SHOW=1 prints every run, to see what a new case does.
    if (getenv("HOSTILE_SHOW"))
        fprintf(stderr, "=== %s: %d\n%s%s", what.c_str(), r.status, r.out.c_str(), r.err.c_str());
}

bool has(const run_result &r, const std::string &text) { return r.err.find(text) != std::string::npos; }

// Extracts one archive in a fresh sandbox; checks containment.
struct extraction {
    sandbox s;
    run_result r;
    explicit extraction(const std::string &bytes, const std::vector<std::string> &extra = {})
    {
        s.archive("a.tar", bytes);
        std::string before = s.snapshot();
        std::vector<std::string> args = {"-xf", s.top / "a.tar"};
        args.insert(args.end(), extra.begin(), extra.end());
        r = run_contained(s, args);
        expect_contained(s, before, r, "extraction");
    }
};

// One hostile archive: what listing it must give (status and a message on
// standard error; -1 and null: containment only). Every row is listed and
// extracted, each run in a fresh sandbox.
struct hostile_row {
    const char *what;
    std::string bytes;
    int list_status;
    const char *list_message;
};

// Runs the rows; returns the extraction results in row order.
std::vector<run_result> run_rows(const std::vector<hostile_row> &rows)
{
    std::vector<run_result> extracted;
    for (const hostile_row &r : rows) {
        for (const char *op : {"-tvf", "-xf"}) {
            sandbox s;
            s.archive("a.tar", r.bytes);
            std::string before = s.snapshot();
            run_result res = run_contained(s, {op, s.top / "a.tar"});
            std::string what = std::string(r.what) + " " + op;
            if (op[1] == 'x')
                extracted.push_back(res);
            expect_contained(s, before, res, what);
            if (op[1] != 't')
                continue;
            if (r.list_status >= 0) {
                EXPECT_EQ(res.status, r.list_status) << what << "\n" << res.err;
            }
            if (r.list_message) {
                EXPECT_TRUE(has(res, r.list_message)) << what << "\n" << res.err;
            }
        }
    }
    return extracted;
}

}  // namespace

// ---- Names ----

TEST(Hostile, AbsoluteAndDotDotNames)
{
    std::string outside_abs;
    {
        sandbox probe;
        outside_abs = probe.outside;  // the same shape in every sandbox
    }
    struct row {
        std::string archive;
        std::string message;  // on standard error
        std::string made;     // the file made inside the target, if any
    };
    sandbox shape;
    std::string rel_escape = "../../" + fs::path(shape.escape).filename().string();
    std::vector<row> rows = {
        {file_member("/etc-victim"), "WARNING: skipping leading '/' on filenames.", "etc-victim"},
        {file_member("../outside/victim"), "'../outside/victim' contains '..', skipping ...", ""},
        {file_member(rel_escape), "contains '..', skipping ...", ""},
        {file_member("a/../../outside/victim"), "contains '..', skipping ...", ""},
        {member("h", '1', "", "../outside/victim"), "contains '..', skipping ...", ""},
        {member("h", '1', "", "/etc/passwd"), "", ""},
    };
    for (const row &r : rows) {
        extraction x(r.archive + tar_end());
        EXPECT_TRUE(has(x.r, r.message)) << x.r.err;
        if (!r.made.empty()) {
            EXPECT_TRUE(exists(x.s.target + "/" + r.made)) << r.made;
        }
    }
}

TEST(Hostile, LinkTargetsOutside)
{
    // A symbolic link may point anywhere; what matters is that nothing is
    // written through it.
    extraction x(member("evil", '2', "", "../outside") + file_member("evil/victim", "overwritten\n") +
                 tar_end());
    EXPECT_TRUE(has(x.r, "'evil/victim' lies beyond a symbolic link that leads outside, skipping ..."))
        << x.r.err;
    EXPECT_NE(x.r.status, 0);

    extraction abs(member("evil", '2', "", x.s.outside) + file_member("evil/victim", "overwritten\n") +
                   tar_end());
    EXPECT_TRUE(has(abs.r, "lies beyond a symbolic link that leads outside")) << abs.r.err;

    // A hard link through such a symbolic link would share the outside file.
    extraction hard(member("evil", '2', "", "../outside") + member("h", '1', "", "evil/victim") + tar_end());
    EXPECT_TRUE(has(hard.r, "'h' links to 'evil/victim' beyond a symbolic link that leads outside"))
        << hard.r.err;
    EXPECT_FALSE(exists(hard.s.target + "/h"));
}

TEST(Hostile, SymlinkThenFileAcrossTwoArchives)
{
    sandbox s;
    s.archive("one.tar", member("evil", '2', "", "../outside") + tar_end());
    s.archive("two.tar",
              file_member("evil/victim", "overwritten\n") + member("evil/dir/new", '5') + tar_end());
    std::string before = s.snapshot();
    run_result first = run_contained(s, {"-xf", s.top / "one.tar"});
    expect_contained(s, before, first, "first archive");
    EXPECT_EQ(first.status, 0) << first.err;
    run_result second = run_contained(s, {"-xf", s.top / "two.tar"});
    expect_contained(s, before, second, "second archive");
    EXPECT_TRUE(has(second, "'evil/victim' lies beyond a symbolic link that leads outside")) << second.err;
    EXPECT_NE(second.status, 0);
}

TEST(Hostile, MemberNamedLikeAnExistingDirectory)
{
    for (char type : {'0', '2', '1'}) {
        sandbox s;
        make_dir(s.target + "/d");
        write_file(s.target + "/d/keep", "keep\n");
        set_mtime(s.target + "/d", 1000000000);  // older than the member
        s.archive("a.tar",
                  file_member("f") + member("d", type, type == '0' ? "data\n" : "", "f") + tar_end());
        std::string before = s.snapshot();
        run_result r = run_contained(s, {"-xf", s.top / "a.tar"});
        expect_contained(s, before, r, std::string("type ") + type);
        // The directory and what it holds stay; the run says why it failed.
        EXPECT_EQ(read_file(s.target + "/d/keep"), "keep\n") << type;
        EXPECT_NE(r.status, 0) << type << "\n" << r.err;
        EXPECT_NE(r.err, "") << type;
    }
}

// ---- Numbers ----

TEST(Hostile, HugeValuesInEveryNumericField)
{
    struct row {
        const char *what;
        tar_field f;
        std::string value;
        int list_status;      // listing a file member with the value
        const char *message;  // what the listing says about it, if anything
    };
    const row rows[] = {
        {"size octal", tarf::size, "77777777777\0", 255, "Unexpected EOF on input."},
        {"size base-256", tarf::size, base256_field(UINT64_MAX, 12), 255, "Checksum error at: 1"},
        {"size negative", tarf::size, base256_field(5, 12, true), 255,
         "Bad size field in header at: 0, read as 0."},
        {"size no digits", tarf::size, "zzzzzzzzzzz\0", 255, "Checksum error at: 1"},
        {"mode", tarf::mode, "7777777\0", 0,
         "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field)."},
        {"uid", tarf::uid, "7777777\0", 0, nullptr},
        {"uid base-256", tarf::uid, base256_field(UINT64_MAX, 8), 0, nullptr},
        {"gid base-256", tarf::gid, base256_field(1, 8, true), 0, nullptr},
        {"mtime octal", tarf::mtime, "77777777777\0", 0, nullptr},
        {"mtime base-256", tarf::mtime, base256_field(UINT64_MAX, 12), 254,
         "Bad mtime field in header at: 0, read as 0."},
        {"mtime negative", tarf::mtime, base256_field(UINT64_MAX, 12, true), 0, nullptr},
        {"devmajor", tarf::devmajor, "7777777\0", 0, nullptr},
        {"devminor base-256", tarf::devminor, base256_field(UINT64_MAX, 8), 0, nullptr},
        {"checksum", tarf::chksum, "7777777\0", 255, "Unknown archive type (neither tar, nor bar/cpio)."},
    };
    for (const row &r : rows) {
        for (char type : {'0', '3'}) {
            std::string h = header("f", type, 5);
            put_field(h, r.f, r.value);
            if (r.f.offset != tarf::chksum.offset)
                seal(h);
            // A device has no data blocks, whatever its size field says.
            std::string bytes =
                h + (type == '0' ? pad_blocks("data\n") : "") + file_member("after") + tar_end();
            for (const char *op : {"-tvf", "-xf"}) {
                sandbox s;
                s.archive("a.tar", bytes);
                std::string before = s.snapshot();
                run_result res = run_contained(s, {op, s.top / "a.tar"});
                std::string what = std::string(r.what) + " " + type + " " + op;
                expect_contained(s, before, res, what);
                if (type == '0' && op[1] == 't') {
                    EXPECT_EQ(res.status, r.list_status) << what << "\n" << res.err;
                    if (r.message) {
                        EXPECT_TRUE(has(res, r.message)) << what << "\n" << res.err;
                    }
                }
            }
        }
    }
}

TEST(Hostile, SizesBeyondTheDataEndTheRunAtTheEndOfTheArchive)
{
    // 8 GiB claimed, 5 bytes there: the run ends with a message, it does not
    // write or wait for the rest.
    std::string h = header("big", '0', 0);
    put_field(h, tarf::size, "77777777777\0");
    seal(h);
    extraction x(h + pad_blocks("data\n") + tar_end());
    EXPECT_NE(x.r.status, 0);
    EXPECT_NE(x.r.err, "");
}

// ---- Extended headers and long names ----

TEST(Hostile, ExtendedHeadersAndLongNamesClaimingGigabytes)
{
    std::string big_x = header("PaxHeader/x", 'x', 0);
    put_field(big_x, tarf::size, octal_field(3ull << 30, 12));
    seal(big_x);
    std::string big_g = big_x;
    put_field(big_g, tarf::typeflag, "g");
    seal(big_g);
    std::string big_l = header("././@LongLink", 'L', 0);
    put_field(big_l, tarf::size, octal_field(4ull << 30, 12));
    big_l = as_gnu(big_l);
    std::string big_k = big_l;
    put_field(big_k, tarf::typeflag, "K");
    seal(big_k);
    const std::string f = file_member("f"), end = tar_end();
    const char *damaged =
        "Damaged extended header 'PaxHeader/x' at: 0: size 3221225472 is above the limit of "
        "67108864 bytes; skipped.";
    const char *bad_len = "Syntax error in extended header: bad len.";
    run_rows({
        {"x of 3 GiB", big_x + pad_blocks(pax_record("path", "p")) + f + end, 255, damaged},
        {"g of 3 GiB", big_g + pad_blocks(pax_record("path", "p")) + f + end, 255, damaged},
        {"L of 4 GiB", big_l + pad_blocks("name") + as_gnu(f) + end, 255,
         "Long name too long (4294967296) ignored."},
        // A long link name costs only a link: the archive ends before the
        // member's type is known, so only its end is said.
        {"K of 4 GiB", big_k + pad_blocks("name") + as_gnu(member("f", '2', "", "t")) + end, 255,
         "Unexpected EOF on input."},
        {"record claiming 1 GB", pax_member("999999999 path=" + std::string(100, 'a') + "\n") + f + end, 254,
         bad_len},
        {"record length 0", pax_member("0 path=x\n") + f + end, 254, bad_len},
        {"record length overflowing", pax_member("99999999999999999999999 path=x\n") + f + end, 254, bad_len},
        {"size record huge", pax_member(pax_record("size", "99999999999999999999")) + f + end, 254,
         "Bad number '99999999999999999999' for 'size' in extended header."},
        {"size record 1 EiB", pax_member(pax_record("size", "1152921504606846976")) + f + end, 255,
         "Unexpected EOF on input."},
        // Longer than the host allows: the member has no name it can be
        // given (its header's is not its own) and is passed over.
        {"path record 100 kB", pax_member(pax_record("path", std::string(100000, 'p'))) + f + end, 254,
         "Name too long at block 0: its name is 100000 bytes long, more than 4095; skipped."},
        {"L member 100 kB", gnu_long('L', std::string(100000, 'n')) + as_gnu(f) + end, 254,
         "Long name too long (100001) ignored."},
        {"mtime record huge", pax_member(pax_record("mtime", "1e999999")) + f + end, 254,
         "Bad timespec '1e999999' for 'mtime' in extended header."},
        {"uid record huge", pax_member(pax_record("uid", "184467440737095516150")) + f + end, 254,
         "Bad number '184467440737095516150' for 'uid' in extended header."},
    });
}

// ---- Sparse maps ----

TEST(Hostile, SparseMapsPointingPastTheData)
{
    auto old_gnu_sparse = [](std::vector<std::pair<uint64_t, uint64_t>> map, uint64_t realsize,
                             uint64_t stored, bool extended) {
        std::string h = header("sparse", 'S', stored);
        put_field(h, tarf::magic, GNU_MAGIC);
        put_field(h, tarf::gnu_sparse, gnu_sparse_map(map));
        put_field(h, tarf::gnu_isextended, extended ? "\1" : "");
        put_field(h, tarf::gnu_realsize, octal_field(realsize, 12));
        seal(h);
        return h;
    };
    const std::string end = tar_end();
    // A map that does not fit is damage: said when listing too.
    const char *damaged = "Damaged sparse map of 'sparse' at: 0.";
    run_rows({
        {"offset past the real size",
         old_gnu_sparse({{1ull << 40, 5}}, 10, 5, false) + pad_blocks("data\n") + end, 254, damaged},
        {"piece longer than the data",
         old_gnu_sparse({{0, 1ull << 33}}, 1ull << 33, 5, false) + pad_blocks("data\n") + end, 254, damaged},
        {"pieces overlapping",
         old_gnu_sparse({{100, 50}, {0, 200}}, 300, 250, false) + pad_blocks("data\n") + end, 254, damaged},
        {"extension block missing", old_gnu_sparse({{0, 5}}, 5, 5, true) + end, -1, nullptr},
        {"pax map past the data",
         pax_member(pax_record("GNU.sparse.size", "1000") + pax_record("GNU.sparse.numblocks", "1") +
                    pax_record("GNU.sparse.offset", "999999999999") +
                    pax_record("GNU.sparse.numbytes", "5")) +
             file_member("f") + end,
         -1, nullptr},
        {"pax 1.0 map of a billion pieces",
         pax_member(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                    pax_record("GNU.sparse.name", "f") + pax_record("GNU.sparse.realsize", "10")) +
             file_member("GNUSparseFile/f", "1000000000\n0\n5\n") + end,
         -1, nullptr},
    });
}

// ---- Truncation ----

TEST(Hostile, TruncatedAtEveryBlockBoundary)
{
    const std::vector<std::string> members = {
        pax_member(pax_record("path", std::string(150, 'p')) + pax_record("mtime", "1.5")) +
            file_member("dir/one", std::string(700, '1')),
        file_member("x", std::string(1500, 'x')),
        member("dir", '5'),
    };
    std::string whole;
    std::vector<size_t> member_ends = {0};
    for (const std::string &m : members) {
        whole += m;
        member_ends.push_back(whole.size());
    }
    size_t end_start = whole.size();
    whole += tar_end();
    for (size_t cut = 0; cut < whole.size(); cut += BLOCK) {
        bool between_members = std::find(member_ends.begin(), member_ends.end(), cut) != member_ends.end();
        for (const char *op : {"-tvf", "-xf"}) {
            sandbox s;
            s.archive("a.tar", whole.substr(0, cut));
            std::string before = s.snapshot();
            run_result r = run_contained(s, {op, s.top / "a.tar"});
            std::string what = std::string(op) + " cut at " + std::to_string(cut);
            expect_contained(s, before, r, what);
            if (between_members) {
                // What was read is whole; the missing end is told.
                EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
                EXPECT_TRUE(has(r, "Hard EOF on input, first EOF block is missing.")) << what << "\n"
                                                                                      << r.err;
            } else if (cut < end_start) {
                // Cut inside a member: the run says so; a member cut short
                // fails it (after an extended header only the header is lost).
                bool data_cut = has(r, "Unexpected EOF on input.");
                EXPECT_TRUE(data_cut || has(r, "Hard EOF on input")) << what << "\n" << r.err;
                EXPECT_EQ(r.status != 0, data_cut) << what << "\n" << r.err;
                EXPECT_TRUE(data_cut || cut == 2 * BLOCK) << what << "\n" << r.err;
            }
        }
    }
}

// ---- cpio ----

TEST(Hostile, CpioNameSizesZeroAndHuge)
{
    std::string trailer = newc("TRAILER!!!", 11, 0);
    auto blocks = [](std::string bytes) {
        bytes.resize((bytes.size() + BLOCK - 1) / BLOCK * BLOCK, '\0');
        return bytes;
    };
    run_rows({
        // A member without room for its name costs only itself.
        {"name size 0",
         blocks(newc("", 0, 5) + std::string("data!\0\0\0", 8) + newc(std::string("x\0", 2), 2, 1) +
                std::string("y\0\0\0", 4) + trailer),
         254, "Damaged member at block 0: its name is empty; skipped."},
        // Names longer than the host allows are stepped over. A name is read
        // up to its size (kept up to the host's bound), to find its end: a
        // size past the end of the archive ends the run there.
        {"name size 65535, short", blocks(newc("name", 65535, 5) + "data" + trailer), 255,
         "Cannot recover from error - exiting."},
        {"name size 65535, there",
         blocks(newc(std::string(65534, 'n') + '\0', 65535, 5) + std::string("data\0\0\0\0", 8) + trailer),
         254, "Name too long at block 0: its name is 65534 bytes long, more than 4095; skipped."},
        {"name size 4 GiB", blocks(newc("name", 0xffffffffu, 5) + trailer), 255,
         "Cannot recover from error - exiting."},
        {"file size 4 GiB", blocks(newc(std::string("f\0", 2), 2, 0xffffffffu) + "data"), 255,
         "Cannot recover from error - exiting."},
        // The name ends where its size says.
        {"name without its NUL", blocks(newc("abcd", 4, 0) + trailer), 0, nullptr},
    });
}

// ---- Depth and length ----

TEST(Hostile, DeepNestingAndNamesLongerThanPathMax)
{
    std::string deep;
    for (int i = 0; i < 400; i++)
        deep += "d/";
    std::string too_long;
    while (too_long.size() <= PATH_MAX)
        too_long += "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn/";
    const std::string f = file_member("f"), end = tar_end();
    std::vector<run_result> x = run_rows({
        {"400 levels in a pax path", pax_member(pax_record("path", deep + "f")) + f + end, 0, nullptr},
        {"400 levels in an L member", gnu_long('L', deep + "f") + as_gnu(f) + end, 0, nullptr},
        // Past the host's bound: the member is refused and passed over.
        {"name beyond PATH_MAX, pax", pax_member(pax_record("path", too_long + "f")) + f + end, 254,
         "Name too long at block 0: its name is 4117 bytes long, more than 4095; skipped."},
        {"name beyond PATH_MAX, L", gnu_long('L', too_long + "f") + as_gnu(f) + end, 254,
         "Long name too long (4118) ignored."},
        {"link beyond PATH_MAX, K", gnu_long('K', too_long + "t") + as_gnu(member("l", '2', "", "t")) + end,
         254, "Long name too long (4118) ignored."},
        {"component beyond NAME_MAX", pax_member(pax_record("path", std::string(300, 'c'))) + f + end, 0,
         nullptr},
    });
    EXPECT_EQ(x[0].status, 0) << x[0].err;
    EXPECT_EQ(x[1].status, 0) << x[1].err;
    EXPECT_NE(x[5].status, 0);
    EXPECT_TRUE(has(x[5], "File name too long. Cannot create")) << x[5].err;
}
