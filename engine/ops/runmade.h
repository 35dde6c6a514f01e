// The objects this run made at members' names: a later member of the same
// name replaces such an object whatever its times (the last copy of a name
// in the archive wins), while an object that was there before the run, or
// took the name from someone else meanwhile, is still judged by the rules on
// existing files. Directories are not kept: a directory at a directory
// member's name is used as it stands anyway.
//
// An object is the run's own only if it is the very object the run made: its
// device and inode number, which a file system gives to the next new file
// as soon as the object is removed, are kept beside a fingerprint of its
// birth time (where the file system keeps one) and the last component of
// the member's name it took. A file that someone else makes with a freed
// number, at another name or at another moment, is not the run's.
//
// The numbers are kept in groups of 64 consecutive ones, one bit each, in a
// table of 24-byte entries found by open addressing, at most three quarters
// full: file systems number the files made one after another closely, so a
// run of many files keeps well under a byte each for them; scattered
// numbers cost an entry each. The fingerprints, four bytes each, go to
// tables of their own, each twice the one before, filled to three quarters
// and never moved: from 5.3 to 10.7 bytes an object, however the numbers
// lie. Nothing is allocated per member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// An object as the run made it: the member's name is the one it took.
struct made_object {
    uint64_t dev = 0, ino = 0;
    bool born_known = false;  // the file system keeps birth times
    int64_t born_sec = 0;
    uint32_t born_nsec = 0;
    std::string_view name;
};

// Remembers an object the run made (it has its member's name now).
void remember_made_object(const made_object &o);
// Whether the run made an object with that number that it has not seen go:
// only then can the object there be the run's own (made_by_this_run).
bool number_made_by_this_run(uint64_t dev, uint64_t ino);
// Whether the object is the very one the run made at that member's name.
bool made_by_this_run(const made_object &o);
// The object of that number lost its last name: the number may be another's.
void forget_made_object(uint64_t dev, uint64_t ino);
// Forgets every object: the start of an extraction, or of the next run.
void forget_objects_made();
// The bytes the record holds now.
size_t objects_made_bytes();
