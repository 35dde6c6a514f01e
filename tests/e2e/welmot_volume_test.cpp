// Multivolume archives and volume changes of welmot, run as a program: trees
// whose files cross volume boundaries written and read back through a
// new-volume script in each format with multivolume support, small record
// sizes, the end of a medium, volume sizes without multivolume, the script's
// arguments and its failures, wrong volumes, interrupts, the prompt on a
// terminal, and the peer's multivolume archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

// Bytes that do not repeat within a record, so that a block out of place shows.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

// A tree whose larger files cross the boundaries of 20-kilobyte volumes.
void make_tree(const std::string &t)
{
    write_file(t + "/big", pattern(100000, 1));
    write_file(t + "/sub/mid", pattern(30001, 2));
    write_file(t + "/sub/deeper/" + std::string(60, 'n') + "/" + std::string(60, 'm'), pattern(20000, 3));
    write_file(t + "/small", "small\n");
    write_file(t + "/empty", "");
    make_symlink("small", t + "/link");
}

// The sorted names of a plain listing.
std::set<std::string> names_of(const std::string &listing)
{
    std::set<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        out.insert(line.substr(0, line.find(" -> ")));
    return out;
}

// An archive written through "put", which moves each finished volume to
// vols/N, and read back through "get", which brings volume N into place.
struct volume_set {
    temp_dir dir;
    std::string archive = dir / "arch.tar";
    std::string put = dir / "put";
    std::string get = dir / "get";
    int volumes = 0;

    volume_set()
    {
        make_dir(dir / "vols");
        write_file(put, "#!/bin/sh\nmv \"$2\" '" + dir.path + "/vols/'$(( $1 - 1 ))\n", 0755);
        write_file(get, "#!/bin/sh\ncp '" + dir.path + "/vols/'$1 \"$2\"\n", 0755);
        make_tree(dir / "t");
    }

    // Creates the set; the volumes end up in vols/1 ... vols/N.
    run_result create(const std::vector<std::string> &options, const std::string &operand = "t")
    {
        std::vector<std::string> args = {"-c", "-M", "-F", put, "-f", archive};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(operand);
        run_result r = run_program("welmot", args, {.cwd = dir.path});
        volumes = 1;
        while (exists(dir / ("vols/" + std::to_string(volumes))))
            volumes++;
        rename(archive.c_str(), (dir / ("vols/" + std::to_string(volumes))).c_str());
        return r;
    }

    // Reads the set from volume 1 with the given command options.
    run_result read(const std::vector<std::string> &options, const std::string &script = "")
    {
        shell("cp '" + dir.path + "/vols/1' '" + archive + "'");
        std::vector<std::string> args = {"-M", "-F", script.empty() ? get : script, "-f", archive};
        args.insert(args.begin(), options.begin(), options.end());
        return run_program("welmot", args, {.cwd = dir.path});
    }
};

// The fields of a crafted member's header.
tar_header fields(const std::string &name, char type, int64_t size = 0)
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.size = size;
    h.mtime = 1000000000;
    return h;
}

const std::set<std::string> tree_names = {
    "t/",
    "t/big",
    "t/sub/",
    "t/sub/mid",
    "t/sub/deeper/",
    "t/sub/deeper/" + std::string(60, 'n') + "/",
    "t/sub/deeper/" + std::string(60, 'n') + "/" + std::string(60, 'm'),
    "t/small",
    "t/empty",
    "t/link",
};

}  // namespace

// Every format with multivolume support, with record sizes from one block up
// and volumes down to one record; read back with other record sizes.
TEST(WelmotVolumes, TreeCrossingVolumesReadsBackWhole)
{
    struct row {
        std::string format, write_blocks, tape_kb, read_blocks;
    } rows[] = {
        {"xvesk", "20", "20", "20"}, {"xustar", "20", "20", "1"}, {"exustar", "20", "30", "3"},
        {"xvesk", "1", "20", "3"},   {"xustar", "3", "12", "20"}, {"exustar", "20", "10", "1"},
        {"xvesk", "20", "10", "40"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.format + " b=" + r.write_blocks + " L=" + r.tape_kb + " read b=" + r.read_blocks);
        volume_set v;
        auto c = v.create({"H=" + r.format, "-b", r.write_blocks, "-L", r.tape_kb});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_GT(v.volumes, 3);
        // Each volume took its script call, and the statistics of each volume.
        EXPECT_EQ(count_of(c.err, " blocks + "), (size_t)(v.volumes + v.volumes - 1)) << c.err;

        auto list = v.read({"-t", "-b", r.read_blocks});
        EXPECT_EQ(list.status, 0) << list.err;
        std::set<std::string> expected = tree_names;
        expected.insert("<none> --Volume Header--");
        EXPECT_EQ(names_of(list.out), expected);

        make_dir(v.dir / "out");
        auto x = v.read({"-x", "-b", r.read_blocks, "-C", v.dir / "out"});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(compare_trees(v.dir / "t", v.dir / "out/t"), std::vector<std::string>{});
    }
}

// The second volume opens with its volume header and the continuation member
// of the file the first volume cut: where that file resumes and how much of
// it follows.
TEST(WelmotVolumes, NewVolumeHeadersNameTheVolumeAndTheCutFile)
{
    struct row {
        std::string format, continued;  // the cut file's bytes on volume 1
    } rows[] = {{"xvesk", "19456"}, {"xustar", "17408"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        volume_set v;
        // A fraction of a second: xustar carries the times in an extended header.
        set_mtime(v.dir / "t/big", 1700000000, 500000000);
        ASSERT_EQ(v.create({"H=" + r.format, "-L", "20"}, "t/big").status, 0);
        auto two = run_program("welmot", {"-tv", "-f", "vols/2"}, {.cwd = v.dir.path});
        // The volume holds the cut file's next piece only: the data runs on.
        EXPECT_NE(two.err.find("Unexpected EOF on input."), std::string::npos) << two.err;
        EXPECT_NE(two.out.find("././@MultHeader --Continued at byte " + r.continued + "--"),
                  std::string::npos)
            << two.out;
        if (r.format == "xustar") {
            EXPECT_NE(two.out.find("Label       <none>\n"), std::string::npos) << two.out;
            EXPECT_NE(two.out.find("Volno       2\nBlockoff    40\nBlocksize   20\n"), std::string::npos)
                << two.out;
        }
    }
}

// Reading stops at a volume that is not the one expected: a volume number
// that differs, or (without volume numbers) a continuation member that does
// not resume where reading stopped. With a script there is no second try.
TEST(WelmotVolumes, WrongVolumeIsRefused)
{
    struct row {
        std::string format, message;
    } rows[] = {
        {"xustar", "Volume number 3 does not match expected 2\n"},
        {"xvesk", "Continuation at byte 39424 does not match expected 19456\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        volume_set v;
        ASSERT_EQ(v.create({"H=" + r.format, "-L", "20"}, "t/big").status, 0);
        std::string skip = v.dir / "skip";
        write_file(skip, "#!/bin/sh\nn=$1; [ $n = 2 ] && n=3\ncp '" + v.dir.path + "/vols/'$n \"$2\"\n",
                   0755);
        auto list = v.read({"-t"}, skip);
        EXPECT_EQ(list.status, 255);
        EXPECT_NE(list.err.find("welmot: " + r.message + "welmot: Mounted volume on '" + v.archive +
                                "' did not match archive\nwelmot: Aborting.\n"),
                  std::string::npos)
            << list.err;
    }
}

// Hand-made volumes read with records of one and three blocks, so that every
// group of volume headers crosses records: a cut file continued after the
// global header and the continuation member's extended header, then a volume
// that begins with a member's own extended header.
TEST(WelmotVolumes, CraftedVolumesReadAcrossSmallRecords)
{
    temp_dir dir;
    std::string a = pattern(1024, 10);
    auto volume = [](int volno, long long blockoff) {
        std::string r = pax_record("KORVAN.volhdr.dumpdate", "1000000000.25") +
                        pax_record("KORVAN.volhdr.volno", std::to_string(volno)) +
                        pax_record("comment", "crafted");
        if (blockoff != 0)
            r += pax_record("KORVAN.volhdr.blockoff", std::to_string(blockoff));
        return pax_member(r, fields("././@PaxHeader", 'g'));
    };
    // a-file crosses from v1 to v2: its headers stand alone, its data is split.
    write_file(dir / "v1", volume(1, 0) + tar_header_bytes(fields("a-file", '0', 1024)) + a.substr(0, 512));
    write_file(dir / "v2", volume(2, 4) +
                               pax_member(pax_record("KORVAN.offset", "512"), fields("././@PaxHeader", 'x')) +
                               tar_header_bytes(fields("././@MultHeader", 'M', 512)) + a.substr(512));
    write_file(dir / "v3", volume(3, 10) +
                               pax_member(pax_record("path", "named-by-x"), fields("././@PaxHeader", 'x')) +
                               tar_member(fields("short", '0'), "b data") + tar_end());
    for (std::string blocks : {"1", "3", "20"}) {
        SCOPED_TRACE(blocks);
        std::vector<std::string> set = {"-M",       "-b", blocks,     "-F", "true",    "-f",
                                        dir / "v1", "-f", dir / "v2", "-f", dir / "v3"};
        std::vector<std::string> list = {"-t"};
        list.insert(list.end(), set.begin(), set.end());
        auto l = run_program("welmot", list, {.cwd = dir.path});
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(l.out, "a-file\nnamed-by-x\n");
        std::vector<std::string> extract = {"-x", "-C", "out"};
        extract.insert(extract.end(), set.begin(), set.end());
        remove_tree(dir / "out");
        make_dir(dir / "out");
        auto x = run_program("welmot", extract, {.cwd = dir.path});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(read_file(dir / "out/a-file") == a);
        EXPECT_EQ(read_file(dir / "out/named-by-x"), "b data");
    }
}

// A full medium: the record that did not fit goes whole to the next volume.
TEST(WelmotVolumes, EndOfMediumSendsTheRecordToTheNextVolume)
{
    volume_set v;
    // 50 blocks of 512 bytes: each volume takes two records and half of a third.
    std::string command = "cd '" + v.dir.path + "' && ulimit -f 50 && exec '" + program_path("welmot") +
                          "' -c -M H=xustar -F '" + v.put + "' -f '" + v.archive + "' t 2>/dev/null";
    ASSERT_EQ(shell(command), 0);
    int n = 1;
    while (exists(v.dir / ("vols/" + std::to_string(n))))
        n++;
    rename(v.archive.c_str(), (v.dir / ("vols/" + std::to_string(n))).c_str());
    ASSERT_GT(n, 3);
    for (int i = 1; i < n; i++)
        EXPECT_EQ(read_file(v.dir / ("vols/" + std::to_string(i))).size(), 20480u) << i;
    make_dir(v.dir / "out");
    auto x = v.read({"-x", "-C", v.dir / "out"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(compare_trees(v.dir / "t", v.dir / "out/t"), std::vector<std::string>{});
}

// A new volume that takes nothing of its first record (a full device) is
// changed again: the next volume gets the headers and the record.
TEST(WelmotVolumes, VolumeThatTakesNothingIsChangedAgain)
{
    temp_dir dir;
    make_tree(dir / "t");
    std::vector<std::string> names = {dir / "v1", "/dev/full"};
    for (int i = 3; i <= 14; i++)
        names.push_back(dir / ("v" + std::to_string(i)));
    std::vector<std::string> create = {"-c", "-M", "-L", "20", "H=xustar", "-F", "true"};
    std::vector<std::string> extract = {"-x", "-M", "-F", "true", "-C", "out"};
    write_file(dir / "v2", "");  // what reading finds in the second place: nothing
    for (size_t i = 0; i < names.size(); i++) {
        create.insert(create.end(), {"-f", names[i]});
        extract.insert(extract.end(), {"-f", i == 1 ? dir / "v2" : names[i]});
    }
    create.push_back("t");
    auto c = run_program("welmot", create, {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_file(dir / "v3").substr(0, 14), "././@PaxHeader");
    make_dir(dir / "out");
    auto x = run_program("welmot", extract, {.cwd = dir.path});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
}

// With a volume size but without multivolume no member is cut: each volume
// is an archive of its own, and a member that does not fit starts the next.
// The block numbers said while creating (-R) are those of each volume's
// listing: a member moved to a new volume is said where it starts there.
TEST(WelmotVolumes, VolumeSizeWithoutMultivolumeStartsMembersOnNewVolumes)
{
    for (std::string format : {"ustar", "xustar", "welmot"}) {
        SCOPED_TRACE(format);
        volume_set v;
        auto c = run_program(
            "welmot", {"-c", "-R", "-v", "-L", "120", "H=" + format, "-F", v.put, "-f", v.archive, "t"},
            {.cwd = v.dir.path});
        ASSERT_EQ(c.status, 0) << c.err;
        ASSERT_TRUE(exists(v.dir / "vols/1"));
        make_dir(v.dir / "out");
        std::set<std::string> names;
        std::string listed;
        for (std::string vol : {v.dir / "vols/1", v.archive}) {
            auto list = run_program("welmot", {"-t", "-f", vol}, {.cwd = v.dir.path});
            EXPECT_EQ(list.status, 0) << list.err;
            EXPECT_EQ(list.out.find("MultHeader"), std::string::npos);
            for (const std::string &name : names_of(list.out))
                names.insert(name);
            EXPECT_EQ(run_program("welmot", {"-x", "-f", vol, "-C", "out"}, {.cwd = v.dir.path}).status, 0);
            listed += run_program("welmot", {"-t", "-R", "-f", vol}, {.cwd = v.dir.path}).out;
        }
        names.erase("<none> --Volume Header--");
        EXPECT_EQ(names, tree_names);
        EXPECT_EQ(compare_trees(v.dir / "t", v.dir / "out/t"), std::vector<std::string>{});
        // A listing line names a link's target and the volume header as such.
        std::istringstream lines(listed);
        std::string said;
        for (std::string line; std::getline(lines, line);)
            said += line.substr(0, std::min(line.find(" -> "), line.find(" --Volume Header--"))) + "\n";
        EXPECT_EQ(c.out, said);
    }
}

// Several archive names are taken in turn, wrapping round; the script gets
// the new volume's number and its name.
TEST(WelmotVolumes, NamesTakenInTurnAndGivenToTheScript)
{
    temp_dir dir;
    write_file(dir / "data", pattern(50000, 4));
    write_file(dir / "note", "#!/bin/sh\necho \"$1 $2\" >> log\n", 0755);
    auto c = run_program(
        "welmot", {"-c", "-M", "-L", "20", "H=xvesk", "-F", "./note", "-f", "a.tar", "-f", "b.tar", "data"},
        {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_file(dir / "log"), "2 b.tar\n3 a.tar\n");
}

// Scripts written for this command line's peer read the new volume's number,
// the archive's name, the operation, the blocking factor and the layout
// from their environment; the number and the name also come as arguments.
// The usual rename script keeps every volume; a set written and read back
// by scripts of either kind is whole.
TEST(WelmotVolumes, ScriptFindsTheVolumeInItsEnvironmentOrItsArguments)
{
    temp_dir dir;
    write_file(dir / "big/f", pattern(70000, 8));
    write_file(dir / "nv", "#!/bin/sh\nmv arch.tar arch-$TAR_VOLUME.tar\n", 0755);
    auto c = run_program("welmot",
                         {"-c", "-M", "-L", "30", "-F", dir / "nv", "H=exustar", "-f", "arch.tar", "big"},
                         {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    for (std::string name : {"arch-2.tar", "arch-3.tar", "arch.tar"})
        EXPECT_TRUE(exists(dir / name)) << name;
    EXPECT_FALSE(exists(dir / "arch-.tar"));

    struct row {
        const char *kind, *volume, *archive;
    } rows[] = {{"environment", "$TAR_VOLUME", "$TAR_ARCHIVE"}, {"arguments", "$1", "$2"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.kind);
        volume_set v;
        std::string note =
            "echo \"$TAR_SUBCOMMAND $TAR_BLOCKING_FACTOR $TAR_FORMAT\" >> '" + v.dir.path + "/log'\n";
        write_file(v.put,
                   "#!/bin/sh\nmv \"" + std::string(r.archive) + "\" '" + v.dir.path + "/vols/'$(( " +
                       r.volume + " - 1 ))\n" + note,
                   0755);
        write_file(v.get,
                   "#!/bin/sh\ncp '" + v.dir.path + "/vols/'" + r.volume + " \"" + r.archive + "\"\n" + note,
                   0755);
        auto made = v.create({"H=exustar", "-b", "4", "-L", "20"});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_GT(v.volumes, 3);
        auto list = v.read({"-t", "-b", "4"});
        EXPECT_EQ(list.status, 0) << list.err;
        std::set<std::string> expected = tree_names;
        expected.insert("<none> --Volume Header--");
        EXPECT_EQ(names_of(list.out), expected);
        make_dir(v.dir / "out");
        auto x = v.read({"-x", "-C", v.dir / "out"});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(compare_trees(v.dir / "t", v.dir / "out/t"), std::vector<std::string>{});
        auto d = v.read({"-d"});
        EXPECT_EQ(d.status, 0) << d.out << d.err;
        // One line per volume change of each run.
        std::string log;
        for (std::string op : {"-c 4", "-t 4", "-x 20", "-d 20"})
            for (int i = 1; i < v.volumes; i++)
                log += op + " exustar\n";
        EXPECT_EQ(read_file(v.dir / "log"), log);
    }
}

// The archive name reaches the script as one word, whatever quotes, blanks
// and shell text it holds; a set so named reads back.
TEST(WelmotVolumes, ArchiveNameWithQuotesAndBlanksIsOneWord)
{
    volume_set v;
    std::string name = v.dir / "it's a $(touch ran1) `touch ran2`; touch ran3 'vol'.tar";
    write_file(v.dir / "log-name",
               "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + v.dir.path + "/log'\nexec '" + v.put + "' \"$@\"\n",
               0755);
    auto c =
        run_program("welmot", {"-c", "-M", "-L", "30", "H=xustar", "-F", v.dir / "log-name", "-f", name, "t"},
                    {.cwd = v.dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    for (std::string ran : {"ran1", "ran2", "ran3"})
        EXPECT_FALSE(exists(v.dir / ran)) << ran;
    std::istringstream log(read_file(v.dir / "log"));
    int calls = 0;
    for (std::string line; std::getline(log, line); calls++)
        EXPECT_EQ(line, name);
    EXPECT_GT(calls, 1);
    // The last volume stays under the name; reading starts from volume 1.
    ASSERT_EQ(rename(name.c_str(), (v.dir / ("vols/" + std::to_string(calls + 1))).c_str()), 0);
    write_file(name, read_file(v.dir / "vols/1"));
    make_dir(v.dir / "out");
    auto x = run_program("welmot", {"-x", "-M", "-F", v.get, "-f", name, "-C", "out"}, {.cwd = v.dir.path});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(compare_trees(v.dir / "t", v.dir / "out/t"), std::vector<std::string>{});
}

// A script that fails ends the run before the next volume is opened: the
// volume it was to put away stays as it was written.
TEST(WelmotVolumes, FailingScriptEndsTheRunAndKeepsTheVolume)
{
    for (std::string script : {"exit 3", "kill -TERM $$", "no-such-command-here"}) {
        SCOPED_TRACE(script);
        temp_dir dir;
        write_file(dir / "data", pattern(50000, 5));
        write_file(dir / "fail", "#!/bin/sh\n" + script + "\n", 0755);
        auto c =
            run_program("welmot", {"-c", "-M", "-L", "20", "H=xustar", "-F", "./fail", "-f", "a.tar", "data"},
                        {.cwd = dir.path});
        EXPECT_EQ(c.status, 255);
        EXPECT_NE(c.err.find("welmot: New-volume script './fail' failed for volume 2.\n"), std::string::npos)
            << c.err;
        EXPECT_EQ(read_file(dir / "a.tar").size(), 20480u);
        auto list = run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(list.out, "<none> --Volume Header--\ndata\n");
    }
}

// A file whose data a failed volume change cuts short takes a free name
// with times 0, and never the place of a file that stands at its name: a
// newer one stays as the rules on existing files say, an older one stays
// too, which is said. Alike for files made without a name and, where the
// file system cannot make those, under a name of their own (which never
// stays behind).
TEST(WelmotVolumes, FileCutByAFailedVolumeChangeTakesOnlyAFreeName)
{
    temp_dir dir;
    std::string data = pattern(50000, 7);
    write_file(dir / "data", data);
    set_mtime(dir / "data", 1500000000);
    auto c = run_program(
        "welmot",
        {"-c", "-M", "-L", "20", "H=xustar", "-F", "true", "-f", "v1", "-f", "v2", "-f", "v3", "data"},
        {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    // Without files that have no name here, the first road would be the second.
    int probe = open(dir.path.c_str(), O_TMPFILE | O_WRONLY, 0600);
    bool can_be_nameless = probe >= 0;
    if (probe >= 0)
        close(probe);
    constexpr time_t none = 0, newer = 2000000000, older = 1000000000;
    for (bool nameless : {true, false})
        for (time_t existing : {newer, older, none}) {
            if (nameless && !can_be_nameless)
                continue;
            SCOPED_TRACE(nameless ? "nameless files" : "files under names of their own");
            SCOPED_TRACE(existing == newer   ? "a newer file stands at the name"
                         : existing == older ? "an older file stands there"
                                             : "the name is free");
            remove_tree(dir / "out");
            make_dir(dir / "out");
            if (existing != none) {
                write_file(dir / "out/data", "standing\n");
                set_mtime(dir / "out/data", existing);
            }
            std::map<std::string, std::string> env;
            if (!nameless) {
                env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so";
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
            }
            auto x = run_program("welmot", {"-x", "-M", "-F", "false", "-f", "v1", "-f", "v2", "-C", "out"},
                                 {.cwd = dir.path, .env = env});
            EXPECT_EQ(x.status, 255) << x.err;
            struct stat st;
            ASSERT_TRUE(lstat_path(dir / "out/data", &st));
            if (existing != none) {
                EXPECT_EQ(read_file(dir / "out/data"), "standing\n");
                EXPECT_EQ(st.st_mtime, existing);
                EXPECT_EQ(
                    count_of(x.err, existing == newer
                                        ? "welmot: current 'data' newer.\n"
                                        : "welmot: Kept the file at 'data': the new one is not whole.\n"),
                    1u)
                    << x.err;
            } else {
                std::string cut = read_file(dir / "out/data");
                EXPECT_GT(cut.size(), 0u);
                EXPECT_LT(cut.size(), data.size());
                EXPECT_EQ(cut, data.substr(0, cut.size()));
                EXPECT_EQ(st.st_mtime, 0);
            }
            EXPECT_EQ(shell("test $(ls -A '" + dir.path + "/out' | wc -l) = 1"), 0)
                << "a name of its own stayed";
        }
}

// An interrupt that reaches the script (the program ignores it while the
// script runs) is counted: the volume change ends the run with status 2,
// before the next volume is opened, so that the volume the script did not
// put away is not written over.
TEST(WelmotVolumes, InterruptDuringTheScriptEndsWithStatus2)
{
    temp_dir dir;
    write_file(dir / "a", pattern(30000, 6));
    write_file(dir / "b", pattern(30000, 7));
    write_file(dir / "stop", "#!/bin/sh\nmv \"$2\" \"$2.$1\"\nkill -INT $$\n", 0755);
    // Creating with a volume size: the member that does not fit.
    auto c = run_program("welmot", {"-c", "-L", "40", "H=xustar", "-F", "./stop", "-f", "a.tar", "a", "b"},
                         {.cwd = dir.path});
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_TRUE(exists(dir / "a.tar.2"));
    // A member cut by the volume's end, the script stopped before it put the
    // volume away: the volume stays as it was written.
    write_file(dir / "c", pattern(100000, 8));
    write_file(dir / "stop-only", "#!/bin/sh\nkill -INT $$\n", 0755);
    c = run_program("welmot", {"-c", "-M", "-L", "40", "H=xustar", "-F", "./stop-only", "-f", "c.tar", "c"},
                    {.cwd = dir.path});
    EXPECT_EQ(c.status, 2) << c.err;
    auto listed = run_program("welmot", {"-tf", "c.tar"}, {.cwd = dir.path});
    EXPECT_EQ(read_file(dir / "c.tar").size(), 40u * 1024);
    EXPECT_EQ(count_of(listed.out, "Continued"), 0u) << "the first volume was written over: " << listed.out;
    // Reading a multivolume set.
    std::vector<std::string> set = {"-c", "-M", "-L", "20", "H=xustar", "-F", "true"};
    for (int i = 1; i <= 8; i++) {
        set.push_back("-f");
        set.push_back("m" + std::to_string(i));
    }
    set.push_back("a");
    set.push_back("b");
    auto m = run_program("welmot", set, {.cwd = dir.path});
    ASSERT_EQ(m.status, 0) << m.err;
    write_file(dir / "stop-read", "#!/bin/sh\nkill -INT $$\n", 0755);
    auto r =
        run_program("welmot", {"-t", "-M", "-F", "./stop-read", "-f", "m1", "-f", "m2"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 2) << r.err;
}

// Relative volume names are opened from the directory the run started in,
// also after a "-C" among the file arguments of a creation.
TEST(WelmotVolumes, VolumesNamedFromTheStartingDirectory)
{
    temp_dir dir;
    make_tree(dir / "src/t");
    std::vector<std::string> names;
    for (int i = 1; i <= 12; i++)
        names.insert(names.end(), {"-f", "v" + std::to_string(i)});
    std::vector<std::string> create = {"-c", "-M", "-F", "true", "-L", "20", "H=xustar"};
    create.insert(create.end(), names.begin(), names.end());
    create.insert(create.end(), {"-C", "src", "t"});
    auto c = run_program("welmot", create, {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(exists(dir / "v3"));
    EXPECT_FALSE(exists(dir / "src/v2"));
    make_dir(dir / "out");
    std::vector<std::string> extract = {"-x", "-M", "-F", "true", "-C", "out"};
    extract.insert(extract.end(), names.begin(), names.end());
    auto x = run_program("welmot", extract, {.cwd = dir.path});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(compare_trees(dir / "src/t", dir / "out/t"), std::vector<std::string>{});
}

// GNU tar's multivolume archives, with and without a label, read here.
TEST(WelmotVolumes, PeerMultivolumeArchivesAreRead)
{
    REQUIRE_PEER("tar");
    for (std::string label : {"", "-V 'Peer set'"}) {
        SCOPED_TRACE(label);
        temp_dir dir;
        make_tree(dir / "t");
        std::string names, files;
        for (int i = 1; i <= 12; i++) {
            names += " -f v" + std::to_string(i);
            files += " v" + std::to_string(i);
        }
        ASSERT_EQ(shell("cd '" + dir.path + "' && tar --format=gnu -c -M -L 20 " + label + names + " t"), 0);
        // Every volume is found where the run started, not in the -C
        // directory.
        std::vector<std::string> args = {"-x", "-M", "-F", "true", "-C", "out"};
        for (int i = 1; i <= 12; i++) {
            args.push_back("-f");
            args.push_back("v" + std::to_string(i));
        }
        make_dir(dir / "out");
        auto x = run_program("welmot", args, {.cwd = dir.path});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
    }
}

namespace {

// welmot on a pseudo-terminal of its own (its /dev/tty), standard error in a
// pipe; the test answers the volume prompt.
struct terminal_run {
    pid_t pid = -1;
    int master = -1;
    int err = -1;
    std::string errors;

    bool start(const std::vector<std::string> &args, const std::string &cwd)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        const char *slave = ptsname(master);
        int pipefd[2];
        if (slave == nullptr || pipe(pipefd) != 0)
            return false;
        std::string slave_name = slave;
        std::string path = program_path("welmot");
        pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open(slave_name.c_str(), O_RDWR);  // the controlling terminal
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(fd, 1);
            dup2(pipefd[1], 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            std::vector<char *> argv = {(char *)"welmot"};
            for (const std::string &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        err = pipefd[0];
        return pid > 0;
    }

    bool timed_out = false;

    // Reads standard error until it holds text after from; false at its end,
    // or when nothing comes for half a minute (a hanging run).
    bool wait_for(const std::string &text, size_t from = 0)
    {
        while (errors.find(text, from) == std::string::npos) {
            struct pollfd p = {err, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                timed_out = true;
                return false;
            }
            char buf[512];
            ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0)
                return false;
            errors.append(buf, (size_t)n);
        }
        return true;
    }

    void type(const std::string &keys) { (void)!write(master, keys.data(), keys.size()); }

    int finish()
    {
        wait_for(std::string(1, '\0') + "end");  // standard error to its end
        if (timed_out)
            kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~terminal_run()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
        if (master >= 0)
            close(master);
    }
};

}  // namespace

// The prompt on the terminal: the end of its input ends the run with status
// 1; an interrupt while it waits is counted, and once the volume is changed
// the run ends with status 2.
TEST(WelmotVolumes, PromptOnTheTerminal)
{
    temp_dir dir;
    write_file(dir / "a", pattern(30000, 8));
    write_file(dir / "b", pattern(30000, 9));
    const std::string prompt = "welmot: Mount volume #2 on 'a.tar' and hit <RETURN>";
    std::vector<std::string> args = {"-c", "-L", "40", "H=xustar", "-f", "a.tar", "a", "b"};
    {
        terminal_run t;
        if (!t.start(args, dir.path))
            GTEST_SKIP() << "no pseudo-terminal can be made here";
        ASSERT_TRUE(t.wait_for(prompt)) << t.errors;
        t.type(std::string(1, (char)4));  // the end of the terminal's input
        EXPECT_EQ(t.finish(), 1) << t.errors;
        EXPECT_NE(t.errors.find(prompt + "\n"), std::string::npos) << t.errors;
    }
    {
        terminal_run t;
        ASSERT_TRUE(t.start(args, dir.path));
        ASSERT_TRUE(t.wait_for(prompt)) << t.errors;
        size_t at = t.errors.size();
        t.type(std::string(1, (char)3));  // an interrupt: the statistics
        ASSERT_TRUE(t.wait_for(" blocks + ", at)) << t.errors;
        t.type("\n");
        EXPECT_EQ(t.finish(), 2) << t.errors;
        // Standard error is no terminal here: a newline ends the prompt's line.
        EXPECT_EQ(t.errors.back(), '\n');
        // Nothing was written on the new volume yet: the name still holds the first.
        EXPECT_EQ(run_program("welmot", {"-t", "-f", "a.tar"}, {.cwd = dir.path}).out,
                  "<none> --Volume Header--\na\n");
    }
}
