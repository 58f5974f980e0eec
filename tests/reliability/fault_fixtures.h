#pragma once
// What the fault tests build their faults from: a small file system that fills
// up, a directory in which no name can change, a directory on another file
// system, a file whose pass lasts long enough to be caught, and the bytes that
// each name should hold afterwards, made with the program's own pieces.
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using Bytes = std::vector<unsigned char>;
using Names = std::vector<std::string>;

// The key of the fault tests.
extern const std::string FaultKey;

// A tmpfs of `bytes` mounted at `path` (created) for the life of the value and
// taken down (lazily, so that it goes even while in use) at its end. Needs root;
// Mounted() says whether it worked.
class SizedTmpfs {
 public:
  SizedTmpfs(const std::string& path, size_t bytes);
  ~SizedTmpfs();
  SizedTmpfs(const SizedTmpfs&) = delete;
  SizedTmpfs& operator=(const SizedTmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Makes a directory immutable for the life of the value: no name in it can be
// created, removed or renamed, even by root, while its files stay writable.
class ImmutableDirectory {
 public:
  explicit ImmutableDirectory(const std::string& path);
  ~ImmutableDirectory();
  ImmutableDirectory(const ImmutableDirectory&) = delete;
  ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;
  bool Active() const { return active_; }
  // Makes the directory ordinary again before the end of the scope.
  void Release();

 private:
  bool SetFlag(bool on);
  std::string path_;
  bool active_ = false;
};

// A fresh directory on /dev/shm, removed with its contents; Path() is empty
// when none could be made, and OtherFileSystemThan says whether it lies on
// another file system than `path`.
class SharedMemoryDir {
 public:
  SharedMemoryDir();
  ~SharedMemoryDir();
  SharedMemoryDir(const SharedMemoryDir&) = delete;
  SharedMemoryDir& operator=(const SharedMemoryDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool OtherFileSystemThan(const std::string& path) const;

 private:
  std::string path_;
};

// A file length whose one pass under the program lasts a good part of a
// second on an idle machine: fixed for the kind of build (a sanitizer build
// gets a shorter file), never timed, so that the load of the moment cannot
// shorten it.
size_t LongPassLength();
// A longer file for a test that watches a whole job for a while: many times
// LongPassLength for an optimized build, whose passes are short. Too long to
// compute its result in the test; check it by decrypting it back.
size_t WatchedPassLength();

// The first processor the test may run on, from its affinity mask: a run
// pinned there passes its file at the speed of one processor, which the load
// of the moment can only slow down.
int FirstAllowedProcessor();

// The bytes of a job done, without and with layer 2, as an uninterrupted run
// gives them: a file of a MiB or more is encrypted by the program itself on a
// copy, a shorter one here.
Bytes CipherUnder(const std::string& key, const Bytes& plain);
Bytes Layer2Cipher(const std::string& key, const Bytes& plain);

// True when `bytes` is `done` up to some offset and `untouched` from there on:
// what an in-place pass that was stopped leaves.
bool IsPrefixDoneRestUntouched(const Bytes& bytes, const Bytes& done, const Bytes& untouched);

// The keys of one interactive job typed ahead on standard input: the menu key,
// the input and output names, the key, the layer-2 answer and, for layer 2,
// the key press the notice asks for. The input ends after them, which ends the
// run at the next menu.
std::string DialogKeys(const std::string& mode, const std::string& input, const std::string& output, bool layer2,
                       const std::string& key = FaultKey);

// The permission bits of the file at `path`; 0 when there is none.
unsigned ModeOf(const std::string& path);

// The cuttable program of the crash tests (dr-thulx over the test file
// system, which ends a run at a chosen operation: THULX_TEST_CUT and the
// other settings of tests/support/cuttable_main.cpp). With THULX_PROGRAM
// set, the one beside that program; empty when there is none there, as
// beside a Release build.
std::string CuttableProgramPath();
// True when there is a cuttable program.
bool ProgramHasCutFileLayer();
// The reason a test that needs it gives when it skips.
extern const char* const NoCutFileLayer;

// The setting that has a cuttable run check the journal's order at every
// write, its verdict kept in `verdictFile` (see support/journal_order_check.h).
std::string JournalOrderCheckedIn(const std::string& verdictFile);

// The line a search in `mode` ("e" or "d") cut off before its summary leaves
// on standard error.
std::string CutSearchNoteOf(const std::string& mode);
// `names` without the record of a search cut off, which must be among them.
Names WithoutCutSearchRecord(Names names);
