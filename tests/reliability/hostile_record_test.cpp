// Search records that someone else put in a search's way or changed, end to
// end through the real program: another search's genuine record under this
// one's name (other patterns, the other layer, another directory), one byte
// changed in a record's header or in an entry, an entry replayed from
// another record of the same search, a record of the previous version, a
// record left empty by a cut-off removal, and a record moved aside while its
// search runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cipher/content_proof.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/checked_record.h"
#include "run/hidden_names.h"
#include "search/search_record_format.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

const std::string SmallRecords = "THULX_TEST_AREA_BYTES=16384";

// The search of `pattern` under `root` in `mode`; with `cut` (a setting of
// THULX_TEST_CUT) the cuttable program, cut there.
RunOutcome Search(const std::string& mode, const std::string& root, const std::string& pattern, bool layer2 = false,
                  const std::string& cut = "") {
  LiveProgramStart start;
  if (!cut.empty()) {
    start.environment = {SmallRecords, "THULX_TEST_CUT=" + cut};
    start.program = CuttableProgramPath();
  }
  return RunToExit({mode, FaultKey, layer2 ? "Y" : "N", root + "/" + pattern}, root, start);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string RecordOf(const std::string& root, const std::string& pattern, bool layer2 = false) {
  return root + "/" + SearchRecordName(pattern + "\n", layer2);
}

// Of both patterns the tests search for, six small files written back in
// one write, which the search takes first (some twenty operations), then two
// under their journals (some eighty each).
Tree MakeTree() {
  Tree tree;
  for (const std::string suffix : {".dat", ".txt"}) {
    const unsigned seed = suffix == ".dat" ? 0 : 50;
    for (int i = 1; i <= 6; ++i) tree["a" + std::to_string(i) + suffix] = PseudoRandomBytes(400 + 150 * i, seed + i);
    tree["b1" + suffix] = PseudoRandomBytes(150000, seed + 21);
    tree["b2" + suffix] = PseudoRandomBytes(150000, seed + 22);
  }
  return tree;
}

// A file of the program's own (a journal, a record) as the program makes
// it: the runner's, mode 0600.
void PutOwnFile(const std::string& path, const Bytes& bytes) {
  fs::remove(path);
  WriteFileBytes(path, bytes);
  ::chmod(path.c_str(), 0600);
}

// The directory `root` made anew with exactly `tree`.
void WriteTree(const std::string& root, const Tree& tree) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, bytes] : tree) WriteFileBytes(root + "/" + name, bytes);
}

// Every file under `root`, the program's own included.
Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_regular_file()) tree[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return tree;
}

// The files as a cut left them, to be put back for each run that follows:
// the search directory and each file of the user's keep their inodes (what
// the record and the journals know them by) and their modification times.
struct Snapshot {
  Tree files;
  std::map<std::string, fs::file_time_type> modified;
};

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  snapshot.files = ReadTree(root);
  for (const auto& [name, bytes] : snapshot.files) snapshot.modified[name] = fs::last_write_time(root + "/" + name);
  return snapshot;
}

void PutBack(const std::string& root, const Snapshot& snapshot) {
  for (const auto& [name, bytes] : ReadTree(root)) {
    if (!snapshot.files.count(name) || name.starts_with(".")) fs::remove(root + "/" + name);
  }
  for (const auto& [name, bytes] : snapshot.files) {
    const std::string path = root + "/" + name;
    if (name.starts_with(".")) {
      PutOwnFile(path, bytes);
      continue;
    }
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(handle, 0) << path;
    ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(handle, static_cast<off_t>(bytes.size())), 0);
    ::close(handle);
    fs::last_write_time(path, snapshot.modified.at(name));
  }
}

// The user's files alone.
Tree UserFiles(const Tree& tree) {
  Tree user;
  for (const auto& [name, bytes] : tree) {
    if (!name.starts_with(".")) user[name] = bytes;
  }
  return user;
}

// Of the files of `tree` that end in `suffix`, what a whole search in `mode` makes of them.
Tree Transformed(const Tree& tree, const std::string& suffix, bool layer2 = false) {
  Tree result;
  for (const auto& [name, bytes] : tree) {
    result[name] = !name.ends_with(suffix) ? bytes
                   : layer2                ? Layer2Cipher(FaultKey, bytes)
                                           : CipherUnder(FaultKey, bytes);
  }
  return result;
}

// What the record at `path` says without the key.
SearchRecordImage FieldsOf(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  SearchRecordImage image;
  EXPECT_TRUE(DecodeSearchRecordFields(bytes.data(), bytes.size(), image)) << path;
  return image;
}

// The search of *.dat under `root` cut off by kill -9 at the first operation
// from `from` on that leaves its record with at least `entries` entries.
void CutWithEntries(const std::string& root, const Tree& plain, size_t entries, long from = 1, bool layer2 = false) {
  for (long at = from; at < 400; ++at) {
    WriteTree(root, plain);
    ASSERT_EQ(Search("e", root, "*.dat", layer2, "kill:" + std::to_string(at)).exitCode, 128 + SIGKILL);
    const std::string record = RecordOf(root, "*.dat", layer2);
    if (fs::exists(record) && fs::file_size(record) > 0 && FieldsOf(record).entries.size() >= entries) return;
  }
  FAIL() << "no cut leaves a record of " << entries << " entries";
}

// A genuine record of another search at this search's name: the record of
// *.dat copied to the name of a search of other patterns, of the other
// layer, or into another directory. Not followed, not removed: the search
// runs whole without a record, with one line that says why.
TEST(HostileRecordTest, AnotherSearchsGenuineRecordIsNotFollowed) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  struct Case {
    const char* what;
    std::string pattern;  // of the second search
    bool layer2;
    bool otherDirectory;
    const char* why;
  };
  const std::vector<Case> table = {
      {"other patterns", "*.txt", false, false, "the record of a search of other patterns"},
      {"the other layer", "*.dat", true, false, "the record of a search without layer 2"},
      {"another directory", "*.dat", false, true, "made in another directory"},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string source = dir / "A", root = row.otherDirectory ? dir / "B" : source;
    const Tree plain = MakeTree();
    // The files the second search takes are untouched by the cut.
    if (row.pattern == "*.txt" || row.otherDirectory) {
      CutWithEntries(source, plain, 3, 10);
    } else {
      CutWithEntries(source, plain, 0);
    }
    if (row.otherDirectory) WriteTree(root, plain);
    const std::string planted = RecordOf(root, row.pattern, row.layer2);
    fs::copy_file(RecordOf(source, "*.dat"), planted);
    const Tree before = ReadTree(root);
    const std::string suffix = row.pattern.substr(1);
    for (const auto& [name, bytes] : UserFiles(before)) {
      if (name.ends_with(suffix)) {
        ASSERT_EQ(bytes, plain.at(name)) << name << " was changed by the cut";
      }
    }
    const Bytes record = ReadFileBytes(planted);

    const RunOutcome run = Search("e", root, row.pattern, row.layer2);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Warning: the search record \"" + planted + "\" in \"" + root +
                                      "\" is not this run's to follow (" + row.why +
                                      "); this search runs without a record.\n"))
        << run.err;
    EXPECT_FALSE(Contains(run.out, "Going on with this search")) << run.out;
    EXPECT_TRUE(UserFiles(ReadTree(root)) == Transformed(UserFiles(before), suffix, row.layer2));
    EXPECT_TRUE(fs::exists(planted) && ReadFileBytes(planted) == record) << "not followed, not removed";
  }
}

// Where the fields of a record's header lie (see search/search_record_format.h).
struct HeaderByte {
  const char* what;
  size_t at;     // from the header's start; past the fixed fields, from the patterns' start
  bool refused;  // exit 66, nothing changed; else not followed, the search runs without a record
};

// One byte changed in a cut-off search's record. In the header: the run is
// refused before it changes anything (the version, the magic, an invalid
// layer, the key check and the salt, which the key no longer fits), or the
// search runs as it does when its record is not its to follow (another
// user's), the record left as it is. In an entry: the entries from there on
// do not count, as a torn tail.
TEST(HostileRecordTest, AByteChangedInTheHeaderOrAnEntryIsNeverFollowed) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  if (::geteuid() != 0) GTEST_SKIP() << "the record as another user's, to compare with, needs root";
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  // After the small files and b1.dat, in b2.dat's pass.
  CutWithEntries(root, plain, 13, 100);
  Snapshot cut = TakeSnapshot(root);
  const std::string record = RecordOf(root, "*.dat");
  const std::string recordName = fs::path(record).filename().string();
  const Bytes genuine = cut.files.at(recordName);
  const SearchRecordImage image = FieldsOf(record);
  const size_t patterns = SearchHeaderFixedBytes, seal = image.headerBytes - SearchSealBytes;

  // What the same search does with the genuine record, and with the record
  // another user's.
  const RunOutcome whole = Search("e", root, "*.dat");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_TRUE(ReadTree(root) == Transformed(plain, ".dat")) << "the genuine record is followed";
  PutBack(root, cut);
  ASSERT_EQ(::chown(record.c_str(), OtherUser, OtherUser), 0);
  const RunOutcome foreign = Search("e", root, "*.dat");
  ASSERT_EQ(foreign.exitCode, 0) << foreign.err;
  ASSERT_TRUE(Contains(foreign.err, "this search runs without a record")) << foreign.err;
  const Tree withoutRecord = UserFiles(ReadTree(root));
  ASSERT_FALSE(withoutRecord == Transformed(UserFiles(plain), ".dat")) << "the record tells";

  const std::vector<HeaderByte> header = {
      {"the magic", 0, true},
      {"the version", 8, true},
      {"the mode", 12, false},
      {"the layer", 13, true},
      {"the salt", 24, true},
      {"the id", 40, false},
      {"the directory's inode", 64, false},
      {"the key check", 80, true},
      {"the patterns", patterns, false},
      {"the seal", seal, false},
  };
  for (const HeaderByte& row : header) {
    SCOPED_TRACE(row.what);
    Snapshot changed = cut;
    changed.files[recordName][row.at] ^= 1;
    PutBack(root, changed);
    const Bytes bytes = changed.files[recordName];
    const RunOutcome run = Search("e", root, "*.dat");
    if (row.refused) {
      EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
      EXPECT_TRUE(Contains(run.err, "nothing was changed")) << run.err;
      EXPECT_TRUE(ReadTree(root) == changed.files);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "is not this run's to follow (changed since this program wrote it)")) << run.err;
    EXPECT_TRUE(UserFiles(ReadTree(root)) == withoutRecord);
    EXPECT_TRUE(ReadFileBytes(record) == bytes) << "not followed, not removed";
  }

  // An entry changed: as if the record ended before it.
  constexpr size_t Changed = 2;
  const size_t entry = image.headerBytes + Changed * SearchEntryBytes;
  Snapshot torn = cut;
  torn.files[recordName].resize(entry);
  PutBack(root, torn);
  const RunOutcome tornRun = Search("e", root, "*.dat");
  ASSERT_EQ(tornRun.exitCode, 0) << tornRun.err;
  const Tree afterTorn = ReadTree(root);
  ASSERT_FALSE(afterTorn == Transformed(plain, ".dat")) << "the entries cut off tell";
  const std::vector<std::pair<const char*, size_t>> entryBytes = {
      {"its kind", 4}, {"its inode", 16}, {"its proof", 40}, {"its seal", SearchEntryBytes - 1}};
  for (const auto& [what, at] : entryBytes) {
    SCOPED_TRACE(std::string("an entry's byte: ") + what);
    Snapshot changed = cut;
    changed.files[recordName][entry + at] ^= 1;
    PutBack(root, changed);
    const RunOutcome run = Search("e", root, "*.dat");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Going on with this search")) << run.out;
    EXPECT_FALSE(Contains(run.err, "Warning")) << run.err;
    EXPECT_TRUE(ReadTree(root) == afterTorn);
  }
}

// The entry that says a search is being undone, genuine in another record
// of the same search (another run of it, another id and salt) and put in
// this one at the place it held there: it does not count, and the first mode
// goes on. Sealed for this record with the key, it would stop the search.
TEST(HostileRecordTest, AnEntryReplayedFromAnotherRecordOfTheSameSearchDoesNotCount) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const std::string record = RecordOf(root, "*.dat");
  const Tree plain = MakeTree();
  CutWithEntries(root, plain, 6, 15);
  const size_t entries = FieldsOf(record).entries.size();
  // The other mode cut off just after it has noted its beginning.
  Bytes undoing;
  const Snapshot first = TakeSnapshot(root);
  for (long at = 1; at < 30 && undoing.empty(); ++at) {
    ASSERT_EQ(Search("d", root, "*.dat", false, "kill:" + std::to_string(at)).exitCode, 128 + SIGKILL);
    const SearchRecordImage image = FieldsOf(record);
    if (image.entries.size() > entries && image.entries[entries].kind == SearchEntryKind::UndoBegins) {
      undoing = ReadFileBytes(record);
    }
    PutBack(root, first);
  }
  ASSERT_FALSE(undoing.empty()) << "no cut leaves the undo's first entry";

  CutWithEntries(root, plain, entries, 15);
  const SearchRecordImage other = FieldsOf(record);
  ASSERT_EQ(other.entries.size(), entries) << "the same cut leaves the same entries";
  const size_t at = other.headerBytes + entries * SearchEntryBytes;
  const Bytes genuine = ReadFileBytes(record);
  Bytes replayed = genuine;
  replayed.insert(replayed.end(), undoing.begin() + static_cast<long>(at),
                  undoing.begin() + static_cast<long>(at + SearchEntryBytes));
  // The same entry sealed for this record: what the seal stands against.
  Bytes resealed = replayed;
  RecordKeys keys = DeriveRecordKeys(FaultKey, other.header.salt);
  SealSearchEntry(resealed.data() + at, at, other.headerSeal, keys.seal);
  WipeRecordKeys(keys);
  const Snapshot cut = TakeSnapshot(root);

  PutOwnFile(record, resealed);
  const RunOutcome stopped = Search("e", root, "*.dat");
  EXPECT_EQ(stopped.exitCode, 66) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "is being undone")) << stopped.err;

  PutBack(root, cut);
  PutOwnFile(record, replayed);
  const RunOutcome run = Search("e", root, "*.dat");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Going on with this search")) << run.out;
  EXPECT_TRUE(ReadTree(root) == Transformed(plain, ".dat")) << "each file once, and the record gone";
}

// A record of the previous version proves nothing: refused, with its
// version named, nothing changed.
TEST(HostileRecordTest, ARecordOfThePreviousVersionIsRefusedWithItsVersionNamed) {
  TempDir dir;
  const std::string root = dir / "T";
  WriteTree(root, MakeTree());
  Bytes old(96, 0);
  const char magic[] = "DRTHULXS";
  std::copy(magic, magic + 8, old.begin());
  old[8] = 2;
  old[12] = 'e';
  SealRecord(old.data(), old.size());
  PutOwnFile(RecordOf(root, "*.dat"), old);
  const Tree before = ReadTree(root);
  const RunOutcome run = Search("e", root, "*.dat");
  EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "has a record of an earlier version (2)")) << run.err;
  EXPECT_TRUE(Contains(run.err, "nothing was changed")) << run.err;
  EXPECT_TRUE(ReadTree(root) == before);
}

// What a cut-off removal leaves, a record of no bytes or of zeros: removed
// without a word, and the search runs as a new one.
TEST(HostileRecordTest, AnEmptiedRecordIsRemovedAndTheSearchRunsAsANewOne) {
  for (const size_t size : {size_t{0}, size_t{300}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    TempDir dir;
    const std::string root = dir / "T";
    const Tree plain = MakeTree();
    WriteTree(root, plain);
    PutOwnFile(RecordOf(root, "*.dat"), Bytes(size, 0));
    const RunOutcome run = Search("e", root, "*.dat");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Contains(run.out, "Going on with this search")) << run.out;
    EXPECT_TRUE(ReadTree(root) == Transformed(plain, ".dat")) << "each file once, and no record left";
  }
}

// The record renamed away while its search runs: the summary empties it
// through its descriptor, so the copy holds nothing to follow.
TEST(HostileRecordTest, ARecordMovedAsideWhileItsSearchRunsIsEmptiedAtTheSummary) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  WriteTree(root, plain);
  LiveProgramStart start;
  start.environment = {SmallRecords, "THULX_TEST_CUT=stop:20"};
  start.program = CuttableProgramPath();
  LiveProgram program({"e", FaultKey, "N", root + "/*.dat"}, root, start);
  program.CloseInput();
  ASSERT_TRUE(PollUntil([&] {
    return ReadFileText("/proc/" + std::to_string(program.Pid()) + "/stat").find(") T ") != std::string::npos;
  }));
  const std::string moved = dir / "moved";
  ASSERT_FALSE(FieldsOf(RecordOf(root, "*.dat")).entries.empty()) << "the stop came before the first entry";
  fs::rename(RecordOf(root, "*.dat"), moved);
  program.Signal(SIGCONT);
  ASSERT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_EQ(fs::file_size(moved), 0u);
  EXPECT_TRUE(ReadTree(root) == Transformed(plain, ".dat"));
}

}  // namespace
