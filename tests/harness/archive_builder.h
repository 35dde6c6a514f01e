// Archives made by hand: tar header blocks (ustar, old GNU and v7), their
// numbers and checksums, pax and GNU long-name members, cpio headers of the
// four kinds, padding and end blocks. Nothing here uses the engine, so a test
// states its bytes independently of the code it checks, and can spoil any of
// them on purpose (write a field, then seal the block again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

constexpr size_t TAR_BLOCK = 512;
constexpr size_t TAR_RECORD = 10240;

// Where a field lies in a tar header block.
struct tar_field {
    size_t offset, width;
};

namespace tarf {
constexpr tar_field name{0, 100}, mode{100, 8}, uid{108, 8}, gid{116, 8}, size{124, 12}, mtime{136, 12},
    chksum{148, 8}, typeflag{156, 1}, linkname{157, 100}, magic{257, 8} /* with the version */,
    uname{265, 32}, gname{297, 32}, devmajor{329, 8}, devminor{337, 8}, prefix{345, 155};
// The old GNU layout puts these where ustar has its prefix.
constexpr tar_field gnu_atime{345, 12}, gnu_ctime{357, 12}, gnu_offset{369, 12}, gnu_sparse{386, 96},
    gnu_isextended{482, 1}, gnu_realsize{483, 12};
}  // namespace tarf

// The magic and version bytes of each layout; a v7 header leaves them NUL.
inline const std::string USTAR_MAGIC("ustar\0"
                                     "00",
                                     8);
inline const std::string GNU_MAGIC("ustar  \0", 8);

// A number as most writers put it: width - 1 octal digits and a NUL (more
// digits when it does not fit: put_field cuts them to the field).
std::string octal_field(uint64_t value, size_t width);
// Base-256: the value's low bytes (at most eight) at the end of the field,
// the bytes in front 0xff for a negative value, else 0, and the first byte
// 0x80 (0xff when negative).
std::string base256_field(uint64_t value, size_t width, bool negative = false);
// value cut to the field's width, NUL bytes after it.
void put_field(std::string &block, tar_field f, const std::string &value);

// How the six checksum digits end. Writers differ; readers take any of them.
enum class sum_end { nul_blank, nul_nul, blank_nul };
// The sum of the block's bytes with its checksum field taken as blanks.
long tar_checksum(const std::string &block, size_t at = 0, bool signed_bytes = false);
// Stores the checksum of the block that starts at byte `at`.
void seal_tar(std::string &bytes, size_t at = 0, sum_end end = sum_end::nul_blank);

// The fields of a header. Numbers too large for octal are written in
// base-256; unset ones stay NUL bytes.
struct tar_header {
    std::string name;
    char type = '0';
    std::optional<int64_t> mode = 0644, uid = 0, gid = 0, size = 0, mtime = 0;
    std::string linkname;
    std::string magic = USTAR_MAGIC;  // GNU_MAGIC, or empty for v7
    std::string uname, gname;
    std::optional<int64_t> devmajor, devminor;
    std::string prefix;
    sum_end sum = sum_end::nul_blank;
};

// One sealed header block.
std::string tar_header_bytes(const tar_header &h);
// A member: the header with the data's size, then the data in whole blocks.
std::string tar_member(tar_header h, const std::string &data);
std::string pad_blocks(const std::string &data);
// The archive filled with NUL bytes to whole records.
std::string pad_record(const std::string &archive, size_t record = TAR_RECORD);
// The two zero blocks that end an archive.
std::string tar_end();

// One extended-header record, "len keyword=value\n", its length counting itself.
std::string pax_record(const std::string &keyword, const std::string &value);
// An extended header ('x', or 'g' for a global one) holding records; h gives
// the name and the other fields.
std::string pax_member(const std::string &records, tar_header h);
// A GNU long name ('L') or long link name ('K') member: text and its NUL, in a
// "././@LongLink" header of the GNU layout; h gives the other fields.
std::string gnu_long_member(char type, const std::string &text, tar_header h = {});
// The entries of an old GNU sparse map (offset, size), for tarf::gnu_sparse or
// an extension block.
std::string gnu_sparse_map(const std::vector<std::pair<uint64_t, uint64_t>> &pieces);

// ---- cpio ----

enum class cpio_kind {
    odc,     // "070707", octal text
    newc,    // "070701", hex text
    crc,     // "070702", newc with the data's byte sum
    bin_be,  // binary, 16-bit words high byte first (as this system writes it)
    bin_le,  // binary, 16-bit words low byte first
};

struct cpio_header {
    uint64_t ino = 1, mode = 0100644, uid = 0, gid = 0, nlink = 1, mtime = 0, filesize = 0;
    uint64_t dev = 0, rdev = 0;                                         // odc and bin
    uint64_t devmajor = 0, devminor = 0, rdevmajor = 0, rdevminor = 0;  // newc and crc
    // The name bytes as they stand: a proper name ends in its NUL.
    std::string name;
    std::optional<uint64_t> namesize;  // unset: the name's length
    std::optional<uint64_t> check;     // crc: unset is the sum of the member's data
};

// The header and its name, padded as the kind wants (odc: not at all).
// Numbers are cut to their fields; hex digits are upper case.
std::string cpio_header_bytes(cpio_kind kind, const cpio_header &h);
// A member: the header with the data's size, the data padded as the kind wants.
std::string cpio_member(cpio_kind kind, cpio_header h, const std::string &data);
// The "TRAILER!!!" member.
std::string cpio_trailer(cpio_kind kind);

}  // namespace harness
