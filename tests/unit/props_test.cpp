// Header type table and format properties: what each layout holds, asked as
// questions whose answers are the layouts that say yes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/state/diffbits.h"
#include "engine/state/options.h"

namespace {

// The layouts a user names (H=), in the order of the type table.
struct named_type {
    std::string name;
    // The table value masked with 0xFF, so only its low eight bits reach setprops.
    header_type type;
};
// Walks header_type_table up to its sentinel row and keeps each row that lacks HT_HIDDEN, so
// hidden names such as those HeaderTypes.NameByNumber still resolves never become layouts asked
// about here.
std::vector<named_type> layouts()
{
    std::vector<named_type> all;
    // The loop stops on the first row whose name is null, so the table must end with such a row.
    for (const header_type_row *row = header_type_table; row->name; row++)
        if (!(row->value & HT_HIDDEN))
            all.push_back({row->name, row->value & 0xFF});
    return all;
}

// Splits on any run of whitespace; empty or all-blank text yields an empty vector, which is why
// all_but("") returns every layout.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Linear search; a code listed twice is simply found at its first place.
bool listed_code(const std::vector<int> &codes, int code)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Same linear search for names; duplicates in the list do no harm.
bool listed(const std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

// The layouts named in text, in table order; a name that is no layout fails.
std::string in_table_order(const std::string &text)
{
    // Duplicates in text collapse to one, because the output is built by walking layouts() and not
    // by walking names: "pelkis pax pax" gives "pax pelkis".
    std::vector<std::string> names = words(text);
    for (const std::string &n : names) {
        bool known = false;
        // Each name is matched against every visible layout; the loop does not stop at the first
        // hit.
        for (const named_type &l : layouts())
            known = known || l.name == n;
        // A nonfatal expectation, so every other name is still checked and the result is still
        // built; the unknown name just matches nothing below.
        EXPECT_TRUE(known) << "no layout is named " << n;
    }
    std::string out;
    for (const named_type &l : layouts())
        if (listed(names, l.name))
            out += (out.empty() ? "" : " ") + l.name;
    return out;
}

// Every layout but those named.
std::string all_but(const std::string &text)
{
    // Names that are no layout match nothing here and so remove nothing from the result.
    std::vector<std::string> names = words(text);
    std::string out;
    for (const named_type &l : layouts())
        if (!listed(names, l.name))
            out += (out.empty() ? "" : " ") + l.name;
    return out;
}

// Every visible layout, in table order.
const std::string ALL = all_but("");
// The empty string, which is exactly what a question no layout answers yes to produces.
const std::string NONE;
const std::string TAR_LAYOUTS = "tar vesk welmot ustar xvesk xustar exustar pax pelkis";
const std::string CPIO_LAYOUTS = "bin cpio odc asc crc";
const std::string VESK_FAMILY = "vesk welmot xvesk xustar exustar";
const std::string XVESK_FAMILY = "xvesk xustar exustar";
const std::string USTAR_FAMILY = "ustar pax pelkis xvesk xustar exustar";
// The vesk layout together with the whole ustar family; "vesk " supplies the blank that joins the
// two lists.
const std::string PREFIXED = "vesk " + USTAR_FAMILY;
const std::string XHEADER_LAYOUTS = "pax pelkis xustar exustar";

// A question about the layout in use (active_properties, set by setprops
// for each layout in turn), with the layouts that answer yes.
struct question {
    // Printed beside the failing expectation so the question that failed can be found.
    std::string what;
    // Reads active_properties only when called, so it answers for whatever layout the last
    // setprops call selected.
    std::function<bool()> asked;
    // Expected layouts, in any order and separated by blanks; in_table_order normalizes them.
    std::string yes;
};

// Numbers at the edges of each limit: the largest a layout holds and one more.
std::vector<question> limit_questions()
{
    // A reference and not a copy: every closure below reads the record as setprops rewrites it for
    // each layout.
    const format_properties &p = active_properties;
    // A pr_maxsize of 0 means no limit. ustar's dump shows 8589934591, so size(0x1FFFFFFFF) is
    // true for it and size(0x200000000) is false, while xustar prints "unlimited" (0) and says yes
    // to both.
    auto size = [&p](uint64_t n) { return [&p, n] { return p.pr_maxsize == 0 || n <= p.pr_maxsize; }; };
    // The limit is taken by reference to the field itself, so the inner closure compares n with
    // the field's value at the moment it is asked, not when the question was built.
    auto at_most = [](const int &limit, int n) { return [&limit, n] { return n <= limit; }; };
    auto name = [&](int n) { return at_most(p.pr_maxnamelen, n); };
    auto link = [&](int n) { return at_most(p.pr_maxlnamelen, n); };
    auto name_field = [&](int n) { return at_most(p.pr_maxsname, n); };
    auto link_field = [&](int n) { return at_most(p.pr_maxslname, n); };
    auto prefix = [&](int n) { return at_most(p.pr_maxprefix, n); };
    auto map_entries = [&](int n) { return at_most(p.pr_sparse_in_hdr, n); };
    // The layouts whose name limit reaches 4095. tar, ustar, bin and odc fall short of 257 bytes:
    // ustar's pr_maxnamelen is 256, and odc stops at 255.
    const std::string LONG_NAMES = all_but("tar ustar bin odc");
    // Each group brackets a limit with the largest accepted value and one more. ustar's
    // pr_maxprefix is 155, so prefix(155) is yes for it and prefix(156) is no for every layout.
    return {
        {"a member of 2 GiB - 2 bytes", size(0x7FFFFFFE), ALL},
        {"a member of 2 GiB - 1 bytes", size(0x7FFFFFFF), all_but("bin asc crc")},
        {"a member of 8 GiB - 1 bytes", size(0x1FFFFFFFF), all_but("bin asc crc")},
        {"a member of 8 GiB", size(0x200000000), VESK_FAMILY + " pax pelkis"},
        {"a member of 2^63 - 1 bytes", size(INT64_MAX), VESK_FAMILY + " pax pelkis"},
        {"a name of 99 bytes", name(99), ALL},
        {"a name of 100 bytes", name(100), all_but("tar")},
        {"a name of 255 bytes", name(255), all_but("tar")},
        {"a name of 256 bytes", name(256), all_but("tar odc")},
        {"a name of 257 bytes", name(257), LONG_NAMES},
        {"a name of 4095 bytes", name(4095), LONG_NAMES},
        {"a name of 4096 bytes", name(4096), NONE},
        {"a link name of 99 bytes", link(99), ALL},
        {"a link name of 100 bytes", link(100), all_but("tar")},
        {"a link name of 101 bytes", link(101), all_but("tar ustar")},
        {"a link name of 4095 bytes", link(4095), all_but("tar ustar")},
        {"a link name of 4096 bytes", link(4096), NONE},
        {"a name of 99 bytes in the header's name field", name_field(99), ALL},
        {"a name of 100 bytes in the header's name field", name_field(100), PREFIXED},
        {"a name of 101 bytes in the header's name field", name_field(101), NONE},
        {"a link name of 99 bytes in the header's link field", link_field(99), ALL},
        {"a link name of 100 bytes in the header's link field", link_field(100), PREFIXED},
        {"a link name of 101 bytes in the header's link field", link_field(101), NONE},
        {"a name prefix of 1 byte", prefix(1), PREFIXED},
        {"a name prefix of 130 bytes", prefix(130), PREFIXED},
        {"a name prefix of 131 bytes", prefix(131), "vesk ustar pax pelkis"},
        {"a name prefix of 155 bytes", prefix(155), "vesk ustar pax pelkis"},
        {"a name prefix of 156 bytes", prefix(156), NONE},
        {"1 sparse map entry in the header", map_entries(1), "welmot"},
        {"4 sparse map entries in the header", map_entries(4), "welmot"},
        {"5 sparse map entries in the header", map_entries(5), NONE},
    };
}

// How a layout writes: its header, padding, number fill and extended-header typeflag.
std::vector<question> writing_questions()
{
    const format_properties &p = active_properties;
    // Exact equality, so each layout answers yes to exactly one header size.
    auto header = [&p](int n) { return [&p, n] { return p.pr_header_size == n; }; };
    // The mask plus one is the alignment: mask 0 gives 1, meaning no padding of its own, and mask
    // 3 gives 4 for asc and crc.
    auto padding = [&p](int multiple) { return [&p, multiple] { return p.pr_align_mask + 1 == multiple; }; };
    auto fill = [&p](char c) { return [&p, c] { return p.pr_fillc == c; }; };
    auto xtype = [&p](char c) { return [&p, c] { return p.pr_xhdr_typeflag == c; }; };
    return {
        {"headers of 512 bytes", header(512), TAR_LAYOUTS},
        {"headers of 26 bytes", header(26), "bin"},
        {"headers of 76 bytes", header(76), "cpio odc"},
        {"headers of 110 bytes", header(110), "asc crc"},
        {"no padding of its own", padding(1), all_but("bin asc crc")},
        {"members padded to a multiple of 2 bytes", padding(2), "bin"},
        {"members padded to a multiple of 4 bytes", padding(4), "asc crc"},
        {"numbers filled in front with '0'", fill('0'), all_but("tar vesk welmot")},
        {"numbers filled in front with blanks", fill(' '), "tar vesk welmot"},
        {"extended-header members of typeflag 'x'", xtype('x'), all_but("pelkis")},
        {"extended-header members of typeflag 'X'", xtype('X'), "pelkis"},
    };
}

// Bits of one property word: every bit is asked on its own, and the bits no
// row names are asked too (no layout has them).
struct bit_row {
    // Label shown in the failure message, after the word's name.
    std::string what;
    // One or more bits; each set bit becomes a question of its own.
    uint32_t bits;
    std::string yes;
};
// word points to an int member of format_properties. Reading it through active_properties.*word
// and casting to uint32_t keeps bit 31 testable as an unsigned mask.
void ask_bits(std::vector<question> &out, const std::string &word_name, int format_properties::*word,
              std::vector<bit_row> rows)
{
    // Union of every bit the rows name, used to work out which bits were left unnamed.
    uint32_t named = 0;
    for (const bit_row &r : rows)
        named |= r.bits;
    // The complement row asks every unnamed bit with the answer NONE. Rows naming 0x1 and 0x2 add
    // 0xFFFFFFFC here, which is 30 more questions, so a layout that gains a bit no row knows about
    // fails.
    rows.push_back({"no other bit", ~named, NONE});
    for (const bit_row &r : rows) {
        // A row with several bits, such as XFLAG_ATIME | XFLAG_CTIME, yields one question per bit,
        // each expecting the same layouts.
        for (int i = 0; i < 32; i++) {
            uint32_t bit = (uint32_t)1 << i;
            if (!(r.bits & bit))
                continue;
            char hex[16];
            // The single bit in hex, so the message names which bit disagreed.
            snprintf(hex, sizeof hex, "0x%X", bit);
            // word and bit are captured by value, because the closure is called long after this
            // function has returned.
            out.push_back({word_name + ": " + r.what + " (" + hex + ")",
                           [word, bit] { return ((uint32_t)(active_properties.*word) & bit) != 0; }, r.yes});
        }
    }
}

std::vector<question> bit_questions()
{
    std::vector<question> out;
    ask_bits(
        out, "formats", &format_properties::pr_flags,
        {
            {"of the ustar family", PF_USTAR_FAMILY, USTAR_FAMILY},
            {"of the vesk family", PF_VESK_FAMILY, VESK_FAMILY},
            {"of the cpio family", PF_CPIO, CPIO_LAYOUTS},
            {"local typeflags 'A' to 'Z' of its own", PF_OWN_LOCAL_TYPES, "vesk " + XVESK_FAMILY},
            {"GNU's local typeflags", PF_GNU_LOCAL_TYPES, "welmot"},
            {"sparse files archived as sparse members", PF_SPARSE, VESK_FAMILY},
            {"the GNU sparse layout", PF_GNU_SPARSE, "welmot"},
            {"a volume label member", PF_VOLUME_LABEL, VESK_FAMILY},
            {"extended headers carry what the header cannot", PF_XHEADERS, XHEADER_LAYOUTS},
            {"volume information in a global extended header", PF_VOLINFO_XHEADER, "pelkis xustar exustar"},
            {"multivolume archives", PF_MULTIVOL, XVESK_FAMILY},
        });
    // Bits of pr_nflags, which hold how a layout stores names.
    ask_bits(out, "names", &format_properties::pr_nflags,
             {
                 {"split into prefix and name", PNF_PREFIX_SPLIT, PREFIXED},
                 {"the prefix area holds the sparse and continuation fields", PNF_PREFIX_OWN_FIELDS,
                  "vesk " + XVESK_FAMILY},
                 {"long names beyond the header's fields", PNF_LONG_NAMES, all_but("tar ustar")},
             });
    // pr_xhdflags holds the records a layout writes on every member.
    ask_bits(out, "records on every member", &format_properties::pr_xhdflags,
             {
                 {"access and change times", XFLAG_ATIME | XFLAG_CTIME, "exustar"},
                 {"the modification time", XFLAG_MTIME, "pelkis exustar"},
             });
    // pr_xhmask holds the records an extended header may carry. xustar's debug dump prints
    // 0xFFFFFFFF here, so xustar answers yes to every row below.
    ask_bits(
        out, "records an extended header may carry", &format_properties::pr_xhmask,
        {
            {"access and change times", XFLAG_ATIME | XFLAG_CTIME, "pax xustar exustar"},
            {"nanosecond modification times", XFLAG_MTIME, XHEADER_LAYOUTS},
            {"owners, names and the size",
             XFLAG_UID | XFLAG_UNAME | XFLAG_GID | XFLAG_GNAME | XFLAG_PATH | XFLAG_LINKPATH | XFLAG_SIZE,
             XHEADER_LAYOUTS},
            {"device numbers", XFLAG_DEVMAJOR | XFLAG_DEVMINOR, "pelkis xustar exustar"},
            {"the bits the standard keywords span without a keyword", 0x808, "pax xustar exustar"},
            {"ACLs, file flags, cut and sparse members, extended attributes",
             XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT | XFLAG_FFLAGS | XFLAG_REALSIZE | XFLAG_OFFSET |
                 XFLAG_XATTR,
             "xustar exustar"},
            {"every other value", 0xFFF00000, "xustar exustar"},
        });
    // pr_diffmask is printed by name in the debug dump ("sparse,atime,ctime" for ustar) rather
    // than in hex.
    ask_bits(out, "left out of comparisons", &format_properties::pr_diffmask,
             {
                 {"sparse maps, access and change times", DIFF_SPARSE | DIFF_ATIME | DIFF_CTIME,
                  "tar ustar pelkis " + CPIO_LAYOUTS},
             });
    return out;
}

// Members of one set (file type codes, typeflags): every member is asked on
// its own, and the members no row names are asked too (no layout has them).
struct set_row {
    // Codes asked about, each as a question of its own.
    std::vector<int> members;
    // The layouts expected to hold every member of this row.
    std::string yes;
};
// has tells whether the active layout holds a member, name labels it, and count bounds the range
// 0..count-1 searched for members no row lists.
void ask_members(std::vector<question> &out, const std::string &word, const std::function<bool(int)> &has,
                 const std::function<std::string(int)> &name, int count, std::vector<set_row> rows)
{
    // Every code in range that no row names; these are appended as one more row expecting NONE,
    // just as ask_bits does for unnamed bits.
    std::vector<int> others;
    for (int m = 0; m < count; m++) {
        bool named = false;
        for (const set_row &r : rows)
            named = named || listed_code(r.members, m);
        if (!named)
            others.push_back(m);
    }
    rows.push_back({others, NONE});
    for (const set_row &r : rows)
        for (int m : r.members)
            out.push_back({word + " " + name(m), [has, m] { return has(m); }, r.yes});
}

// Turns each character into its code, so chars("gx") gives the typeflags 'g' and 'x'.
std::vector<int> chars(const std::string &text) { return std::vector<int>(text.begin(), text.end()); }

std::string file_type_name(int code)
{
    // code must lie in 0..XFT_COUNT-1 because it indexes xftype_name_table directly; the decimal
    // code follows the name.
    return std::string(xftype_name_table[code]) + " (" + std::to_string(code) + ")";
}

// 0 gives "typeflag NUL", 'x' gives "typeflag 'x'", and 200 gives "typeflag 200".
std::string typeflag_name(int c)
{
    if (c == 0)
        return "typeflag NUL";
    if (c >= 0x20 && c < 0x7F)
        return std::string("typeflag '") + (char)c + "'";
    return "typeflag " + std::to_string(c);
}

std::vector<question> set_questions()
{
    std::vector<question> out;
    // A nonzero entry in pr_filetype_set means the active layout holds that file type.
    auto holds = [](int code) { return active_properties.pr_filetype_set[code] != 0; };
    ask_members(
        out, "holds a file of type", holds, file_type_name, XFT_COUNT,
        {
            {{XFT_REGULAR, XFT_CONTIGUOUS, XFT_HARDLINK, XFT_SYMLINK, XFT_DIRECTORY}, ALL},
            {{XFT_CHAR_SPECIAL, XFT_BLOCK_SPECIAL, XFT_FIFO}, all_but("tar")},
            {{XFT_SOCKET}, "vesk cpio"},
            {{XFT_MPX_CHAR_SPECIAL, XFT_MPX_BLOCK_SPECIAL, XFT_XENIX_NSEM, XFT_XENIX_NSHD, XFT_DOOR}, "vesk"},
            {{XFT_SPARSE}, VESK_FAMILY},
            {{XFT_META}, "vesk " + XVESK_FAMILY},
        });
    // A typeflag counts as readable when its class has TFC_VALID set.
    auto valid = [](int c) { return (active_properties.pr_typeflag_class[c] & TFC_VALID) != 0; };
    ask_members(out, "reads a member of", valid, typeflag_name, 256,
                {
                    {{0}, TAR_LAYOUTS},
                    {chars("01234567"), TAR_LAYOUTS},
                    {chars("gx"), PREFIXED},
                    {chars("X"), "pelkis"},
                    {chars("KLMSV"), VESK_FAMILY},
                    {chars("I"), "vesk " + XVESK_FAMILY},
                    {chars("DN"), "welmot"},
                });
    // TFC_PREPARES marks typeflags whose member comes before the member it prepares.
    auto preparing = [](int c) { return (active_properties.pr_typeflag_class[c] & TFC_PREPARES) != 0; };
    ask_members(out, "reads before the member it prepares a member of", preparing, typeflag_name, 256,
                {
                    {chars("gx"), PREFIXED},
                    {chars("X"), "pelkis"},
                    {chars("KL"), VESK_FAMILY},
                });
    return out;
}

}  // namespace

// A record that differs is shown with the names of its fields.
void PrintTo(const format_properties &p, std::ostream *os)
{
    *os << "{maxsize " << p.pr_maxsize << ", header_size " << p.pr_header_size << ", flags 0x" << std::hex
        << p.pr_flags << ", xhdflags 0x" << p.pr_xhdflags << ", xhmask 0x" << p.pr_xhmask << std::dec
        << ", fillc '" << p.pr_fillc << "', xhdr_typeflag '" << p.pr_xhdr_typeflag << "', align_mask "
        << (int)p.pr_align_mask << ", diffmask 0x" << std::hex << p.pr_diffmask << ", nflags 0x"
        << p.pr_nflags << std::dec << ", maxnamelen " << p.pr_maxnamelen << ", maxlnamelen "
        << p.pr_maxlnamelen << ", maxsname " << p.pr_maxsname << ", maxslname " << p.pr_maxslname
        << ", maxprefix " << p.pr_maxprefix << ", sparse_in_hdr " << p.pr_sparse_in_hdr << ", routines "
        << (p.pr_routines ? p.pr_routines->layout : "none") << "}";
}

namespace {

// For each question, every visible layout is selected in turn and the names of those answering yes
// are joined in table order; the result is compared with the expected list put in the same order.
TEST(Setprops, EachLayoutAnswersWhatItHolds)
{
    std::vector<question> all = limit_questions();
    // The other question groups are appended after the limit questions; the order has no effect on
    // the outcome.
    for (std::vector<question> more : {writing_questions(), bit_questions(), set_questions()})
        all.insert(all.end(), more.begin(), more.end());
    for (const question &q : all) {
        std::string yes;
        for (const named_type &l : layouts()) {
            // This must come before q.asked(), since every question reads active_properties.
            setprops(l.type);
            if (q.asked())
                yes += (yes.empty() ? "" : " ") + l.name;
        }
        EXPECT_EQ(yes, in_table_order(q.yes)) << q.what;
    }
}

// Several layouts share a routines row: exustar uses xustar's and pelkis uses pax's.
TEST(Setprops, EachLayoutReadsAndWritesThroughItsRow)
{
    struct {
        const char *name;
        const format_routines *row;
    } rows[] = {
        {"tar", &old_tar_routines},    {"vesk", &vesk_routines},   {"welmot", &gnu_routines},
        {"ustar", &ustar_routines},    {"xvesk", &xvesk_routines}, {"xustar", &xustar_routines},
        {"exustar", &xustar_routines}, {"pax", &pax_routines},     {"pelkis", &pax_routines},
        {"bin", &bin_routines},        {"cpio", &cpio_routines},   {"odc", &odc_routines},
        {"asc", &asc_routines},        {"crc", &crc_routines},
    };
    for (const auto &row : rows) {
        // Goes through header_type_by_name, so a mistyped name here yields -1 and is tested as
        // such.
        setprops(header_type_by_name(row.name));
        EXPECT_EQ(active_properties.pr_routines, row.row) << row.name;
    }
}

TEST(Setprops, SwappedAndUndecidedTypesTakeTheirLayoutsProperties)
{
    for (const named_type &l : layouts()) {
        setprops(l.type);
        // A copy is kept, because the next setprops call overwrites the global record.
        format_properties plain = active_properties;
        // A negated type marks a swapped archive (print_archive_type says "swapped"); it must
        // select the same record as the plain type.
        setprops(-l.type);
        EXPECT_EQ(active_properties, plain) << l.name;
    }
    // Until a header tells more, an archive is read as old tar.
    setprops(HT_TAR);
    format_properties old_tar = active_properties;
    // These are types 0 and 1, the names NameByNumber gives as "UNDEFINED" and "unknown tar".
    for (header_type type : {HT_UNDEFINED, HT_UNKNOWN_TAR}) {
        setprops(type);
        EXPECT_EQ(active_properties, old_tar) << type;
    }
}

// opt_dump_mode is a global and stays set after this test.
TEST(Setprops, ExustarInDumpModeHoldsMoreFileTypes)
{
    opt_dump_mode = 1;
    auto filetype_codes = [] {
        std::vector<int> held;
        for (int i = 0; i < XFT_COUNT; i++)
            if (active_properties.pr_filetype_set[i])
                held.push_back(i);
        return held;
    };
    setprops(HT_EXUSTAR);
    // exustar's set is xvesk's set plus codes 9 and 14.
    EXPECT_EQ(filetype_codes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 25, 27}));
    // Checked right after exustar to show that the dump option widens exustar's set and no other.
    setprops(HT_XVESK);  // the dump set belongs to exustar alone
    EXPECT_EQ(filetype_codes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 25, 27}));
}

// Each of these types prints a message and falls back to old tar's record, keeping a routines row
// of its own.
TEST(Setprops, TypesWithoutPropertiesGetOldTarAfterAMessage)
{
    setprops(HT_TAR);
    format_properties old_tar = active_properties;
    struct {
        int type;
        const char *text;
        const format_routines *layout;  // a type of the cpio family keeps a layout never read
    } rows[] = {
        {11, "11", &old_tar_routines},      {15, "15", &old_tar_routines},
        {19, "19", &unknown_cpio_routines}, {20, "20", &unknown_cpio_routines},
        {23, "23", &unknown_cpio_routines}, {-40, "-40", &unknown_cpio_routines},
        {-14, "-14", &old_tar_routines},
    };
    for (const auto &row : rows) {
        // Switching to pax first makes sure that a record left unchanged would show pax's values
        // and fail instead of passing as old tar.
        setprops(HT_PAX);
        testing::internal::CaptureStderr();
        setprops(row.type);
        std::string err = testing::internal::GetCapturedStderr();
        // The message carries the type in decimal with its sign, e.g. "-40".
        EXPECT_NE(err.find(std::string("setprops: unexpected header type ") + row.text + "\n"),
                  std::string::npos)
            << err;
        // 19, 20, 23 and -40 keep unknown_cpio_routines, while 11, 15 and -14 get old tar's
        // routines.
        EXPECT_EQ(active_properties.pr_routines, row.layout) << row.type;
        format_properties found = active_properties;
        // The routines pointer is set to old tar's before comparing, so every other field must
        // match old tar exactly.
        found.pr_routines = old_tar.pr_routines;
        EXPECT_EQ(found, old_tar) << row.type;
    }
}

TEST(Setprops, DebugDumpsTheRecord)
{
    // opt_debug makes setprops write the record to stderr.
    opt_debug = 1;
    // Set to match the argument, since the dump's first line shows hdrtype.
    hdrtype = HT_USTAR;
    testing::internal::CaptureStderr();
    setprops(HT_USTAR);
    std::string ustar = testing::internal::GetCapturedStderr();
    // The dump prints pr_maxsize in decimal (8589934591 is 8 GiB - 1, matching the limit rows) and
    // pr_diffmask as names.
    EXPECT_EQ(ustar, "hdrtype:          5\n"
                     "pr_maxsize:       8589934591\n"
                     "pr_flags:         0x1\n"
                     "pr_xhdflags:      0x0\n"
                     "pr_xhmask:        0x0\n"
                     "pr_fillc:         '0'\n"
                     "pr_diffmask:      sparse,atime,ctime\n"
                     "pr_nflags:        0x1\n"
                     "pr_maxnamelen:    256\n"
                     "pr_maxlnamelen:   100\n"
                     "pr_maxsname:      100\n"
                     "pr_maxslname:     100\n"
                     "pr_maxprefix:     155\n"
                     "pr_sparse_in_hdr: 0\n");

    hdrtype = HT_XUSTAR;
    testing::internal::CaptureStderr();
    setprops(HT_XUSTAR);
    std::string xustar = testing::internal::GetCapturedStderr();
    EXPECT_NE(xustar.find("pr_maxsize:       unlimited\n"), std::string::npos) << xustar;
    EXPECT_NE(xustar.find("pr_xhmask:        0xFFFFFFFF\n"), std::string::npos) << xustar;
    // An empty pr_diffmask prints nothing after its label; including the next label in the search
    // pins that down.
    EXPECT_NE(xustar.find("pr_diffmask:      \npr_nflags:"), std::string::npos) << xustar;
}

TEST(HeaderTypes, ByName)
{
    struct {
        const char *name;
        header_type type;
        // clang-format off
    } rows[] = {
        {"tar", 2},    {"vesk", 3},     {"welmot", 4},  {"ustar", 5},      {"xvesk", 6},
        {"xustar", 7}, {"exustar", 8},  {"pax", 9},     {"pelkis", 10},    {"bin", 16},
        {"cpio", 17},  {"odc", 18},     {"asc", 21},    {"crc", 22},
        // hidden rows, unknown names, inexact matches
        {"bar", -1},   {"nbin", -1},    {"crcbin", -1}, {"UNDEFINED", -1}, {"unknown tar", -1},
        {"USTAR", -1}, {"ustar ", -1},  {"usta", -1},   {"", -1},          {"gnu", -1},
    };
    // clang-format on
    for (const auto &row : rows)
        EXPECT_EQ(header_type_by_name(row.name), row.type) << row.name;
    // A null name gives -1, the same as an unknown one.
    EXPECT_EQ(header_type_by_name(nullptr), -1);
}

// Numbers with no row give "UNDEFINED", including 0 and the out-of-range 300, while hidden rows
// (15, 19, 20) still return their names.
TEST(HeaderTypes, NameByNumber)
{
    struct {
        header_type type;
        const char *name;
    } rows[] = {
        {0, "UNDEFINED"},  {1, "unknown tar"}, {2, "tar"},         {4, "welmot"}, {10, "pelkis"},
        {11, "UNDEFINED"}, {14, "UNDEFINED"},  {15, "bar"},        {19, "nbin"},  {20, "crcbin"},
        {22, "crc"},       {23, "UNDEFINED"},  {300, "UNDEFINED"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(header_type_name(row.type), row.name) << row.type;
}

TEST(HeaderTypes, ListShowsTheVisibleRowsInOrder)
{
    // The list goes to stderr as a tab, the name, a tab and the description, and hidden rows are
    // left out.
    testing::internal::CaptureStderr();
    list_header_types();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\ttar\tOld tar format\n"
                                                      "\tvesk\tOld vesk format from 1985\n"
                                                      "\twelmot\tGNU tar format 1989 (violates POSIX)\n"
                                                      "\tustar\tStandard POSIX.1-1988 tar format\n"
                                                      "\txvesk\tExtended standard tar (vesk 1994)\n"
                                                      "\txustar\t'xvesk' format without tar signature\n"
                                                      "\texustar\t'xustar' format - always x-header\n"
                                                      "\tpax\tExtended POSIX.1-2001 standard tar\n"
                                                      "\tpelkis\tSun's extended pre-POSIX.1-2001\n"
                                                      "\tbin\tcpio UNIX V7 binary format\n"
                                                      "\tcpio\tcpio POSIX.1-1988 format\n"
                                                      "\todc\tcpio POSIX.1-1988 with SYSv compat\n"
                                                      "\tasc\tSYSvr4 cpio ascii expanded device #\n"
                                                      "\tcrc\t'asc' format + CRC\n");
}

TEST(HeaderTypes, PrintArchiveType)
{
    struct {
        header_type type;
        const char *text;
    } rows[] = {
        {5, "ustar archive.\n"},      {-5, "swapped ustar archive.\n"},      {15, "bar archive.\n"},
        {40, "UNDEFINED archive.\n"}, {-40, "swapped UNDEFINED archive.\n"}, {-16, "swapped bin archive.\n"},
        {12, "UNDEFINED archive.\n"},
    };
    for (const auto &row : rows) {
        // print_archive_type writes to a FILE*, so its output is caught in a temporary file and
        // read back.
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        print_archive_type(f, row.type);
        fflush(f);
        // The written text must be flushed and the stream rewound before fread can see it.
        rewind(f);
        // Reads at most 99 bytes; the string is built from the count read, so the zero fill is not
        // needed as a terminator.
        char buffer[100] = {};
        size_t got = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
        EXPECT_EQ(std::string(buffer, got), row.text) << row.type;
    }
}

}  // namespace
