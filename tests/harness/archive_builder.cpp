// Archives made by hand for the tests.
#include "tests/harness/archive_builder.h"

#include <cstdio>

namespace harness {

// The "%0*llo" format pads with zeros to width - 1 digits, and the NUL makes the width; for
// example 0644 at width 8 gives "0000644" and a NUL, eight bytes.
std::string octal_field(uint64_t value, size_t width)
{
    char text[32];
    snprintf(text, sizeof text, "%0*llo", (int)width - 1, (unsigned long long)value);
    return std::string(text) + '\0';
}

// The loop stops at width - 1 bytes so byte 0 is left for the marker. For example 0x1234 at width
// 8 gives 80 00 00 00 00 00 12 34. For a negative value the cast value's two's-complement bytes
// fill the tail, and the 0xff fill covers any bytes beyond eight.
std::string base256_field(uint64_t value, size_t width, bool negative)
{
    std::string s(width, negative ? '\xff' : '\0');
    for (size_t i = 0; i < 8 && i < width - 1; i++)
        s[width - 1 - i] = (char)(value >> (8 * i));
    s[0] = negative ? '\xff' : '\x80';
    return s;
}

// The block must already hold offset + width bytes. Because the replacement is exactly width
// bytes, the block's size never changes.
void put_field(std::string &block, tar_field f, const std::string &value)
{
    std::string v = value.substr(0, f.width);
    v.resize(f.width, '\0');
    block.replace(f.offset, f.width, v);
}

// The eight checksum bytes count as blanks, 8 * 32 = 256, so an all-NUL block sums to 256. With
// signed_bytes, bytes of 0x80 and above count as negative.
long tar_checksum(const std::string &block, size_t at, bool signed_bytes)
{
    long sum = 0;
    for (size_t i = 0; i < TAR_BLOCK; i++) {
        bool in_field = i >= tarf::chksum.offset && i < tarf::chksum.offset + tarf::chksum.width;
        unsigned char c = in_field ? ' ' : (unsigned char)block[at + i];
        sum += signed_bytes ? (signed char)c : c;
    }
    return sum;
}

// A block's unsigned sum is at most 512 * 255 = 130560, octal 377000, so six digits always hold
// it. ends is indexed in sum_end's order, and the two-byte std::string constructor keeps the NUL
// bytes a C string would drop.
void seal_tar(std::string &bytes, size_t at, sum_end end)
{
    static const char *const ends[] = {"\0 ", "\0\0", " \0"};
    char digits[32];
    snprintf(digits, sizeof digits, "%06lo", (unsigned long)tar_checksum(bytes, at));
    bytes.replace(at + tarf::chksum.offset, tarf::chksum.width,
                  std::string(digits, 6) + std::string(ends[(int)end], 2));
}

// Octal where the digits fit, else base-256; nothing for an unset number.
static void put_number(std::string &block, tar_field f, const std::optional<int64_t> &value)
{
    if (!value)
        return;
    // width - 1 octal digits hold values below 8^(width-1). For a mode field of width 8 the limit
    // is 2097152, so 2097152 itself, or any negative value, goes to base-256.
    uint64_t limit = 1ull << (3 * (f.width - 1));
    if (*value >= 0 && (uint64_t)*value < limit)
        put_field(block, f, octal_field((uint64_t)*value, f.width));
    else
        put_field(block, f, base256_field((uint64_t)*value, f.width, *value < 0));
}

std::string tar_header_bytes(const tar_header &h)
{
    // The block starts all NUL, so unset numbers and the fields skipped below stay NUL. seal_tar
    // runs last because the checksum covers every other field.
    std::string b(TAR_BLOCK, '\0');
    put_field(b, tarf::name, h.name);
    put_number(b, tarf::mode, h.mode);
    put_number(b, tarf::uid, h.uid);
    put_number(b, tarf::gid, h.gid);
    put_number(b, tarf::size, h.size);
    put_number(b, tarf::mtime, h.mtime);
    b[tarf::typeflag.offset] = h.type;
    put_field(b, tarf::linkname, h.linkname);
    if (!h.magic.empty())
        put_field(b, tarf::magic, h.magic);
    if (!h.uname.empty())
        put_field(b, tarf::uname, h.uname);
    if (!h.gname.empty())
        put_field(b, tarf::gname, h.gname);
    put_number(b, tarf::devmajor, h.devmajor);
    put_number(b, tarf::devminor, h.devminor);
    if (!h.prefix.empty())
        put_field(b, tarf::prefix, h.prefix);
    seal_tar(b, 0, h.sum);
    return b;
}

std::string pad_blocks(const std::string &data)
{
    // The outer modulo leaves exact multiples alone: 0 bytes get no padding, and 600 bytes get 424
    // to reach 1024.
    return data + std::string((TAR_BLOCK - data.size() % TAR_BLOCK) % TAR_BLOCK, '\0');
}

std::string tar_member(tar_header h, const std::string &data)
{
    // The caller's size is replaced. To write a wrong size, use tar_header_bytes and append the
    // data by hand.
    h.size = (int64_t)data.size();
    return tar_header_bytes(h) + pad_blocks(data);
}

std::string pad_record(const std::string &archive, size_t record)
{
    return archive + std::string((record - archive.size() % record) % record, '\0');
}

std::string tar_end() { return std::string(2 * TAR_BLOCK, '\0'); }

// The length prefix counts its own digits, so it is recomputed until it stops changing. A 98-byte
// body tries 99, then 2 + 98 = 100, then 3 + 98 = 101, which holds.
std::string pax_record(const std::string &keyword, const std::string &value)
{
    std::string body = " " + keyword + "=" + value + "\n";
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len)
        len = std::to_string(len).size() + body.size();
    return std::to_string(len) + body;
}

std::string pax_member(const std::string &records, tar_header h) { return tar_member(h, records); }

std::string gnu_long_member(char type, const std::string &text, tar_header h)
{
    // These override the caller's h. The text's NUL is part of the data, so it counts in the size.
    h.name = "././@LongLink";
    h.type = type;
    h.magic = GNU_MAGIC;
    return tar_member(h, text + '\0');
}

std::string gnu_sparse_map(const std::vector<std::pair<uint64_t, uint64_t>> &pieces)
{
    std::string map;
    // Each entry is two 12-byte fields of 11 digits and a NUL, so 24 bytes; the 96-byte gnu_sparse
    // field holds four.
    for (const auto &[offset, size] : pieces)
        map += octal_field(offset, 12) + octal_field(size, 12);
    return map;
}

// ---- cpio ----

namespace {

// A number as digits of the base, cut to the width.
std::string digits(uint64_t value, int width, bool hex)
{
    // 32 bytes hold any 64-bit value, which is 22 octal digits. The substr keeps only the last
    // width digits, so 0x123456789 at width 8 becomes "23456789".
    char text[32];
    snprintf(text, sizeof text, hex ? "%0*llX" : "%0*llo", width, (unsigned long long)value);
    std::string s(text);
    return s.substr(s.size() - (size_t)width);
}

std::string pad_to(std::string bytes, size_t unit)
{
    bytes.resize((bytes.size() + unit - 1) / unit * unit, '\0');
    return bytes;
}

std::string odc_header(const cpio_header &h, uint64_t namesize)
{
    // The header is 76 bytes: the magic, seven 6-digit fields, an 11-digit mtime, a 6-digit
    // namesize and an 11-digit filesize. The name follows with no padding.
    return "070707" + digits(h.dev, 6, false) + digits(h.ino, 6, false) + digits(h.mode, 6, false) +
           digits(h.uid, 6, false) + digits(h.gid, 6, false) + digits(h.nlink, 6, false) +
           digits(h.rdev, 6, false) + digits(h.mtime, 11, false) + digits(namesize, 6, false) +
           digits(h.filesize, 11, false);
}

std::string newc_header(const char *magic, const cpio_header &h, uint64_t namesize, uint64_t check)
{
    // The magic and thirteen 8-digit fields make 110 bytes. The caller pads the header and the
    // name together to 4 bytes.
    std::string s = magic;
    for (uint64_t v : {h.ino, h.mode, h.uid, h.gid, h.nlink, h.mtime, h.filesize, h.devmajor, h.devminor,
                       h.rdevmajor, h.rdevminor, namesize, check})
        s += digits(v, 8, true);
    return s;
}

std::string bin_header(const cpio_header &h, uint64_t namesize, bool low_first)
{
    // The 13 words make 26 bytes. mtime and filesize are split into two words each, always with
    // the high word first; only the bytes within each word follow low_first.
    uint16_t words[13] = {0x71c7,
                          (uint16_t)h.dev,
                          (uint16_t)h.ino,
                          (uint16_t)h.mode,
                          (uint16_t)h.uid,
                          (uint16_t)h.gid,
                          (uint16_t)h.nlink,
                          (uint16_t)h.rdev,
                          (uint16_t)(h.mtime >> 16),
                          (uint16_t)h.mtime,
                          (uint16_t)namesize,
                          (uint16_t)(h.filesize >> 16),
                          (uint16_t)h.filesize};
    std::string s;
    for (uint16_t w : words) {
        char high = (char)(w >> 8), low = (char)w;
        s += low_first ? low : high;
        s += low_first ? high : low;
    }
    return s;
}

}  // namespace

std::string cpio_header_bytes(cpio_kind kind, const cpio_header &h)
{
    // A set namesize lets a test state a length that disagrees with the name bytes.
    uint64_t namesize = h.namesize ? *h.namesize : h.name.size();
    switch (kind) {
    case cpio_kind::odc: return odc_header(h, namesize) + h.name;
    case cpio_kind::newc: return pad_to(newc_header("070701", h, namesize, 0) + h.name, 4);
    case cpio_kind::crc: return pad_to(newc_header("070702", h, namesize, h.check.value_or(0)) + h.name, 4);
    case cpio_kind::bin_be: return pad_to(bin_header(h, namesize, false) + h.name, 2);
    case cpio_kind::bin_le: return pad_to(bin_header(h, namesize, true) + h.name, 2);
    }
    return "";
}

std::string cpio_member(cpio_kind kind, cpio_header h, const std::string &data)
{
    h.filesize = data.size();
    // The sum is taken only when check is unset, so a test can store a wrong one. The uint32_t sum
    // wraps modulo 2^32.
    if (kind == cpio_kind::crc && !h.check) {
        uint32_t sum = 0;
        for (unsigned char c : data)
            sum += c;
        h.check = sum;
    }
    std::string header = cpio_header_bytes(kind, h);
    switch (kind) {
    case cpio_kind::odc: return header + data;
    case cpio_kind::newc:
    case cpio_kind::crc: return header + pad_to(data, 4);
    case cpio_kind::bin_be:
    case cpio_kind::bin_le: return header + pad_to(data, 2);
    }
    return "";
}

std::string cpio_trailer(cpio_kind kind)
{
    // The trailer name includes its NUL, 11 bytes, and data is empty, so filesize is 0. nlink, uid
    // and the other fields keep the cpio_header defaults.
    cpio_header h;
    h.ino = 0;
    h.mode = 0;
    h.name = std::string("TRAILER!!!\0", 11);
    return cpio_member(kind, h, "");
}

}  // namespace harness
