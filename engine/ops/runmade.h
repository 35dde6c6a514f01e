// The objects this run made at members' names, by device and inode: a
// later member of the same name replaces such an object whatever its times
// (the last copy of a name in the archive wins), while an object that was
// there before the run, or took the name from someone else meanwhile, is
// still judged by the rules on existing files. Directories are not kept: a
// directory at a directory member's name is used as it stands anyway.
//
// Inodes are kept in groups of 64 consecutive numbers, one bit each, in a
// table of fixed-size entries found by open addressing: file systems give
// the files made one after another numbers close together, so a run of many
// files keeps well under a byte for each. Scattered numbers cost an entry
// each (24 bytes, in a table kept at most three quarters full). Nothing is
// allocated per member: the table doubles when it fills.
#pragma once

#include <cstddef>
#include <cstdint>

// Remembers an object the run made (it has its member's name now).
void remember_made_object(uint64_t dev, uint64_t ino);
// Whether the object of that device and inode is one the run made.
bool made_by_this_run(uint64_t dev, uint64_t ino);
// The object lost its last name: its inode number may be another's later.
void forget_made_object(uint64_t dev, uint64_t ino);
// Forgets every object: the start of an extraction, or of the next run.
void forget_objects_made();
// The bytes the record holds now.
size_t objects_made_bytes();
