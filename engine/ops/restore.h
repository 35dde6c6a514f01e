// Incremental restore: across the extractions of a series of dumps, a map from
// the inode numbers files had when they were dumped to the inode numbers of the
// objects the extraction made. The map is kept in the symbol table file, one
// record per node:
//     flag ("D" directory, else blank), blank, old inode, TAB, new inode, TAB,
//     name, a zero byte, a newline
// The extraction driver reads the table before the first member, registers each
// member before it is extracted, records it after, and writes the table at the
// end (all only with opt_restore).
#pragma once

#include <cstdint>
#include <cstdio>

struct file_info;

constexpr int IMAP_DIRECTORY = 1;

struct imap_node {
    imap_node *next;
    char *name;  // owned; a directory's without its trailing "/"
    uint64_t old_ino;
    uint64_t new_ino;
    int flags;  // IMAP_DIRECTORY
};

// Newest node first; nodes are never removed during a run.
extern imap_node *imap_head;

// The symbol table file; "vesk-symtable" in the current directory.
extern const char *symtable_path;

// Records longer than this are not kept whole when read back, so they are
// never written.
constexpr int symtable_record_max = 2048;

// The newest node whose name is name, or name without one trailing "/".
imap_node *imap_find(const char *name);
imap_node *imap_add(const char *name, uint64_t old_ino, uint64_t new_ino, int flags);
// Before extraction: nodes for the member and, for a directory, for the
// entries its dump recorded (f_dir, f_dirinos), with their old inodes.
void imap_register_old(const file_info *info);
// For a directory member; nothing to do.
void imap_dir_hook(const file_info *info);
// After extraction: the new inode of the object made for the member.
void imap_record_new(const file_info *info);
// Frees every node (a new run, or a test).
void clear_imap();

// Reads the table into the map and echoes the map on standard error. A table
// that cannot be opened is reported and the map stays as it is; a malformed
// one ends the program.
void read_symtable();
// Characters up to a zero byte or the end of the file; keeps at most size - 1
// of them and a NUL. Returns the number kept, or -1 at the end of the file.
int read_symtable_record(FILE *stream, char *buffer, int size);
// Writes the map to a new file beside the table and renames it over the table,
// so that a failed write leaves the old table and no link is followed.
void write_symtable();
void write_symtable_records(FILE *stream);
void write_symtable_record(FILE *stream, const imap_node *node);
