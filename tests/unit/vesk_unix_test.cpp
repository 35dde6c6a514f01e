// File information and attributes: status into the record, attributes of
// extracted objects, times, and what the archive is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/flagtext.h"
#include "engine/format/props.h"
#include "engine/fs/beneath.h"
#include "engine/fs/fflags.h"
#include "engine/fs/vesk_unix.h"
#include "engine/fs/xattr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "tests/harness/harness.h"

using harness::temp_dir;

namespace {

// Uses lstat, so a link reports itself and not its target; the checks below rely on that.
struct stat status_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Binds a socket at path and closes it: the socket file stays.
bool make_socket(const std::string &path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the NUL, so a path of its full size or longer is refused before
    // strcpy.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind creates the socket file, and close leaves it in place.
    bool ok = bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
    close(fd);
    return ok;
}

// A member record for name, which must outlive it.
file_info member(std::string &name, int filetype, uint32_t mode)
{
    // Fixed times with nonzero nanoseconds, so a restored time can be told apart from one the host
    // set. f_name borrows the string's buffer.
    file_info info = {};
    info.f_name = const_cast<char *>(name.c_str());
    info.f_filetype = filetype;
    info.f_mode = mode;
    info.f_atime = 1000000000;
    info.f_atime_nsec = 111;
    info.f_mtime = 1234567890;
    info.f_mtime_nsec = 123456789;
    return info;
}

// set_file_attributes_at for a member named by a path, as the extraction
// hands it over: the directory that holds the last component, and that
// component.
void set_attributes(const file_info *info, directory_keeper_fn keeper = nullptr)
{
    fs_place place;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(resolve_place(info->f_name, reach::free, &place), 0) << info->f_name;
    // The place holds the directory and the last component, and it is released right after the
    // call.
    set_file_attributes_at(&place, info, keeper);
    release_place(&place);
}

// A descriptor of the directory that holds the tests' files.
struct dir_fd {
    int fd;
    // O_PATH gives a descriptor usable only as the base of *at calls. fd is -1 when the open
    // fails, which callers check.
    explicit dir_fd(const std::string &path) : fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~dir_fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Runs fn in a child process, as a user without special rights when this
// one has them; standard error goes where this process's goes. The child's
// exit status, or -1.
int as_other_user(int (*fn)())
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // setgid comes before setuid because, once the user id is dropped, the process may no
        // longer change its group; exit status 100 marks that failure.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        int result = fn();
        // _exit skips stdio flushing, so stderr is flushed first for anything fn printed.
        fflush(stderr);
        _exit(result);
    }
    int status = 0;
    // A failed wait or a child ended by a signal gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class FileLayer : public testing::Test {
  protected:
    temp_dir dir;
    // Holds, by index, the values of the ten options below across each test.
    int saved[10];
    int *options[10] = {&opt_follow_symlinks,
                        &opt_dereference,
                        &opt_no_restore_mtime,
                        &opt_same_permissions,
                        &opt_no_same_owner,
                        &opt_xattr,
                        &opt_acl,
                        &opt_xfflags,
                        &opt_skip_flagged_files,
                        &opt_debug};
    // Initialized when the fixture is constructed, before SetUp clears the counters, and written
    // back in TearDown.
    problem_counter_set saved_counters = problem_counters;

    void SetUp() override
    {
        for (int i = 0; i < 10; i++) {
            saved[i] = *options[i];
            *options[i] = 0;
        }
        // Each test starts in the pax format with first_device unset; a test that changes the
        // format is reset by the next SetUp.
        setprops(HT_PAX);
        first_device = NO_DEVICE;
        problem_counters = {};
    }
    void TearDown() override
    {
        for (int i = 0; i < 10; i++)
            *options[i] = saved[i];
        // Clears any error control list a test read, so its entries cannot hide failures in a
        // later test.
        clear_error_control_list();
        problem_counters = saved_counters;
    }
    std::string path(const std::string &rel) { return dir / rel; }
};

// xftype is expected in both type fields, filetype is the broad category, and typebits is the S_IF
// value. The name is used only by the caller.
struct kind_row {
    const char *name;
    uint32_t xftype;
    int filetype;
    uint32_t typebits;
};

// Checks the record of one file against its status.
void check_kind(const std::string &name, const kind_row &row)
{
    SCOPED_TRACE(name);
    file_info info = {};
    // Preset to 9 so that the check below sees a directory's f_dirlen reset to 0.
    info.f_dirlen = 9;
    ASSERT_TRUE(stat_to_info(name.c_str(), &info));
    struct stat st = status_of(name);
    EXPECT_EQ(info.f_name, name.c_str());  // not copied
    EXPECT_EQ(info.f_xftype, row.xftype);
    EXPECT_EQ(info.f_rxftype, row.xftype);
    EXPECT_EQ(info.f_filetype, row.filetype);
    EXPECT_EQ(info.f_type, row.typebits);
    // Only permission and set-id bits; the type is held in f_type.
    EXPECT_EQ(info.f_mode, st.st_mode & 07777);
    EXPECT_EQ(info.f_dev, (uint64_t)st.st_dev);
    EXPECT_EQ(info.f_ino, (uint64_t)st.st_ino);
    EXPECT_EQ(info.f_nlink, (uint64_t)st.st_nlink);
    EXPECT_EQ(info.f_uid, (uint64_t)st.st_uid);
    EXPECT_EQ(info.f_gid, (uint64_t)st.st_gid);
    EXPECT_EQ(info.f_mtime, st.st_mtim.tv_sec);
    EXPECT_EQ(info.f_mtime_nsec, (uint32_t)st.st_mtim.tv_nsec);
    EXPECT_EQ(info.f_atime_nsec, (uint32_t)st.st_atim.tv_nsec);
    EXPECT_EQ(info.f_ctime, st.st_ctim.tv_sec);
    EXPECT_TRUE(info.f_flags & FI_HAS_NSEC);
    EXPECT_EQ(info.f_uname, nullptr);
    EXPECT_EQ(info.f_umaxlen, 0u);
    EXPECT_EQ(info.f_fflags, 0u);
    EXPECT_EQ(info.f_typeflag, 0);
    // Only a regular file's size is recorded; directories, links and special files get 0 in both
    // size fields.
    int64_t size = row.xftype == XFT_REGULAR ? (int64_t)st.st_size : 0;
    EXPECT_EQ(info.f_size, size);
    EXPECT_EQ(info.f_rsize, size);
    // Device numbers are set only for FTYPE_SPECIAL; every other type gets 0.
    if (row.filetype == FTYPE_SPECIAL) {
        EXPECT_EQ(info.f_rdev, (uint64_t)st.st_rdev);
        EXPECT_EQ(info.f_rdevmaj, major(st.st_rdev));
        EXPECT_EQ(info.f_rdevmin, minor(st.st_rdev));
    } else {
        EXPECT_EQ(info.f_rdev, 0u);
        EXPECT_EQ(info.f_rdevmaj, 0u);
    }
    if (row.filetype == FTYPE_DIR) {
        EXPECT_EQ(info.f_dirlen, 0);
    }
}

TEST_F(FileLayer, EveryKindOfFileAnyUserCanMake)
{
    harness::write_file(path("file"), "twelve bytes", 0640);
    harness::make_dir(path("dir"), 0750);
    harness::make_symlink("file", path("link"));
    harness::make_fifo(path("fifo"), 0600);
    ASSERT_TRUE(make_socket(path("sock")));
    const kind_row rows[] = {
        {"file", XFT_REGULAR, FTYPE_FILE, S_IFREG},    {"dir", XFT_DIRECTORY, FTYPE_DIR, S_IFDIR},
        {"link", XFT_SYMLINK, FTYPE_SYMLINK, S_IFLNK}, {"fifo", XFT_FIFO, FTYPE_SPECIAL, S_IFIFO},
        {"sock", XFT_SOCKET, FTYPE_SPECIAL, S_IFSOCK},
    };
    for (const kind_row &row : rows)
        check_kind(path(row.name), row);
    // /dev/null is a character device with major 1 and minor 3 on Linux.
    check_kind("/dev/null", {"", XFT_CHAR_SPECIAL, FTYPE_SPECIAL, S_IFCHR});
    file_info info = {};
    ASSERT_TRUE(stat_to_info(path("file").c_str(), &info));
    // "twelve bytes" is 12 characters.
    EXPECT_EQ(info.f_size, 12);
    ASSERT_TRUE(stat_to_info("/dev/null", &info));
    EXPECT_EQ(info.f_rdevmaj, 1u);
    EXPECT_EQ(info.f_rdevmin, 3u);
}

TEST_F(FileLayer, DeviceNodes)
{
    // makedev(300, 70000) has a major above 255 and a minor above 65535. Both must survive at full
    // width, and f_rdev must equal the host's own encoding.
    if (mknod(path("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0 ||
        mknod(path("chr").c_str(), S_IFCHR | 0600, makedev(300, 70000)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root)";
    check_kind(path("blk"), {"", XFT_BLOCK_SPECIAL, FTYPE_SPECIAL, S_IFBLK});
    check_kind(path("chr"), {"", XFT_CHAR_SPECIAL, FTYPE_SPECIAL, S_IFCHR});
    file_info info = {};
    ASSERT_TRUE(stat_to_info(path("chr").c_str(), &info));
    EXPECT_EQ(info.f_rdevmaj, 300u);
    EXPECT_EQ(info.f_rdevmin, 70000u);  // wider than the old 8-bit minor
    EXPECT_EQ(info.f_rdev, (uint64_t)makedev(300, 70000));
}

TEST_F(FileLayer, SetIdAndStickyBitsAreKept)
{
    harness::write_file(path("suid"), "x", 0755);
    harness::make_dir(path("tmp"), 0755);
    // chmod after creation, because the creating call's mode may be cut by the umask.
    ASSERT_EQ(chmod(path("suid").c_str(), 06755), 0);
    ASSERT_EQ(chmod(path("tmp").c_str(), 01777), 0);
    file_info info = {};
    ASSERT_TRUE(stat_to_info(path("suid").c_str(), &info));
    EXPECT_EQ(info.f_mode, 06755u);
    EXPECT_EQ(info.f_type, (uint32_t)S_IFREG);
    ASSERT_TRUE(stat_to_info(path("tmp").c_str(), &info));
    EXPECT_EQ(info.f_mode, 01777u);
    EXPECT_EQ(info.f_type, (uint32_t)S_IFDIR);
}

TEST_F(FileLayer, LongLinkTargetsAndDanglingLinks)
{
    std::string target;
    // Each component is at least 11 characters, so 150 of them pass 1500.
    for (int i = 0; i < 150; i++)
        target += "component" + std::to_string(i) + "/";
    target += "end";
    ASSERT_GT(target.size(), 1500u);  // beyond the name buffers of the readers
    harness::make_symlink(target, path("long"));
    file_info info = {};
    ASSERT_TRUE(stat_to_info(path("long").c_str(), &info));
    EXPECT_EQ(info.f_filetype, FTYPE_SYMLINK);
    // A link's size is recorded as 0, not as the length of its target.
    EXPECT_EQ(info.f_size, 0);

    // Following links: a dangling one is the link itself, or an error.
    opt_follow_symlinks = 1;
    ASSERT_TRUE(stat_to_info(path("long").c_str(), &info));
    EXPECT_EQ(info.f_xftype, XFT_SYMLINK);
    opt_follow_symlinks = 0;
    // With opt_dereference a dangling link fails with ENOENT, and f_filetype is -1.
    opt_dereference = 1;
    errno = 0;
    EXPECT_FALSE(stat_to_info(path("long").c_str(), &info));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(info.f_filetype, -1);

    harness::write_file(path("file"), "abc");
    harness::make_symlink("file", path("to-file"));
    ASSERT_TRUE(stat_to_info(path("to-file").c_str(), &info));
    EXPECT_EQ(info.f_xftype, XFT_REGULAR);
    EXPECT_EQ(info.f_size, 3);
    errno = 0;
    EXPECT_FALSE(stat_to_info(path("missing").c_str(), &info));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileLayer, TypesTheFormatCannotHoldAreDescribedByTheLink)
{
    if (!make_socket(path("sock")))
        GTEST_SKIP() << "cannot bind a socket here";
    harness::make_symlink("sock", path("to-sock"));
    file_info info = {};
    // pax holds no sockets: a followed link to one is archived as the link.
    opt_dereference = 1;
    ASSERT_TRUE(stat_to_info(path("to-sock").c_str(), &info));
    EXPECT_EQ(info.f_xftype, XFT_SYMLINK);
    // The socket itself keeps its type (the caller refuses it).
    ASSERT_TRUE(stat_to_info(path("sock").c_str(), &info));
    EXPECT_EQ(info.f_xftype, XFT_SOCKET);
    // cpio holds sockets.
    setprops(HT_CPIO);
    // setprops changes the format for the rest of this test only; SetUp restores pax before the
    // next test.
    ASSERT_TRUE(stat_to_info(path("to-sock").c_str(), &info));
    EXPECT_EQ(info.f_xftype, XFT_SOCKET);
}

TEST_F(FileLayer, FirstDeviceAndPlainStatus)
{
    harness::write_file(path("f"), "");
    file_info info = {};
    ASSERT_TRUE(stat_to_info(path("f").c_str(), &info));
    // When first_device is NO_DEVICE, the first call sets it to that file's device; once it is
    // set, later calls leave it alone.
    EXPECT_EQ(first_device, info.f_dev);
    first_device = 12345;
    ASSERT_TRUE(stat_to_info("/dev/null", &info));
    EXPECT_EQ(first_device, 12345u);

    setprops(HT_EXUSTAR);
    ASSERT_TRUE(stat_to_info(path("f").c_str(), &info));
    // In this format each call marks atime, ctime and mtime in f_xflags.
    EXPECT_EQ(info.f_xflags, (uint32_t)(XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME));

    opt_xattr = 1;
    opt_acl = 1;
    errno = 0;
    // stat_to_info_plain on a missing name fails with ENOENT. Both options are checked afterwards
    // to be still set.
    EXPECT_FALSE(stat_to_info_plain(path("none").c_str(), &info));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(opt_xattr, 1);
    EXPECT_EQ(opt_acl, 1);
}

TEST_F(FileLayer, AttributesOfAnExtractedFile)
{
    std::string name = path("f");
    harness::write_file(name, "data", 0600);
    file_info info = member(name, FTYPE_FILE, 07755);
    info.f_uid = 4321;
    info.f_gid = 5432;
    set_attributes(&info);
    struct stat st = status_of(name);
    // Everyone gets the permission bits checked; the set-id and sticky bits and the owner are
    // checked only as root.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_mode & 07777, 07755u);
    }
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 111);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 5432u);
    }
    // Nothing failed, so neither problem counter moved.
    EXPECT_EQ(problem_counters.set_time, 0);
    EXPECT_EQ(problem_counters.set_modes, 0);

    // Neither times nor owner when not wanted.
    std::string g = path("g");
    harness::write_file(g, "data", 0600);
    file_info plain = member(g, FTYPE_FILE, 0644);
    plain.f_uid = 4321;
    // With both options set the file keeps its time and owner, but the mode 0644 is still applied.
    opt_no_restore_mtime = 1;
    opt_no_same_owner = 1;
    struct stat before = status_of(g);
    set_attributes(&plain);
    struct stat after = status_of(g);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST_F(FileLayer, OwnersNeedRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    std::string name = path("owned");
    harness::write_file(name, "x", 0644);
    file_info info = member(name, FTYPE_FILE, 06755);
    info.f_uid = 1234;
    info.f_gid = 2345;
    set_attributes(&info);
    struct stat st = status_of(name);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);  // set again after the owner change

    // Ids the host cannot take leave the owner alone, never wrapped.
    info.f_uid = 0x100000000ull + 7;
    info.f_gid = 7;
    // 2^32 + 7 does not fit a 32-bit id, so the owner stays 1234 instead of becoming 7.
    set_attributes(&info);
    st = status_of(name);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
}

// Root never leaves a set-id file of its own behind: the bits go on only
// after the owner came from the member.
TEST_F(FileLayer, SetIdBitsOnlyWithTheMembersOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    struct row {
        const char *what;
        uint64_t uid;
        int no_same_owner;
        uint32_t mode;   // expected
        uint32_t owner;  // expected
    };
    // Set-id bits appear only in the first row, where the change to the member's owner succeeded.
    // When the id does not fit, or owners are not restored, the file stays root's and gets 0755.
    const row rows[] = {
        {"owner restored", 1234, 0, 06755, 1234},
        {"owner the host cannot take", 0x100000000ull + 7, 0, 0755, 0},
        {"owners not restored", 1234, 1, 0755, 0},
    };
    for (const row &c : rows) {
        // The row's index gives each row its own file.
        std::string name = path(std::string("f-") + std::to_string(&c - rows));
        harness::write_file(name, "x", 0600);
        file_info info = member(name, FTYPE_FILE, 06755);
        info.f_uid = c.uid;
        info.f_gid = 2345;
        opt_no_same_owner = c.no_same_owner;
        set_attributes(&info);
        struct stat st = status_of(name);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(st.st_uid, c.owner) << c.what;
    }
}

// A file still open after its data gets through its descriptor what
// set_file_attributes_at gives at its place, and the later call there is
// left out.
TEST_F(FileLayer, AnOpenFileGetsWhatItsNameWouldGet)
{
    struct row {
        uint32_t mode;
        uint64_t uid;
        int no_same_owner;
        int no_restore_mtime;
    };
    // Rows cover a plain mode, set-id bits with a good owner, an owner id that does not fit, and
    // both the no-owner and no-time options. Each pair of files must end up the same.
    const row rows[] = {
        {0640, 1234, 0, 0}, {06755, 1234, 0, 0}, {07755, 0x100000000ull + 7, 0, 0}, {04711, 1234, 1, 1}};
    for (const row &c : rows) {
        std::string at = std::to_string(&c - rows);
        std::string by_name = path("name-" + at), by_fd = path("fd-" + at);
        harness::write_file(by_name, "x", 0600);
        harness::write_file(by_fd, "x", 0600);
        opt_no_same_owner = c.no_same_owner;
        opt_no_restore_mtime = c.no_restore_mtime;
        file_info a = member(by_name, FTYPE_FILE, c.mode);
        file_info b = member(by_fd, FTYPE_FILE, c.mode);
        a.f_uid = b.f_uid = c.uid;
        a.f_gid = b.f_gid = 2345;
        set_attributes(&a);
        int fd = open(by_fd.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        set_open_file_attributes(fd, &b);
        close(fd);
        // The flag records that the attributes are set. The later set_attributes on b must then
        // change nothing, even with a new mode and time.
        EXPECT_TRUE(b.f_flags & FI_ATTRIBUTES_SET);
        struct stat sa = status_of(by_name), sb = status_of(by_fd);
        EXPECT_EQ(sb.st_mode, sa.st_mode) << at;
        EXPECT_EQ(sb.st_uid, sa.st_uid) << at;
        EXPECT_EQ(sb.st_gid, sa.st_gid) << at;
        if (!c.no_restore_mtime) {
            EXPECT_EQ(sb.st_mtim.tv_sec, 1234567890) << at;
            EXPECT_EQ(sb.st_mtim.tv_nsec, sa.st_mtim.tv_nsec) << at;
            EXPECT_EQ(sb.st_atim.tv_sec, sa.st_atim.tv_sec) << at;
        }
        b.f_mode = 0600;
        b.f_mtime = 5;
        set_attributes(&b);
        struct stat again = status_of(by_fd);
        EXPECT_EQ(again.st_mode, sb.st_mode) << at;
        EXPECT_EQ(again.st_mtim.tv_sec, sb.st_mtim.tv_sec) << at;
    }
    EXPECT_EQ(problem_counters.set_time, 0);
    EXPECT_EQ(problem_counters.set_modes, 0);
}

// A link member gets its owner and its own times, never its target.
TEST_F(FileLayer, ALinkMemberNeverReownsItsTarget)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    temp_dir outside;
    std::string target = outside / "precious";
    harness::write_file(target, "keep", 0640);
    struct stat target_before = status_of(target);
    std::string link = path("link");
    harness::make_symlink(target, link);

    // Mode 0777 is a link's mode; the owner and times go to the link itself.
    file_info info = member(link, FTYPE_SYMLINK, 0777);
    info.f_uid = 4242;
    info.f_gid = 4343;
    set_attributes(&info);
    struct stat link_st = status_of(link);
    EXPECT_EQ(link_st.st_uid, 4242u);
    EXPECT_EQ(link_st.st_gid, 4343u);
    EXPECT_EQ(link_st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(link_st.st_mtim.tv_nsec, 123456789);
    struct stat target_after = status_of(target);
    EXPECT_EQ(target_after.st_uid, target_before.st_uid);
    EXPECT_EQ(target_after.st_gid, target_before.st_gid);
    EXPECT_EQ(target_after.st_mode, target_before.st_mode);
    EXPECT_EQ(target_after.st_mtim.tv_sec, target_before.st_mtim.tv_sec);
}

// Whatever was put at a member's name meanwhile is left alone when its type is
// not the member's: never followed through a link, never a directory for a
// file.
TEST_F(FileLayer, AnObjectOfAnotherTypeAtTheNameIsLeftAlone)
{
    temp_dir outside;
    harness::write_file(outside / "file", "keep", 0640);
    harness::make_dir(outside / "dir", 0750);
    harness::make_symlink(outside / "file", path("to-file"));
    harness::make_symlink(outside / "dir", path("to-dir"));
    harness::make_dir(path("dir"), 0750);
    harness::write_file(path("file"), "x", 0640);
    // Each row puts a member type against a different object at the name: links where a file or
    // directory is expected, a directory for a file, and a file for a directory or a special file.
    // watched is the object that must keep its mode, owner and time.
    struct row {
        const char *name;
        int filetype;
        std::string watched;  // what must not change
    } rows[] = {
        {"to-file", FTYPE_FILE, outside / "file"}, {"to-dir", FTYPE_DIR, outside / "dir"},
        {"dir", FTYPE_FILE, path("dir")},          {"file", FTYPE_DIR, path("file")},
        {"file", FTYPE_SPECIAL, path("file")},
    };
    // With same permissions a matching object would get the mode, so an unchanged mode shows the
    // object was skipped.
    opt_same_permissions = 1;
    for (const row &r : rows) {
        struct stat before = status_of(r.watched);
        std::string name = path(r.name);
        file_info info = member(name, r.filetype, 0600);
        info.f_uid = 4242;
        info.f_gid = 4343;
        set_attributes(&info);
        struct stat after = status_of(r.watched);
        EXPECT_EQ(after.st_mode, before.st_mode) << r.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << r.name;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << r.name;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << r.name;
    }
    // Skipped objects are not counted as failures.
    EXPECT_EQ(problem_counters.set_time, 0);
    EXPECT_EQ(problem_counters.set_modes, 0);
}

TEST_F(FileLayer, DirectoriesGetModeAndTimesAfterTheirContents)
{
    std::string d = path("d");
    harness::make_dir(d, 0755);
    file_info info = member(d, FTYPE_DIR, 0555);

    // Without same permissions the directory keeps the mode the host gave it.
    set_attributes(&info);
    // Only the time is applied here; 0755 comes from creation.
    EXPECT_EQ(status_of(d).st_mode & 07777, 0755u);
    EXPECT_EQ(status_of(d).st_mtim.tv_sec, 1234567890);

    // With a keeper, nothing is set now; the keeper gets the
    // directory, with its device and inode.
    static std::string kept_name;
    // Static, because the keeper must be a capture-less lambda to convert to directory_keeper_fn.
    static uint32_t kept_mode;
    static uint64_t kept_dev, kept_ino;
    kept_name.clear();
    directory_keeper_fn keeper = [](const char *name, reach, const file_info *kept, uint64_t dev,
                                    uint64_t ino) {
        kept_name = name;
        kept_mode = kept->f_mode;
        kept_dev = dev;
        kept_ino = ino;
    };
    opt_same_permissions = 1;
    // The old time 5 is what shows that nothing was applied while the keeper took the directory.
    harness::set_mtime(d, 5);
    set_attributes(&info, keeper);
    EXPECT_EQ(kept_name, d);
    EXPECT_EQ(kept_mode, 0555u);
    EXPECT_EQ(kept_dev, (uint64_t)status_of(d).st_dev);
    EXPECT_EQ(kept_ino, (uint64_t)status_of(d).st_ino);
    // The mode is unchanged, so the directory stays writable and the file below can be created
    // before the keeper's chmod.
    EXPECT_EQ(status_of(d).st_mode & 07777, 0755u);
    EXPECT_EQ(status_of(d).st_mtim.tv_sec, 5);
    harness::write_file(d + "/inside", "x");
    EXPECT_EQ(chmod_at(AT_FDCWD, d.c_str(), 0555), 0);  // the keeper's later step
    EXPECT_EQ(status_of(d).st_mode & 07777, 0555u);

    // Nothing to keep: the keeper is not asked.
    kept_name.clear();
    // With neither a mode nor a time to set there is nothing to keep, so the keeper is not asked.
    opt_same_permissions = 0;
    opt_no_restore_mtime = 1;
    set_attributes(&info, keeper);
    EXPECT_EQ(kept_name, "");
    // Set back so the temporary directory can be removed.
    chmod(d.c_str(), 0755);
}

// As a user without special rights: a kept 0555 directory still takes its
// files. Returns 0 when it does.
int extract_into_read_only_directory(const std::string &d)
{
    // Each failing step returns its own code, 11 to 13, so the exit status names the step.
    if (mkdir(d.c_str(), 0700) != 0)
        return 11;
    static std::string kept;
    kept.clear();
    directory_keeper_fn keeper = [](const char *name, reach, const file_info *, uint64_t, uint64_t) {
        kept = name;
    };
    opt_same_permissions = 1;
    std::string name = d;
    file_info info = member(name, FTYPE_DIR, 0555);
    set_attributes(&info, keeper);
    int fd = open((d + "/file").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return 12;
    close(fd);
    // The keeper must have been given d, and the deferred 0555 must then apply.
    if (kept != d || chmod_at(AT_FDCWD, d.c_str(), 0555) != 0)
        return 13;
    return 0;
}

TEST_F(FileLayer, AReadOnlyDirectoryDoesNotBlockItsOwnFiles)
{
    std::string d = dir / "ro";
    if (geteuid() != 0) {
        EXPECT_EQ(extract_into_read_only_directory(d), 0);
    } else {
        // Root is never refused: run it as another user.
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        // The chmod to 0777 just before lets the other user create d inside the temporary
        // directory.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // setgid comes before setuid, and exit status 10 marks a failure to drop rights.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            _exit(extract_into_read_only_directory(d));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(status_of(d).st_mode & 07777, 0555u);
    EXPECT_TRUE(harness::exists(d + "/file"));
    // Made writable again so the directory and its file can be removed.
    chmod(d.c_str(), 0755);
}

// Root's files, looked at by a user without special rights: no mode and no
// times can be set. The counts come back in the exit status (time count * 10
// + modes count).
std::string theirs;

// Reads the global theirs, because as_other_user takes a function with no arguments. After the
// first file, one failed time and one failed mode give 1 * 10 + 1 = 11.
int set_attributes_of_root_files()
{
    std::string file = theirs + "/file", hidden = theirs + "/hidden", link = theirs + "/link";
    file_info info = member(file, FTYPE_FILE, 0600);
    set_attributes(&info);
    int first = problem_counters.set_time * 10 + problem_counters.set_modes;
    // The control file names hidden for SETTIME and SETMODE, so failures there are not counted; 99
    // marks a failed read.
    if (read_error_control_file((theirs + "/errcheck").c_str()) != 0)
        return 99;
    file_info quiet = member(hidden, FTYPE_FILE, 0600);
    set_attributes(&quiet);
    // A link gets its own times, counted as a file's; no mode.
    file_info link_member = member(link, FTYPE_SYMLINK, 0777);
    set_attributes(&link_member);
    int second = problem_counters.set_time * 10 + problem_counters.set_modes;
    // Only the link's failed time may be added, one time count, or 10 in this encoding; anything
    // else gives 98.
    return second == first + 10 ? first : 98;
}

TEST_F(FileLayer, FailuresAreCountedUnlessHidden)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs files of another user: run as root";
    theirs = dir.path;
    // 0755 lets the other user reach the files but not change them.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    harness::write_file(path("file"), "x", 0644);
    harness::write_file(path("hidden"), "x", 0644);
    harness::make_symlink("file", path("link"));
    harness::write_file(path("errcheck"), "SETTIME|SETMODE " + path("hidden") + "\n");
    // The child inherits the captured standard error, so an empty capture shows that the failures
    // were counted without a message.
    testing::internal::CaptureStderr();
    int status = as_other_user(set_attributes_of_root_files);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // counted, never printed
    EXPECT_EQ(status, 11);
    EXPECT_EQ(status_of(path("file")).st_mode & 07777, 0644u);

    // Nothing at the name: nothing is made there.
    std::string missing = path("missing");
    // As root, with nothing at the name, the call must create nothing there.
    file_info info = member(missing, FTYPE_FILE, 0644);
    set_attributes(&info);
    EXPECT_FALSE(harness::exists(missing));
}

TEST_F(FileLayer, TimesModesAndLinks)
{
    std::string f = path("f");
    harness::write_file(f, "x");
    dir_fd d(dir.path);
    ASSERT_GE(d.fd, 0);
    // Times 0, the mark of a failed file, and modes through a descriptor that
    // only names the file.
    int fd = openat(d.fd, "f", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct timespec zero[2] = {};
    // Zero times must be stored as given, as the two checks after the call show.
    EXPECT_EQ(set_times_fd(fd, zero), 0);
    EXPECT_EQ(status_of(f).st_mtim.tv_sec, 0);
    EXPECT_EQ(status_of(f).st_atim.tv_sec, 0);
    EXPECT_EQ(chmod_fd(fd, 07755), 0);
    // The 01777 mask leaves the set-id bits out of the check; the sticky bit and the permissions
    // must be set.
    EXPECT_EQ(status_of(f).st_mode & 01777, 01755u);
    close(fd);
    EXPECT_EQ(chmod_at(d.fd, "f", 0600), 0);
    EXPECT_EQ(status_of(f).st_mode & 07777, 0600u);

    // restore_access_time puts back the access time stat_to_info read, with
    // its nanoseconds; the modification time stays what it is now.
    harness::set_mtime(f, 1500000000, 250);
    file_info before = {};
    ASSERT_TRUE(stat_to_info(f.c_str(), &before));
    harness::set_mtime(f, 7, 9);
    // With -1 the time is put back by name. Only the access time is restored, nanoseconds
    // included.
    EXPECT_EQ(restore_access_time(-1, &before), 0);
    EXPECT_EQ(status_of(f).st_atim.tv_sec, 1500000000);
    EXPECT_EQ(status_of(f).st_atim.tv_nsec, 250);
    EXPECT_EQ(status_of(f).st_mtim.tv_sec, 7);
    EXPECT_EQ(status_of(f).st_mtim.tv_nsec, 9);

    // A link is left alone by restore_access_time.
    std::string l = path("l");
    harness::make_symlink("f", l);
    file_info link_info = {};
    ASSERT_TRUE(stat_to_info(l.c_str(), &link_info));
    struct stat link_before = status_of(l);
    // Changed in the record, yet the link's own access time must stay as it was.
    link_info.f_atime = 3;
    EXPECT_EQ(restore_access_time(-1, &link_info), 0);
    EXPECT_EQ(status_of(l).st_atim.tv_sec, link_before.st_atim.tv_sec);

    // Neither modes nor times go through a link.
    EXPECT_EQ(chmod_at(d.fd, "f", 0640), 0);
    // chmod_at refuses a link with -1 and does not change its target.
    EXPECT_EQ(chmod_at(d.fd, "l", 0777), -1);
    EXPECT_EQ(status_of(f).st_mode & 07777, 0640u);
    int link_fd = openat(d.fd, "l", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(link_fd, 0);
    struct timespec t[2] = {{0, 0}, {42, 0}};
    // Through the link's own O_PATH descriptor only the link's time changes, and f keeps 7.
    EXPECT_EQ(set_times_fd(link_fd, t), 0);
    close(link_fd);
    EXPECT_EQ(status_of(l).st_mtim.tv_sec, 42);
    EXPECT_EQ(status_of(f).st_mtim.tv_sec, 7);
    errno = 0;
    EXPECT_EQ(chmod_at(d.fd, "none", 0600), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The status of what stands at a name in a directory, never through a link.
TEST_F(FileLayer, StatusThroughADirectoryDescriptor)
{
    harness::write_file(path("f"), "four", 0640);
    harness::make_symlink("f", path("l"));
    dir_fd d(dir.path);
    ASSERT_GE(d.fd, 0);
    file_info info = {};
    // The third argument becomes f_name; the second is looked up in the directory without
    // following the link.
    ASSERT_TRUE(lstat_to_info_at(d.fd, "l", "member", &info));
    EXPECT_STREQ(info.f_name, "member");
    EXPECT_EQ(info.f_filetype, FTYPE_SYMLINK);
    ASSERT_TRUE(lstat_to_info_at(d.fd, "f", "member", &info));
    EXPECT_EQ(info.f_filetype, FTYPE_FILE);
    EXPECT_EQ(info.f_size, 4);
    EXPECT_EQ(info.f_mode, 0640u);
    errno = 0;
    EXPECT_FALSE(lstat_to_info_at(d.fd, "none", "member", &info));
    EXPECT_EQ(errno, ENOENT);
    // On failure f_filetype is -1 and errno is ENOENT.
    EXPECT_EQ(info.f_filetype, -1);
}

TEST_F(FileLayer, RestoredTimesFollowALinkOnlyWhereTheStatusDid)
{
    std::string f = path("f");
    std::string other = path("other");
    harness::write_file(f, "x");
    harness::write_file(other, "y");
    harness::set_mtime(f, 1500000000);
    harness::set_mtime(other, 7);

    // The access time shows where the times went (set_mtime sets both).
    // Read as a file, then swapped for a link: the link's target keeps its times.
    file_info seen = {};
    ASSERT_TRUE(stat_to_info(f.c_str(), &seen));
    ASSERT_EQ(unlink(f.c_str()), 0);
    harness::make_symlink("other", f);
    // The name now holds a link. The access time lands on the link itself, as lstat of f shows,
    // and "other" keeps 7.
    EXPECT_EQ(restore_access_time(-1, &seen), 0);
    EXPECT_EQ(status_of(other).st_atim.tv_sec, 7);
    EXPECT_EQ(status_of(f).st_atim.tv_sec, 1500000000);

    // Following links, the record describes the target and its times go back there.
    opt_dereference = 1;
    // The record now holds the target's times, with access time 7. The target is moved to 9, and
    // restoring brings back 7.
    ASSERT_TRUE(stat_to_info(f.c_str(), &seen));
    EXPECT_EQ(seen.f_xftype, XFT_REGULAR);
    harness::set_mtime(other, 9);
    EXPECT_EQ(restore_access_time(-1, &seen), 0);
    EXPECT_EQ(status_of(other).st_atim.tv_sec, 7);

    // Read through a descriptor, then the link retargeted: the times go back
    // to the file that was read, never to the new target.
    std::string third = path("third");
    harness::write_file(third, "z");
    harness::set_mtime(third, 11);
    // Recorded from the target, again with access time 7; the descriptor opened next refers to
    // that same file.
    ASSERT_TRUE(stat_to_info(f.c_str(), &seen));
    int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    harness::set_mtime(other, 9);
    ASSERT_EQ(unlink(f.c_str()), 0);
    harness::make_symlink("third", f);
    // With a descriptor the times go to the file it holds, so "other" returns to 7 and "third"
    // keeps 11.
    EXPECT_EQ(restore_access_time(fd, &seen), 0);
    close(fd);
    EXPECT_EQ(status_of(other).st_atim.tv_sec, 7);
    EXPECT_EQ(status_of(third).st_atim.tv_sec, 11);
}

TEST_F(FileLayer, ArchiveIdentity)
{
    std::string a = path("archive");
    FILE *file = fopen(a.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // A regular file gives valid 1 with its device and inode.
    note_archive_identity(file);
    struct stat st = status_of(a);
    EXPECT_EQ(archive_identity.valid, 1);
    EXPECT_EQ(archive_identity.dev, (uint64_t)st.st_dev);
    EXPECT_EQ(archive_identity.ino, (uint64_t)st.st_ino);
    fclose(file);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipe_end = fdopen(fds[0], "r");
    // A pipe gives valid 0 with NO_DEVICE in both fields.
    note_archive_identity(pipe_end);
    EXPECT_EQ(archive_identity.valid, 0);
    EXPECT_EQ(archive_identity.dev, NO_DEVICE);
    EXPECT_EQ(archive_identity.ino, NO_DEVICE);
    fclose(pipe_end);
    close(fds[1]);

    FILE *null_file = fopen("/dev/null", "r");
    // /dev/null gives valid 0 with both fields 0.
    note_archive_identity(null_file);
    EXPECT_EQ(archive_identity.valid, 0);
    EXPECT_EQ(archive_identity.dev, 0u);
    EXPECT_EQ(archive_identity.ino, 0u);
    fclose(null_file);
}

TEST_F(FileLayer, TheNullDevice)
{
    // A name counts when it is /dev/null or a link to it; a missing name, null and a regular file
    // do not.
    EXPECT_TRUE(archive_is_dev_null("/dev/null"));
    harness::make_symlink("/dev/null", path("null-link"));
    EXPECT_TRUE(archive_is_dev_null(path("null-link").c_str()));
    EXPECT_FALSE(archive_is_dev_null(path("none").c_str()));
    EXPECT_FALSE(archive_is_dev_null(nullptr));
    harness::write_file(path("f"), "");
    EXPECT_FALSE(archive_is_dev_null(path("f").c_str()));

    // Flushed so that buffered output is not written to /dev/null or to the file while stdout is
    // redirected.
    fflush(stdout);
    int saved_out = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    dup2(null_fd, STDOUT_FILENO);
    // "-" is judged by what standard output refers to at the time of the call.
    bool dash = archive_is_dev_null("-");
    int file_fd = open(path("f").c_str(), O_WRONLY);
    dup2(file_fd, STDOUT_FILENO);
    bool dash_file = archive_is_dev_null("-");
    dup2(saved_out, STDOUT_FILENO);
    close(saved_out);
    close(null_fd);
    close(file_fd);
    EXPECT_TRUE(dash);
    EXPECT_FALSE(dash_file);
}

TEST(FileFlagsAndAttributes, KeepTheirContractAndDoNothing)
{
    file_info info = {};
    info.f_fflags = 99;
    char text[] = "nodump,uchg,arch";
    // The flags are cleared and the text is left as it is. fflags_to_text returns its own buffer,
    // emptied.
    text_to_fflags(&info, text);
    EXPECT_EQ(info.f_fflags, 0u);
    EXPECT_STREQ(text, "nodump,uchg,arch");
    info.f_fflags = 99;
    fetch_fflags(&info);
    EXPECT_EQ(info.f_fflags, 0u);
    char buf[8] = "junk";
    EXPECT_EQ(fflags_to_text(&info, buf), buf);
    EXPECT_STREQ(buf, "");
    apply_fflags(-1, &info);

    // Both attribute calls report success.
    EXPECT_TRUE(fetch_xattrs(&info));
    EXPECT_TRUE(apply_xattrs(-1, &info));
    // Three zeroed entries, two of them filled. free_xattr_list must free the names and values and
    // null the pointer, and a second call on the null pointer must leave it null.
    xattr_entry *list = static_cast<xattr_entry *>(calloc(3, sizeof(xattr_entry)));
    for (int i = 0; i < 2; i++) {
        list[i].name = strdup("user.x");
        list[i].value = static_cast<char *>(malloc(4));
        list[i].value_len = 4;
    }
    free_xattr_list(&list);  // the sanitizer reports anything left
    EXPECT_EQ(list, nullptr);
    free_xattr_list(&list);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
