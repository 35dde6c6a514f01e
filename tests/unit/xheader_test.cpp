// Extended-header records built in memory: LEN, each kind of value, the
// records of a member for every flag, and the growable buffer.
#include "engine/format/xheader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/format/props.h"
#include "engine/format/unicode.h"
#include "engine/state/options.h"

namespace {

// Each test starts with the buffer allocated and the XUSTAR properties active. The buffer test
// below expects a size of 1 right after this. TearDown puts back whatever properties were active
// before, so the setprops calls made inside tests do not reach later tests.
struct xheader_writer : testing::Test {
    // Copied when the fixture is built, before SetUp switches properties, so TearDown restores the
    // state from before the test and not HT_XUSTAR.
    format_properties props = active_properties;

    void SetUp() override
    {
        xhdr_buf_alloc();
        setprops(HT_XUSTAR);
    }
    void TearDown() override { active_properties = props; }
    // The records collected so far; the buffer is emptied.
    static std::string take()
    {
        // Copies exactly xhdr_buf_len bytes rather than stopping at a NUL, so values with embedded
        // NUL bytes (xattr values, KORVAN.dir) come back whole.
        std::string s(xhdr_buf, xhdr_buf_len);
        // Emptying the buffer lets the next record start at offset 0. The function is static so
        // the free function build() can use it outside a fixture.
        xhdr_buf_len = 0;
        return s;
    }
};

// Splits records by their LEN; a LEN that does not end its record on a
// newline, or a record without "=", fails the test.
std::vector<std::string> split_records(const std::string &data)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < data.size()) {
        // LEN is the decimal text before the first blank, and it counts the whole record including
        // its own digits. For "12 path=a/b\n" the record is the next 12 bytes.
        size_t blank = data.find(' ', pos);
        EXPECT_NE(blank, std::string::npos);
        // Both breaks stop the loop after a failed expectation. Without them a missing blank or an
        // overrunning LEN would read past the data or never advance pos.
        if (blank == std::string::npos)
            break;
        size_t len = std::stoul(data.substr(pos, blank - pos));
        EXPECT_LE(pos + len, data.size());
        if (pos + len > data.size())
            break;
        std::string record = data.substr(pos, len);
        EXPECT_EQ(record.back(), '\n') << record;
        EXPECT_NE(record.find('='), std::string::npos) << record;
        out.push_back(record);
        pos += len;
    }
    return out;
}

// The record a correct writer makes for keyword and value.
std::string expected_record(const std::string &keyword, const std::string &value)
{
    // The 3 counts the blank, the '=' and the final newline. LEN then grows until its own digit
    // count plus the rest equals it. For path=a/b the rest is 4+3+3=10: 11 fails (2+10=12), 12
    // fits, giving "12 path=a/b\n". A rest of 98 skips 99 and 100 and settles on 101.
    size_t rest = keyword.size() + value.size() + 3;
    size_t len = rest + 1;
    while (std::to_string(len).size() + rest != len)
        len++;
    return std::to_string(len) + " " + keyword + "=" + value + "\n";
}

// Number records take a two-digit LEN unless the record fits in 9 bytes, so a
// rest of exactly 8 bytes gives 10 (not the equally valid 9).
std::string number_record(const std::string &keyword, const std::string &value)
{
    // For uid=42 the rest is 3+2+3=8. expected_record would give "9 uid=42\n", which is also
    // self-consistent, but the number writer emits "10 uid=42\n". Text records keep the one-digit
    // form, as in "9 uname=\n".
    if (keyword.size() + value.size() + 3 == 8)
        return "10 " + keyword + "=" + value + "\n";
    return expected_record(keyword, value);
}

TEST(xheader_len, digits_switch_exactly_at_the_boundaries)
{
    // Each pair is a rest size and the LEN digits xhdr_len_digits returns for it. The last rest
    // with d digits is 10^d-d-1: 8, 97, 996, and so on, so each pair of rows straddles one
    // boundary.
    const std::pair<size_t, int> cases[] = {
        {0, 1},
        {8, 1},
        {9, 2},
        {97, 2},
        {98, 3},
        {996, 3},
        {997, 4},
        {9995, 4},
        {9996, 5},
        {99994, 5},
        {99995, 6},
        {999993, 6},
        {999994, 7},
        {9999992, 7},
        {9999993, 8},
        {99999991, 8},
        {99999992, 9},
        {999999990, 9},
        {999999991, 10},
        {9999999989ull, 10},
        {9999999990ull, 11},
    };
    for (auto [n, d] : cases)
        EXPECT_EQ(xhdr_len_digits(n), d) << n;
}

TEST_F(xheader_writer, text_records_count_their_own_length)
{
    // A length of -1 takes the value up to its NUL; compare the explicit length given further
    // down.
    xhdr_add_text("path", "a/b", -1, 0);
    EXPECT_EQ(take(), "12 path=a/b\n");
    // Rests of 8/9, 97/98 and 996/997 bytes cross to one more LEN digit.
    for (size_t vlen : {1u, 2u, 90u, 91u, 93u, 94u, 989u, 990u}) {
        std::string value(vlen, 'v');
        xhdr_add_text("path", value.c_str(), -1, 0);
        std::string got = take();
        EXPECT_EQ(got, expected_record("path", value)) << vlen;
    }
    // The rest is 4+94+3=101, so LEN is 101+3=104. The 93-byte value gives 100+3=103.
    xhdr_add_text("path", std::string(94, 'v').c_str(), -1, 0);
    EXPECT_EQ(take().substr(0, 4), "104 ");
    xhdr_add_text("path", std::string(93, 'v').c_str(), -1, 0);
    EXPECT_EQ(take().substr(0, 4), "103 ");
    // The given length wins over the NUL; value bytes are copied unchanged.
    xhdr_add_text("KORVAN.xattr.user.a", "x\0y", 3, 0);
    EXPECT_EQ(take(), expected_record("KORVAN.xattr.user.a", std::string("x\0y", 3)));
    // The added slash is counted in LEN: rest 4+4+3=11, so 13.
    xhdr_add_text("path", "dir", -1, XHDR_ADD_SLASH);
    EXPECT_EQ(take(), "13 path=dir/\n");
}

// Host text goes out as its bytes here; where the host's names are
// ISO-8859-1 it is converted to UTF-8, and LEN follows the longer value.
TEST_F(xheader_writer, host_text_is_bytes_or_converted_from_latin1)
{
    // With host_text_is_latin1 false, XHDR_TO_UTF8 leaves the bytes alone, whether they are valid
    // UTF-8 or a lone 0xE9.
    xhdr_add_text("path", "caf\xC3\xA9", -1, XHDR_TO_UTF8);
    EXPECT_EQ(take(), expected_record("path", "caf\xC3\xA9"));
    xhdr_add_text("path", "caf\xE9", -1, XHDR_TO_UTF8);
    EXPECT_EQ(take(), expected_record("path", "caf\xE9"));

    // This is a global that the other tests read as false, so it is set back at the end of the
    // test.
    host_text_is_latin1 = true;
    xhdr_add_text("path", "caf\xE9", -1, XHDR_TO_UTF8);
    EXPECT_EQ(take(), expected_record("path", "caf\xC3\xA9"));
    // Without the option the bytes stay as they are.
    xhdr_add_text("path", "caf\xE9", -1, 0);
    EXPECT_EQ(take(), expected_record("path", "caf\xE9"));

    // A rest of 97 bytes before conversion becomes 98 or more: LEN grows to
    // three digits and the body moves.
    std::string latin = std::string(89, 'a') + "\xE9";  // 4 + 90 + 3 = 97
    std::string utf8 = std::string(89, 'a') + "\xC3\xA9";
    // Converted, the value is 91 bytes, the rest is 98 and LEN becomes 101 instead of the 99 the
    // unconverted rest of 97 would give.
    xhdr_add_text("path", latin.c_str(), -1, XHDR_TO_UTF8);
    std::string got = take();
    EXPECT_EQ(got, expected_record("path", utf8));
    EXPECT_EQ(got.substr(0, 4), "101 ");
    // Many conversions across several LEN digits at once.
    std::string wide(600, '\xE9');
    xhdr_add_text("path", wide.c_str(), -1, XHDR_TO_UTF8 | XHDR_ADD_SLASH);
    std::string converted;
    for (int i = 0; i < 600; i++)
        converted += "\xC3\xA9";
    EXPECT_EQ(take(), expected_record("path", converted + "/"));
    host_text_is_latin1 = false;
}

TEST_F(xheader_writer, number_and_time_records)
{
    // Captureless lambdas convert to plain function pointers, so each case is a call paired with
    // the exact record it must leave in the buffer.
    struct {
        void (*add)();
        const char *want;
    } cases[] = {
        {[] { xhdr_add_unsigned("uid", 0); }, "8 uid=0\n"},
        {[] { xhdr_add_unsigned("uid", 42); }, "10 uid=42\n"},
        {[] { xhdr_add_unsigned("size", 0); }, "10 size=0\n"},
        {[] { xhdr_add_unsigned("size", UINT64_MAX); }, "29 size=18446744073709551615\n"},
        {[] { xhdr_add_signed("KORVAN.volhdr.volno", -5); }, "26 KORVAN.volhdr.volno=-5\n"},
        {[] { xhdr_add_signed("uid", -10); }, "11 uid=-10\n"},
        {[] { xhdr_add_signed("uid", -1); }, "10 uid=-1\n"},
        {[] { xhdr_add_signed("a", INT64_MIN); }, "26 a=-9223372036854775808\n"},
        {[] { xhdr_add_timespec("mtime", 1000000000, 0); }, "30 mtime=1000000000.000000000\n"},
        {[] { xhdr_add_timespec("atime", 1, 5); }, "21 atime=1.000000005\n"},
        {[] { xhdr_add_timespec("mtime", 0, 999999999); }, "21 mtime=0.999999999\n"},
        {[] { xhdr_add_timespec("mtime", -2, 500000000); }, "22 mtime=-1.500000000\n"},
        {[] { xhdr_add_timespec("mtime", -1, 0); }, "22 mtime=-1.000000000\n"},
        {[] { xhdr_add_timespec("ctime", 8589934592, 1); }, "30 ctime=8589934592.000000001\n"},
    };
    // Times print the seconds and nanoseconds as one decimal value. (-2 s, 500000000 ns) is -1.5
    // s, written "-1.500000000". A negative value keeps the sign in LEN: "uid=-1" has a rest of 8
    // and takes the number form 10.
    for (auto &c : cases) {
        c.add();
        EXPECT_EQ(take(), c.want);
    }
}

TEST_F(xheader_writer, inode_lists_whatever_the_estimate)
{
    // A null list with no entries still writes the keyword with an empty value: rest 11+0+3=14, so
    // LEN is 16.
    xhdr_add_inode_list("KORVAN.dino", nullptr, 0, 0);
    EXPECT_EQ(take(), "16 KORVAN.dino=\n");
    const uint64_t inos[] = {1, 22, 333, UINT64_MAX};
    // The last argument is varied only to show that it never changes the text written.
    for (int64_t estimate : {0, 1, 50, 5000, 500000}) {
        xhdr_add_inode_list("KORVAN.dino", inos, 4, estimate);
        EXPECT_EQ(take(), expected_record("KORVAN.dino", "1 22 333 18446744073709551615")) << estimate;
    }
    // A list long enough to grow the buffer many times on the way.
    std::vector<uint64_t> many(5000);
    std::string text;
    for (size_t i = 0; i < many.size(); i++) {
        many[i] = 1000000 + i;
        text += (i ? " " : "") + std::to_string(many[i]);
    }
    // The path record placed first shows that the list is appended after existing records. With a
    // rest of 8 it takes the text form "9 path=p\n".
    xhdr_add_text("path", "p", -1, 0);
    xhdr_add_inode_list("KORVAN.dino", many.data(), (int)many.size(), 10);
    EXPECT_EQ(take(), "9 path=p\n" + expected_record("KORVAN.dino", text));
}

TEST_F(xheader_writer, buffer_grows_by_pages_and_keeps_its_records)
{
    size_t page = (size_t)getpagesize();
    // Growth is in whole pages on top of the initial 1 byte. grow(0) adds nothing, grow(1) adds
    // one page, and grow(page+1) adds two, leaving 1+3 pages.
    EXPECT_EQ(xhdr_buf_size, 1u);
    xhdr_buf_grow(0);
    EXPECT_EQ(xhdr_buf_size, 1u);
    xhdr_buf_grow(1);
    EXPECT_EQ(xhdr_buf_size, 1 + page);
    xhdr_buf_grow(page + 1);
    EXPECT_EQ(xhdr_buf_size, 1 + 3 * page);

    std::string want;
    // Values of up to about 150 bytes over 3000 rounds cross many page boundaries. The check after
    // every round catches a length that ever passes the capacity.
    for (int i = 0; i < 3000; i++) {
        std::string value = std::to_string(i) + std::string((size_t)i % 150, 'x');
        xhdr_add_text("comment", value.c_str(), -1, 0);
        xhdr_add_unsigned("uid", (uint64_t)i);
        want += expected_record("comment", value) + number_record("uid", std::to_string(i));
        ASSERT_LE(xhdr_buf_len, xhdr_buf_size);
    }
    EXPECT_EQ((xhdr_buf_size - 1) % page, 0u);
    // A single text record longer than three pages forces a growth of several pages at once. Being
    // ASCII, it is unchanged by XHDR_TO_UTF8.
    std::string big(3 * page + 17, 'b');
    xhdr_add_text("comment", big.c_str(), -1, XHDR_TO_UTF8);
    want += expected_record("comment", big);
    EXPECT_EQ(xhdr_buf_length(), want.size());
    EXPECT_EQ(take(), want);
}

TEST_F(xheader_writer, saved_buffer_comes_back_untouched)
{
    xhdr_add_unsigned("uid", 7);
    // Saving sets the current records aside and leaves the buffer empty for a separate set, here a
    // volume label. Restoring brings the first set back and clears saved_xhdr_buf.
    xhdr_buf_save();
    EXPECT_EQ(xhdr_buf_len, 0u);
    xhdr_add_text("KORVAN.volhdr.label", "tape", -1, 0);
    EXPECT_EQ(take(), "28 KORVAN.volhdr.label=tape\n");
    xhdr_buf_restore();
    EXPECT_EQ(take(), "8 uid=7\n");
    EXPECT_EQ(saved_xhdr_buf, nullptr);
}

// A member with every value set, for the member-record tests.
struct sample_member {
    char name[NAME_BUFFER_BYTES] = "dir/file";
    char lname[NAME_BUFFER_BYTES] = "target";
    char acl_access[32] = "user::rw-";
    char acl_default[32] = "group::r--";
    // Three bytes with a NUL in the middle and no terminator. Entries with length 3 and 1 take the
    // first three bytes or just 'v'.
    char attr_value[3] = {'v', '\0', 'w'};
    // The list ends at the entry with a null name. "user.x=y" holds '=' and gets no record in the
    // expected output, while "user.b" with a null value gets an empty one.
    xattr_entry attrs[4] = {{(char *)"user.a", attr_value, 3},
                            {(char *)"user.x=y", attr_value, 1},
                            {(char *)"user.b", nullptr, 0},
                            {nullptr, nullptr, 0}};
    // The 16-byte array is zero-filled past the text, so f_dirlen 7 in the dump test takes
    // "Ya\0Nb\0" plus one more NUL.
    char dir[16] = "Ya\0Nb\0";
    uint64_t inos[2] = {12, 13};
    file_info info{};

    // The info fields point into this object's own arrays, so changing name or lname through
    // strcpy changes what build() sees.
    sample_member()
    {
        info.f_name = name;
        info.f_namelen = (uint32_t)strlen(name);
        info.f_lname = lname;
        info.f_lnamelen = (uint32_t)strlen(lname);
        info.f_atime = 1000000001;
        info.f_atime_nsec = 1;
        info.f_ctime = 1000000002;
        info.f_ctime_nsec = 200000000;
        info.f_mtime = 1000000003;
        info.f_mtime_nsec = 30;
        info.f_uid = 5000000000ull;
        info.f_gid = 77;
        info.f_rsize = 10000000000ll;
        info.f_size = 20000000000ll;
        info.f_contoffset = 512;
        info.f_rdevmaj = 8;
        info.f_rdevmin = 4294967295u;
        info.f_acl_access_text = acl_access;
        info.f_acl_default_text = acl_default;
        info.f_xattr_list = attrs;
        info.f_dev = 2049;
        info.f_ino = 1234567;
        info.f_nlink = 2;
        info.f_xftype = XFT_REGULAR;
        info.f_rxftype = XFT_REGULAR;
        info.f_filetype = FTYPE_FILE;
    }
};

constexpr uint32_t EVERY_XFLAG = XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME | XFLAG_UID | XFLAG_UNAME |
                                 XFLAG_GID | XFLAG_GNAME | XFLAG_PATH | XFLAG_LINKPATH | XFLAG_SIZE |
                                 XFLAG_DEVMAJOR | XFLAG_DEVMINOR | XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT |
                                 XFLAG_FFLAGS | XFLAG_REALSIZE | XFLAG_OFFSET | XFLAG_XATTR;

// The mask decides which records are written, automatic times included. Dump mode is passed from
// the global option. take() returns the result and empties the buffer.
std::string build(const file_info &info, const xhdr_member_texts *texts = nullptr)
{
    xhdr_add_member_records(&info, xhdr_member_mask(&info), texts, opt_dump_mode != 0);
    return xheader_writer::take();
}

TEST_F(xheader_writer, every_flag_gives_its_record_in_order)
{
    sample_member m;
    m.info.f_xflags = EVERY_XFLAG;
    // In order: user name, group name and flags text. They become the uname, gname and
    // KORVAN.fflags values.
    xhdr_member_texts texts = {"root", "wheel", "nodump"};
    // Under the XUSTAR properties from SetUp, device numbers, offsets and real size use KORVAN
    // keywords. The order is fixed: times, ids, names, paths, sizes, devices, ACLs, attributes,
    // and flags last.
    std::string want = "30 atime=1000000001.000000001\n"
                       "30 ctime=1000000002.200000000\n"
                       "30 mtime=1000000003.000000030\n"
                       "18 uid=5000000000\n"
                       "10 gid=77\n"
                       "14 uname=root\n"
                       "15 gname=wheel\n"
                       "17 path=dir/file\n"
                       "19 linkpath=target\n"
                       "20 size=10000000000\n"
                       "31 KORVAN.realsize=20000000000\n"
                       "21 KORVAN.offset=512\n"
                       "21 KORVAN.devmajor=8\n"
                       "30 KORVAN.devminor=4294967295\n"
                       "31 KORVAN.acl.access=user::rw-\n"
                       "33 KORVAN.acl.default=group::r--\n" +
                       expected_record("KORVAN.xattr.user.a", std::string("v\0w", 3)) +
                       "24 KORVAN.xattr.user.b=\n"
                       "24 KORVAN.fflags=nodump\n";
    EXPECT_EQ(build(m.info, &texts), want);

    // One flag at a time (times switched off so that each stands alone).
    struct {
        uint32_t flag;
        std::string record;
    } single[] = {
        {XFLAG_UID, "18 uid=5000000000\n"},    {XFLAG_UNAME, "9 uname=\n"},
        {XFLAG_PATH, "17 path=dir/file\n"},    {XFLAG_SIZE, "20 size=10000000000\n"},
        {XFLAG_FFLAGS, "18 KORVAN.fflags=\n"}, {XFLAG_OFFSET, "21 KORVAN.offset=512\n"},
    };
    // Without texts, uname and fflags are still written, with empty values.
    for (auto &c : single) {
        m.info.f_xflags = c.flag | XFLAG_NO_AUTO_TIMES;
        EXPECT_EQ(build(m.info), c.record) << std::hex << c.flag;
    }
    // The link path needs a link name.
    m.info.f_lnamelen = 0;
    m.info.f_xflags = XFLAG_LINKPATH | XFLAG_NO_AUTO_TIMES;
    // An empty result means no records at all, not even a charset record.
    EXPECT_EQ(build(m.info), "");
    m.info.f_xflags = XFLAG_PATH | XFLAG_NO_AUTO_TIMES;
    // The slash comes from FI_ADD_SLASH on the member, not from the name text.
    m.info.f_flags = FI_ADD_SLASH;
    strcpy(m.name, "dir");
    EXPECT_EQ(build(m.info), "13 path=dir/\n");
}

// A name, link name, user or group name that is not UTF-8 goes out as its
// bytes with a "hdrcharset=BINARY" record before everything else; valid
// UTF-8 and texts of the system's own keywords need none.
TEST_F(xheader_writer, binary_names_are_declared_first)
{
    struct row {
        const char *what;
        uint32_t flags;
        const char *name, *link, *uname, *acl;
        bool binary;
    } rows[] = {
        {"path", XFLAG_PATH, "caf\xE9", "t", "u", "a", true},
        {"linkpath", XFLAG_PATH | XFLAG_LINKPATH, "n", "\xFF", "u", "a", true},
        {"uname", XFLAG_UNAME, "n", "t", "\xE9", "a", true},
        {"utf-8 everywhere", XFLAG_PATH | XFLAG_LINKPATH | XFLAG_UNAME, "caf\xC3\xA9", "\xE2\x82\xAC",
         "\xC3\xA9", "a", false},
        {"not written", XFLAG_UNAME, "caf\xE9", "t", "u", "a", false},
        {"acl text", XFLAG_ACL_ACCESS, "n", "t", "u", "user:\xE9:r--", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sample_member m;
        strcpy(m.name, r.name);
        strcpy(m.lname, r.link);
        strcpy(m.acl_access, r.acl);
        m.info.f_xflags = r.flags | XFLAG_NO_AUTO_TIMES;
        xhdr_member_texts texts = {r.uname, "g", ""};
        std::string got = build(m.info, &texts);
        // rfind with position 0 only matches at the start, so this tests that the charset record,
        // when present, comes first.
        EXPECT_EQ(got.rfind("21 hdrcharset=BINARY\n", 0) == 0, r.binary) << got;
        // Searching from offset 4 skips that first record, so a second "hdrcharset" anywhere
        // fails.
        EXPECT_EQ(got.find("hdrcharset", 4), std::string::npos) << got;  // once
        if (r.flags & XFLAG_PATH) {
            // A binary name keeps its raw bytes in the path record.
            EXPECT_NE(got.find(expected_record("path", r.name)), std::string::npos) << got;
        }
    }
    // Converted from ISO-8859-1, a name is UTF-8 text.
    host_text_is_latin1 = true;
    sample_member m;
    strcpy(m.name, "caf\xE9");
    m.info.f_xflags = XFLAG_PATH | XFLAG_NO_AUTO_TIMES;
    // Converted text is valid UTF-8, so the exact result has no charset record before it.
    EXPECT_EQ(build(m.info), expected_record("path", "caf\xC3\xA9"));
    host_text_is_latin1 = false;
}

TEST_F(xheader_writer, times_are_added_unless_asked_otherwise)
{
    sample_member m;
    m.info.f_xflags = XFLAG_PATH;
    // PATH alone brings in all three times. atime is written first and the path after the three
    // time records.
    EXPECT_EQ(xhdr_member_mask(&m.info), XFLAG_PATH | XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME);
    std::vector<std::string> records = split_records(build(m.info));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].substr(0, 9), "30 atime=");
    EXPECT_EQ(records[3], "17 path=dir/file\n");
    // One time asked: only that one.
    m.info.f_xflags = XFLAG_PATH | XFLAG_MTIME;
    EXPECT_EQ(split_records(build(m.info)).size(), 2u);
    // Nothing but "no automatic times": no extended header at all.
    m.info.f_xflags = XFLAG_NO_AUTO_TIMES;
    EXPECT_EQ(xhdr_member_mask(&m.info), XFLAG_NO_AUTO_TIMES);
    // A member without flags gets the three times (a pending global header case).
    m.info.f_xflags = 0;
    EXPECT_EQ(split_records(build(m.info)).size(), 3u);
}

TEST_F(xheader_writer, format_mask_and_sun_keywords)
{
    sample_member m;
    m.info.f_xflags = XFLAG_DEVMAJOR | XFLAG_DEVMINOR | XFLAG_PATH | XFLAG_NO_AUTO_TIMES;
    // Under HT_PAX the device records are dropped and only the path remains.
    setprops(HT_PAX);  // standard keywords only
    EXPECT_EQ(build(m.info), "17 path=dir/file\n");
    // Sun properties name the device keywords with the SUN prefix and use the 'X' header type.
    // Called with -HT_SUN, setprops gives the same records.
    setprops(HT_SUN);
    EXPECT_EQ(active_properties.pr_xhdr_typeflag, 'X');
    EXPECT_EQ(build(m.info), "17 path=dir/file\n18 SUN.devmajor=8\n27 SUN.devminor=4294967295\n");
    setprops(-HT_SUN);
    EXPECT_EQ(build(m.info), "17 path=dir/file\n18 SUN.devmajor=8\n27 SUN.devminor=4294967295\n");
}

TEST_F(xheader_writer, attribute_keywords_are_cut_to_the_keyword_buffer)
{
    sample_member m;
    std::string long_name(2000, 'n');
    // Clearing the second entry ends the list after one attribute.
    m.attrs[0].name = long_name.data();
    m.attrs[1] = xattr_entry{nullptr, nullptr, 0};
    m.info.f_xflags = XFLAG_XATTR | XFLAG_NO_AUTO_TIMES;
    // The 13 bytes of "KORVAN.xattr." leave 1010 of the 2000 name bytes in a 1023-byte keyword.
    std::string keyword = ("KORVAN.xattr." + long_name).substr(0, 1023);
    EXPECT_EQ(build(m.info), expected_record(keyword, std::string("v\0w", 3)));
}

TEST_F(xheader_writer, dump_mode_records)
{
    sample_member m;
    opt_dump_mode = 1;
    // Only NO_AUTO_TIMES is set, so every record written comes from dump mode.
    m.info.f_xflags = XFLAG_NO_AUTO_TIMES;
    m.info.f_filetype = FTYPE_DIR;
    m.info.f_rxftype = XFT_DIRECTORY;
    m.info.f_dir = m.dir;
    m.info.f_dirlen = 7;
    m.info.f_dirinos = m.inos;
    m.info.f_dirents = 2;
    EXPECT_EQ(build(m.info), "19 KORVAN.dev=2049\n"
                             "22 KORVAN.ino=1234567\n"
                             "18 KORVAN.nlink=2\n"
                             "29 KORVAN.filetype=directory\n" +
                                 expected_record("KORVAN.dir", std::string("Ya\0Nb\0\0", 7)) +
                                 "21 KORVAN.dino=12 13\n");
    // A directory without lists: the empty inode list is not written either.
    m.info.f_dir = nullptr;
    m.info.f_dirinos = nullptr;
    std::vector<std::string> records = split_records(build(m.info));
    EXPECT_EQ(records.size(), 4u);
    // A non-null inode pointer writes the list even with zero entries, giving an empty value.
    m.info.f_dirinos = m.inos;
    m.info.f_dirents = 0;
    EXPECT_EQ(split_records(build(m.info)).back(), "16 KORVAN.dino=\n");

    // Outside dump mode only a continuation member names its type.
    opt_dump_mode = 0;
    EXPECT_EQ(build(m.info), "");
    m.info.f_xftype = XFT_MULTIVOL_CONTINUATION;
    m.info.f_rxftype = XFT_MULTIVOL_CONTINUATION;
    // A continuation member names its file type after its real size and offset records, even
    // outside dump mode.
    m.info.f_xflags = XFLAG_NO_AUTO_TIMES | XFLAG_OFFSET | XFLAG_REALSIZE;
    EXPECT_EQ(build(m.info), "31 KORVAN.realsize=20000000000\n"
                             "21 KORVAN.offset=512\n"
                             "41 KORVAN.filetype=multivol continuation\n");
}

}  // namespace
