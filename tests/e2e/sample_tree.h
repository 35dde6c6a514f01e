// The tree that the round trips of the four archivers and the peers archive,
// and the small helpers those tests share: quoting for the shell, counting a
// message, checking that two names are one file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace sample {

// What the tree holds besides directories, plain files and a symbolic link;
// some formats and peers cannot carry every kind.
struct kinds {
    bool fifo = true;
    bool hard_link = true;  // t/hard is a second name of t/plain
    bool long_name = true;  // a path of 141 characters: ustar needs its prefix field
};

// Data that is not one byte repeated, so that a piece moved to the wrong
// offset shows.
inline std::string varied_data(size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 12345;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

inline const std::string long_dir = "t/sub/deeper/" + std::string(70, 'd');
inline const std::string long_file = long_dir + "/" + std::string(55, 'n');

// Makes root/t and returns the names of its members, each parent before its
// entries, as a name list for cpio.
inline std::vector<std::string> make_tree(const std::string &root, const kinds &k = {})
{
    using namespace harness;
    std::vector<std::string> names = {"t",         "t/plain", "t/empty",   "t/run.sh",
                                      "t/private", "t/sub",   "t/sub/big", "t/link"};
    make_dir(root + "/t/sub");
    write_file(root + "/t/plain", "some data\n");
    write_file(root + "/t/empty", "");
    write_file(root + "/t/run.sh", "#!/bin/sh\necho hi\n", 0755);
    write_file(root + "/t/private", "secret\n", 0600);
    write_file(root + "/t/sub/big", varied_data(70001));  // crosses several records, ends mid-block
    make_symlink("plain", root + "/t/link");
    if (k.hard_link) {
        if (::link((root + "/t/plain").c_str(), (root + "/t/hard").c_str()) != 0)
            throw std::runtime_error("link t/hard");
        names.push_back("t/hard");
    }
    if (k.fifo) {
        make_fifo(root + "/t/fifo");
        names.push_back("t/fifo");
    }
    if (k.long_name) {
        write_file(root + "/" + long_file, "far down\n");
        names.insert(names.end(), {"t/sub/deeper", long_dir, long_file});
        set_mtime(root + "/" + long_file, 1100000000);
    }
    set_mtime(root + "/t/plain", 1000000000);
    set_mtime(root + "/t/empty", 1000000001);
    set_mtime(root + "/t/run.sh", 1000000002);
    set_mtime(root + "/t/private", 1000000003);
    set_mtime(root + "/t/sub/big", 1200000000);
    return names;
}

// The names one a line, as a name list.
inline std::string lines(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names)
        out += n + "\n";
    return out;
}

// The lines of a listing as a set; with cut, what follows " -> " or
// " link to " or " == " on a line is left out.
inline std::set<std::string> line_set(const std::string &text, bool cut = true)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (cut)
            for (const char *mark : {" -> ", " link to ", " == "})
                line = line.substr(0, line.find(mark));
        if (line.size() > 1 && line.back() == '/')
            line.pop_back();
        out.insert(line);
    }
    return out;
}

inline std::set<std::string> name_set(const std::vector<std::string> &names)
{
    return std::set<std::string>(names.begin(), names.end());
}

inline std::string quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How many times part occurs in text, overlaps counted.
inline size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Runs a shell command in a directory; its status.
inline int shell_in(const std::string &dir, const std::string &command)
{
    return harness::shell("cd " + quote(dir) + " && " + command);
}

inline bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return harness::lstat_path(a, &sa) && harness::lstat_path(b, &sb) && sa.st_ino == sb.st_ino &&
           sa.st_dev == sb.st_dev;
}

inline int64_t mtime_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// The permission bits, or -1 when there is nothing at path.
inline int mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The statistics line every run ends with; what is left of standard error
// without it.
inline std::string without_statistics(const std::string &err)
{
    std::string out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.find(" blocks + ") == std::string::npos)
            out += line + "\n";
    return out;
}

}  // namespace sample
