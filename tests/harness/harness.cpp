// Program-test helpers.
#include "tests/harness/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace harness {

// errno is read when the exception is built, so this must run straight after the failing call,
// before anything else can change errno.
static void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

namespace {

// A path as the *at calls take it: the directory that holds its last
// component, and that component. A path the kernel refuses whole (PATH_MAX
// or longer) is reached through that directory, opened a piece at a time;
// when it cannot be opened, dir is -1 and the calls on it fail.
struct at_path {
    // AT_FDCWD is negative, so the destructor closes only a descriptor this object opened. Copying
    // is deleted so that descriptor is never closed twice.
    int dir = AT_FDCWD;
    std::string leaf;
    explicit at_path(const std::string &path);
    ~at_path()
    {
        if (dir >= 0)
            close(dir);
    }
    at_path(const at_path &) = delete;
    at_path &operator=(const at_path &) = delete;
    const char *name() const { return leaf.c_str(); }
};

// Only paths of PATH_MAX bytes or more are split. Each piece is opened with O_PATH relative to the
// one before, and the previous descriptor is closed straight away, so at most one is held at a
// time.
at_path::at_path(const std::string &path) : leaf(path)
{
    if (path.size() < PATH_MAX)
        return;
    size_t slash = path.rfind('/');
    leaf = path.substr(slash + 1);
    std::string parent = path.substr(0, slash);
    int fd = AT_FDCWD;
    for (size_t at = 0; at < parent.size();) {
        size_t end = parent.size();
        // A remainder too long for one call is cut at the last slash no further than at + PATH_MAX
        // - 2, which keeps each piece below PATH_MAX.
        if (end - at >= PATH_MAX)
            end = parent.rfind('/', at + PATH_MAX - 2);
        // When the cut leaves an empty piece, "/" is opened in its place.
        std::string piece = end > at && end != std::string::npos ? parent.substr(at, end - at) : "/";
        int next = openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        fd = next;
        if (fd < 0 || end == std::string::npos)
            break;
        at = end + 1;
    }
    dir = fd;
}

// The directory at path open for reading its entries, or null.
DIR *open_dir(const std::string &path)
{
    // When fdopendir fails the descriptor is closed here; on success the DIR owns it and closedir
    // releases it.
    at_path p(path);
    int fd = openat(p.dir, p.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (fd >= 0 && d == nullptr)
        close(fd);
    return d;
}

}  // namespace

// AT_SYMLINK_NOFOLLOW makes a symbolic link describe itself, not its target.
bool lstat_path(const std::string &path, struct stat *st)
{
    at_path p(path);
    return fstatat(p.dir, p.name(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string program_path(const std::string &name) { return std::string(VESK_BIN_DIR) + "/" + name; }

run_result run_program(const std::string &name, const std::vector<std::string> &args, run_options opts)
{
    if (!opts.argv0)
        opts.argv0 = name;
    // These two variables are always removed, so the caller's own environment cannot change where
    // a tested program reads or writes. TZ becomes UTC unless the caller set or unset it.
    opts.unset_env.push_back("TAPE");
    opts.unset_env.push_back("VESK_FIFOSIZE");
    bool tz_chosen = opts.env.count("TZ") ||
                     std::find(opts.unset_env.begin(), opts.unset_env.end(), "TZ") != opts.unset_env.end();
    if (!tz_chosen)
        opts.env["TZ"] = "UTC";
    return run(program_path(name), args, opts);
}

static std::string temp_root()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

namespace {

// The directories made and not yet removed, with the process that made
// them: a process that ends by exit (a death test's child, which never
// unwinds its stack) removes its own at its end, never its parent's.
struct made_dir {
    pid_t pid;
    std::string path;
};
std::vector<made_dir> *dirs_alive;

void remove_dirs_left()
{
    // Only directories made by the current process are removed. Errors are swallowed because this
    // runs during exit.
    for (const made_dir &d : *dirs_alive)
        if (d.pid == getpid()) {
            try {
                remove_tree(d.path);
            } catch (...) {
            }
        }
}

}  // namespace

temp_dir::temp_dir()
{
    std::string tmpl = temp_root() + "/vesk-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable, NUL-ended copy.
    if (!mkdtemp(buf.data()))
        fail("mkdtemp");
    path = buf.data();
    // The list and its atexit handler are set up together, once, on the first temp_dir.
    if (!dirs_alive) {
        dirs_alive = new std::vector<made_dir>();  // never freed: it serves to the very end
        atexit(remove_dirs_left);
    }
    dirs_alive->push_back({getpid(), path});
}

temp_dir::~temp_dir()
{
    try {
        remove_tree(path);
    } catch (...) {
    }
    // Every entry with this path is dropped, so the exit handler will not try to remove it again.
    auto same = [&](const made_dir &d) { return d.path == path; };
    dirs_alive->erase(std::remove_if(dirs_alive->begin(), dirs_alive->end(), same), dirs_alive->end());
}

void remove_tree(const std::string &path)
{
    struct stat st;
    // A path that does not exist is not an error.
    if (!lstat_path(path, &st))
        return;
    if (S_ISDIR(st.st_mode)) {
        {
            at_path p(path);
            // Directories get 0700 first so one without write or search permission can still be
            // emptied.
            fchmodat(p.dir, p.name(), 0700, 0);
        }
        if (DIR *d = open_dir(path)) {
            std::vector<std::string> names;
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            // The names are collected and the stream closed before recursing, so no directory
            // stream stays open during the descent. Symbolic links are unlinked, never followed,
            // because lstat_path does not follow them.
            closedir(d);
            for (auto &n : names)
                remove_tree(path + "/" + n);
        }
        at_path p(path);
        unlinkat(p.dir, p.name(), AT_REMOVEDIR);
    } else {
        at_path p(path);
        unlinkat(p.dir, p.name(), 0);
    }
}

static std::string slurp_fd(int fd)
{
    std::string data;
    char buf[65536];
    // The descriptor shares its offset with the child's copy, which ends after the last byte
    // written, so the file is read from its start.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

static int temp_file_fd()
{
    std::string tmpl = temp_root() + "/vesk-io-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        fail("mkstemp");
    // Unlinking at once leaves only the descriptor, and the file vanishes when it is closed.
    unlink(buf.data());
    return fd;
}

run_result run(const std::string &path, const std::vector<std::string> &args, const run_options &opts)
{
    // Standard input, output and error are unlinked temporary files rather than pipes, so the
    // child never blocks on a full pipe. Output is read only after the child ends.
    int in_fd = temp_file_fd();
    if (!opts.stdin_data.empty() && write(in_fd, opts.stdin_data.data(), opts.stdin_data.size()) !=
                                        static_cast<ssize_t>(opts.stdin_data.size()))
        fail("write stdin");
    lseek(in_fd, 0, SEEK_SET);
    int out_fd = opts.stdout_path.empty() ? temp_file_fd()
                                          : open(opts.stdout_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0)
        fail("open " + opts.stdout_path);
    int err_fd = temp_file_fd();

    // Environment for the child.
    std::map<std::string, std::string> env;
    // With clear_env only PATH is inherited. The unset list is applied next and the set values
    // last, so a key that is both unset and set ends up set.
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = kv.substr(0, eq);
        if (opts.clear_env && k != "PATH")
            continue;
        env[k] = kv.substr(eq + 1);
    }
    for (auto &k : opts.unset_env)
        env.erase(k);
    for (auto &[k, v] : opts.env)
        env[k] = v;
    std::vector<std::string> env_strings;
    for (auto &[k, v] : env)
        env_strings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);

    std::string arg0 = opts.argv0 ? *opts.argv0 : path;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(arg0.c_str()));
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Status 126 means the working directory could not be entered, and 127 means execve
        // failed.
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
            _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // Descriptors 3 to 1023, including the temporary files already copied to 0-2, are closed
        // so none reaches the program.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // These run after the dup2 calls, so the program starts with that descriptor closed.
        if (opts.stdin_closed)
            close(0);
        if (opts.stdout_closed)
            close(1);
        if (opts.stderr_closed)
            close(2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int st = 0;
    // EINTR is retried. A death by signal reports 128 + the signal number as its status.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    run_result r;
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signaled = true;
        r.signal = WTERMSIG(st);
        r.status = 128 + r.signal;
    }
    // Output sent to stdout_path is left in that file and not read back into out.
    if (opts.stdout_path.empty())
        r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

// One directory at a time beneath the one made before: as cheap for a deep
// path as for a short one.
static void make_parents(const std::string &path)
{
    // Only components followed by a slash are created, so a file path gets just its directories,
    // and make_dir appends "/" so its own last component is made too. EEXIST is accepted, so a
    // file in the way fails at the next openat instead. Empty components from "//" are skipped.
    int fd = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0, end; fd >= 0 && (end = path.find('/', start)) != std::string::npos;
         start = end + 1) {
        std::string dir = path.substr(start, end - start);
        if (dir.empty())
            continue;
        if (mkdirat(fd, dir.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + path.substr(0, end));
        int next = openat(fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0)
        fail("open a parent of " + path);
    close(fd);
}

void write_file(const std::string &path, const std::string &data, mode_t mode)
{
    make_parents(path);
    at_path p(path);
    // The file is created as 0600 and then set with fchmod, so the final mode is exact whatever
    // the umask and even if it lacks write permission. Short writes are continued.
    int fd = openat(p.dir, p.name(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        fail("open " + path);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0)
            fail("write " + path);
        done += static_cast<size_t>(n);
    }
    if (fchmod(fd, mode) != 0)
        fail("chmod " + path);
    close(fd);
}

void make_dir(const std::string &path, mode_t mode)
{
    make_parents(path + "/");
    at_path p(path);
    // The mode is set after creation, so umask has no effect; a directory that already exists only
    // gets its mode changed.
    if (fchmodat(p.dir, p.name(), mode, 0) != 0)
        fail("chmod " + path);
}

void make_symlink(const std::string &target, const std::string &path)
{
    make_parents(path);
    at_path p(path);
    if (symlinkat(target.c_str(), p.dir, p.name()) != 0)
        fail("symlink " + path);
}

void make_link(const std::string &existing, const std::string &path)
{
    make_parents(path);
    at_path from(existing), to(path);
    if (linkat(from.dir, from.name(), to.dir, to.name(), 0) != 0)
        fail("link " + path);
}

void make_fifo(const std::string &path, mode_t mode)
{
    make_parents(path);
    at_path p(path);
    if (mkfifoat(p.dir, p.name(), mode) != 0)
        fail("mkfifo " + path);
}

void set_mtime(const std::string &path, time_t sec, long nsec)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = sec;
    ts[0].tv_nsec = ts[1].tv_nsec = nsec;
    at_path p(path);
    // Access and modification times are set alike. AT_SYMLINK_NOFOLLOW changes a link itself.
    if (utimensat(p.dir, p.name(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat " + path);
}

std::string read_file(const std::string &path)
{
    at_path p(path);
    int fd = openat(p.dir, p.name(), O_RDONLY);
    if (fd < 0)
        fail("open " + path);
    std::string data = slurp_fd(fd);
    close(fd);
    return data;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat_path(path, &st);
}

static void list_tree(const std::string &root, const std::string &rel, std::set<std::string> &out)
{
    std::string dir = rel.empty() ? root : root + "/" + rel;
    // A directory that cannot be opened adds nothing below it. Directories reached through
    // symbolic links are not entered, because lstat_path does not follow them.
    DIR *d = open_dir(dir);
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    for (auto &n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        out.insert(r);
        struct stat st;
        if (lstat_path(root + "/" + r, &st) && S_ISDIR(st.st_mode))
            list_tree(root, r, out);
    }
}

static const char *type_name(mode_t m)
{
    if (S_ISREG(m))
        return "file";
    if (S_ISDIR(m))
        return "directory";
    if (S_ISLNK(m))
        return "symlink";
    if (S_ISFIFO(m))
        return "fifo";
    if (S_ISCHR(m))
        return "char device";
    if (S_ISBLK(m))
        return "block device";
    if (S_ISSOCK(m))
        return "socket";
    return "unknown";
}

static std::string link_target(const std::string &path)
{
    std::vector<char> buf(4096);
    at_path p(path);
    for (;;) {
        ssize_t n = readlinkat(p.dir, p.name(), buf.data(), buf.size());
        if (n < 0)
            return "";
        // readlinkat truncates without saying so. A result that fills the buffer may be cut, so
        // the buffer is doubled and the call repeated. Any error gives "".
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> compare_trees(const std::string &a, const std::string &b,
                                       const compare_options &opts)
{
    // Names found in only one tree come first. Each shared name then yields at most one line
    // holding all its differences, for example "a: mode 644 vs 600 size 3 vs 4".
    std::vector<std::string> diffs;
    std::set<std::string> na, nb;
    list_tree(a, "", na);
    list_tree(b, "", nb);
    for (auto &n : na)
        if (!nb.count(n))
            diffs.push_back(n + ": only in first tree");
    for (auto &n : nb)
        if (!na.count(n))
            diffs.push_back(n + ": only in second tree");
    for (auto &n : na) {
        if (!nb.count(n))
            continue;
        std::string pa = a + "/" + n, pb = b + "/" + n;
        struct stat sa, sb;
        if (!lstat_path(pa, &sa) || !lstat_path(pb, &sb)) {
            diffs.push_back(n + ": cannot stat");
            continue;
        }
        // A type mismatch ends the checks for that name, since the other comparisons would not
        // apply.
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
            diffs.push_back(n + ": type " + type_name(sa.st_mode) + " vs " + type_name(sb.st_mode));
            continue;
        }
        std::ostringstream d;
        if (opts.modes && !S_ISLNK(sa.st_mode) && (sa.st_mode & 07777) != (sb.st_mode & 07777))
            d << " mode " << std::oct << (sa.st_mode & 07777) << " vs " << (sb.st_mode & 07777) << std::dec;
        if (S_ISREG(sa.st_mode)) {
            // Contents are read and compared only when the sizes match.
            if (sa.st_size != sb.st_size)
                d << " size " << sa.st_size << " vs " << sb.st_size;
            else if (read_file(pa) != read_file(pb))
                d << " contents differ";
        }
        if (S_ISLNK(sa.st_mode) && link_target(pa) != link_target(pb))
            d << " link target '" << link_target(pa) << "' vs '" << link_target(pb) << "'";
        if ((S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode)) && sa.st_rdev != sb.st_rdev)
            d << " device numbers differ";
        // Only whole seconds are compared. Symbolic links are never checked, and directories only
        // when dir_mtimes is set.
        bool check_time = opts.mtimes && !S_ISLNK(sa.st_mode) && (!S_ISDIR(sa.st_mode) || opts.dir_mtimes);
        if (check_time && sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
            d << " mtime " << sa.st_mtim.tv_sec << " vs " << sb.st_mtim.tv_sec;
        if (!d.str().empty())
            diffs.push_back(n + ":" + d.str());
    }
    return diffs;
}

std::string find_peer(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::stringstream ss(p);
    std::string dir;
    // PATH entries are tried in order and empty ones are skipped. The result is the first
    // executable found, or "" when there is none.
    while (std::getline(ss, dir, ':')) {
        if (dir.empty())
            continue;
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

int shell(const std::string &command)
{
    int st = std::system(command.c_str());
    // The result is -1 when system itself fails, the exit status, or else 128 + the signal number.
    if (st == -1)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    return 128 + WTERMSIG(st);
}

}  // namespace harness
