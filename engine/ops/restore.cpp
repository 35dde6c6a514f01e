// Incremental restore: the inode map and its symbol table file.
#include "engine/ops/restore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/xftype.h"
#include "engine/fs/vesk_unix.h"
#include "engine/state/mem.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

imap_node *imap_head = nullptr;
const char *symtable_path = "vesk-symtable";

namespace {

// Lookups by name go through an index instead of a walk of the list; each
// name's nodes are kept oldest first with their age, so that the newest of
// two names can be told.
struct aged_node {
    uint64_t age;
    imap_node *node;
};
std::unordered_map<std::string, std::vector<aged_node>> imap_index;
uint64_t nodes_added;

const aged_node *newest_named(const std::string &name)
{
    auto it = imap_index.find(name);
    return it == imap_index.end() ? nullptr : &it->second.back();
}

void index_node(const std::string &name, aged_node entry)
{
    std::vector<aged_node> &list = imap_index[name];
    auto at = list.end();
    while (at != list.begin() && (at - 1)->age > entry.age)
        --at;
    list.insert(at, entry);
}

void rename_node(imap_node *node, const std::string &name)
{
    auto it = imap_index.find(node->name);
    std::vector<aged_node> &list = it->second;
    aged_node moved{0, node};
    for (auto e = list.begin(); e != list.end(); ++e) {
        if (e->node == node) {
            moved = *e;
            list.erase(e);
            break;
        }
    }
    if (list.empty())
        imap_index.erase(it);
    index_node(name, moved);
    std::free(node->name);
    node->name = strdup_or_exit(name.c_str());
}

// A directory's node loses one trailing "/" and is marked.
void mark_directory(imap_node *node)
{
    size_t len = std::strlen(node->name);
    if (len > 0 && node->name[len - 1] == '/')
        rename_node(node, std::string(node->name, len - 1));
    node->flags |= IMAP_DIRECTORY;
}

imap_node *find_or_add(const char *name, uint64_t old_ino)
{
    imap_node *node = imap_find(name);
    return node ? node : imap_add(name, old_ino, 0, 0);
}

// The entries of a dump's directory list: a marker byte, the name and a zero
// byte each, an empty entry at the end. Only what lies inside the list and has
// an inode number is taken.
void register_entries(const imap_node *dir, const file_info *info)
{
    const char *p = info->f_dir;
    const char *end = p + (info->f_dirlen > 0 ? info->f_dirlen : 0);
    for (int i = 0; i < info->f_dirents && p < end && *p; i++) {
        const char *nul = static_cast<const char *>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (!nul)
            break;
        std::string entry(p + 1, nul);
        p = nul + 1;
        if (entry.empty())
            continue;
        imap_node *node = find_or_add((std::string(dir->name) + "/" + entry).c_str(), 0);
        if (node->old_ino == 0)
            node->old_ino = info->f_dirinos[i];
    }
}

}  // namespace

imap_node *imap_find(const char *name)
{
    const aged_node *best = newest_named(name);
    size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '/') {
        const aged_node *bare = newest_named(std::string(name, len - 1));
        if (bare && (!best || bare->age > best->age))
            best = bare;
    }
    return best ? best->node : nullptr;
}

imap_node *imap_add(const char *name, uint64_t old_ino, uint64_t new_ino, int flags)
{
    imap_node *node = static_cast<imap_node *>(alloc_or_exit(sizeof(imap_node), "new imap"));
    node->name = strdup_or_exit(name);
    node->old_ino = old_ino;
    node->new_ino = new_ino;
    node->flags = flags;
    node->next = imap_head;
    imap_head = node;
    index_node(name, aged_node{++nodes_added, node});
    return node;
}

void clear_imap()
{
    while (imap_head) {
        imap_node *node = imap_head;
        imap_head = node->next;
        std::free(node->name);
        std::free(node);
    }
    decltype(imap_index)().swap(imap_index);
    nodes_added = 0;
}

void imap_register_old(const file_info *info)
{
    imap_node *node = find_or_add(info->f_name, info->f_ino);
    if (info->f_filetype != FTYPE_DIR)
        return;
    mark_directory(node);
    if (info->f_dir && info->f_dirinos)
        register_entries(node, info);
}

void imap_dir_hook(const file_info *) {}

void imap_record_new(const file_info *info)
{
    imap_node *node = find_or_add(info->f_name, info->f_ino);
    file_info made = {};
    node->new_ino = stat_to_info_plain(info->f_name, &made) ? made.f_ino : 0;
    if (info->f_filetype == FTYPE_DIR)
        mark_directory(node);
}

int read_symtable_record(FILE *stream, char *buffer, int size)
{
    int kept = 0;
    int c = std::getc(stream);
    if (c == EOF)
        return -1;
    for (; c != EOF && c != '\0'; c = std::getc(stream))
        if (kept < size - 1)
            buffer[kept++] = static_cast<char>(c);
    buffer[kept] = '\0';
    return kept;
}

void read_symtable()
{
    // A link in the table's place is not followed.
    int fd = open(symtable_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *stream = fd < 0 ? nullptr : wrap_descriptor(nullptr, fd, MODE_READ | MODE_CLOSE_ON_FAILURE);
    if (!stream) {
        error_errno("Cannot open '%s'.\n", shown(symtable_path));
        return;
    }
    char record[symtable_record_max + 1];
    while (read_symtable_record(stream, record, sizeof record) > 0) {
        if (std::getc(stream) != '\n')
            fatal_code(-1, "Missing newline at end of record.\n");
        int64_t old_ino, new_ino;
        const char *p = text_to_int64_base(record + 1, &old_ino, 10);
        if (*p != '\t')
            fatal_code(-1, "Missing TAB after old ino.\n");
        p = text_to_int64_base(p, &new_ino, 10);
        if (*p != '\t')
            fatal_code(-1, "Missing TAB after NEW ino.\n");
        imap_add(p + 1, static_cast<uint64_t>(old_ino), static_cast<uint64_t>(new_ino), 0);
    }
    // A table read only in part would be written back without the rest.
    if (std::ferror(stream))
        fatal_errno("Cannot read '%s'.\n", shown(symtable_path));
    close_file_stream(stream);
    write_symtable_records(stderr);
}

void write_symtable_record(FILE *stream, const imap_node *node)
{
    // Inode numbers go out as signed 64-bit values and come back the same.
    std::string head =
        format_to_string("%c %lld\t%lld\t", node->flags & IMAP_DIRECTORY ? 'D' : ' ',
                         static_cast<long long>(node->old_ino), static_cast<long long>(node->new_ino));
    if (head.size() + std::strlen(node->name) > static_cast<size_t>(symtable_record_max)) {
        error_code(-1, "Name too long for the restore symbol table: '%s'.\n", shown(node->name));
        return;
    }
    print_to_stream(stream, "%s%s%c\n", head.c_str(), node->name, 0);
}

void write_symtable_records(FILE *stream)
{
    for (const imap_node *node = imap_head; node; node = node->next)
        write_symtable_record(stream, node);
}

void write_symtable()
{
    // A new file beside the table, renamed over it when complete: no link is
    // followed and a failed write leaves the old table.
    std::string temp = std::string(symtable_path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error_errno("Cannot create '%s'.\n", shown(symtable_path));
        return;
    }
    fchmod(fd, 0666 & ~process_umask());
    FILE *stream = wrap_descriptor(nullptr, fd, MODE_WRITE | MODE_CLOSE_ON_FAILURE);
    bool failed = !stream;
    int err = current_errno();
    if (stream) {
        set_stream_conditions(stream, 0);
        write_symtable_records(stream);
        failed = std::fflush(stream) != 0 || std::ferror(stream);
        err = current_errno();
        if (close_file_stream(stream) != 0 && !failed) {
            failed = true;
            err = current_errno();
        }
    }
    if (!failed && rename(temp.c_str(), symtable_path) != 0) {
        failed = true;
        err = current_errno();
    }
    if (failed) {
        unlink(temp.c_str());
        exchange_errno(err);
        error_errno("Cannot write '%s'.\n", shown(symtable_path));
    }
}
