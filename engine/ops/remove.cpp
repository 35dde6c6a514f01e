// Removal before extraction.
#include "engine/ops/remove.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/beneath.h"
#include "engine/io/medium.h"
#include "engine/ops/fetchdir.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// Directories a recursive removal may hold open at once, one per level.
long dir_budget = 0;

long budget()
{
    if (dir_budget == 0) {
        long open_max = sysconf(_SC_OPEN_MAX);
        dir_budget = open_max > 20 ? open_max - 10 : 10;
    }
    return dir_budget;
}

// Writes the question and reads the answer from the terminal; only its first
// character counts. No terminal or no answer keeps the object.
[[gnu::format(printf, 1, 0)]] bool confirmed(const char *question, const char *name)
{
    FILE *out = verbose_stream ? verbose_stream : stderr;
    print_to_stream(out, question, shown(name));
    fflush(out);
    if (!opt_tty_file)
        return false;
    char answer[2];
    if (read_stream_line(opt_tty_file, answer, sizeof answer) < 1)
        return false;
    return answer[0] == 'Y' || answer[0] == 'y';
}

// The entry names of a directory read whole through its descriptor: every
// entry is met once, whatever the removals do to the directory meanwhile.
bool read_entry_names(int fd, std::vector<std::string> *names)
{
    char *entries = fetchdir_fd(fd, nullptr, nullptr, nullptr);
    if (!entries)
        return false;
    // Each entry: a marker byte, the name, its NUL; an empty entry ends them.
    for (const char *p = entries; *p;) {
        const char *name = p + 1;
        names->emplace_back(name);
        p = name + strlen(name) + 1;
    }
    free(entries);
    return true;
}

// What became of one object: gone, kept (reported), or a nonempty directory
// whose entries must go first.
enum class removal { done, kept, descend };

// What a removal runs under: the options at first; within a directory whose
// recursive removal the user confirmed, both set, so that the whole tree goes
// without further questions and a later removal asks again.
struct removal_switches {
    bool no_prompt;
    bool recursive;
};

removal_switches option_switches() { return {opt_no_remove_prompt != 0, opt_recursive_unlink != 0}; }

// The question and the first try for one object under the switches in; a
// nonempty directory is left to the caller, with the switches its removal
// runs under in *below.
removal try_remove(int dir, const char *leaf, const char *name, bool asked, removal_switches in,
                   removal_switches *below)
{
    // The user's own removal option removes what is in the way without a
    // question; it leaves alone what is only in the way of a retry.
    bool users_request = opt_unlink_first && asked;
    if (opt_unlink_first && !asked)
        return removal::kept;
    bool answered_yes = false;
    if (!in.no_prompt && !users_request) {
        if ((opt_interactive || opt_ask_remove) && confirmed("remove '%s' ? Y(es)/N(o) :", name)) {
            answered_yes = true;
        } else {
            error_code(-1, "File '%s' not removed.\n", shown(name));
            return removal::kept;
        }
    }
    if (unlinkat(dir, leaf, AT_REMOVEDIR) == 0)
        return removal::done;
    int err = errno;
    if (err == ENOENT && users_request)
        return removal::kept;  // nothing there: nothing to remove
    if (err == ENOTDIR) {
        if (unlinkat(dir, leaf, 0) == 0)
            return removal::done;
        error_errno("File '%s' not removed.\n", shown(name));
        return removal::kept;
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        *below = in;
        if (in.recursive)
            return removal::descend;
        if (answered_yes && confirmed("Recursive remove nonempty '%s' ? Y(es)/N(o) :", name)) {
            *below = {true, true};
            return removal::descend;
        }
        errno = err;
        error_errno("Nonempty directory '%s' not removed.\n", shown(name));
        return removal::kept;
    }
    errno = err;
    error_errno("File '%s' not removed.\n", shown(name));
    return removal::kept;
}

// One directory being emptied: its descriptor (opened without following a
// link), its entries read whole, the next one, where its name ends in the
// shared path, and the switches its entries are removed under.
struct level {
    int fd;
    std::vector<std::string> names;
    size_t next = 0;
    size_t path_end;
    bool all_removed;
    removal_switches switches;
};

bool enter(std::vector<level> &stack, int dir, const char *leaf, const std::string &path,
           removal_switches switches)
{
    size_t path_end = path.size();
    if ((long)stack.size() >= budget()) {
        errno = EMFILE;
        error_errno("Directory '%s' not removed.\n", shown(path.c_str()));
        return false;
    }
    int fd = openat(dir, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    level l;
    l.fd = fd;
    l.path_end = path_end;
    l.all_removed = read_entry_names(fd, &l.names);
    l.switches = switches;
    stack.push_back(std::move(l));
    return true;
}

// Empties the directory leaf in dir depth first and removes it; the walk is
// a loop over a stack of open directories, so neither the call stack nor the
// memory grows with the depth beyond one directory's names per level. A
// directory swapped for a link meanwhile is not entered (its opening fails,
// the failure is left for the caller's report).
bool remove_tree(int dir, const char *leaf, const char *name, bool asked, removal_switches switches)
{
    std::vector<level> stack;
    std::string path(name);
    if (!enter(stack, dir, leaf, path, switches))
        return false;
    bool result = false;
    while (!stack.empty()) {
        level &top = stack.back();
        if (top.next < top.names.size()) {
            const std::string &entry = top.names[top.next++];
            path.resize(top.path_end);
            if (path.empty() || path.back() != '/')
                path += '/';
            path += entry;
            removal_switches below = {};
            removal r = try_remove(top.fd, entry.c_str(), path.c_str(), asked, top.switches, &below);
            if (r == removal::kept)
                top.all_removed = false;
            else if (r == removal::descend && !enter(stack, top.fd, entry.c_str(), path, below))
                stack.back().all_removed = false;
            continue;
        }
        // Every entry was dealt with: the directory itself goes.
        level done = std::move(top);
        stack.pop_back();
        close(done.fd);
        path.resize(done.path_end);
        int parent = stack.empty() ? dir : stack.back().fd;
        const char *own = stack.empty() ? leaf : stack.back().names[stack.back().next - 1].c_str();
        bool removed = false;
        if (done.all_removed) {
            removed = unlinkat(parent, own, AT_REMOVEDIR) == 0;
            if (!removed)
                error_errno("Directory '%s' not removed.\n", shown(path.c_str()));
        }
        if (stack.empty())
            result = removed;
        else if (!removed)
            stack.back().all_removed = false;
    }
    return result;
}

}  // namespace

void forget_removal_budget() { dir_budget = 0; }

bool remove_before_extract(const fs_place *place, const char *name, bool asked)
{
    return remove_object(place->dir, place->leaf, name, asked);
}

bool remove_object(int dir, const char *leaf, const char *name, bool asked)
{
    // A removal may take a directory on the way of the members to come.
    drop_kept_place();
    removal_switches below = {};
    removal r = try_remove(dir, leaf, name, asked, option_switches(), &below);
    if (r != removal::descend)
        return r == removal::done;
    return remove_tree(dir, leaf, name, asked, below);
}

bool remove_directory_tree(int dir, const char *leaf, const char *name, bool asked)
{
    drop_kept_place();
    return remove_tree(dir, leaf, name, asked, option_switches());
}
