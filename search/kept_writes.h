#pragma once
// The writes of a search's small files, kept until their notes are on the
// disk. A file of at most a page is written back in one write, and its note
// (what the file held before it) goes into the search's record without a
// sync of its own, as a sync a file would cost more than the files. But the
// system may put a file's new bytes on the disk before the note: after a
// power cut the next run would take such a file for one not yet done and
// transform it a second time. So its write waits, the file held open (and
// with it its lock), until one sync of the record has put the notes of many
// on the disk: then they are made, in the order they were kept, before a
// file with a journal and before the summary's sync.
//
// A kept write left when the run ends short of its summary is made on the
// way out (an exit, an I/O error report, an end signal) once the record is
// synced; if it cannot be, the file is left as it was, as its note says to
// the next run. kill -9 and a power cut leave it as it was too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jobs/journal_format.h"

// At most this many at once: each holds a descriptor and up to a page.
constexpr size_t MaxKeptWrites = 1024;
// The longest write kept: a page.
constexpr size_t KeptWriteMaxBytes = 4096;

// The record whose sync puts the kept writes' notes on the disk, for the
// way out of the run; NoHandle when none.
void SetKeptWritesRecord(int recordHandle);

// How many writes may be kept at once, at most MaxKeptWrites: each holds a
// descriptor, and the search needs its own.
void SetKeptWritesRoom(size_t writes);

// Keeps the write of `count` bytes over the whole of the open file `handle`
// (its length file.length), named `reportedName` as the reports show it.
// The handle is the kept write's from then on, and with it the file's lock:
// it closes it. False, with nothing kept, when MaxKeptWrites are kept
// already (or the room set). Pre: the file's note is in the record.
bool KeepWrite(int handle, const std::string& reportedName, const FileFingerprint& file, const uint8_t* bytes,
               size_t count);
bool AnyKeptWrite();

// Pre: every kept write's note is on the disk. Makes the kept writes in
// order, and tells `made` of each once it is made. A write that fails, or a
// file whose length has changed since its pass, ends the run with the report
// a pass gives of it; the way out makes the writes after it, not it.
void MakeKeptWrites(void (*made)(const FileFingerprint& file, const uint8_t* bytes, size_t count));
