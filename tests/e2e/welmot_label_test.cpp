// Volume labels and volume headers of welmot, run as a program: the label
// member in each format that has one, listed and checked on extraction, read
// by the peer; the global header of volume records as written, printed with
// -v, read from crafted archives, kept out of appended headers where nobody
// asked for it, and written by a creation that archived nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;

namespace {

// An archive: a global header of the records, then one file.
std::string archive_with_globals(const std::string &records)
{
    tar_header h;
    h.name = "././@PaxHeader";
    h.type = 'g';
    h.mtime = 1000000000;
    std::string globals = pax_member(records, h);
    h.name = "file";
    h.type = '0';
    return globals + tar_member(h, "data\n") + tar_end();
}

}  // namespace

// The label member in the formats that have one: listed first, accepted by
// the same label on extraction, refused for another. A layout without room
// for a label refuses one before anything is written. An empty label is
// none.
TEST(WelmotLabels, LabelsWrittenListedAndChecked)
{
    struct row {
        std::string format;
        bool has_label;
    } rows[] = {{"vesk", true},    {"welmot", true}, {"xvesk", true}, {"xustar", true},
                {"exustar", true}, {"ustar", false}, {"pax", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        temp_dir dir;
        write_file(dir / "file", "data\n");
        auto made = run_program("welmot", {"-c", "H=" + r.format, "-V", "Tape 7", "-f", "a.tar", "file"},
                                {.cwd = dir.path});
        if (r.has_label) {
            ASSERT_EQ(made.status, 0) << made.err;
            auto list = run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path});
            EXPECT_EQ(list.out, "Tape 7 --Volume Header--\nfile\n");
            auto same = run_program("welmot", {"-x", "-V", "Tape 7", "-f", "a.tar", "-C", dir.path},
                                    {.cwd = dir.path});
            EXPECT_EQ(same.status, 0) << same.err;
            EXPECT_NE(same.err.find("Volhdr: Tape 7\n"), std::string::npos) << same.err;
            auto other = run_program("welmot", {"-x", "-V", "other", "-f", "a.tar", "-C", dir.path},
                                     {.cwd = dir.path});
            EXPECT_EQ(other.status, 255);
            EXPECT_NE(other.err.find("welmot: Volume Header 'Tape 7' does not match 'other'.\n"),
                      std::string::npos)
                << other.err;
        } else {
            EXPECT_EQ(made.status, 255);
            EXPECT_EQ(made.err, "welmot: Volume labels are not supported with " + r.format + " format.\n");
            EXPECT_FALSE(exists(dir / "a.tar"));
        }

        ASSERT_EQ(
            run_program("welmot", {"-c", "H=" + r.format, "-V", "", "-f", "b.tar", "file"}, {.cwd = dir.path})
                .status,
            0);
        EXPECT_EQ(run_program("welmot", {"-t", "-f", "b.tar"}, {.cwd = dir.path}).out, "file\n");
        EXPECT_EQ(read_file(dir / "b.tar").find("volhdr.label"), std::string::npos);
    }
}

// The peer reads a GNU archive with a label: the label, and the files.
TEST(WelmotLabels, PeerReadsGnuLabel)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "t/file", "data\n");
    write_file(dir / "t/big", std::string(30000, 'b'));
    ASSERT_EQ(run_program("welmot", {"-c", "H=welmot", "-V", "Tape 7", "-f", "a.tar", "t"}, {.cwd = dir.path})
                  .status,
              0);
    ASSERT_EQ(shell("cd '" + dir.path + "' && tar --test-label -f a.tar > label"), 0);
    EXPECT_EQ(read_file(dir / "label"), "Tape 7\n");
    make_dir(dir / "out");
    ASSERT_EQ(shell("cd '" + dir.path + "/out' && tar --label='Tape 7' -xf ../a.tar"), 0);
    EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
    EXPECT_NE(shell("cd '" + dir.path + "/out' && tar --label=other -xf ../a.tar 2>/dev/null"), 0);
}

// The volume records as the writer puts them in the global header, and as
// a listing prints them with -v.
TEST(WelmotLabels, VolumeHeaderWrittenAndPrinted)
{
    temp_dir dir;
    write_file(dir / "file", "data\n");
    // A volume size with no label: the label "<none>", in this order.
    ASSERT_EQ(run_program("welmot", {"-c", "H=exustar", "-L", "100", "-F", "true", "-f", "a.tar", "file"},
                          {.cwd = dir.path})
                  .status,
              0);
    std::string bytes = read_file(dir / "a.tar");
    std::regex records("[0-9]+ KORVAN\\.release=[^\n]*\n[0-9]+ KORVAN\\.archtype=exustar\n"
                       "[0-9]+ KORVAN\\.volhdr\\.label=<none>\n"
                       "[0-9]+ KORVAN\\.volhdr\\.dumpdate=[0-9]+\\.[0-9]{9}\n"
                       "[0-9]+ KORVAN\\.volhdr\\.volno=1\n[0-9]+ KORVAN\\.volhdr\\.blocksize=20\n");
    ASSERT_GT(bytes.size(), 1536u);
    EXPECT_EQ(bytes[156], 'g');
    EXPECT_TRUE(std::regex_search(bytes.substr(512, 512), records)) << bytes.substr(512, 512);
    EXPECT_EQ(bytes.substr(1024, 7), std::string("<none>\0", 7));
    EXPECT_EQ(bytes[1024 + 156], 'V');

    auto list = run_program("welmot", {"-tv", "-f", "a.tar"}, {.cwd = dir.path});
    std::regex printed("Label       <none>\nRelease     vesk [^\n]*\nArchtype    exustar\n"
                       "Dumpdate    [0-9]+\\.[0-9]{6} \\([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
                       "[0-9:]{8} [0-9]{4}\\)\nVolno       1\nBlocksize   20\n");
    EXPECT_TRUE(std::regex_search(list.out, printed)) << list.out;
    // Without -v the records print nothing.
    EXPECT_EQ(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out,
              "<none> --Volume Header--\nfile\n");
}

// Crafted global headers: fields missing, an archive type no table names, a
// dump type no one knows, a bad number; only what is valid is printed.
TEST(WelmotLabels, CraftedGlobalHeadersPrintWhatIsValid)
{
    temp_dir dir;
    std::string records =
        pax_record("KORVAN.volhdr.label", "Crafted") + pax_record("KORVAN.volhdr.hostname", "host1") +
        pax_record("KORVAN.archtype", "bogus") + pax_record("KORVAN.volhdr.dumptype", "weekly") +
        pax_record("KORVAN.volhdr.dumplevel", "3") + pax_record("KORVAN.volhdr.dumpdate", "1000000000.5") +
        pax_record("KORVAN.volhdr.volno", "1") + pax_record("KORVAN.volhdr.blocksize", "abc");
    write_file(dir / "a.tar", archive_with_globals(records));
    auto list = run_program("welmot", {"-tv", "-f", "a.tar"}, {.cwd = dir.path});
    // The bad number is damage stepped over: the run fails.
    EXPECT_EQ(list.status, 254) << list.err;
    EXPECT_EQ(list.out.substr(0, list.out.rfind('\n', list.out.find(" file\n")) + 1),
              "Label       Crafted\nHost name   host1\nArchtype    UNDEFINED\nDumplevel   3\n"
              "Dumpdate    1000000000.500000 (Sun Sep  9 01:46:40 2001)\nVolno       1\n");
    EXPECT_NE(list.err.find("welmot: Unknown dump type 'weekly'\n"), std::string::npos) << list.err;
    EXPECT_NE(list.err.find("'KORVAN.volhdr.blocksize'"), std::string::npos) << list.err;

    // A known type, a volume number too large for its field.
    write_file(dir / "b.tar", archive_with_globals(pax_record("KORVAN.archtype", "xvesk") +
                                                   pax_record("KORVAN.volhdr.dumptype", "full") +
                                                   pax_record("KORVAN.volhdr.volno", "99999999999")));
    auto b = run_program("welmot", {"-tv", "-f", "b.tar"}, {.cwd = dir.path});
    EXPECT_EQ(b.out.substr(0, b.out.rfind('\n', b.out.find(" file\n")) + 1),
              "Archtype    xvesk\nDumptype    full\n");
    EXPECT_NE(b.err.find("'KORVAN.volhdr.volno'"), std::string::npos) << b.err;
}

// Appending adopts the archive's volume records; it writes no claim that
// the archive did not make (a dump level, this host's name).
TEST(WelmotLabels, AppendedHeaderGainsNoDumpClaims)
{
    temp_dir dir;
    write_file(dir / "one", "1\n");
    write_file(dir / "two", "2\n");
    ASSERT_EQ(run_program("welmot", {"-c", "H=xustar", "-V", "Set", "-f", "a.tar", "one"}, {.cwd = dir.path})
                  .status,
              0);
    auto append = run_program("welmot", {"-r", "H=xustar", "-f", "a.tar", "two"}, {.cwd = dir.path});
    ASSERT_EQ(append.status, 0) << append.err;
    std::string bytes = read_file(dir / "a.tar");
    EXPECT_EQ(bytes.find("volhdr.dumplevel"), std::string::npos);
    EXPECT_EQ(bytes.find("volhdr.hostname"), std::string::npos);
    // The appended global header repeats the archive's date.
    std::smatch m;
    std::string text = bytes;
    std::regex date("volhdr\\.dumpdate=([0-9.]+)\n");
    ASSERT_TRUE(std::regex_search(text, m, date));
    std::string first = m[1];
    std::string rest = m.suffix();
    ASSERT_TRUE(std::regex_search(rest, m, date));
    EXPECT_EQ(m[1], first);
    EXPECT_EQ(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out,
              "Set --Volume Header--\none\ntwo\n");
}

// A creation that archives nothing still writes the global records it has.
TEST(WelmotLabels, EmptyCreationWritesItsGlobalRecords)
{
    temp_dir dir;
    auto c = run_program("welmot", {"-c", "H=xustar", "-f", "a.tar", "missing"}, {.cwd = dir.path});
    EXPECT_EQ(c.status, 254) << c.err;
    auto list = run_program("welmot", {"-tv", "-f", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Archtype    xustar\n"), std::string::npos) << list.out;
}

// The global header must fit one record with its header block.
TEST(WelmotLabels, RecordTooSmallForTheVolumeHeader)
{
    temp_dir dir;
    write_file(dir / "file", "data\n");
    auto c =
        run_program("welmot", {"-c", "H=exustar", "-b", "1", "-L", "20", "-F", "true", "-f", "a.tar", "file"},
                    {.cwd = dir.path});
    EXPECT_EQ(c.status, 255);
    EXPECT_NE(c.err.find("welmot: Panic: Tape record size too small.\n"
                         "welmot: Panic: Shorten label or increase tape block size.\n"),
              std::string::npos)
        << c.err;
}
