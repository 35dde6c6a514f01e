// kivlar end to end: archives from the peer tar, and small archives built and
// byte-patched here (checksum recomputed after each patch).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

const char kTesting[] = "Testing for POSIX.1-1990 TAR compliance...\n";
const char kBad[] = ">>> Archive is not POSIX.1-1990 TAR standard compliant.\n";
const char kGood[] = "No deviations from POSIX.1-1990 TAR standard found.\n";
const char kUsage[] = "Usage:\tkivlar [options] < file\n"
                      "Options:\n"
                      "\t-help\t\tprint this help\n"
                      "\t-v\t\tprint all filenames during verification\n"
                      "\n"
                      "kivlar checks stdin fore compliance with the POSIX.1-1990 TAR standard\n";

// A number in as many octal digits as it needs, as the messages print it.
std::string octal(uint64_t v)
{
    char buf[32];
    // Thirty-two bytes are enough because a 64-bit value needs at most 22 octal digits plus the
    // NUL. There is no zero padding, so 0644 prints as "644", which is the form the checksum
    // messages use.
    std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(v));
    return buf;
}

// std::string::replace overwrites bytes.size() bytes at off with the same number of bytes. The
// header keeps its 512 bytes as long as off plus the patch length stays inside it.
void put(std::string &h, size_t off, const std::string &bytes) { h.replace(off, bytes.size(), bytes); }

// Stores the checksum as six octal digits, a NUL and a blank; returns the
// stored value. Summed as signed bytes, it is cut to the 17 bits that old
// writers of such sums kept.
long seal(std::string &h, bool signed_bytes = false)
{
    // An unsigned sum of 512 bytes is at most 512 × 255 = 130560, so the 0x1FFFF mask leaves it
    // unchanged. A negative signed sum becomes its 17-bit two's complement: −100 is stored as
    // 131072 − 100 = 130972, which still fits in six octal digits.
    long sum = tar_checksum(h, 0, signed_bytes) & 0x1FFFF;
    // The blank after the seven bytes from octal_field completes the eight-byte checksum field.
    put(h, tarf::chksum.offset, octal_field(static_cast<uint64_t>(sum), 7) + ' ');
    return sum;
}

// A well-formed ustar header.
std::string header(const std::string &name, char type = '0', uint64_t size = 0, const std::string &link = "")
{
    tar_header h;
    h.name = name;
    h.type = type;
    // Every field is fixed (ids, mtime, names), so each header is byte-for-byte the same on every
    // run and only the patched bytes differ between rows.
    h.uid = h.gid = 1000;
    h.size = static_cast<int64_t>(size);
    h.mtime = 1700000000;
    h.linkname = link;
    h.uname = "user";
    h.gname = "group";
    // The device numbers are set to zero here. The device-field rows then overwrite these fields
    // with NULs or with a full run of digits.
    h.devmajor = h.devminor = 0;
    return tar_header_bytes(h);
}

// The header is taken by value, patched, then resealed. The checksum therefore matches and the
// only warnings come from the patched field.
std::string patched(std::string h, size_t off, const std::string &bytes)
{
    put(h, off, bytes);
    seal(h);
    return h;
}

// Rounds up to whole 512-byte blocks: 1000 gives 1024 (two blocks), 10 gives 512, and 0 gives
// nothing. The bytes are 'd' so no data block can pass for a zero end block.
std::string data(size_t size) { return std::string((size + 511) / 512 * 512, 'd'); }

// zeros(2) is the pair of end blocks that closes every archive built here.
std::string zeros(size_t blocks) { return std::string(blocks * 512, '\0'); }

// Standard output after the banner.
std::string body(const run_result &r)
{
    // The banner is looked for anywhere, because the version and host line comes first and the
    // verdict only after it.
    size_t at = r.out.find(kTesting);
    if (at == std::string::npos)
        return "<no banner in: " + r.out + ">";
    // sizeof counts the array's NUL, so one is subtracted to land just past the banner's newline.
    return r.out.substr(at + sizeof kTesting - 1);
}

// Blocks are numbered from 0. For a header plus two data blocks the end blocks are 3 and 4, so
// eof_at(3) is expected.
std::string eof_at(long first)
{
    return "Found 1st EOF block at " + std::to_string(first) + "\nFound 2nd EOF block at " +
           std::to_string(first + 1) + "\n";
}

}  // namespace

TEST(Kivlar, BannerNamesTheBuildHostAndACompliantArchivePasses)
{
    // Header, two data blocks, two end blocks, then record padding that is never read.
    std::string a = header("file", '0', 1000) + data(1000) + zeros(2) + std::string(9 * 512, 'G');
    // Blocks 0 to 2 are the member and blocks 3 and 4 are the end blocks. The nine 'G' blocks
    // after them must draw no warning, because they are never read.
    auto r = run_program("kivlar", {}, {.stdin_data = a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string host =
        std::string(" (") + VESK_HOST_CPU + "-" + VESK_HOST_VENDOR + "-" + VESK_HOST_OS + ")\n\n";
    ASSERT_EQ(r.out.rfind("kivlar ", 0), 0u) << r.out;
    // Taking up to the first newline plus two characters includes the newline and the next
    // character. The host suffix can only match if that next character is the newline of an empty
    // second line.
    std::string first = r.out.substr(0, r.out.find('\n') + 2);
    EXPECT_TRUE(first.ends_with(host)) << first;
    EXPECT_NE(r.out.find(std::string("\n\n") + kTesting), std::string::npos);
    EXPECT_EQ(body(r), eof_at(3) + kGood);
}

TEST(Kivlar, NothingBehindTheEndBlocksIsConsumed)
{
    temp_dir dir;
    std::string a = header("f", '0', 10) + data(10) + zeros(2);
    write_file(dir / "a.tar", a + "REST");
    // kivlar and cat share one open descriptor for a.tar, so cat starts wherever kivlar stopped.
    // "REST" comes through whole only if kivlar read exactly the four blocks and nothing ahead of
    // them.
    std::string cmd = "( '" + program_path("kivlar") + "' >/dev/null; cat ) < '" + (dir / "a.tar") + "' > '" +
                      (dir / "rest") + "'";
    EXPECT_EQ(shell(cmd), 0);
    EXPECT_EQ(read_file(dir / "rest"), "REST");
}

TEST(Kivlar, EndsOfInput)
{
    struct row {
        const char *what;
        std::string input;
        std::string expected;
    };
    // The header announces 1000 bytes, that is, data blocks 1 and 2, so every cut below is counted
    // against that layout.
    std::string h = header("f", '0', 1000);
    // The 100-byte partial header still counts as a missing block 0. Seven hundred data bytes
    // complete block 1 but not block 2, so the hard end is reported at 2.
    const row rows[] = {
        {"empty input", "", "Hard EOF at block 0\n"},
        {"partial header", h.substr(0, 100), "Hard EOF at block 0\n"},
        {"inside member data", h + data(1), "Hard EOF at block 2\n"},
        {"partial data block", h + data(1000).substr(0, 700), "Hard EOF at block 2\n"},
        {"second end block missing", h + data(1000) + zeros(1),
         "Found 1st EOF block at 3\nHard EOF at block 4 (second EOF block missing)\n"},
        {"second end block not zero", h + data(1000) + zeros(1) + header("g"),
         "Found 1st EOF block at 3\nSecond EOF block missing at 4\n"},
    };
    for (const row &c : rows) {
        auto r = run_program("kivlar", {}, {.stdin_data = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(body(r), c.expected + kBad) << c.what;
    }
}

TEST(Kivlar, EveryFieldWarning)
{
    struct row {
        const char *what;
        std::string h;  // the patched header (member "f" of size 0)
        std::string warnings;
        std::string listed;  // the failing names
    };
    // The fields are patched at their ustar offsets: name 0, mode 100, uid 108, gid 116, size 124,
    // mtime 136, typeflag 156, linkname 157, magic 257, version 263, uname 265, gname 297,
    // devmajor 329, devminor 337, prefix 345.
    std::string nul(1, '\0');
    std::string n100(100, 'n'), l100(100, 'l');
    std::string devnul;
    // Sixteen lines, one for each NUL byte of the two eight-byte device fields.
    for (int i = 0; i < 8; i++)
        devnul += "Warning: non octal character '^@' (0x00) found in field 't_devmajor[" + std::to_string(i) +
                  "]'\n";
    for (int i = 0; i < 8; i++)
        devnul += "Warning: non octal character '^@' (0x00) found in field 't_devminor[" + std::to_string(i) +
                  "]'\n";
    // A NUL at 100 or 257 ends a full 100-byte name. It shows up as mode[0] or magic[0], since
    // those fields start there. The NUL at 265 cuts "user" to an empty string and leaves "ser"
    // behind it in bytes 1 to 3. Thirty-two 'g' bytes reach 328, leaving the gname field no
    // terminator.
    const row rows[] = {
        {"name fills its field, NUL behind it", patched(header(n100), 100, nul),
         "Warning: t_name[100] is a null character.\n"
         "Warning: non octal character '^@' (0x00) found in field 't_mode[0]'\n",
         "*** Failing Filename '" + n100 + "'\n"},
        {"link name fills its field, NUL behind it", patched(header("f", '2', 0, l100), 257, nul),
         "Warning: t_linkname[100] is a null character.\n"
         "Warning: illegal character '^@' (0x00) found in field 't_magic[0]'\n",
         "*** Failing Filename 'f'\n*** Failing Linkname '" + l100 + "'\n"},
        {"mode with type bits", patched(header("f"), 100, "0100644"),
         "Warning: too many bits in t_mode field: 0100644, should be 0644\n", "*** Failing Filename 'f'\n"},
        {"character after the end", patched(header("f"), 100, "000644 x"),
         "Warning: illegal end character 'x' (0x78) found in field 't_mode[7]'\n",
         "*** Failing Filename 'f'\n"},
        {"non octal digit", patched(header("f"), 108, "00017a0"),
         "Warning: non octal character 'a' (0x61) found in field 't_uid[5]'\n", "*** Failing Filename 'f'\n"},
        {"digits fill the field", patched(header("f"), 116, "00000000"),
         "Warning: no end character found in field 't_gid'\n", "*** Failing Filename 'f'\n"},
        {"leading blank", patched(header("f"), 136, " 1234567012"),
         "Warning: non octal character ' ' (0x20) found in field 't_mtime[0]'\n",
         "*** Failing Filename 'f'\n"},
        {"size with a bad digit", patched(header("f"), 124, "0000000009" + nul),
         "Warning: non octal character '9' (0x39) found in field 't_size[9]'\n",
         "*** Failing Filename 'f'\n"},
        {"illegal typeflag", patched(header("f"), 156, "a"),
         "Warning: Archive uses illegal file type 'a' (0x61).\n", "*** Failing Filename 'f'\n"},
        {"GNU magic", patched(header("f"), 257, std::string("ustar  \0", 8)),
         "Warning: illegal character ' ' (0x20) found in field 't_magic[5]'\n"
         "Warning: illegal character ' ' (0x20) found in field 't_version[0]'\n"
         "Warning: illegal character '^@' (0x00) found in field 't_version[1]'\n",
         "*** Failing Filename 'f'\n"},
        {"version", patched(header("f"), 263, "01"),
         "Warning: illegal character '1' (0x31) found in field 't_version[1]'\n",
         "*** Failing Filename 'f'\n"},
        {"empty user name with bytes behind", patched(header("f"), 265, nul),
         "Warning: non null character 's' (0x73) found in field 't_uname[1]'\n"
         "Warning: non null character 'e' (0x65) found in field 't_uname[2]'\n"
         "Warning: non null character 'r' (0x72) found in field 't_uname[3]'\n",
         "*** Failing Filename 'f'\n"},
        {"group name without terminator", patched(header("f"), 297, std::string(32, 'g')),
         "Warning: non null string terminator character 'g' (0x67) found in field 't_gname[31]'\n",
         "*** Failing Filename 'f'\n"},
        {"device fields all NUL", patched(header("f"), 329, std::string(16, '\0')), devnul,
         "*** Failing Filename 'f'\n"},
        {"device minor full of digits", patched(header("f"), 337, "00000000"),
         "Warning: no end character found in field 't_devminor'\n", "*** Failing Filename 'f'\n"},
    };
    // Each member has size 0, so only the two end blocks follow and they sit at blocks 1 and 2.
    for (const row &c : rows) {
        auto r = run_program("kivlar", {}, {.stdin_data = c.h + zeros(2)});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(body(r), c.warnings + c.listed + eof_at(1) + kBad) << c.what;
    }
}

TEST(Kivlar, NamesThatFillTheirFieldsPass)
{
    // Name and link name of 100 bytes with the neighbouring bytes present, a prefix of 155.
    std::string n100(100, 'n'), l100(100, 'l'), p155(155, 'p');
    // The 155 'p' bytes fill the prefix field. With -v the program lists the prefix, a slash, and
    // the name as one path, and reports no missing terminator.
    std::string h = patched(header(n100, '1', 0, l100), 345, p155);
    auto r = run_program("kivlar", {"-v"}, {.stdin_data = h + zeros(2)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r),
              "*** Filename '" + p155 + "/" + n100 + "'\n*** Linkname '" + l100 + "'\n" + eof_at(1) + kGood);
}

TEST(Kivlar, UnprintableBytesInWarnings)
{
    struct row {
        unsigned char byte;
        const char *text;
    };
    // Bytes below 0x20, and 0x7f, print as '^' followed by a character (0x01 as ^A, 0x7f as ^?).
    // Bytes from 0x80 print as '~' followed by the same form of their low seven bits: 0xe1 & 0x7f
    // = 0x61 gives "~a", and 0xfe gives "~~".
    const row rows[] = {
        {0x01, "^A"},  {0x1f, "^_"}, {0x7f, "^?"}, {0x80, "~^@"}, {0x9f, "~^_"},
        {0xff, "~^?"}, {0xa0, "~ "}, {0xe1, "~a"}, {0xfe, "~~"},  {'!', "!"},
    };
    for (const row &c : rows) {
        auto r = run_program(
            "kivlar", {},
            {.stdin_data = patched(header("f"), 156, std::string(1, static_cast<char>(c.byte))) + zeros(2)});
        // %02X prints in upper case, matching the "(0x..)" part of the message.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", c.byte);
        EXPECT_EQ(body(r), std::string("Warning: Archive uses illegal file type '") + c.text + "' (0x" + hex +
                               ").\n*** Failing Filename 'f'\n" + eof_at(1) + kBad)
            << c.text;
    }
}

TEST(Kivlar, DataBlocksFollowByTypeflag)
{
    struct row {
        char type;
        bool data_follows;
        const char *warning;
    };
    const row rows[] = {
        {'1', false, "Warning: t_size field: 1024, should be 0 for hard link\n"},
        {'2', false, "Warning: t_size field: 1024, should be 0 for symbolic link\n"},
        {'3', false, ""},
        {'4', false, ""},
        {'5', false, ""},
        {'6', false, ""},
        {'\0', true, ""},
        {'0', true, ""},
        {'7', true, ""},
    };
    for (const row &c : rows) {
        // Links and special files skip no data: the next block is the second header.
        std::string a = header("ln", c.type, 1024, "target") + (c.data_follows ? data(1024) : "") +
                        header("f") + zeros(2);
        auto r = run_program("kivlar", {}, {.stdin_data = a});
        std::string w = c.warning;
        // Only the size warnings for link types mark the member as failing, and then its link name
        // is listed too.
        std::string listed = w.empty() ? "" : "*** Failing Filename 'ln'\n*** Failing Linkname 'target'\n";
        EXPECT_EQ(r.status, w.empty() ? 0 : 1) << c.type;
        EXPECT_EQ(body(r), w + listed + eof_at(c.data_follows ? 4 : 2) + (w.empty() ? kGood : kBad))
            << c.type;
    }
}

TEST(Kivlar, BadChecksums)
{
    std::string good = header("first", '0', 10) + data(10);
    std::string bad = header("f");
    long stored = seal(bad);
    bad[0] = 'g';  // changed after sealing
    long sum = tar_checksum(bad);
    // stored was sealed before bad[0] changed, so it differs from the sum the program computes
    // over the changed header.
    std::string line = "Bad Checksum " + octal(static_cast<uint64_t>(stored)) +
                       " != " + octal(static_cast<uint64_t>(sum)) + " at block ";
    // Each prefix, good or pax, takes a header and one data block, so the bad header is block 2.
    // The follow-up line depends on whether an extended header came before it.
    std::string pax = header("./PaxHeaders/x", 'x', 20) + data(20);
    struct row {
        const char *what;
        std::string input;
        std::string expected;
    };
    // Every input ends at the bad checksum, so no end-block lines appear after the message.
    const row rows[] = {
        {"first header", bad + zeros(2), line + "0\n"},
        {"later header", good + bad + zeros(2), line + "2\nWarning: Corrupted TAR archive.\n"},
        {"after an extended header", pax + bad + zeros(2),
         line + "2\nThe archive may either be corrupted or using the POSIX.1-2001 size field.\n"},
    };
    for (const row &c : rows) {
        auto r = run_program("kivlar", {}, {.stdin_data = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(body(r), c.expected + kBad) << c.what;
    }
}

TEST(Kivlar, SignedChecksums)
{
    struct row {
        const char *what;
        std::string h;
    };
    // Bytes of 0x80 add −128 each to a signed sum instead of +128 to an unsigned one. There are
    // 355 of them across name, link name and prefix.
    std::string high(100, '\x80');
    std::string neg = header(high, '1', 0, high);
    // put does not reseal. The checksum is sealed only inside the loop, as signed.
    put(neg, 345, std::string(155, '\x80'));
    const row rows[] = {
        {"positive signed sum", header("caf\xe9")},
        {"negative signed sum", neg},
    };
    for (const row &c : rows) {
        std::string h = c.h;
        long stored = seal(h, true);
        // This guards each row: if both sums agreed, the header would simply pass and the test
        // would prove nothing.
        ASSERT_NE(stored, tar_checksum(h)) << c.what;
        auto r = run_program("kivlar", {}, {.stdin_data = h + zeros(2)});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(body(r), "Bad Checksum " + octal(static_cast<uint64_t>(stored)) +
                               " != " + octal(static_cast<uint64_t>(tar_checksum(h))) +
                               " at block 0\nWarning: archive uses signed checksums.\n" + kBad)
            << c.what;
    }
}

TEST(Kivlar, TypeflagNotesArePrintedOnce)
{
    // Block layout: k1 0–1, f1 2, k2 3–5 (600 bytes is two blocks), l1 6–7, k3 8, x1 9–10, g1
    // 11–12, x2 13–14, and the end blocks at 15. The 'x' and 'g' members share one extension note,
    // and the notes alone do not fail the archive.
    std::string a = header("k1", 'K', 30) + data(30) + header("f1") + header("k2", 'K', 600) + data(600) +
                    header("l1", 'L', 10) + data(10) + header("k3", 'K') + header("x1", 'x', 40) + data(40) +
                    header("g1", 'g', 40) + data(40) + header("x2", 'x', 40) + data(40) + zeros(2);
    auto r = run_program("kivlar", {}, {.stdin_data = a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Archive uses Vendor specific extension file type 'K'.\n"
                     "Archive uses Vendor specific extension file type 'L'.\n"
                     "Archive uses POSIX.1-2001 extensions.\n"
                     "The correctness of the size field cannot be checked for this reason.\n");
    EXPECT_EQ(body(r), eof_at(15) + kGood);
}

TEST(Kivlar, VerboseListsEveryMember)
{
    // Block layout: a 0–1, b 2, c 3, d 4, end 5. The prefix of b is listed joined to its name, and
    // only d's mode fails.
    std::string a = header("a", '0', 5) + data(5) + patched(header("b"), 345, "pre/fix") +
                    header("c", '2', 0, "a") + patched(header("d"), 100, "0100644") + zeros(2);
    // Without -v only the failing member is named. With -v every member is named, links with their
    // targets.
    std::string tail = "*** Failing Filename 'd'\n" + eof_at(5) + kBad;
    std::string warn = "Warning: too many bits in t_mode field: 0100644, should be 0644\n";
    auto quiet = run_program("kivlar", {}, {.stdin_data = a});
    EXPECT_EQ(body(quiet), warn + tail);
    auto loud = run_program("kivlar", {"-v"}, {.stdin_data = a});
    EXPECT_EQ(body(loud), "*** Filename 'a'\n*** Filename 'pre/fix/b'\n*** Filename 'c'\n"
                          "*** Linkname 'a'\n" +
                              warn + tail);
    EXPECT_EQ(loud.status, 1);
}

TEST(Kivlar, Options)
{
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Rules of the options table: a bad option exits 255 even after -h; a help option exits 0 even
    // after a plain word; "-hv" counts as help while "-vq" is rejected.
    const row rows[] = {
        {{"-q"}, 255, "kivlar: Bad Option: '-q'.\n" + std::string(kUsage)},
        {{"--v"}, 255, "kivlar: Bad Option: '--v'.\n" + std::string(kUsage)},
        {{"-vq"}, 255, "kivlar: Bad Option: '-vq'.\n" + std::string(kUsage)},
        {{"-h", "-x"}, 255, "kivlar: Bad Option: '-x'.\n" + std::string(kUsage)},
        {{"-h"}, 0, kUsage},
        {{"-help"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-hv"}, 0, kUsage},
        {{"file", "-h"}, 0, kUsage},
    };
    for (const row &c : rows) {
        // Each row writes nothing to standard output, even though a valid archive is supplied.
        auto r = run_program("kivlar", c.args, {.stdin_data = header("f") + zeros(2)});
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // Other arguments are ignored: the archive is always standard input.
    auto r = run_program("kivlar", {"no-such-file", "-v"}, {.stdin_data = header("f") + zeros(2)});
    // The plain word is neither opened nor rejected, and -v after it still takes effect.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r), "*** Filename 'f'\n" + eof_at(1) + kGood);
}

TEST(Kivlar, StandardDescriptors)
{
    // A write error on standard output is never a success.
    auto r = run_program("kivlar", {}, {.stdin_data = header("f") + zeros(2), .stdout_path = "/dev/full"});
    // Writing to /dev/full fails with no space left, which must show in both the status and the
    // error stream.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");

    // Closed descriptors are opened on /dev/null: no input is an empty archive.
    auto c = run_program("kivlar", {}, {.stdin_closed = true});
    // A closed standard input reads as empty, giving the same verdict as the empty-input row.
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(body(c), std::string("Hard EOF at block 0\n") + kBad);

    run_options quiet = {.stderr_closed = true};
    // With standard error closed, the bad option still exits 255.
    EXPECT_EQ(run_program("kivlar", {"-q"}, quiet).status, 255);
    quiet.stdout_closed = true;
    quiet.stderr_closed = false;
    quiet.stdin_data = header("f") + zeros(2);
    // With standard output closed, the good archive still exits 0, so writes to the replacement
    // descriptor succeed.
    EXPECT_EQ(run_program("kivlar", {}, quiet).status, 0);
}

TEST(Kivlar, ReadErrorIsNeverAVerdict)
{
    // A directory as standard input cannot be read: the program stops with
    // the error instead of judging the archive, and without a crash.
    temp_dir dir;
    // exec makes the shell's exit status kivlar's own, which must equal the EISDIR value.
    int st = shell("exec '" + program_path("kivlar") + "' < '" + dir.path + "' > '" + (dir / "out") +
                   "' 2> '" + (dir / "err") + "'");
    EXPECT_EQ(st, EISDIR);
    std::string err = read_file(dir / "err");
    EXPECT_NE(err.find(": " + std::string(strerror(EISDIR)) + ". Read error on standard input.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Condition not caught"), std::string::npos) << err;
    // "compliant" occurs in the failing verdict line, which must not be written after a read
    // error.
    EXPECT_EQ(read_file(dir / "out").find("compliant"), std::string::npos);
}

// Archives written by the peer tar.
class KivlarPeer : public ::testing::Test {
  protected:
    temp_dir dir;
    void SetUp() override
    {
        write_file(dir / "tree/file", "hello\n");
        write_file(dir / "tree/sub/long-" + std::string(110, 'n'), std::string(1500, 'z'));
        write_file(dir / "tree/sub/other-" + std::string(110, 'o'), "x");
        // The path "deep/" plus 60 + 1 + 60 characters is 126 bytes. That is too long for the name
        // field alone but splits at a slash into prefix and name.
        write_file(dir / "tree/deep/" + std::string(60, 'a') + "/" + std::string(60, 'b'), "y");
        make_symlink("file", dir / "tree/link");
        ASSERT_EQ(shell("ln '" + (dir / "tree/file") + "' '" + (dir / "tree/hard") + "'"), 0);
    }
    run_result check(const std::string &format)
    {
        std::string a = dir / (format + ".tar");
        // check() archives file, sub, link and hard in the given format, so sub's names longer
        // than 100 bytes must use that format's long-name mechanism.
        int st = shell("tar --format=" + format + " -cf '" + a + "' -C '" + (dir / "tree") +
                       "' file sub link hard 2>/dev/null");
        EXPECT_EQ(st, 0) << format;
        return run_program("kivlar", {}, {.stdin_data = read_file(a)});
    }
};

// Both peers write ustar archives that pass without a warning.
TEST_F(KivlarPeer, UstarIsCompliant)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    for (const char *peer : {"tar", "bsdtar"}) {
        std::string a = dir / (std::string(peer) + ".tar");
        // sub is left out because its 115-byte final component fits in neither the ustar name
        // field nor a prefix split.
        ASSERT_EQ(shell(std::string(peer) + " --format=ustar -cf '" + a + "' -C '" + (dir / "tree") +
                        "' file deep link hard 2>/dev/null"),
                  0)
            << peer;
        auto r = run_program("kivlar", {"-v"}, {.stdin_data = read_file(a)});
        EXPECT_EQ(r.status, 0) << peer;
        EXPECT_EQ(r.err, "") << peer;
        std::string b = body(r);
        EXPECT_EQ(b.find("Warning"), std::string::npos) << b;
        // The long path is split into prefix and name and listed whole.
        EXPECT_NE(b.find("*** Filename 'deep/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "'\n"),
                  std::string::npos)
            << b;
        EXPECT_NE(b.find("*** Filename 'link'\n*** Linkname 'file'\n"), std::string::npos) << b;
        EXPECT_TRUE(b.ends_with(kGood)) << b;
    }
}

TEST_F(KivlarPeer, PosixNotesExtensionsOnce)
{
    REQUIRE_PEER("tar");
    auto r = check("posix");
    EXPECT_EQ(count_of(r.err, "Archive uses POSIX.1-2001 extensions.\n"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "The correctness of the size field cannot be checked for this reason.\n"), 1u);
    // The peer leaves the device fields of its extended-header members empty;
    // the members themselves pass.
    std::string b = body(r);
    // Every failing member is expected to be a PaxHeaders member, so the two counts match and the
    // verdict follows from that count alone.
    size_t failing = count_of(b, "*** Failing Filename '");
    EXPECT_EQ(count_of(b, "/PaxHeaders/"), failing) << b;
    EXPECT_TRUE(b.ends_with(failing ? kBad : kGood));
    EXPECT_EQ(r.status, failing ? 1 : 0);
}

TEST_F(KivlarPeer, GnuDeviates)
{
    REQUIRE_PEER("tar");
    auto r = check("gnu");
    EXPECT_EQ(r.status, 1);
    std::string b = body(r);
    EXPECT_NE(b.find("Warning: illegal character ' ' (0x20) found in field 't_magic[5]'\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("Warning: illegal character ' ' (0x20) found in field 't_version[0]'\n"),
              std::string::npos);
    // Long names come as vendor members of type L, noted once.
    EXPECT_EQ(count_of(r.err, "Archive uses Vendor specific extension file type 'L'.\n"), 1u) << r.err;
    EXPECT_NE(b.find("*** Failing Filename 'file'\n"), std::string::npos);
    EXPECT_TRUE(b.ends_with(kBad));
}

TEST_F(KivlarPeer, V7Deviates)
{
    REQUIRE_PEER("tar");
    std::string a = dir / "v7.tar";
    ASSERT_EQ(shell("tar --format=v7 -cf '" + a + "' -C '" + (dir / "tree") + "' file link hard 2>/dev/null"),
              0);
    auto r = run_program("kivlar", {"-v"}, {.stdin_data = read_file(a)});
    EXPECT_EQ(r.status, 1);
    std::string b = body(r);
    EXPECT_NE(b.find("Warning: illegal character '^@' (0x00) found in field 't_magic[0]'\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("*** Failing Filename 'link'\n*** Failing Linkname 'file'\n"), std::string::npos);
    EXPECT_TRUE(b.ends_with(kBad));
}

// The other peers in each of their tar formats: what each deviates in.
TEST_F(KivlarPeer, OtherPeersInEachFormat)
{
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("pax");
    struct row {
        const char *create;  // command line up to the archive name
        int status;
        std::vector<std::string> out, err;
    };
    const std::string magic0 = "Warning: illegal character '^@' (0x00) found in field 't_magic[0]'\n";
    const std::string gnu_magic = "Warning: illegal character ' ' (0x20) found in field 't_magic[5]'\n";
    const std::string type_bits = "Warning: too many bits in t_mode field: 0100644, should be 0644\n";
    const std::string link_bits = "Warning: too many bits in t_mode field: 0120777, should be 0777\n";
    const row rows[] = {
        {"bsdtar --format=pax -cf",
         0,
         {"*** Filename 'link'\n*** Linkname 'file'\n", "*** Filename 'hard'\n*** Linkname 'file'\n"},
         {"Archive uses POSIX.1-2001 extensions.\n"}},
        {"bsdtar --format=v7 -cf", 1, {magic0, "*** Failing Filename 'file'\n"}, {}},
        {"bsdtar --format=gnutar -cf",
         1,
         {gnu_magic, "*** Failing Filename 'link'\n*** Failing Linkname 'file'\n"},
         {}},
        // pax puts the file-type bits into the mode field and leaves the device fields empty
        {"pax -w -x ustar -f",
         1,
         {type_bits + "Warning: non octal character '^@' (0x00) found in field 't_devmajor[0]'\n",
          "*** Failing Filename 'file'\n", link_bits},
         {}},
        {"pax -w -x tar -f", 1, {type_bits + magic0, link_bits}, {}},
    };
    for (const row &c : rows) {
        std::string a = dir / "peer.tar";
        // Every row writes to the same path, so each creation starts with no file there.
        std::remove(a.c_str());
        ASSERT_EQ(
            shell("cd '" + (dir / "tree") + "' && " + c.create + " '" + a + "' file link hard 2>/dev/null"),
            0)
            << c.create;
        auto r = run_program("kivlar", {"-v"}, {.stdin_data = read_file(a)});
        EXPECT_EQ(r.status, c.status) << c.create;
        std::string b = body(r);
        for (const std::string &line : c.out)
            EXPECT_NE(b.find(line), std::string::npos) << c.create << ": " << line << "\n" << b;
        std::string expected_err;
        for (const std::string &line : c.err)
            expected_err += line;
        if (!c.err.empty())
            EXPECT_EQ(r.err.rfind(expected_err, 0), 0u) << c.create << "\n" << r.err;
        else
            EXPECT_EQ(r.err, "") << c.create;
        // The verdict must match the expected exit status of each row.
        EXPECT_TRUE(b.ends_with(c.status ? kBad : kGood)) << c.create << "\n" << b;
    }
}
