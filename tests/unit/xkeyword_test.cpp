// Extended-header records read back: the parser on good and hostile data, the
// keyword handlers, global values and the volume record read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/props.h"
#include "engine/format/unicode.h"
#include "engine/format/volrecord.h"
#include "engine/format/xheader.h"
#include "engine/state/options.h"
#include "support/diag.h"

namespace {

// A member record with name buffers of the size every reader provides.
struct member {
    // The name buffers start with known texts, so a test can tell whether the parser wrote a name
    // into them or left the header's name in place.
    char name[NAME_BUFFER_BYTES] = "header-name";
    char lname[NAME_BUFFER_BYTES] = "header-link";
    file_info info{};
    member()
    {
        info.f_name = name;
        info.f_lname = lname;
        // Both type fields start as XFT_BAD, so a test can see whether a filetype or tarfiletype
        // record changed them.
        info.f_xftype = info.f_rxftype = XFT_BAD;
    }
};

// ok is what parse_xhdr_records returned, and err is everything written to stderr during the
// parse.
struct parse_result {
    bool ok;
    std::string err;
};

// Parses data from a heap block of exactly its size (a read or write past it
// is caught by the address sanitizer); the data must come back unchanged.
parse_result parse_to(const xhdr_target &to, const std::string &data)
{
    // An empty string still gets a one-byte block, so the pointer refers to a real allocation; the
    // end pointer stays block + 0, so the parser sees an empty range.
    std::unique_ptr<char[]> block(new char[data.size() ? data.size() : 1]);
    memcpy(block.get(), data.data(), data.size());
    // Diagnostics are captured only around the parse call, so err holds just that parse's messages
    // and none from the setup.
    testing::internal::CaptureStderr();
    bool ok = parse_xhdr_records(&to, block.get(), block.get() + data.size());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(block.get(), data.size()), data);
    return {ok, err};
}

// The records of a member's own extended header, and of a global header.
parse_result parse_into(file_info *info, const std::string &data)
{
    // Records go into the given member's file_info; parse_global sends them to the global record
    // and the volume record instead.
    return parse_to(member_xhdr_target(info), data);
}
parse_result parse_global(const std::string &data) { return parse_to(global_xhdr_target(), data); }

// The record a correct writer makes.
std::string rec(const std::string &keyword, const std::string &value)
{
    // rest counts the keyword, the value and the three fixed bytes: the space, the '=' and the
    // newline.
    size_t rest = keyword.size() + value.size() + 3;
    size_t len = rest + 1;
    // The length field counts its own digits, so len grows until its digit count plus rest equals
    // len. For "uid" and "1", rest is 7 and len 8 fits at once, giving "8 uid=1\n". For "mtime"
    // and "1000000000.5", rest is 20: len 21 gives 2+20=22, so the loop moves on, and len 22 fits.
    while (std::to_string(len).size() + rest != len)
        len++;
    return std::to_string(len) + " " + keyword + "=" + value + "\n";
}

// The fixture saves active_properties because records_round_trip calls setprops; TearDown puts the
// saved value back.
struct xheader_reader : testing::Test {
    format_properties props = active_properties;

    void SetUp() override
    {
        // Every expected message starts with "vesk: ", so the program name must be set before any
        // parse.
        assign_program_name("vesk");
        xhdr_buf_alloc();
        init_global_info();
        // Unknown keywords are reported once per run, so the remembered set is cleared here;
        // without this, a keyword reported in an earlier test would stay silent in a later one.
        forget_unknown_keywords();
        reset_xattr_list();
    }
    void TearDown() override
    {
        // Attribute lists and volume values are shared state, so they are cleared after each test
        // and cannot leak into the next.
        reset_xattr_list();
        clear_volume_info();
        active_properties = props;
    }
};

TEST_F(xheader_reader, standard_keywords_fill_the_record_and_set_their_bits)
{
    member m;
    // The first record is written by hand and equals what rec("mtime", "1000000000.5") builds, so
    // the length arithmetic in rec is checked against a literal.
    parse_result r = parse_into(
        &m.info, "22 mtime=1000000000.5\n" + rec("atime", "-1.25") + rec("ctime", "1700000000.123456789123") +
                     rec("uid", "4000000000") + rec("gid", "42") + rec("uname", "j\xC3\xB6rg") +
                     rec("gname", "staff") + rec("path", "d/caf\xC3\xA9/name") + rec("linkpath", "target") +
                     rec("size", "10000000000") + rec("charset", "ISO-IR 10646 2000 UTF-8") +
                     rec("comment", "hi"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const file_info &i = m.info;
    EXPECT_EQ(i.f_mtime, 1000000000);
    EXPECT_EQ(i.f_mtime_nsec, 500000000u);
    // A negative time keeps a non-negative fraction: -1.25 is stored as -2 seconds plus 750000000
    // ns.
    EXPECT_EQ(i.f_atime, -2);
    EXPECT_EQ(i.f_atime_nsec, 750000000u);
    EXPECT_EQ(i.f_ctime, 1700000000);
    // Fraction digits after the ninth are dropped, so .123456789123 becomes 123456789 ns.
    EXPECT_EQ(i.f_ctime_nsec, 123456789u);
    EXPECT_EQ(i.f_uid, 4000000000u);
    EXPECT_EQ(i.f_gid, 42u);
    EXPECT_STREQ(i.f_uname, "j\xC3\xB6rg");
    // f_umaxlen is the byte length of the UTF-8 text: j, the two bytes of the umlaut, r and g make
    // 5.
    EXPECT_EQ(i.f_umaxlen, 5u);
    EXPECT_STREQ(i.f_gname, "staff");
    EXPECT_STREQ(i.f_name, "d/caf\xC3\xA9/name");
    EXPECT_EQ(i.f_namelen, strlen(i.f_name));
    EXPECT_STREQ(i.f_lname, "target");
    EXPECT_EQ(i.f_lnamelen, 6u);
    EXPECT_EQ(i.f_rsize, 10000000000);
    EXPECT_EQ(i.f_size, 10000000000);
    // One size record sets both f_rsize and f_size and both the SIZE and REALSIZE flags. The
    // charset and comment records set no flag.
    EXPECT_EQ(i.f_xflags, XFLAG_MTIME | XFLAG_ATIME | XFLAG_CTIME | XFLAG_UID | XFLAG_GID | XFLAG_UNAME |
                              XFLAG_GNAME | XFLAG_PATH | XFLAG_LINKPATH | XFLAG_SIZE | XFLAG_REALSIZE);
}

TEST_F(xheader_reader, vendor_keywords)
{
    member m;
    std::string data = rec("KORVAN.devmajor", "8") + rec("SUN.devminor", "4294967295") +
                       rec("KORVAN.acl.access", "user::rw-") + rec("KORVAN.acl.default", "group::r--") +
                       rec("KORVAN.realsize", "9223372036854775807") + rec("KORVAN.offset", "1024") +
                       rec("KORVAN.dev", "18446744073709551615") + rec("KORVAN.ino", "77") +
                       rec("KORVAN.nlink", "3") + rec("KORVAN.filetype", "directory") +
                       rec("KORVAN.tarfiletype", "multivol continuation") + rec("KORVAN.ddev", "junk") +
                       rec("KORVAN.fflags", "nodump,uchg");
    // f_fflags is preset so the test shows that the flags record replaces it rather than adding to
    // it.
    m.info.f_fflags = 0x10;
    EXPECT_TRUE(parse_into(&m.info, data).ok);
    const file_info &i = m.info;
    EXPECT_EQ(i.f_rdevmaj, 8u);
    EXPECT_EQ(i.f_rdevmin, 4294967295u);
    EXPECT_STREQ(i.f_acl_access_text, "user::rw-");
    EXPECT_STREQ(i.f_acl_default_text, "group::r--");
    // The realsize record writes f_size, while the size record writes f_rsize.
    EXPECT_EQ(i.f_size, INT64_MAX);
    EXPECT_EQ(i.f_contoffset, 1024);
    // dev takes the full unsigned 64-bit range.
    EXPECT_EQ(i.f_dev, UINT64_MAX);
    EXPECT_EQ(i.f_ino, 77u);
    EXPECT_EQ(i.f_nlink, 3u);
    EXPECT_EQ(i.f_rxftype, XFT_DIRECTORY);
    // A known filetype name sets both the type code f_rxftype and the file type f_filetype.
    EXPECT_EQ(i.f_filetype, FTYPE_DIR);
    EXPECT_EQ(i.f_xftype, XFT_MULTIVOL_CONTINUATION);
    EXPECT_EQ(i.f_fflags, 0u);  // the flags this host knows: none
    // The dev, ino, nlink and type records fill their fields but add no bit to f_xflags.
    EXPECT_EQ(i.f_xflags, XFLAG_DEVMAJOR | XFLAG_DEVMINOR | XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT |
                              XFLAG_REALSIZE | XFLAG_OFFSET | XFLAG_FFLAGS);
    // An unknown type name changes nothing.
    EXPECT_TRUE(parse_into(&m.info, rec("KORVAN.filetype", "blob") + rec("KORVAN.tarfiletype", "")).ok);
    EXPECT_EQ(i.f_rxftype, XFT_DIRECTORY);
    // The empty tarfiletype value resets f_xftype to XFT_BAD, while the unknown name "blob" leaves
    // f_rxftype as it was.
    EXPECT_EQ(i.f_xftype, XFT_BAD);
}

TEST_F(xheader_reader, empty_values_withdraw_what_came_before)
{
    member m;
    std::string all = rec("mtime", "5") + rec("uid", "1") + rec("path", "p") + rec("size", "9") +
                      rec("KORVAN.devmajor", "1") + rec("KORVAN.acl.access", "a") +
                      rec("KORVAN.xattr.user.a", "v") + rec("KORVAN.fflags", "x") + rec("KORVAN.dev", "4") +
                      rec("KORVAN.realsize", "7");
    EXPECT_TRUE(parse_into(&m.info, all).ok);
    EXPECT_NE(m.info.f_xflags, 0u);
    // The mtime record is written by hand for the empty value: '9', ' ', "mtime", '=' and '\n'
    // make 9 bytes.
    std::string none = "9 mtime=\n" + rec("uid", "") + rec("path", "") + rec("size", "") +
                       rec("KORVAN.devmajor", "") + rec("KORVAN.acl.access", "") +
                       rec("KORVAN.xattr.user.a", "") + rec("KORVAN.fflags", "") + rec("KORVAN.dev", "") +
                       rec("KORVAN.realsize", "");
    EXPECT_TRUE(parse_into(&m.info, none).ok);
    // Each withdrawn record clears its bit, and its pointer fields go back to nullptr; f_dev goes
    // back to 0.
    EXPECT_EQ(m.info.f_xflags, 0u);
    EXPECT_EQ(m.info.f_acl_access_text, nullptr);
    EXPECT_EQ(m.info.f_xattr_list, nullptr);
    EXPECT_EQ(m.info.f_dev, 0u);
}

TEST_F(xheader_reader, size_and_realsize_in_either_order)
{
    member a;
    EXPECT_TRUE(parse_into(&a.info, rec("KORVAN.realsize", "100") + rec("size", "40")).ok);
    // The result does not depend on record order: realsize always lands in f_size and size in
    // f_rsize.
    EXPECT_EQ(a.info.f_size, 100);
    EXPECT_EQ(a.info.f_rsize, 40);
    member b;
    EXPECT_TRUE(parse_into(&b.info, rec("size", "40") + rec("KORVAN.realsize", "100")).ok);
    EXPECT_EQ(b.info.f_size, 100);
    EXPECT_EQ(b.info.f_rsize, 40);
}

TEST_F(xheader_reader, bad_numbers_and_times_leave_the_header_values)
{
    // Each case is a value that cannot be converted. The parse still succeeds and only prints a
    // warning.
    struct bad_case {
        std::string keyword, value, message;
    };
    const char *num = "Bad number";
    const char *tim = "Bad timespec";
    const std::vector<bad_case> cases = {
        {"uid", "12a", num},
        {"uid", "-1", num},
        {"uid", "18446744073709551616", num},
        {"uid", " ", num},
        {"uid", std::string("1\0", 2), num},
        {"gid", "+", num},
        {"size", "9223372036854775808", num},
        {"size", "-5", num},
        {"KORVAN.offset", "0x10", num},
        {"KORVAN.devmajor", "4294967296", num},
        {"KORVAN.realsize", "1 ", num},
        {"mtime", "1.x", tim},
        {"mtime", "x", tim},
        {"mtime", ".5", tim},
        {"mtime", "1.5.", tim},
        {"mtime", "1. 5", tim},
        {"mtime", "1.-5", tim},
        {"mtime", "9223372036854775808", tim},
        {"mtime", std::string("1\0.5", 4), tim},
    };
    for (const bad_case &c : cases) {
        member m;
        // The fields are preset to 7, so a rejected value is shown to leave the header's values
        // untouched.
        m.info.f_uid = m.info.f_gid = 7;
        m.info.f_mtime = 7;
        parse_result r = parse_into(&m.info, rec(c.keyword, c.value));
        EXPECT_TRUE(r.ok);
        // The warning has the form "<message> '<value>' for '<keyword>' in extended header.",
        // checked here in two parts around the value.
        EXPECT_NE(r.err.find(c.message + " '"), std::string::npos) << c.keyword << "=" << c.value << r.err;
        EXPECT_NE(r.err.find("' for '" + c.keyword + "' in extended header.\n"), std::string::npos) << r.err;
        EXPECT_EQ(m.info.f_xflags, 0u) << c.keyword << "=" << c.value;
        EXPECT_EQ(m.info.f_uid, 7u);
        EXPECT_EQ(m.info.f_mtime, 7);
    }
    // Signs and leading blanks are allowed where the value is a plain number.
    member m;
    // A leading blank and a plus sign are accepted for a plain number. -0.5 becomes -1 second plus
    // 500000000 ns, and "3." with an empty fraction means 3 seconds and 0 ns.
    EXPECT_EQ(parse_into(&m.info, rec("uid", " +12") + rec("mtime", "-0.5") + rec("atime", "3.")).err, "");
    EXPECT_EQ(m.info.f_uid, 12u);
    EXPECT_EQ(m.info.f_mtime, -1);
    EXPECT_EQ(m.info.f_mtime_nsec, 500000000u);
    EXPECT_EQ(m.info.f_atime, 3);
    EXPECT_EQ(m.info.f_atime_nsec, 0u);
}

// Texts longer than their fields are passed over. A name or link name that
// cannot be taken is noted: the member's header must not name it instead.
TEST_F(xheader_reader, texts_over_their_limits)
{
    member m;
    clear_refused_names();
    // A value of NAME_BUFFER_BYTES bytes leaves no room for the terminator, so it is refused.
    std::string long_path(NAME_BUFFER_BYTES, 'p');
    parse_result r =
        parse_into(&m.info, rec("path", long_path) + rec("linkpath", std::string(NAME_BUFFER_BYTES, 'l')) +
                                rec("uname", std::string(65, 'u')));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(m.info.f_xflags, 0u);
    EXPECT_STREQ(m.name, "header-name");
    EXPECT_EQ(refused_names.cause[NAME_KIND_PATH], NAME_TOO_LONG);
    // The refusal records the length of the rejected value, here 4096 bytes.
    EXPECT_EQ(refused_names.length[NAME_KIND_PATH], 4096);
    EXPECT_EQ(refused_names.cause[NAME_KIND_LINK], NAME_TOO_LONG);
    // Exactly at the limits they are taken, and a name taken later clears
    // the refusal of its kind.
    EXPECT_TRUE(
        parse_into(&m.info, rec("path", std::string(4095, 'p')) + rec("uname", std::string(64, 'u'))).ok);
    EXPECT_EQ(strlen(m.name), 4095u);
    EXPECT_EQ(m.info.f_umaxlen, 64u);
    EXPECT_EQ(refused_names.cause[NAME_KIND_PATH], NAME_TAKEN);
    // Taking a path clears only the path refusal; the link refusal from the first parse stays.
    EXPECT_EQ(refused_names.cause[NAME_KIND_LINK], NAME_TOO_LONG);

    struct row {
        std::string value;
        name_refusal cause;
    } rows[] = {
        {std::string("ab\0cd", 5), NAME_HOLDS_NUL},
        {std::string("\0", 1), NAME_EMPTY},
        {std::string("ab\0\0", 4), NAME_TAKEN},  // NUL padding is dropped
        {"a\xFF\xE9\xC3", NAME_TAKEN},           // not UTF-8: its bytes
    };
    for (const row &w : rows) {
        member n;
        clear_refused_names();
        EXPECT_EQ(parse_into(&n.info, rec("path", w.value)).err, "");
        EXPECT_EQ(refused_names.cause[NAME_KIND_PATH], w.cause) << w.value;
        // For a taken value, the expected name is the value cut at its first NUL: trailing NUL
        // padding is dropped and other bytes are kept as they are.
        if (w.cause == NAME_TAKEN)
            EXPECT_EQ(std::string(n.name), w.value.substr(0, strlen(w.value.c_str())));
        else
            EXPECT_STREQ(n.name, "header-name");
    }
    clear_refused_names();
}

// Only a host whose names are ISO-8859-1 converts, and says so when a value
// has characters outside it; "hdrcharset=BINARY" keeps the bytes there too.
TEST_F(xheader_reader, values_not_convertible_on_a_latin1_host)
{
    // This global is reset at the end of the test so later tests run as a non-Latin-1 host.
    host_text_is_latin1 = true;
    member n;
    // The first path is taken. The second ends inside a UTF-8 sequence, so it is warned about and
    // left out, and the name stays "good" with only the PATH bit from the first record.
    parse_result r =
        parse_into(&n.info, rec("path", "good") + rec("path", "bad\xE2\x82") + rec("gname", "\xF0\x9F"));
    EXPECT_NE(r.err.find("Bad UTF-8 arg 'bad\xE2\x82' for 'path' in extended header.\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("for 'gname' in extended header.\n"), std::string::npos);
    EXPECT_STREQ(n.name, "good");
    EXPECT_EQ(n.info.f_xflags, XFLAG_PATH);
    EXPECT_TRUE(parse_into(&n.info, rec("path", "caf\xC3\xA9")).ok);
    // On this host the two-byte UTF-8 e-acute becomes the single ISO-8859-1 byte 0xE9.
    EXPECT_STREQ(n.name, "caf\xE9");
    // The hdrcharset record must come before the path in the same header; the bytes are then kept
    // as they are and no message is printed.
    EXPECT_EQ(parse_into(&n.info, rec("hdrcharset", "BINARY") + rec("path", "bad\xE2\x82")).err, "");
    EXPECT_STREQ(n.name, "bad\xE2\x82");
    // It holds for that header only.
    EXPECT_TRUE(parse_into(&n.info, rec("path", "caf\xC3\xA9")).ok);
    EXPECT_STREQ(n.name, "caf\xE9");
    host_text_is_latin1 = false;
}

TEST_F(xheader_reader, attribute_records_build_one_list)
{
    member m;
    std::string value("x\0y", 3);
    // The value holds a NUL, so its length must come from value_len and not from strlen.
    EXPECT_TRUE(parse_into(&m.info, rec("KORVAN.xattr.user.a", value) + rec("KORVAN.xattr.user.b", "2")).ok);
    ASSERT_NE(m.info.f_xattr_list, nullptr);
    const xattr_entry *e = m.info.f_xattr_list;
    // The entry name drops the "KORVAN.xattr." prefix of the keyword.
    EXPECT_STREQ(e[0].name, "user.a");
    EXPECT_EQ(std::string(e[0].value, (size_t)e[0].value_len), value);
    // The stored value is followed by a NUL byte after its three counted bytes.
    EXPECT_EQ(e[0].value[3], '\0');
    EXPECT_STREQ(e[1].name, "user.b");
    // The list ends with an entry whose name is nullptr.
    EXPECT_EQ(e[2].name, nullptr);
    EXPECT_EQ(m.info.f_xflags, XFLAG_XATTR);
    // The attribute list is released here before the next test.
    reset_xattr_list();
}

TEST_F(xheader_reader, dump_directory_lists)
{
    member m;
    EXPECT_TRUE(
        parse_into(&m.info, rec("KORVAN.dir", std::string("Ya\0Nb\0", 6)) + rec("KORVAN.dino", "1 22 333"))
            .ok);
    ASSERT_NE(m.info.f_dir, nullptr);
    // A list that does not end in an empty entry gets one more NUL, so 6 bytes become 7.
    EXPECT_EQ(std::string(m.info.f_dir, (size_t)m.info.f_dirlen), std::string("Ya\0Nb\0\0", 7));
    ASSERT_EQ(m.info.f_dirents, 3);
    EXPECT_EQ(m.info.f_dirinos[2], 333u);
    // A list that ends in its empty entry keeps its length.
    EXPECT_TRUE(parse_into(&m.info, rec("KORVAN.dir", std::string("Ya\0\0", 4))).ok);
    EXPECT_EQ(m.info.f_dirlen, 4);
    // A leading blank is accepted, so " 5 6" gives two inode numbers.
    EXPECT_TRUE(parse_into(&m.info, rec("KORVAN.dino", " 5 6")).ok);
    EXPECT_EQ(m.info.f_dirents, 2);
    // A non-digit, two blanks in a row, a sign, and a value beyond 64 bits each give a Bad number
    // warning and clear the whole inode list.
    for (const char *bad : {"1 x", "1  2", "1 -2", "99999999999999999999"}) {
        parse_result r = parse_into(&m.info, rec("KORVAN.dino", bad));
        EXPECT_NE(r.err.find(std::string("Bad number '") + bad + "' for 'KORVAN.dino'"), std::string::npos)
            << bad;
        EXPECT_EQ(m.info.f_dirinos, nullptr);
        EXPECT_EQ(m.info.f_dirents, 0);
    }
}

TEST_F(xheader_reader, malformed_records_stop_the_parse_inside_the_data)
{
    struct bad_case {
        std::string data, message;
    };
    const std::vector<bad_case> cases = {
        {"x", "non digit in len"},       {" 9 uid=1\n", "non digit in len"},
        {"12", "missing ' '"},           {"8\tuid=1\n", "missing ' '"},
        {"0 uid=1\n", "bad len"},        {"0", "missing ' '"},
        {"9 uid=1\n", "bad len"},        {"99999999999999999999999999 uid=1\n", "bad len"},
        {"8 uid=1\n1", "missing ' '"},   {"8 uid-1\n", "missing '='"},
        {"3 a=b\n", "missing '='"},      {"2 ", "missing '='"},
        {"4 a=", "missing '='"},         {"6 uid=\n", "missing '='"},
        {"8 uid=12", "missing newline"}, {"8 uid=1x", "missing newline"},
    };
    for (const bad_case &c : cases) {
        member m;
        parse_result r = parse_into(&m.info, c.data);
        EXPECT_FALSE(r.ok) << c.data;
        // A syntax error prints exactly one line and makes the parse return false.
        EXPECT_EQ(r.err, "vesk: Syntax error in extended header: " + c.message + ".\n") << c.data;
    }
    // Records before the error keep their effect, those after it are not applied.
    member m;
    // "10 gid=6\n" is 9 bytes, so its claimed tenth byte is the first digit of the next record and
    // not a newline. The parse stops there.
    parse_result r = parse_into(&m.info, rec("uid", "5") + "10 gid=6\n" + rec("path", "p"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(m.info.f_uid, 5u);
    EXPECT_EQ(m.info.f_gid, 0u);
    EXPECT_EQ(m.info.f_xflags, XFLAG_UID);
    // The "=" belongs to the keyword's end even inside the value, and an
    // empty buffer is no error.
    EXPECT_TRUE(parse_into(&m.info, rec("path", "a=b\nc")).ok);
    EXPECT_STREQ(m.name, "a=b\nc");
    EXPECT_TRUE(parse_into(&m.info, "").ok);
}

TEST_F(xheader_reader, unknown_keywords_are_reported_once_per_run)
{
    std::string all;
    for (int i = 0; i < 100; i++) {
        member m;
        // Both keywords appear in each of the 100 parses, yet each is reported once, because the
        // set of reported keywords lasts until forget_unknown_keywords. SCHILY.fflags is unknown
        // because the vendor prefix here is KORVAN.
        all += parse_into(&m.info, rec("LIBARCHIVE.creationtime", "1") + rec("SCHILY.fflags", "x")).err;
    }
    EXPECT_EQ(all, "vesk: Unknown extended header keyword 'LIBARCHIVE.creationtime' ignored.\n"
                   "vesk: Unknown extended header keyword 'SCHILY.fflags' ignored.\n");
    // Keywords that only begin like a known one are unknown; the empty keyword too.
    member m;
    EXPECT_EQ(parse_into(&m.info, rec("pathx", "1") + rec("", "1")).err,
              "vesk: Unknown extended header keyword 'pathx' ignored.\n"
              "vesk: Unknown extended header keyword '' ignored.\n");
}

TEST_F(xheader_reader, keyword_lookup_follows_the_table)
{
    auto found = [](const char *keyword) {
        // find_xhdr_keyword matches a row exactly, except that a row ending in ".*" matches any
        // keyword that starts with its text up to and including the dot, even with nothing after
        // it.
        const xhdr_keyword_entry *row = find_xhdr_keyword(keyword, strlen(keyword), xhdr_keyword_table);
        return row ? std::string(row->keyword) : std::string("-");
    };
    EXPECT_EQ(found("path"), "path");
    EXPECT_EQ(found("pat"), "-");
    EXPECT_EQ(found("KORVAN.xattr.user.x"), "KORVAN.xattr.*");
    EXPECT_EQ(found("KORVAN.xattr."), "KORVAN.xattr.*");
    EXPECT_EQ(found("KORVAN.xattr"), "-");
    EXPECT_EQ(found("KORVAN.volhdr.label"), "KORVAN.volhdr.*");
    EXPECT_EQ(found("SUN.devmajor"), "SUN.devmajor");
    EXPECT_EQ(found("hdrcharset"), "hdrcharset");
    int rows = 0;
    // The table ends at a row whose keyword is null, and each row's keyword_len must equal strlen
    // of its keyword.
    for (const xhdr_keyword_entry *row = xhdr_keyword_table; row->keyword; row++, rows++)
        EXPECT_EQ(row->keyword_len, strlen(row->keyword));
    EXPECT_EQ(rows, 34);
}

// The volume values of a global header fill the volume record read; an empty
// value withdraws one.
TEST_F(xheader_reader, volume_values_go_to_the_volume_record_read)
{
    clear_volume_info();
    // These keywords only make sense in a global header, so they are parsed through parse_global.
    parse_result r = parse_global(rec("KORVAN.release", "vesk 1.0") + rec("KORVAN.archtype", "exustar") +
                                  rec("KORVAN.volhdr.volno", "2") + rec("KORVAN.volhdr.label", "") +
                                  rec("KORVAN.volhdr.dumptype", "full") + rec("KORVAN.volhdr.other", "x") +
                                  rec("KORVAN.volhdr.other", "y"));
    EXPECT_TRUE(r.ok);
    const volume_info &v = *read_volinfo_ptr;
    EXPECT_STREQ(v.vi_release, "vesk 1.0");
    EXPECT_EQ(v.vi_archtype, HT_EXUSTAR);
    EXPECT_EQ(v.vi_volno, 2);
    // An empty label is stored as an empty text with its flag set; it is not withdrawn like
    // release and volno below.
    EXPECT_STREQ(v.vi_label, "");
    EXPECT_EQ(v.vi_dumptype, DT_FULL);
    EXPECT_EQ(v.vi_flags, VI_RELEASE | VI_ARCHTYPE | VI_VOLNO | VI_LABEL | VI_DUMPTYPE);
    // A volume keyword the volume record does not know is unknown, once.
    EXPECT_EQ(r.err, "vesk: Unknown extended header keyword 'KORVAN.volhdr.other' ignored.\n");
    // Volume values set no bit in global_info.
    EXPECT_EQ(global_info.f_xflags, 0u);
    EXPECT_TRUE(parse_global(rec("KORVAN.release", "") + rec("KORVAN.volhdr.volno", "")).ok);
    EXPECT_EQ(v.vi_release, nullptr);
    EXPECT_EQ(v.vi_flags, VI_ARCHTYPE | VI_LABEL | VI_DUMPTYPE);
}

TEST_F(xheader_reader, global_values_hold_for_every_member_until_changed)
{
    EXPECT_TRUE(parse_global(rec("uname", "gu") + rec("mtime", "100.5") + rec("path", "g/path") +
                             rec("size", "12") + rec("KORVAN.offset", "3"))
                    .ok);
    testing::internal::CaptureStderr();
    // finish_global_header prints nothing here because the global header holds no ACL or attribute
    // data.
    finish_global_header();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    member first;
    // apply_global_info copies the global values and their bits into the member record.
    apply_global_info(&first.info);
    EXPECT_STREQ(first.info.f_uname, "gu");
    EXPECT_EQ(first.info.f_mtime, 100);
    EXPECT_EQ(first.info.f_mtime_nsec, 500000000u);
    EXPECT_STREQ(first.name, "g/path");
    EXPECT_EQ(first.info.f_namelen, 6u);
    EXPECT_EQ(first.info.f_rsize, 12);
    EXPECT_EQ(first.info.f_size, 12);
    EXPECT_EQ(first.info.f_contoffset, 3);
    EXPECT_EQ(first.info.f_xflags,
              XFLAG_UNAME | XFLAG_MTIME | XFLAG_PATH | XFLAG_SIZE | XFLAG_REALSIZE | XFLAG_OFFSET);
    // The member's own records win over the global ones, and withdraw them.
    EXPECT_TRUE(parse_into(&first.info, rec("uname", "own") + rec("mtime", "") + rec("path", "own")).ok);
    EXPECT_STREQ(first.info.f_uname, "own");
    // The member's empty mtime withdraws the global mtime for this member only.
    EXPECT_EQ(first.info.f_xflags & (XFLAG_MTIME | XFLAG_PATH), XFLAG_PATH);
    EXPECT_STREQ(first.name, "own");
    // The global name survives the member's own one; the next member gets it.
    EXPECT_STREQ(global_info.f_uname, "gu");
    member second;
    apply_global_info(&second.info);
    EXPECT_STREQ(second.info.f_uname, "gu");
    EXPECT_STREQ(second.name, "g/path");
    // A later global header changes and withdraws global values.
    EXPECT_TRUE(parse_global(rec("uname", "new") + rec("path", "")).ok);
    // After the path withdrawal, a member gets no global path, so its header name stays and PATH
    // is clear.
    finish_global_header();
    member third;
    apply_global_info(&third.info);
    EXPECT_STREQ(third.info.f_uname, "new");
    EXPECT_STREQ(third.name, "header-name");
    EXPECT_EQ(third.info.f_xflags & XFLAG_PATH, 0u);
    // Merging the global record into itself copies nothing onto itself.
    merge_global_info(&global_info, &global_info);
    EXPECT_STREQ(global_info.f_uname, "new");
}

TEST_F(xheader_reader, global_acl_and_attributes_are_reported_not_applied)
{
    // A member's own header read before the global one keeps its texts.
    member earlier;
    // A member header read before the global one must keep its own ACL text and uname.
    EXPECT_TRUE(parse_into(&earlier.info, rec("KORVAN.acl.access", "user::rw-") + rec("uname", "own")).ok);
    EXPECT_TRUE(parse_global(rec("KORVAN.acl.access", "user::r--") + rec("KORVAN.xattr.user.g", "v") +
                             rec("KORVAN.dir", std::string("Ya\0", 3)) + rec("KORVAN.dino", "1"))
                    .ok);
    testing::internal::CaptureStderr();
    finish_global_header();
    // Only ACL and attribute data are warned about; the global dir and dino records give no
    // warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: WARNING: Found global ACL data.\nvesk: WARNING: Found global XATTR data.\n");
    EXPECT_STREQ(earlier.info.f_acl_access_text, "user::rw-");
    EXPECT_STREQ(earlier.info.f_uname, "own");
    member m;
    apply_global_info(&m.info);
    // None of the global ACL, attribute or directory values reach the member, and no bit is set.
    EXPECT_EQ(m.info.f_xflags, 0u);
    EXPECT_EQ(m.info.f_acl_access_text, nullptr);
    EXPECT_EQ(m.info.f_xattr_list, nullptr);
    EXPECT_EQ(m.info.f_dir, nullptr);
    // The member's own attributes start an empty list.
    EXPECT_TRUE(parse_into(&m.info, rec("KORVAN.xattr.user.m", "w")).ok);
    ASSERT_NE(m.info.f_xattr_list, nullptr);
    EXPECT_STREQ(m.info.f_xattr_list[0].name, "user.m");
    EXPECT_EQ(m.info.f_xattr_list[1].name, nullptr);
}

// Writes a member's records with every kind of value and reads them back.
void records_round_trip(bool latin1_host)
{
    // setprops changes active_properties, and the fixture's TearDown restores it.
    setprops(HT_EXUSTAR);
    // Dump mode on makes the writer add the directory and inode records, through the last argument
    // of xhdr_add_member_records.
    opt_dump_mode = 1;
    char name[NAME_BUFFER_BYTES] = "d/\xE9t\xE9";   // not UTF-8
    char lname[NAME_BUFFER_BYTES] = "l\xC3\xAEnk";  // UTF-8
    char acl[] = "user::rwx";
    char value[] = {'a', '\0', 'b'};
    xattr_entry attrs[] = {{(char *)"user.k", value, 3}, {nullptr, nullptr, 0}};
    // The directory list already ends in an empty entry, so its 7 bytes must come back unchanged.
    char dir[] = {'Y', 'x', '\0', 'N', '\xE9', '\0', '\0'};
    uint64_t inos[] = {5, 6};
    file_info out{};
    out.f_name = name;
    out.f_lname = lname;
    out.f_lnamelen = (uint32_t)strlen(lname);
    out.f_xflags = XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME | XFLAG_UID | XFLAG_UNAME | XFLAG_GID |
                   XFLAG_GNAME | XFLAG_PATH | XFLAG_LINKPATH | XFLAG_SIZE | XFLAG_REALSIZE | XFLAG_OFFSET |
                   XFLAG_DEVMAJOR | XFLAG_DEVMINOR | XFLAG_ACL_ACCESS | XFLAG_XATTR | XFLAG_FFLAGS;
    out.f_atime = -5;
    out.f_atime_nsec = 1;
    // 8589934592 is 2^33, a time that needs more than 32 bits.
    out.f_ctime = 8589934592;
    out.f_mtime = 1;
    out.f_mtime_nsec = 999999999;
    out.f_uid = 0xFFFFFFFEu;  // the highest id this host holds
    out.f_gid = 0;
    out.f_rsize = 123;
    out.f_size = 456;
    out.f_contoffset = 789;
    out.f_rdevmaj = 1;
    out.f_rdevmin = 2;
    out.f_acl_access_text = acl;
    out.f_xattr_list = attrs;
    out.f_dev = 11;
    out.f_ino = 12;
    out.f_nlink = 13;
    out.f_filetype = FTYPE_DIR;
    out.f_rxftype = XFT_DIRECTORY;
    out.f_dir = dir;
    out.f_dirlen = 7;
    out.f_dirinos = inos;
    out.f_dirents = 2;
    xhdr_member_texts texts = {"\xFCser", "grp", ""};
    // Resetting xhdr_buf_len empties the buffer, so data holds only this member's records.
    xhdr_buf_len = 0;
    xhdr_add_member_records(&out, xhdr_member_mask(&out), &texts, opt_dump_mode != 0);
    std::string data(xhdr_buf, xhdr_buf_len);
    // Bytes that are not UTF-8 are declared so, first; converted text needs no word.
    EXPECT_EQ(data.rfind("21 hdrcharset=BINARY\n", 0) == 0, !latin1_host) << data;
    EXPECT_EQ(data.find(latin1_host ? "path=d/\xC3\xA9t\xC3\xA9\n" : "path=d/\xE9t\xE9\n") !=
                  std::string::npos,
              true);

    member in;
    parse_result r = parse_into(&in.info, data);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const file_info &i = in.info;
    // The flags text is empty on this host, and an empty value withdraws.
    EXPECT_EQ(i.f_xflags, out.f_xflags & ~XFLAG_FFLAGS);
    EXPECT_EQ(i.f_atime, -5);
    EXPECT_EQ(i.f_atime_nsec, 1u);
    EXPECT_EQ(i.f_ctime, 8589934592);
    EXPECT_EQ(i.f_mtime_nsec, 999999999u);
    EXPECT_EQ(i.f_uid, 0xFFFFFFFEu);
    // The ISO-8859-1 uname comes back the same byte for byte on both hosts: converted both ways on
    // a Latin-1 host, or kept as bytes under BINARY.
    EXPECT_STREQ(i.f_uname, "\xFCser");
    EXPECT_STREQ(i.f_gname, "grp");
    EXPECT_STREQ(i.f_name, "d/\xE9t\xE9");
    EXPECT_STREQ(i.f_lname, "l\xC3\xAEnk");
    EXPECT_EQ(i.f_rsize, 123);
    EXPECT_EQ(i.f_size, 456);
    EXPECT_EQ(i.f_contoffset, 789);
    EXPECT_EQ(i.f_rdevmaj, 1u);
    EXPECT_EQ(i.f_rdevmin, 2u);
    EXPECT_STREQ(i.f_acl_access_text, "user::rwx");
    ASSERT_NE(i.f_xattr_list, nullptr);
    EXPECT_EQ(std::string(i.f_xattr_list[0].value, 3), std::string(value, 3));
    EXPECT_EQ(i.f_dev, 11u);
    EXPECT_EQ(i.f_ino, 12u);
    EXPECT_EQ(i.f_nlink, 13u);
    EXPECT_EQ(i.f_rxftype, XFT_DIRECTORY);
    EXPECT_EQ(std::string(i.f_dir, (size_t)i.f_dirlen), std::string(dir, 7));
    ASSERT_EQ(i.f_dirents, 2);
    EXPECT_EQ(i.f_dirinos[1], 6u);
    // The list built by the reader is released before the next run of the loop.
    reset_xattr_list();
}

// What the writer makes, the reader takes back, byte for byte: names here
// are bytes (a "hdrcharset=BINARY" record says so when they are not UTF-8);
// a host whose names are ISO-8859-1 converts both ways.
TEST_F(xheader_reader, records_written_read_back)
{
    for (bool latin1 : {false, true}) {
        SCOPED_TRACE(latin1);
        // Each pass sets the host mode, and it is reset afterwards so later tests see a
        // non-Latin-1 host.
        host_text_is_latin1 = latin1;
        records_round_trip(latin1);
        host_text_is_latin1 = false;
    }
}

}  // namespace

TEST_F(xheader_reader, ids_the_host_cannot_hold_leave_the_header_field)
{
    // 4294967295 is above the highest id this host holds (0xFFFFFFFE), and the larger values fit
    // 64 bits, so each gets the range message and not a Bad number warning.
    for (const char *id : {"4294967295", "4294967296", "18446744073709551615"}) {
        member m;
        m.info.f_uid = 7;  // as the header field gave it
        parse_result r = parse_into(&m.info, rec("uid", id));
        EXPECT_NE(r.err.find("out of range for this host; the header field is used."), std::string::npos)
            << id;
        EXPECT_EQ(m.info.f_uid, 7u) << id;
        // The rejected id leaves f_uid as the header gave it, and the UID bit stays clear.
        EXPECT_FALSE(m.info.f_xflags & XFLAG_UID) << id;
    }
}
