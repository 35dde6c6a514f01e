// The name list file: names read one per line, looked up by exact name.
#include "engine/ops/namelist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// One listed name; the name's bytes and its NUL follow the node in the same
// allocation.
struct name_list_node {
    name_list_node *next;
};

name_list_node **name_list = nullptr;
unsigned name_list_buckets = 0;

const char *node_name(const name_list_node *n) { return reinterpret_cast<const char *>(n + 1); }

void add_name(const char *name, size_t len)
{
    auto *n = (name_list_node *)alloc_or_exit(sizeof(name_list_node) + len + 1, "list option");
    memcpy(reinterpret_cast<char *>(n + 1), name, len + 1);
    unsigned b = name_list_hash(name, len, name_list_buckets);
    n->next = name_list[b];
    name_list[b] = n;
}

bool find_name(const char *name, size_t len)
{
    for (const name_list_node *n = name_list[name_list_hash(name, len, name_list_buckets)]; n; n = n->next) {
        const char *s = node_name(n);
        if (memcmp(s, name, len) == 0 && s[len] == '\0')
            return true;
    }
    return false;
}

}  // namespace

unsigned name_list_hash(const char *name, size_t len, unsigned buckets)
{
    unsigned h = 0;
    for (size_t i = 0; i < len; i++)
        h ^= (unsigned)(unsigned char)name[i] << (i % 8);
    return h % buckets;
}

void build_name_list(FILE *stream, int buckets)
{
    free_name_list();
    name_list_buckets = buckets > 0 ? (unsigned)buckets : 1;
    name_list = (name_list_node **)alloc_or_exit(name_list_buckets * sizeof *name_list, "list option");
    for (unsigned i = 0; i < name_list_buckets; i++)
        name_list[i] = nullptr;
    char line[NAME_LIST_MAX + 2];  // a line that fills it is too long
    int len;
    while ((len = read_stream_line(stream, line, sizeof line)) >= 0) {
        if (len == 0)
            continue;
        if (len > NAME_LIST_MAX) {
            error_code(-1, "%s: Name too long (%d > %d).\n", shown(line), len, NAME_LIST_MAX);
            continue;
        }
        const char *name = selected_part(line);
        if (*name != '\0')
            add_name(name, (size_t)len - (size_t)(name - line));
    }
    // A list cut short by a read error would select too little, silently.
    if (ferror(stream)) {
        if (errno == 0)
            errno = EIO;
        fatal_errno("Cannot read '%s'.\n", shown(list_file_name ? list_file_name : "name list"));
    }
}

bool name_list_lookup(const char *name)
{
    if (!name_list)
        return false;
    size_t len = strlen(name);
    if (find_name(name, len))
        return true;
    return len > 1 && name[len - 1] == '/' && find_name(name, len - 1);
}

void free_name_list()
{
    for (unsigned i = 0; name_list && i < name_list_buckets; i++) {
        for (name_list_node *n = name_list[i]; n;) {
            name_list_node *next = n->next;
            free(n);
            n = next;
        }
    }
    free(name_list);
    name_list = nullptr;
    name_list_buckets = 0;
}

const char *selected_part(const char *text)
{
    // The operations that strip the members' names (extract.cpp, diff.cpp).
    if (opt_list || opt_absolute_names || !(opt_extract || opt_diff))
        return text;
    while (*text == '/')
        text++;
    return text;
}
