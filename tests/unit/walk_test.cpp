// The creation walk reaches every entry through the directory it opened: a
// directory swapped for a link while the walk runs is never entered, one
// replaced while it was closed for the descriptor budget is not taken for
// the old one, and the members are named as ever.
//
// The walk is paused at a known point by the prompt of the interactive
// option: the test's terminal changes the tree when the prompt shows the
// awaited member, then answers.
#include "engine/ops/object.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/fs/vesk_unix.h"
#include "engine/ops/lhash.h"
#include "engine/state/runstate.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// The pausing terminal: what the walk printed, the directory awaited and what
// to do to the tree then (once).
std::string shown;
std::string awaited;
std::function<void()> change_tree;

ssize_t note_shown(void *, const char *buf, size_t size)
{
    shown.append(buf, size);
    return (ssize_t)size;
}

// The line before the prompt being answered reports the awaited directory.
bool awaited_is_shown()
{
    size_t end = shown.rfind('\n');
    if (end == std::string::npos)
        return false;
    size_t begin = end == 0 ? std::string::npos : shown.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return shown.compare(begin, end + 1 - begin, "a " + awaited + "/ directory\n") == 0;
}

ssize_t answer_yes(void *, char *buf, size_t size)
{
    if (change_tree && awaited_is_shown()) {
        std::function<void()> change = change_tree;
        change_tree = nullptr;
        change();
    }
    if (size < 2)
        return 0;
    memcpy(buf, "y\n", 2);
    return 2;
}

class Walk : public testing::Test {
  protected:
    env e;
    harness::temp_dir work;
    std::string old_cwd;
    FILE *verbose_out = verbose_stream;

    void SetUp() override
    {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clear_link_table();
        reset_open_dir_budget();
    }
    void TearDown() override
    {
        if (opt_tty_file != nullptr)
            fclose(opt_tty_file);  // the answers of pause_at
        opt_tty_file = nullptr;
        verbose_stream = verbose_out;
        change_tree = nullptr;
        clear_link_table();
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // Every prompt answered "y"; change runs at the prompt for name.
    void pause_at(const std::string &name, std::function<void()> change)
    {
        awaited = name;
        change_tree = change;
        opt_tty_file = fopencookie(nullptr, "r", {answer_yes, nullptr, nullptr, nullptr});
        opt_interactive = 1;
    }
    // The arguments archived from the working directory; the members.
    std::vector<read_member> create(const std::vector<std::string> &names, header_type type = HT_USTAR)
    {
        open_output(e.path, type);
        shown.clear();
        verbose_stream = fopencookie(nullptr, "w", {nullptr, note_shown, nullptr, nullptr});
        for (const std::string &n : names) {
            first_device = NO_DEVICE;
            archive_argument(n.c_str(), false);
        }
        fclose(verbose_stream);
        verbose_stream = verbose_out;
        close_output();
        return read_back(e.path);
    }
};

}  // namespace

// The walk by descriptors names the members as the walk by names did: the
// argument's text, "./" dropped once, the entries of "." without it; links
// followed only where asked.
TEST_F(Walk, MembersAreNamedAsEver)
{
    harness::write_file("t/a", "a\n");
    harness::write_file("t/s/b", "b\n");
    harness::make_dir("t/e");
    harness::make_symlink("s", "t/l");
    const std::set<std::string> t = {"t/", "t/a", "t/e/", "t/l", "t/s/", "t/s/b"};
    struct row {
        const char *arg, *cwd;
        bool follow;
        std::set<std::string> want;
    } rows[] = {
        {"t", ".", false, t},
        {"t/", ".", false, t},
        {"./t", ".", false, t},
        {".//t//", ".", false, {"t//", "t//a", "t//e/", "t//l", "t//s/", "t//s/b"}},
        {".", "t", false, {"./", "a", "e/", "l", "s/", "s/b"}},
        {"./", "t", false, {"./", "a", "e/", "l", "s/", "s/b"}},
        {"t", ".", true, {"t/", "t/a", "t/e/", "t/l/", "t/l/b", "t/s/", "t/s/b"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.arg) + (r.follow ? " following links" : ""));
        ASSERT_EQ(chdir((work / r.cwd).c_str()), 0);
        opt_follow_symlinks = r.follow;
        problem_counters = {};
        std::vector<read_member> got = create({r.arg});
        EXPECT_EQ(names_of<std::set<std::string>>(got), r.want);
        EXPECT_FALSE(any_problems());
        for (const read_member &m : got) {
            if (m.name.size() > 2 && m.name.compare(m.name.size() - 2, 2, "/b") == 0) {
                EXPECT_EQ(m.data, "b\n") << m.name;
            }
        }
    }
}

// A directory swapped for a symbolic link to an outside directory after it
// was opened, before its entries are looked at: the entries archived are
// those of the directory that was opened, under the names of the walk, and
// nothing of the outside directory goes in.
TEST_F(Walk, DirectorySwappedForALinkIsNeverEntered)
{
    for (int low : {0, 1}) {
        SCOPED_TRACE(low ? "entry by entry" : "whole directories");
        harness::remove_tree(work / "d");
        harness::remove_tree(work / "moved");
        harness::write_file("d/sub/big", "inside\n");
        harness::write_file("outside/big", "outside\n");
        opt_lowmem = low;
        pause_at("d/sub", [] {
            ASSERT_EQ(rename("d/sub", "moved"), 0);
            harness::make_symlink("../outside", "d/sub");
        });
        std::vector<read_member> got = create({"d"});
        fclose(opt_tty_file);
        opt_tty_file = nullptr;
        EXPECT_TRUE(change_tree == nullptr) << "the walk never showed d/sub";
        bool inside = false;
        for (const read_member &m : got) {
            EXPECT_EQ(m.data.find("outside"), std::string::npos) << m.name;
            inside |= m.name == "d/sub/big" && m.data == "inside\n";
        }
        EXPECT_TRUE(inside);
    }
}

// With few descriptors the outermost directories are closed while a deep
// one is walked; one replaced meanwhile by another directory of the same
// name is not reopened as if it were the old one: said once, its other
// entries left out, and the walk above it goes on. Run in a child, whose
// limit of open files is its own.
TEST_F(Walk, DirectoryReplacedWhileClosedIsKnownAgain)
{
    std::string path = "c", deepest;
    for (int i = 0; i < 20; i++) {
        harness::write_file(path + "/f", std::to_string(i));
        deepest = path;
        path += "/d";
    }
    harness::write_file("c/g", "after\n");
    std::string errors = work / "errors";
    pid_t pid = fork();
    if (pid == 0) {
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        // The budget leaves ten descriptors to everything else: 14 directories.
        struct rlimit limit = {24, 24};
        setrlimit(RLIMIT_NOFILE, &limit);
        reset_open_dir_budget();
        opt_lowmem = 1;
        pause_at(deepest, [] {
            rename("c/d/d", "away");
            harness::write_file("c/d/d/intruder", "not the old directory\n");
        });
        create({"c"});
        _exit(change_tree == nullptr ? problem_counters.open : 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string said = harness::read_file(errors);
    EXPECT_NE(
        said.find("'c/d/d' was replaced while it was being archived. Its other entries are not dumped.\n"),
        std::string::npos)
        << said;
    std::set<std::string> names = names_of<std::set<std::string>>(read_back(e.path));
    EXPECT_EQ(names.count("c/d/d/intruder"), 0u);
    EXPECT_EQ(names.count(deepest + "/f"), 1u);  // below the replaced directory: opened before
    EXPECT_EQ(names.count("c/g"), 1u);           // above it: the walk went on
}

// A tree as deep as member names allow, walked with descriptors for a dozen
// directories: the outer directories are closed on the way down and reopened
// on the way up, and every entry is archived, read whole or entry by entry.
TEST_F(Walk, DeepTreeWithFewDescriptorsIsArchivedWhole)
{
    std::set<std::string> want;
    std::string path = "c";
    for (int i = 0; i < 500; i++) {
        want.insert(path + "/");
        want.insert(path + "/f");
        path += "/d";
    }
    harness::make_dir(path.substr(0, path.size() - 2));  // the directories, made once from the top
    for (const std::string &name : want) {
        if (name.back() != '/') {
            FILE *f = fopen(name.c_str(), "w");
            ASSERT_NE(f, nullptr) << name;
            fclose(f);
        }
    }
    for (int low : {0, 1}) {
        SCOPED_TRACE(low ? "entry by entry" : "whole directories");
        pid_t pid = fork();
        if (pid == 0) {
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
            struct rlimit limit = {24, 24};
            setrlimit(RLIMIT_NOFILE, &limit);
            reset_open_dir_budget();
            opt_lowmem = low;
            create({"c"}, HT_PAX);  // names of up to 1001 characters
            _exit(any_problems() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(names_of<std::set<std::string>>(read_back(e.path)), want);
    }
}
