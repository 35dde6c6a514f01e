// Option parser: the real option tables of the five programs, driven by a
// table of command lines, plus the table-language details on small tables.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/condition.h"
#include "support/getargs.h"
#include "tests/unit/read_util.h"

namespace {

// The option tables of welmot, ronth, dusket, pelkis and kivlar.
constexpr char GNU[] =
    "C*,help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,"
    "bs&,fs&,/,..,secure-links,acl,xfflags,copy,diff,H&,z,bz,create,c,append,r,list,t,update,u,extract,"
    "get,x,compare,d,catenate,concatenate,A,delete,verify,W,remove-files,keep-old-files,k,unlink-first,"
    "U,recursive-unlink,sparse,S,to-stdout,O,incremental,G,listed-incremental*,g*,ignore-failed-read,"
    "owner*,group*,mode*,atime-preserve,modification-time,m,same-owner,no-same-owner,numeric-owner,"
    "same-permissions,preserve-permissions,p,no-same-permissions,same-order,preserve,preserve-order,s,"
    "force-local,file&,f&,rsh-command*,multi-volume,M,tape-length&,L&,new-volume-script*,info-script*,"
    "F*,volno-file*,blocking-factor&,b&,record-size&,ignore-zeros,i,read-full-records,B,label*,V*,"
    "old-archive,portability,o,posix,bzip2,j,gzip,ungzip,compress,uncompress,Z,use-compress-program*,"
    "files-from*,T*,null,exclude&,exclude-from*,X*,anchored,no-anchored,ignore-case,no-ignore-case,"
    "wildcards,no-wildcards,wildcards-match-slash,no-wildcards-match-slash,absolute-names,P,dereference,"
    "h,no-recursion,one-file-system,l,starting-file*,K*,newer*,after-date*,N*,newer-mtime*,backup*,"
    "suffix*,v+,verbose+,checkpoint,totals,block-number,R,interactive,confirmation,w,?";
// Like every program table here it opens with the shared run-time options up to "xfflags", then
// the single letters. A trailing "&" hands the value to a callback, "*" stores a string, "+"
// counts and "#" stores a number.
constexpr char PAX[] =
    "C*,help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,"
    "bs&,fs&,/,..,secure-links,acl,xfflags,z,bz,r,w,a,b&,c,d,f&,H,i,k,L,l,n,o*,p&,s&,t,u,v+,x&,X";
// "C*" from the shared part and "C&" further on name the same option. The TWICE table covers which
// entry a repeated name binds.
constexpr char CPIO[] =
    "C*,help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,"
    "bs&,fs&,/,..,secure-links,acl,xfflags,z,bz,i,o,p,a,A,b,B,c,C&,d,E*,f,H&,I&,O&,k,l,L,m,M*,P,r,R,"
    "s,S,t,u,6,@,V,v";
// The closing "?" entry has an empty name and catches a lone unknown character. The tests expect
// "-7" and "-Z" to land there as "?=7" and "?=Z".
constexpr char SOLARIS[] =
    "C*,help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,"
    "bs&,fs&,/,..,secure-links,acl,xfflags,copy,diff,O,z,bz,c,r,t,u,x,b&,B,e,E,f&,F,h,i,k&,l,m,n,o,p,"
    "P,q,v+,w,X*,@,?";
// The tests expect "-help" to match the whole name "help" before the letter "h", and expect "--h"
// to be refused.
constexpr char CHECKER[] = "help,h,v";
// The engine's pass over file arguments: the GNU table without "C*," and ",?".
constexpr char GNU_NO_C[] =
    "help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,"
    "bs&,fs&,/,..,secure-links,acl,xfflags,copy,diff,H&,z,bz,create,c,x,v+,verbose+,f&,T*";
// A lone "C*" entry picks up the "-C" words that GNU_NO_C refuses.
constexpr char DIR_ONLY[] = "C*";
// Small tables for the language itself.
constexpr char SIZES[] = "a#c,b#s,n#,l#l,q#ll,I#I,u+c,w+s,k+ll,v+,x,d,xd#";
// The space after "T*" forbids a glued value. "+x" matches only words that begin with "+". A bare
// "+" is a counter with an empty name, and "K?" takes one character.
constexpr char FORMS[] = "T* ,D&,+x,+,K?,N*,e";
// There are 62 one-letter entries, enough to go past the limit of 32 distinct letters in one word.
constexpr char LETTERS[] =
    "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V,W,"
    "X,Y,Z,0,1,2,3,4,5,6,7,8,9";
// Each name appears twice with a different type, to show which entry a repeated name binds.
constexpr char TWICE[] = "v,v+,f&,f*";

// ---- A generic variable list for a table -----------------------------------

// One table entry with its variable.
struct test_entry {
    // The option name with its type character removed. A leading "+" stays part of the name.
    std::string name;
    // Zero means a plain boolean; otherwise this holds the character that follows the name.
    char type = 0;
    // Bit width from the size suffix: 8, 16, 32 or 64. Zero means int.
    int size = 0;
    // The parser writes booleans, counters and "#" numbers through a pointer to this union. Every
    // member sits at its start, so one address serves each width.
    union {
        int8_t c;
        int16_t s;
        int i;
        int32_t l;
        int64_t ll;
    } number{};
    // Set by "*" entries to a pointer into the argument words.
    const char *text = nullptr;
    // Set by "?" entries; zero means no character arrived.
    char letter = 0;
    // Each callback value, logged in parentheses.
    std::string calls;
};

// Reads the member that matches the width the parser wrote, so a narrow value keeps its sign. For
// example, size 8 holding -1 loads as -1, not as whatever the other bytes of the int contain.
int64_t load(const test_entry &e)
{
    switch (e.size) {
    case 8: return e.number.c;
    case 16: return e.number.s;
    case 32: return e.number.l;
    case 64: return e.number.ll;
    default: return e.number.i;
    }
}

// With this start value render can tell a number that was never set from one set to 0. "-xd 0x"
// must still show "xd#=0".
const int64_t UNSET = -99;  // the start value of every "#" variable

// Splits on every comma and does not handle backslash escapes. That is why the escape test calls
// the parser directly. For example, "q#ll" becomes name "q", type '#', size 64, and "bs&" becomes
// name "bs", type '&', size 0.
std::vector<test_entry> split_table(std::string_view t)
{
    std::vector<test_entry> out;
    for (size_t start = 0;;) {
        size_t end = t.find(',', start);
        std::string_view s = t.substr(start, end == std::string_view::npos ? end : end - start);
        test_entry e;
        // A leading "+" is skipped only when more follows. So "+x" keeps the name "+x", while a
        // lone "+" stops at once and becomes a counter with an empty name.
        size_t i = (s.size() > 1 && s[0] == '+') ? 1 : 0;
        while (i < s.size() && !std::strchr("#?*&+", s[i]))
            i++;
        e.name = std::string(s.substr(0, i));
        // Entries with no type character stay booleans. Any text after the type character is read
        // only as a size, so "T* " ends up with size 0.
        if (i < s.size()) {
            e.type = s[i];
            std::string_view sz = s.substr(i + 1);
            if (sz == "c" || sz == "C")
                e.size = 8;
            if (sz == "s" || sz == "S")
                e.size = 16;
            if (sz == "l" || sz == "L")
                e.size = 32;
            // OR-ing 0x20 lowers both letters, so "ll", "LL", "lL" and "Ll" all give 64 bits.
            if (sz.size() == 2 && (sz[0] | 0x20) == 'l' && (sz[1] | 0x20) == 'l')
                e.size = 64;
        }
        // Only "#" entries start at UNSET. Booleans and counters start at the zero from
        // "number{}".
        if (e.type == '#') {
            switch (e.size) {
            case 8: e.number.c = UNSET; break;
            case 16: e.number.s = UNSET; break;
            case 32: e.number.l = UNSET; break;
            case 64: e.number.ll = UNSET; break;
            default: e.number.i = UNSET; break;
            }
        }
        out.push_back(e);
        // The last entry has no comma after it. The loop ends here once the final substring is
        // stored.
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

// Callback of every "&" entry: logs the value; the value's first word picks the answer.
option_result record_call(const char *value, void *arg)
{
    // The slot after each function slot holds the entry itself, so the callback logs onto its own
    // entry.
    auto *e = static_cast<test_entry *>(arg);
    // Repeated calls append to the log. For example, "-bs 20 --bs=30" renders as "bs&(20)(30)".
    e->calls += "(" + std::string(value) + ")";
    std::string_view v(value);
    // A declined value leaves the word to later entries. In the GNU table the catch-all "?" then
    // takes "-f"; the PAX table has no catch-all and fails.
    if (v.starts_with("decline"))
        return OPTION_DECLINED;
    if (v.starts_with("refuse"))
        return OPTION_BAD;
    // Any other result goes back to the caller unchanged. The test with "stop" expects 99 and the
    // vector left standing at that value word.
    if (v.starts_with("stop"))
        return 99;
    return OPTION_ACCEPTED;
}

// What was set, in table order: "name" boolean, "name+N" counter, "name#=N",
// "name*=text", "name?=c", "name&(value)..." callback calls.
std::string render(const std::vector<test_entry> &entries)
{
    std::string out;
    // Joins the parts with single spaces and puts no leading space before the first.
    auto add = [&out](const std::string &s) { out += (out.empty() ? "" : " ") + s; };
    // Output follows table order, not argument order. For example, "-v -f a.tar -c" renders "c
    // f&(a.tar) v+1".
    for (const auto &e : entries) {
        // clang-format off
        switch (e.type) {
        // A boolean at 1 prints its bare name; any other nonzero value prints "name=N".
        case 0: if (e.number.i) add(e.name + (e.number.i == 1 ? "" : "=" + std::to_string(e.number.i))); break;
        case '+': if (load(e)) add(e.name + "+" + std::to_string(load(e))); break;
        case '#': if (load(e) != UNSET) add(e.name + "#=" + std::to_string(load(e))); break;
        // An empty string value still prints as "T*=", because the pointer is set.
        case '*': if (e.text) add(e.name + "*=" + e.text); break;
        case '?': if (e.letter) add(e.name + "?=" + std::string(1, e.letter)); break;
        // The catch-all has an empty name, so a caught "5" renders as "?=5".
        case '&': if (!e.calls.empty()) add(e.name + "&" + e.calls); break;
        }
        // clang-format on
    }
    return out;
}

// Which places of the variable list hold a function (for tables without escapes).
constexpr bool slot_is_function(std::string_view t, size_t slot)
{
    // Counts positions in the variable list: a "&" entry takes two, the function and then its
    // argument, and every other entry takes one. In "bs&,fs&,/" slots 0 and 2 are functions, 1 and
    // 3 their arguments, and 4 is "/".
    size_t at = 0;
    for (size_t start = 0;;) {
        size_t end = t.find(',', start);
        std::string_view s = t.substr(start, end == std::string_view::npos ? end : end - start);
        bool callback = !s.empty() && s.back() == '&';
        if (callback && at == slot)
            return true;
        at += callback ? 2 : 1;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

// Uses the same two-for-"&" rule as slot_is_function to count the variadic arguments one table
// needs. FORMS comes to 8: one for each of its seven entries, plus one more for "D&".
constexpr size_t slot_count(std::string_view t)
{
    size_t n = 0;
    for (size_t start = 0;;) {
        size_t end = t.find(',', start);
        std::string_view s = t.substr(start, end == std::string_view::npos ? end : end - start);
        n += (!s.empty() && s.back() == '&') ? 2 : 1;
        if (end == std::string_view::npos)
            return n;
        start = end + 1;
    }
}

// The choice is made at compile time. A function slot then passes a real function pointer instead
// of the void pointer stored in slots, which keeps the variadic argument types right.
template <const char *Table, size_t I>
auto slot_arg(void *const *slots)
{
    if constexpr (slot_is_function(Table, I))
        return &record_call;
    else
        return slots[I];
}

// ALL calls parse_all_options, which the tests show going on past file arguments. ONE calls
// parse_options, which returns 1 at the first file argument. SKIP calls skip_to_file_argument with
// no variables.
enum parse_mode { ALL, ONE, SKIP };

// Expands every slot index into one argument, in table order.
template <const char *Table, size_t... I>
option_result call_parser(parse_mode mode, int *argc, char ***argv, void *const *slots,
                          std::index_sequence<I...>)
{
    if (mode == ALL)
        return parse_all_options(argc, argv, Table, slot_arg<Table, I>(slots)...);
    return parse_options(argc, argv, Table, slot_arg<Table, I>(slots)...);
}

// The parse result, the word index where the vector stopped, and the rendered set of values.
struct outcome {
    option_result result;
    int stop;  // index of the word the vector stands at
    std::string set;
};

template <const char *Table>
outcome run_table(parse_mode mode, const std::vector<std::string> &args)
{
    // Slots take addresses inside this vector, so it must not grow after this loop.
    std::vector<test_entry> entries = split_table(Table);
    std::vector<void *> slots;
    for (auto &e : entries) {
        switch (e.type) {
        // The null placeholder keeps the slot count in step; slot_arg puts record_call in its
        // place.
        case '&':
            slots.push_back(nullptr);
            slots.push_back(&e);
            break;
        case '*': slots.push_back(&e.text); break;
        case '?': slots.push_back(&e.letter); break;
        // Booleans, counters and "#" numbers all point at the union's start.
        default: slots.push_back(&e.number); break;
        }
    }
    rtest::words vec(args);
    int argc = vec.argc();
    char **argv = vec.argv();
    option_result r;
    // Skip mode gets no variables at all. The tests expect nothing set and no callback run, so "-f
    // refuse" is not refused there.
    if (mode == SKIP)
        r = skip_to_file_argument(&argc, &argv, Table);
    else
        r = call_parser<Table>(mode, &argc, &argv, slots.data(),
                               std::make_index_sequence<slot_count(Table)>{});
    // The parser moves argv forward and lowers argc by the same amount. The next line checks that
    // the two stayed in step.
    int stop = static_cast<int>(argv - vec.argv());
    EXPECT_EQ(argc, static_cast<int>(args.size()) - stop);
    // String values point into the argument vector.
    for (const auto &e : entries) {
        if (e.type != '*' || !e.text)
            continue;
        bool inside = false;
        for (const auto &w : vec.text)
            inside = inside || (e.text >= w.data() && e.text <= w.data() + w.size());
        EXPECT_TRUE(inside) << e.name;
    }
    return {r, stop, render(entries)};
}

// One expected run: which table, which mode, the words, the result, the stop index and the
// rendered values.
struct parse_case {
    const char *table;
    parse_mode mode;
    std::vector<std::string> args;
    option_result result;
    int stop;
    const char *set;
};

// Matches the table by content so it can pick the template built for it, because the variable list
// has to be laid out at compile time. A table not listed here fails the test and gives an empty
// outcome.
outcome run_case(const parse_case &c)
{
    std::string_view t(c.table);
    if (t == GNU)
        return run_table<GNU>(c.mode, c.args);
    if (t == PAX)
        return run_table<PAX>(c.mode, c.args);
    if (t == CPIO)
        return run_table<CPIO>(c.mode, c.args);
    if (t == SOLARIS)
        return run_table<SOLARIS>(c.mode, c.args);
    if (t == CHECKER)
        return run_table<CHECKER>(c.mode, c.args);
    if (t == GNU_NO_C)
        return run_table<GNU_NO_C>(c.mode, c.args);
    if (t == DIR_ONLY)
        return run_table<DIR_ONLY>(c.mode, c.args);
    if (t == SIZES)
        return run_table<SIZES>(c.mode, c.args);
    if (t == FORMS)
        return run_table<FORMS>(c.mode, c.args);
    if (t == LETTERS)
        return run_table<LETTERS>(c.mode, c.args);
    if (t == TWICE)
        return run_table<TWICE>(c.mode, c.args);
    ADD_FAILURE() << "unknown table";
    return {};
}

// Labels a failure with the mode and the bracketed words, for example "all: [-c] [dir]".
std::string describe(const parse_case &c)
{
    std::string s = std::string(c.mode == ALL ? "all" : c.mode == ONE ? "one" : "skip") + ":";
    for (const auto &a : c.args)
        s += " [" + a + "]";
    return s;
}

void run_cases(const std::vector<parse_case> &cases)
{
    for (const auto &c : cases) {
        outcome o = run_case(c);
        EXPECT_EQ(o.result, c.result) << describe(c);
        EXPECT_EQ(o.stop, c.stop) << describe(c);
        EXPECT_EQ(o.set, c.set) << describe(c);
    }
}

// ---- The programs' tables ---------------------------------------------------

TEST(GetargsTables, GnuTarCommandLines)
{
    // Each row gives the table, the mode, the words, the expected result (0 done, 1 file argument,
    // -1 bad word, or a callback's own result), the stop index and the rendered values.
    run_cases({
        {GNU, ALL, {"-c", "-v", "-f", "a.tar", "dir"}, 0, 5, "c f&(a.tar) v+1"},
        {GNU,
         ALL,
         {"--create", "--file=a.tar", "--verbose", "dir", "--verbose", "-v"},
         0,
         6,
         "create file&(a.tar) v+1 verbose+2"},
        {GNU, ALL, {"-xvf"}, -1, 0, "x v+1"},  // f takes a value: it cannot be combined
        {GNU, ALL, {"-cvv", "-k", "-p", "-m"}, 0, 4, "c k m p v+2"},
        {GNU, ALL, {"-help"}, 0, 1, "help"},
        {GNU, ALL, {"--help"}, 0, 1, "help"},
        {GNU, ALL, {"--x"}, -1, 0, ""},
        {GNU, ALL, {"--T=foo"}, -1, 0, ""},
        {GNU, ALL, {"--=x"}, -1, 0, ""},
        // Device digits reach the catch-all entry; two are a bad word.
        {GNU, ALL, {"-5"}, 0, 1, "?=5"},
        {GNU, ALL, {"-55"}, -1, 0, ""},
        {GNU, ALL, {"-v5"}, -1, 0, "v+1"},
        {GNU, ALL, {"-vQ"}, -1, 0, "v+1"},
        {GNU, ALL, {"-f", "-v"}, 0, 2, "f&(-v)"},  // a value may begin with "-"
        {GNU, ALL, {"-v", "-f"}, -1, 1, "v+1"},
        // "=" with nothing after it is an empty value; the next word stays a word of its own.
        {GNU, ALL, {"-f="}, 0, 1, "f&()"},
        {GNU, ALL, {"-f=", "a.tar"}, 0, 2, "f&()"},
        {GNU, ALL, {"--file", "a.tar"}, 0, 2, "file&(a.tar)"},
        {GNU, ALL, {"--file="}, 0, 1, "file&()"},
        {GNU, ALL, {"-x", "--exclude=", "-f", "a.tar"}, 0, 4, "x f&(a.tar) exclude&()"},
        {GNU, ALL, {"--use-compress-program=", "-f", "x"}, 0, 3, "f&(x) use-compress-program*="},
        {GNU, ALL, {"T=", "-v"}, 0, 2, "T*= v+1"},
        {GNU, ALL, {"--xdebug=", "5"}, -1, 0, ""},
        // Numbers: separate, glued, "=", hexadecimal; bad text falls back to the letters x and d.
        {GNU, ALL, {"-xd", "5"}, 0, 2, "xd#=5"},
        {GNU, ALL, {"-xd5"}, 0, 1, "xd#=5"},
        {GNU, ALL, {"--xdebug=0x10"}, 0, 1, "xdebug#=16"},
        {GNU, ALL, {"-xdebug", "010"}, 0, 2, "xdebug#=8"},
        {GNU, ONE, {"-xd", "foo"}, 1, 1, "x d"},
        {GNU, ONE, {"-xd", "99999999999"}, 1, 1, "x d"},  // does not fit the int
        {GNU, ONE, {"-xd", "2147483647"}, 0, 2, "xd#=2147483647"},
        {GNU, ONE, {"-xd", ""}, 1, 1, "x d"},
        {GNU, ONE, {"-xd", "-"}, 1, 1, "x d"},
        {GNU, ONE, {"-xd", "0x"}, 0, 2, "xd#=0"},
        {GNU, ALL, {"-xd"}, -1, 0, ""},
        {GNU, ALL, {"--xdebug", "12z"}, -1, 0, ""},
        // Every form of a string value.
        {GNU, ALL, {"-Tfoo"}, 0, 1, "T*=foo"},
        {GNU, ALL, {"-T", "foo"}, 0, 2, "T*=foo"},
        {GNU, ALL, {"-T=foo"}, 0, 1, "T*=foo"},
        {GNU, ALL, {"T=foo"}, 0, 1, "T*=foo"},
        {GNU, ALL, {"--files-from=L"}, 0, 1, "files-from*=L"},
        {GNU, ALL, {"-files-from", "L"}, 0, 2, "file&(s-from)"},  // one dash: first match, glued
        {GNU, ALL, {"-T", "a", "-Tb"}, 0, 3, "T*=b"},
        {GNU, ALL, {"-C", "sub", "f1", "-C", "sub2", "f2"}, 0, 6, "C*=sub2"},
        // Two dashes: whole names only, never a glued value.
        {GNU, ALL, {"--bzip2"}, 0, 1, "bzip2"},
        {GNU, ALL, {"--block-number"}, 0, 1, "block-number"},
        {GNU, ALL, {"--gzip"}, 0, 1, "gzip"},
        {GNU, ALL, {"--foo"}, -1, 0, ""},
        {GNU, ALL, {"--Tfoo"}, -1, 0, ""},
        {GNU, ALL, {"--block-numbers"}, -1, 0, ""},
        {GNU, ALL, {"--block-numb"}, -1, 0, ""},
        // One dash keeps the first-match order with glued values.
        {GNU, ALL, {"-bzip2"}, 0, 1, "b&(zip2)"},
        {GNU, ALL, {"-bz"}, 0, 1, "bz"},
        {GNU, ALL, {"-block-number"}, 0, 1, "b&(lock-number)"},
        // NAME=VALUE words.
        {GNU, ALL, {"bs=10k", "fs=", "64k"}, 0, 3, "bs&(10k) fs&()"},
        {GNU, ALL, {"-bs", "20", "--bs=30"}, 0, 3, "bs&(20)(30)"},
        {GNU, ALL, {"a=b"}, -1, 0, ""},
        {GNU, ALL, {"--", "a=b"}, 0, 2, ""},
        {GNU, ALL, {"/=x"}, 0, 1, ""},  // "/" breaks the NAME=VALUE shape: a file
        // Callback answers: refused, declined, own result.
        {GNU, ALL, {"-f", "refuse"}, -1, 1, "f&(refuse)"},
        {GNU, ALL, {"-f", "decline", "x"}, 0, 3, "f&(decline) ?=f"},  // the catch-all takes -f
        {PAX, ALL, {"-f", "decline", "x"}, -1, 1, "f&(decline)"},
        {GNU, ALL, {"--file=decline"}, -1, 0, "file&(decline)"},
        {GNU, ALL, {"-v", "-f", "stop", "-c"}, 99, 2, "f&(stop) v+1"},
    });
}

TEST(GetargsTables, FileArgumentsAndDoubleDash)
{
    // In ONE mode a file word ends the parse with 1, with the stop index at that word. In ALL mode
    // files are stepped over and options after them still count.
    run_cases({
        {GNU, ONE, {"dir", "-v"}, 1, 0, ""},
        {GNU, ONE, {"-v", "dir", "-c"}, 1, 1, "v+1"},
        {GNU, ALL, {"d1", "-v", "d2", "-c", "d3"}, 0, 5, "c v+1"},
        {GNU, ONE, {"-", "-v"}, 1, 0, ""},
        {GNU, ALL, {"-", "-v"}, 0, 2, "v+1"},
        // "--" protects exactly the next word.
        {GNU, ONE, {"-v", "--", "-c", "-x"}, 1, 2, "v+1"},
        {GNU, ALL, {"-v", "--", "-c", "-x"}, 0, 4, "x v+1"},
        {GNU, ONE, {"-v", "--"}, 0, 2, "v+1"},
        {GNU, ALL, {"--", "--", "-c"}, 0, 3, "c"},
        {GNU, ONE, {}, 0, 0, ""},
        {GNU, ALL, {}, 0, 0, ""},
        // The parse stops at the first bad word; what came before stays set.
        {GNU, ALL, {"-c", "dir", "--bogus", "-v"}, -1, 2, "c"},
        {GNU, ONE, {"-c", "-R", "+x", "dir"}, -1, 2, "c R"},
    });
}

TEST(GetargsTables, SkipModeStoresNothingAndStopsAtFiles)
{
    // Skip mode steps over options and their values and stops at the first file with 1. A
    // following "-x" is never looked at.
    run_cases({
        {GNU, SKIP, {"-v", "-f", "refuse", "dir", "-x"}, 1, 3, ""},
        {GNU, SKIP, {"-C", "dir", "f"}, 1, 2, ""},
        {GNU, SKIP, {"-xd", "foo"}, 1, 1, ""},
        {GNU, SKIP, {"-xd", "5", "dir"}, 1, 2, ""},
        {GNU, SKIP, {"--", "-v"}, 1, 1, ""},
        {GNU, SKIP, {"-v", "--"}, 0, 2, ""},
        {GNU, SKIP, {"--bogus", "f"}, -1, 0, ""},
        {GNU, SKIP, {"-vQ", "f"}, -1, 0, ""},
        {GNU, SKIP, {"-f"}, -1, 0, ""},
        {GNU, SKIP, {"bs=1", "-"}, 1, 1, ""},
        // The engine's passes over file arguments: options are stepped over, a
        // "-C" is not known to the table without its first entry ...
        {GNU_NO_C, SKIP, {"-v", "f1", "-C", "dir"}, 1, 1, ""},
        {GNU_NO_C, SKIP, {"-v", "-C", "dir"}, -1, 1, ""},
        {GNU_NO_C, SKIP, {"-vT", "list", "-C", "dir"}, -1, 0, ""},
        // ... and the one-entry table takes it.
        {DIR_ONLY, ONE, {"-C", "dir", "f1"}, 1, 2, "C*=dir"},
        {DIR_ONLY, ONE, {"-Cdir"}, 0, 1, "C*=dir"},
        {DIR_ONLY, ONE, {"-C"}, -1, 0, ""},
    });
}

TEST(GetargsTables, PaxCpioSolarisAndChecker)
{
    // PAX, CPIO and Solaris glue letters the same way. The Solaris catch-all takes any lone letter
    // it does not know.
    run_cases({
        {PAX, ALL, {"-rw", "-v", "-v", "src", "dst"}, 0, 5, "r w v+2"},
        {PAX, ALL, {"-vvv"}, 0, 1, "v+3"},
        {PAX, ALL, {"-x", "ustar", "-f", "a.pax", "-pe"}, 0, 5, "f&(a.pax) p&(e) x&(ustar)"},
        {PAX, ALL, {"-s", ",a,b,", "-o", "k=v"}, 0, 4, "o*=k=v s&(,a,b,)"},
        {PAX, ALL, {"-ok=v"}, -1, 0, ""},  // NAME=VALUE shape: only callbacks take a glued value
        {PAX, ALL, {"-b", "10k", "-L", "-H"}, 0, 4, "b&(10k) H L"},
        {PAX, ALL, {"-vq"}, -1, 0, "v+1"},
        {PAX, ALL, {"-"}, 0, 1, ""},
        {CPIO, ALL, {"-ov", "-H", "newc", "-Ilist"}, 0, 4, "o H&(newc) I&(list) v"},
        {CPIO, ALL, {"-idmv", "pat*"}, 0, 2, "i d m v"},
        {CPIO, ALL, {"-6@", "-E", "names", "-Mmsg"}, 0, 4, "E*=names M*=msg 6 @"},
        {CPIO, ALL, {"-pz"}, 0, 1, "z p"},
        {CPIO, ALL, {"-iq"}, -1, 0, "i"},
        {SOLARIS, ALL, {"-c", "-v", "-f", "a.tar", "-b", "20", "dir"}, 0, 7, "c b&(20) f&(a.tar) v+1"},
        {SOLARIS, ALL, {"-7", "-X", "excl", "-@", "-O"}, 0, 5, "O X*=excl @ ?=7"},
        {SOLARIS, ALL, {"-copy", "--diff"}, 0, 2, "copy diff"},
        {SOLARIS, ALL, {"-Z"}, 0, 1, "?=Z"},
        {SOLARIS, ALL, {"-ZZ"}, -1, 0, ""},
        {SOLARIS, ALL, {"-k", "100"}, 0, 2, "k&(100)"},
        {CHECKER, ALL, {"-help", "-v"}, 0, 2, "help v"},
        {CHECKER, ALL, {"-hv", "help", "x"}, 0, 3, "h v"},
        {CHECKER, ALL, {"--h"}, -1, 0, ""},
        {CHECKER, ALL, {"-x"}, -1, 0, ""},
    });
}

// ---- The table language -----------------------------------------------------

TEST(GetargsLanguage, SizesCountersAndOverflow)
{
    // Each "#" value must fit its declared width. A value one past the top or bottom is refused
    // with -1, just like bad text.
    run_cases({
        {SIZES,
         ALL,
         {"-a", "127", "-b", "-32768", "-n", "-2147483648"},
         0,
         6,
         "a#=127 b#=-32768 n#=-2147483648"},
        {SIZES,
         ALL,
         {"-l", "0x7fffffff", "-q", "-0x8000000000000000", "-I", "7"},
         0,
         6,
         "l#=2147483647 q#=-9223372036854775808 I#=7"},
        {SIZES, ALL, {"-q", "9223372036854775807"}, 0, 2, "q#=9223372036854775807"},
        // Values that do not fit their variable are refused like bad text.
        {SIZES, ALL, {"-a", "128"}, -1, 0, ""},
        {SIZES, ALL, {"-a=-129"}, -1, 0, ""},
        {SIZES, ALL, {"-b", "32768"}, -1, 0, ""},
        {SIZES, ALL, {"-n", "2147483648"}, -1, 0, ""},
        {SIZES, ALL, {"-l", "0x80000000"}, -1, 0, ""},
        {SIZES, ALL, {"-q", "9223372036854775808"}, -1, 0, ""},
        {SIZES, ALL, {"-n", " \t+12"}, 0, 2, "n#=12"},
        {SIZES, ALL, {"-n", "12 "}, -1, 0, ""},
        // Counters: one per word, or the occurrences of a combined letter;
        // they stop at the largest value of their size.
        {SIZES, ALL, {"-u", "-uu", "-kk", "-w"}, 0, 4, "u+3 w+1 k+2"},
        {SIZES, ALL, {"-" + std::string(130, 'u')}, 0, 1, "u+127"},
        {SIZES, ALL, {"-vxv", "-dv"}, 0, 2, "v+3 x d"},
        {SIZES, ALL, {"-u5"}, -1, 0, "u+1"},  // a counter takes no value
        {SIZES, ALL, {"-xd", "3"}, 0, 2, "xd#=3"},
        {SIZES, ALL, {"-xd", "three"}, 0, 2, "x d"},
    });
}

// Counters go on from whatever their variable holds and stop at the largest value.
TEST(GetargsLanguage, CountersFromAnyStartValue)
{
    // Start value, one word of combined "k" letters, and the counter value expected afterwards.
    struct {
        int64_t start;
        const char *word;
        int64_t want;
    } cases[] = {
        {-1, "-kk", 1},
        {INT64_MIN, "-k", INT64_MIN + 1},
        {INT64_MAX - 1, "-kkk", INT64_MAX},
        {INT64_MAX, "-k", INT64_MAX},
    };
    // Each case begins the 64-bit counter at its own start value. Adding stops at INT64_MAX, so
    // INT64_MAX - 1 plus three letters ends at INT64_MAX.
    for (const auto &c : cases) {
        int64_t k = c.start;
        char *words[] = {const_cast<char *>(c.word), nullptr};
        int argc = 1;
        char **argv = words;
        // The word holds only options, so the parse ends with 0.
        EXPECT_EQ(parse_options(&argc, &argv, "k+ll", &k), 0) << c.word;
        EXPECT_EQ(k, c.want) << c.start << ' ' << c.word;
    }
}

TEST(GetargsLanguage, ValueFormsAndSpecialEntries)
{
    // These rows cover the glue rules, empty values after "=", "+" entries, one-character values
    // and the letter limits.
    run_cases({
        // "* ": the value may not be glued.
        {FORMS, ALL, {"-T", "foo", "-T=bar"}, 0, 3, "T*=bar"},
        {FORMS, ALL, {"-Tfoo"}, -1, 0, ""},
        // A callback gets NAME=VALUE text behind its name, "=" included.
        {FORMS, ALL, {"-Dx=y"}, 0, 1, "D&(x=y)"},
        {FORMS, ALL, {"-D", "x=y", "-D=z"}, 0, 3, "D&(x=y)(z)"},
        // An empty value after "=" for every type that takes one.
        {FORMS, ALL, {"-D=", "-e"}, 0, 2, "D&() e"},
        {FORMS, ALL, {"-T=", "-e"}, 0, 2, "T*= e"},
        {FORMS, ALL, {"-N=", "-e"}, 0, 2, "N*= e"},
        {FORMS, ALL, {"-K=", "e"}, -1, 0, ""},
        {SIZES, ALL, {"-n=", "5"}, -1, 0, ""},
        {FORMS, ALL, {"Dx=y"}, -1, 0, ""},
        {FORMS, ALL, {"--Dx=y"}, -1, 0, ""},
        // Entries beginning with "+" match only "+" words; the empty counter never.
        {FORMS, ALL, {"+x"}, 0, 1, "+x"},
        {FORMS, ALL, {"-+x"}, -1, 0, ""},
        {FORMS, ALL, {"+"}, -1, 0, ""},
        {FORMS, ALL, {"+e"}, -1, 0, ""},
        // One-character entries.
        {FORMS, ALL, {"-Kq"}, 0, 1, "K?=q"},
        {FORMS, ALL, {"-K=r"}, 0, 1, "K?=r"},
        {FORMS, ALL, {"-Kqq"}, -1, 0, ""},
        {FORMS, ALL, {"-K"}, -1, 0, ""},
        {FORMS, ALL, {"-e", "-N", "-e"}, 0, 3, "N*=-e e"},
        // Combined letters: 32 distinct letters at most; a name given twice binds the later entry.
        {LETTERS,
         ALL,
         {"-abcdefghijklmnopqrstuvwxyzABCDEF"},
         0,
         1,
         "a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F"},
        {LETTERS, ALL, {"-abcdefghijklmnopqrstuvwxyzABCDEFG"}, -1, 0, ""},
        {LETTERS, ALL, {"-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, 0, 1, "a"},
        {TWICE, ALL, {"-vv"}, 0, 1, "v+2"},
        {TWICE, ALL, {"-v"}, 0, 1, "v"},
        {TWICE, ALL, {"-fdecline"}, 0, 1, "f&(decline) f*=decline"},
    });
}

TEST(GetargsLanguage, EscapedNamesAndTheVariableList)
{
    // The backslashes escape a comma and a "#" inside names. The options are therefore "a,b" and
    // "c#", and "c#" takes a string.
    int comma = 0, plain = 0;
    const char *hash = nullptr;
    char *words[] = {const_cast<char *>("-a,b"), const_cast<char *>("-c#"), const_cast<char *>("v"),
                     const_cast<char *>("-z"), nullptr};
    int argc = 4;
    char **argv = words;
    EXPECT_EQ(parse_all_options(&argc, &argv, "a\\,b,c\\#*,z", &comma, &hash, &plain), 0);
    EXPECT_EQ(comma, 1);
    EXPECT_STREQ(hash, "v");
    // The stored value is the argument word itself, not a copy.
    EXPECT_EQ(hash, words[2]);
    EXPECT_EQ(plain, 1);

    // The va_list forms take the same variable list.
    struct local {
        // A va_list can only be built inside a variadic function, so this wrapper supplies one.
        static option_result run(int *argc, char ***argv, const char *format, ...)
        {
            va_list ap;
            va_start(ap, format);
            option_result r = parse_options_va(argc, argv, format, ap);
            va_end(ap);
            return r;
        }
    };
    int v = 0;
    char *more[] = {const_cast<char *>("-vv"), const_cast<char *>("file"), nullptr};
    argc = 2;
    argv = more;
    // The counter sees "-vv" and adds two. The parse then stops at "file" with 1, and argv has
    // moved forward one word.
    EXPECT_EQ(local::run(&argc, &argv, "v+", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(argv, more + 1);
}

int bad_format_calls = 0;
std::string bad_format_arg;

// Counts the raises and records the condition name plus the handler's argument. With this handler
// in place the test expects parse_options to return OPTION_BAD_FORMAT.
int take_bad_format(const char *name, void *, void *raise_arg)
{
    bad_format_calls++;
    bad_format_arg = std::string(name) + ":" + static_cast<const char *>(raise_arg);
    return 1;
}

TEST(GetargsLanguage, MalformedTableRaisesCondition)
{
    // Installs the only handler, for the condition "getarg_bad_format".
    condition_frame frame{nullptr, nullptr, 0, "getarg_bad_format", take_bad_format, nullptr};
    condition_frames = &frame;
    int x = 0, v = 0;
    char *words[] = {const_cast<char *>("-v"), nullptr};
    // Each table's first entry has a suffix the language does not allow. The trailing ",v" shows
    // that parsing stops before any word is read.
    for (const char *table : {"x#q,v", "x*y,v", "x?c,v", "x+lll,v", "x&1,v"}) {
        bad_format_calls = 0;
        int argc = 1;
        char **argv = words;
        EXPECT_EQ(parse_options(&argc, &argv, table, &x, &v, &v), OPTION_BAD_FORMAT) << table;
        // A malformed table leaves the vector untouched.
        EXPECT_EQ(argv, words) << table;
        EXPECT_EQ(bad_format_calls, 1) << table;
        // The handler's argument is the table text from the offending character onward. For
        // "x#q,v" that is "q,v", one character before the comma.
        EXPECT_EQ(bad_format_arg, "getarg_bad_format:" + std::string(std::strchr(table, ',') - 1)) << table;
    }
    // Clears the handler again, so the death test sees no frame to catch the condition.
    condition_frames = nullptr;
}

// The bad size "z" on the second entry is met while "-n 1" is parsed. No handler is installed at
// that point.
void parse_with_malformed_table()
{
    int v = 0;
    char *words[] = {const_cast<char *>("-n"), const_cast<char *>("1"), nullptr};
    int argc = 2;
    char **argv = words;
    parse_options(&argc, &argv, "v,n#z", &v, &v);
}

TEST(GetargsDeathTest, MalformedTableWithoutHandlerAborts)
{
    // With no frame to catch it, the condition aborts the process. That message is the only stderr
    // output expected.
    EXPECT_EXIT(parse_with_malformed_table(), testing::KilledBySignal(SIGABRT),
                "^Condition not caught: getarg_bad_format\\.\n$");
}

}  // namespace
