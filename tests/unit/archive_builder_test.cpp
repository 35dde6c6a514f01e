// The hand-made archives of the tests: their fields byte for byte, and the
// peers reading what they make, so that a test's archive is what it claims.
#include "tests/harness/archive_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

using namespace harness;

TEST(ArchiveBuilder, NumbersAndChecksums)
{
    // Octal fields hold zero-padded digits and end in a NUL. 2^33 - 1 is eleven sevens, the most a
    // 12-byte field holds that way.
    EXPECT_EQ(octal_field(0644, 8), std::string("0000644\0", 8));
    EXPECT_EQ(octal_field((8ull << 30) - 1, 12), std::string("77777777777\0", 12));
    // Base-256 fields start with the 0x80 marker byte, followed by the value high byte first.
    EXPECT_EQ(base256_field(0x1234, 8), std::string("\x80\0\0\0\0\0\x12\x34", 8));
    // With the signed flag, -2 is written in two's complement across all 12 bytes: eleven 0xff
    // bytes and then 0xfe.
    EXPECT_EQ(base256_field((uint64_t)-2, 12, true), std::string(11, '\xff') + '\xfe');

    tar_header h;
    // 2^36 needs thirteen octal digits, more than eleven.
    h.size = 8ll << 33;  // beyond eleven octal digits: base-256
    h.mtime = -1;
    std::string b = tar_header_bytes(h);
    EXPECT_EQ(b.substr(tarf::size.offset, 12), base256_field(8ull << 33, 12));
    // A negative time is written in base-256, so -1 fills all 12 bytes with 0xff.
    EXPECT_EQ(b.substr(tarf::mtime.offset, 12), std::string(12, '\xff'));
    // The 16 bytes cover devmajor and devminor, which are 8 bytes each in the ustar layout.
    EXPECT_EQ(b.substr(tarf::devmajor.offset, 16), std::string(16, '\0'));  // unset

    // The sum counts the checksum field as blanks; its digits end as asked.
    std::string block(TAR_BLOCK, '\0');
    block[0] = 'a';
    block[200] = '\xff';
    // Counted unsigned, the sum is 97 + 255 + 256 = 608, which is 1140 in octal, the digits in the
    // fields below.
    EXPECT_EQ(tar_checksum(block), 'a' + 255 + 8 * ' ');
    // Counted signed, the byte 0xff is -1, giving 97 - 1 + 256 = 352.
    EXPECT_EQ(tar_checksum(block, 0, true), 'a' - 1 + 8 * ' ');
    const struct {
        sum_end end;
        std::string field;
    } ends[] = {{sum_end::nul_blank, std::string("001140\0 ", 8)},
                {sum_end::nul_nul, std::string("001140\0\0", 8)},
                {sum_end::blank_nul, std::string("001140 \0", 8)}};
    for (const auto &e : ends) {
        // Two leading bytes put the header at offset 2, which seal_tar is told and which the field
        // is read back from.
        std::string archive = "xx" + block;  // a block further on
        seal_tar(archive, 2, e.end);
        EXPECT_EQ(archive.substr(2 + tarf::chksum.offset, 8), e.field);
    }
}

TEST(ArchiveBuilder, RecordLengthsCountThemselves)
{
    // " k=" and "\n" around the value: 93 + 4 + 2 digits = 99 bytes; one
    // more byte of value needs a third digit, 101 bytes.
    EXPECT_EQ(pax_record("k", std::string(93, 'v')), "99 k=" + std::string(93, 'v') + "\n");
    EXPECT_EQ(pax_record("k", std::string(94, 'v')), "101 k=" + std::string(94, 'v') + "\n");
    // One byte more than the 101-byte case adds no digit, so the record is 102 bytes.
    EXPECT_EQ(pax_record("k", std::string(95, 'v')).size(), 102u);
}

// The archive mixes a v7 header with an empty magic, a prefix-split name, a directory, a symlink,
// a GNU long-name member and a pax path record. It checks that the peer tar lists each one by its
// intended name.
TEST(ArchiveBuilder, PeerTarListsEveryLayout)
{
    REQUIRE_PEER("tar");
    tar_header v7;
    v7.name = "v7-file";
    v7.magic = "";
    tar_header split;
    split.prefix = std::string(120, 'p');
    split.name = "tail";
    tar_header dir;
    dir.name = "dir/";
    dir.type = '5';
    dir.mode = 0755;
    tar_header link;
    link.name = "link";
    link.type = '2';
    link.linkname = "v7-file";
    tar_header gnu;
    gnu.name = "cut-long-name";
    gnu.magic = GNU_MAGIC;
    tar_header pax;
    pax.name = "cut";
    tar_header pax_h;
    pax_h.name = "PaxHeader/cut";
    pax_h.type = 'x';
    std::string long_name(150, 'l');
    std::string archive = tar_member(v7, "v7 data\n") + tar_member(split, "") + tar_header_bytes(dir) +
                          tar_header_bytes(link) + gnu_long_member('L', long_name) + tar_member(gnu, "g") +
                          pax_member(pax_record("path", "from-pax") + pax_record("mtime", "1.5"), pax_h) +
                          tar_member(pax, "p") + tar_end();
    temp_dir d;
    // pad_record pads the archive to a whole number of records, as the next check confirms.
    write_file(d / "a.tar", pad_record(archive));
    EXPECT_EQ(read_file(d / "a.tar").size() % TAR_RECORD, 0u);
    run_result r = run(find_peer("tar"), {"-tf", d / "a.tar"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The prefix joins the name with a slash. The long name replaces "cut-long-name", and the pax
    // path replaces "cut".
    EXPECT_EQ(r.out, "v7-file\n" + split.prefix + "/tail\ndir/\nlink\n" + long_name + "\nfrom-pax\n");
    r = run(find_peer("tar"), {"-xOf", d / "a.tar", "v7-file"});
    EXPECT_EQ(r.out, "v7 data\n");
}

TEST(ArchiveBuilder, PeerCpioReadsEveryKind)
{
    REQUIRE_PEER("cpio");
    const struct {
        cpio_kind kind;
        const char *name;
    } kinds[] = {{cpio_kind::odc, "odc"},
                 {cpio_kind::newc, "newc"},
                 {cpio_kind::crc, "crc"},
                 {cpio_kind::bin_be, "bin, high byte first"},
                 {cpio_kind::bin_le, "bin, low byte first"}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        cpio_header f;
        // The name's length includes its NUL, 5 bytes.
        f.name = std::string("file\0", 5);
        f.mtime = 1700000000;
        cpio_header odd;  // odd name and data sizes: the padding shows
        odd.ino = 2;
        odd.name = std::string("odd\0", 4);
        std::string archive =
            cpio_member(k.kind, f, "some data\n") + cpio_member(k.kind, odd, "abc") + cpio_trailer(k.kind);
        temp_dir d;
        write_file(d / "a.cpio", archive);
        run_options o;
        o.cwd = d.path;
        o.stdin_data = archive;
        // The peer reads the archive from standard input; --to-stdout joins the data of both
        // members in order.
        run_result r = run(find_peer("cpio"), {"-i", "--quiet", "--to-stdout"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        // A wrong crc would be said; one of the binary orders is not the host's.
        const std::string other_order = "warning: archive header has reverse byte-order\n";
        std::string err = r.err;
        // Everything up to and including the byte-order warning is dropped, so that only other
        // messages fail the test.
        size_t at = err.find(other_order);
        if (at != std::string::npos)
            err.erase(0, at + other_order.size());
        EXPECT_EQ(err, "");
        EXPECT_EQ(r.out, "some data\nabc");
        // The listing run shows that both names, including the odd-length one, are read back
        // whole.
        r = run(find_peer("cpio"), {"-it", "--quiet"}, o);
        EXPECT_EQ(r.out, "file\nodd\n");
    }
}
