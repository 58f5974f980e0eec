#pragma once
// The layer-2 jobs: a run-length coding between two cipher passes, the second
// under the tweaked key.
#include <string>

// IntermediateName (run/hidden_names.h), or when that name is taken by any existing file or is the
// processed file's own name, the first free one of that name followed by ".1",
// ".2", ... The caller creates it exclusively, so a file that appears in
// between is never overwritten.
std::string FreeIntermediateName(const std::string& name, const std::string& suffix);

// The key with its first character replaced by the tweak character; its length
// does not change. The second pass of layer 2 runs under it.
std::string TweakedKey(const std::string& key);

// The exit code of a layer-2 decryption refused because its decoding shows
// that the key or the layer-2 answer does not fit the file.
constexpr int ExitLayer2DoesNotFit = 65;

// The four layer-2 jobs. Each reads the file once and writes the result once,
// into a new file with the file's permission bits, owner and group, which it
// puts on disk and renames over the file's name: until that rename the file
// is exactly as it was, and a run that ends before it removes the new file.
// Each starts with both files of TheFilePair as PrepareJob left them and
// returns with them closed and the key as it was.
//
// Command line: the new file has no name while it is written; complete and on
// disk, it takes the free intermediate name beside `name` just before the
// exchange of the two names. Where the file system cannot make a file without
// a name, it is made under that name from the start.
void Layer2EncryptInPlace(const std::string& name);
void Layer2DecryptInPlace(const std::string& name);
// Interactive: the new file is the dialog's output file, which ends under the
// input name.
void Layer2EncryptInteractive();
void Layer2DecryptInteractive();

// What a search notes of the files a layer-2 job replaces: `resultReady`
// once the new file is complete and on the disk, just before it takes the
// file's name, with its handle (the inode the name leads to from then on).
// Noted before the names change, so that no cut leaves a replaced file the
// record does not know; a result that never takes the name leaves an entry
// of an inode no file of the search holds.
struct Layer2Notes {
  void (*resultReady)(int handle) = nullptr;
};
void SetLayer2Notes(const Layer2Notes& notes);
