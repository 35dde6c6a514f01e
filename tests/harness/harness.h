// Helpers for program tests: run a built program, make file trees, compare trees.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Every field has a default, so that a test names only the ones it sets:
// {.cwd = dir, .stdin_data = archive}.
struct run_options {
    std::string cwd = {};                         // working directory (default: current)
    std::string stdin_data = {};                  // bytes on standard input
    std::map<std::string, std::string> env = {};  // added to (or replacing in) the environment
    std::optional<std::string> argv0 = {};        // argv[0] as the program sees it (default: its path)
    std::vector<std::string> unset_env = {};      // removed from the environment
    bool clear_env = false;                       // start from an empty environment (PATH kept)
    bool stdin_closed = false;                    // run with descriptor 0 closed
    bool stdout_closed = false;                   // run with descriptor 1 closed
    bool stderr_closed = false;                   // run with descriptor 2 closed
    std::string stdout_path = {};                 // send standard output to this file instead
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal number
    bool signaled = false;
    int signal = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Path of a built program (welmot, ronth, dusket, pelkis, kivlar).
std::string program_path(const std::string &name);
run_result run(const std::string &path, const std::vector<std::string> &args, const run_options &opts = {});
// Runs the built program name as the program tests do: under its own name
// (unless opts gives an argv[0]), without TAPE and VESK_FIFOSIZE, which
// would choose its archive and its buffer, and with times shown in UTC
// (unless opts sets or removes TZ), so that a listing reads the same on any
// machine. The one way the tests run a program of this project:
//   run_program("welmot", {"-xf", "../a.tar"}, {.cwd = dir, .stdin_data = input})
run_result run_program(const std::string &name, const std::vector<std::string> &args, run_options opts = {});

// A fresh temporary directory, removed with everything in it at destruction.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string operator/(const std::string &rel) const { return path + "/" + rel; }
};

// File tree makers; parent directories are made as needed. Paths are absolute
// or relative to the current directory, and may be longer than the kernel
// takes whole (PATH_MAX): these helpers reach them piece by piece.
void write_file(const std::string &path, const std::string &data, mode_t mode = 0644);
void make_dir(const std::string &path, mode_t mode = 0755);
void make_symlink(const std::string &target, const std::string &path);
void make_link(const std::string &existing, const std::string &path);  // a second name of a file
void make_fifo(const std::string &path, mode_t mode = 0644);
void set_mtime(const std::string &path, time_t sec, long nsec = 0);
std::string read_file(const std::string &path);
bool exists(const std::string &path);  // lstat succeeds
bool lstat_path(const std::string &path, struct stat *st);
void remove_tree(const std::string &path);

// What compare_trees looks at.
struct compare_options {
    bool modes = true;
    bool mtimes = true;       // seconds only
    bool dir_mtimes = false;  // directories' times too
};

// Differences between two trees, one line each; empty when they agree.
std::vector<std::string> compare_trees(const std::string &a, const std::string &b,
                                       const compare_options &opts = {});

// Full path of a peer program found on PATH, or empty.
std::string find_peer(const std::string &name);

// Runs a shell command line; returns its status.
int shell(const std::string &command);

}  // namespace harness

// Skip the current test with a reason when a peer program is missing.
#define REQUIRE_PEER(name)                                                                                   \
    do {                                                                                                     \
        if (harness::find_peer(name).empty())                                                                \
            GTEST_SKIP() << "peer program '" << (name) << "' is not installed";                              \
    } while (0)
