#pragma once
// A job's finished new file takes the name of the file it was made from, in
// one step and only while that name still leads to that file; then the
// directory is put on disk, so that the name keeps the result after a power
// cut.
#include <string>

#include "platform/files/file_system.h"

struct ByteFile;

// Pre: `result` is complete and on disk, and has its name (a file made
// without one is named just before, so that only this step stands between
// the naming and the exchange); it may still be open, with nothing left to
// write. `original` is still open on the file the job read. Puts `result` under `name` and removes the file the
// name led to, provided that is the original: the two names are exchanged in
// one step, the file that came out is looked at, and the exchange is undone
// when it is another one. Where the file system cannot exchange two names,
// the name is looked at just before the rename instead. When the name leads
// to another file (one saved under it meanwhile) or to none, the run ends with
// the I/O error report: error 80 or 2, the name's file untouched, the result
// removed. Afterwards `result.name` is `name`, and `result` is closed.
void ReplaceOriginalByResult(ByteFile& result, const ByteFile& original, const std::string& name);

// The same, by the look just before a plain rename: the way taken where the
// file system cannot exchange two names, on its own for tests.
void ReplaceOriginalByResultWithoutExchange(ByteFile& result, const ByteFile& original, const std::string& name);

// Puts the directory that holds `name` on disk: a file created or renamed
// there keeps its name after a power cut. A file system that cannot sync a
// directory is taken as done. The failure names the call and `name`.
FileResult TrySyncDirectoryOf(const std::string& name);

// The same, ending the run on failure with error 101 (a read-only file system
// is taken as done).
void SyncDirectoryOf(const std::string& name);
