// Journals and search records that someone else put in the program's way,
// end to end through the real program: a forged record whose range
// overflows, files planted by another user in a shared directory, a huge
// sparse record, a link, a pipe or a directory at each hidden name, and a
// name so long that its journal's name is cut. Each run leaves the file
// exactly as it was (refused) or exactly finished, never longer, never a mix.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cipher/content_proof.h"
#include "jobs/journal_format.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/hidden_names.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string SmallRecords = "THULX_TEST_AREA_BYTES=16384";
constexpr size_t FileLength = 200000;

// The cuttable program with small records and one setting of its own; as
// `user` when one is given.
LiveProgramStart Cuttable(const std::string& setting, std::optional<uid_t> user = std::nullopt) {
  LiveProgramStart start;
  start.program = CuttableProgramPath();
  start.environment = {setting, SmallRecords};
  start.runAsUser = user;
  return start;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file encrypted by the program itself, whole, from a copy: what a
// finished pass leaves.
Bytes EncryptedCopy(const Bytes& plain) {
  TempDir dir;
  WriteFileBytes(dir / "c.dat", plain);
  EXPECT_EQ(RunToExit({"e", FaultKey, "N", "./c.dat"}, dir.Path().string()).exitCode, 0);
  return ReadFileBytes(dir / "c.dat");
}

// A pass cut off by kill -9 that leaves the journal of `name` in `dir`.
void CutOff(const TempDir& dir, const std::string& name, const std::string& where = "kill:12") {
  RunToExit({"e", FaultKey, "N", "./" + name}, dir.Path().string(), Cuttable("THULX_TEST_CUT=" + where));
  ASSERT_TRUE(fs::exists(JournalNameFor((dir.Path() / name).string()))) << "no journal was left";
}

// A directory every user may add to, as /tmp is.
std::string SharedDirectory(const TempDir& dir) {
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  return shared;
}

// A file of the other user's at `path`, as that user would plant it.
void Plant(const std::string& path, const Bytes& bytes) {
  WriteFileBytes(path, bytes);
  ::chmod(path.c_str(), 0600);
  ASSERT_EQ(::lchown(path.c_str(), OtherUser, OtherUser), 0);
}

// The journal's bytes read as the program reads them, under the keys of
// the test's key for its salt.
bool ProvenImage(const Bytes& bytes, RecordKeys& keys, JournalImage& image) {
  if (!DecodeJournalImage(bytes.data(), bytes.size(), image)) return false;
  keys = DeriveRecordKeys(FaultKey, image.header.salt);
  return ProveJournalImage(bytes.data(), bytes.size(), keys, image) == JournalProof::Proven;
}

std::string RecordNameOf(const std::string& pattern) { return SearchRecordName(pattern + "\n", false); }

TEST(HostileJournalTest, AForgedRecordWhoseRangeOverflowsChangesNothing) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string file = dir / "f.dat";
  const Bytes plain = PseudoRandomBytes(40000, 31);
  WriteFileBytes(file, plain);
  // Cut once the pass has written part of the file: the journal's first
  // blocks then no longer fit it, and only a record could.
  CutOff(dir, "f.dat", "kill:20");
  ASSERT_FALSE(ReadFileBytes(file) == plain) << "the cut came before the pass wrote";
  const std::string journal = JournalNameFor(file);
  Bytes bytes = ReadFileBytes(journal);
  JournalImage image;
  RecordKeys keys;
  ASSERT_TRUE(ProvenImage(bytes, keys, image));
  // Both slots forged with the key itself, so that only the decoder's
  // bounds stand in the way: a start near the largest offset, whose end
  // wraps round.
  for (const uint64_t sequence : {image.last.sequence + 1, image.last.sequence + 2}) {
    JournalRecord forged = image.last;
    forged.sequence = sequence;
    forged.start = INT64_MAX - 100;
    forged.length = 4096;
    EncodeJournalRecord(forged, image.header, keys.seal, bytes.data() + JournalSlotOffset(sequence));
  }
  WipeRecordKeys(keys);
  WriteFileBytes(journal, bytes);
  const Bytes before = ReadFileBytes(file);
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "nothing was changed")) << run.err;
  EXPECT_EQ(fs::file_size(file), 40000u);
  EXPECT_TRUE(ReadFileBytes(file) == before);
  struct stat status {};
  ::stat(file.c_str(), &status);
  EXPECT_LE(status.st_blocks * 512, 1 << 20) << "the file grew sparse";
}

// A record made with the key itself, its proofs right, whose range ends
// inside a block of the key's: the pass cannot go on from there, and the run
// says so before it writes a byte.
TEST(HostileJournalTest, ARecordEndingInsideABlockIsRefusedBeforeAByteIsWritten) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string file = dir / "f.dat";
  const Bytes plain = PseudoRandomBytes(40000, 32);
  WriteFileBytes(file, plain);
  CutOff(dir, "f.dat", "kill:20");
  const std::string journal = JournalNameFor(file);
  Bytes bytes = ReadFileBytes(journal);
  JournalImage image;
  RecordKeys keys;
  ASSERT_TRUE(ProvenImage(bytes, keys, image));
  ASSERT_GT(image.last.sequence, 0u) << "the cut came before the first record";
  ASSERT_EQ(image.header.mode, 'e');
  // The latest record's range as it was before its write (a cut may have
  // come before it): a copy of the record's bytes would show.
  Bytes left = ReadFileBytes(file);
  const auto start = static_cast<size_t>(image.last.start);
  std::copy_n(plain.begin() + image.last.start, image.last.length, left.begin() + image.last.start);
  // One byte short: the range ends inside a block; its proofs made with the key.
  JournalRecord forged = image.last;
  forged.sequence = image.last.sequence + 1;
  forged.length = image.last.length - 1;
  const BlockRange after = BlockAfter(forged.start + forged.length, static_cast<int64_t>(left.size()));
  forged.blockAfter = ProveContent(keys.content, static_cast<uint64_t>(after.offset), left.data() + after.offset,
                                   static_cast<size_t>(after.length));
  std::copy_n(bytes.begin() + JournalAreaOffset(image.header, image.last.sequence), forged.length,
              bytes.begin() + JournalAreaOffset(image.header, forged.sequence));
  StreamProof area;
  BeginStreamProof(area, keys.seal, forged.areaNonce);
  AddToStreamProof(area, bytes.data() + JournalAreaOffset(image.header, forged.sequence),
                   static_cast<size_t>(forged.length));
  forged.areaProof = EndStreamProof(area);
  EncodeJournalRecord(forged, image.header, keys.seal, bytes.data() + JournalSlotOffset(forged.sequence));
  WipeRecordKeys(keys);
  WriteFileBytes(journal, bytes);
  WriteFileBytes(file, left);
  ASSERT_FALSE(std::equal(left.begin() + start, left.begin() + start + 16,
                          bytes.begin() + JournalAreaOffset(image.header, forged.sequence)));
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "does not fit")) << run.err;
  EXPECT_TRUE(ReadFileBytes(file) == left) << "a byte was written before the refusal";
}

TEST(HostileJournalTest, AJournalPlantedByAnotherUserIsRefusedWithItsOwnerNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a file as another user needs root";
  TempDir dir;
  const std::string shared = SharedDirectory(dir);
  const Bytes plain = PseudoRandomBytes(FileLength, 32);
  WriteFileBytes(shared + "/f.dat", plain);
  Plant(JournalNameFor(shared + "/f.dat"), Bytes(4096 + 2 * 16384, 0x5a));
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, shared);
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_TRUE(Contains(run.err, "\"./f.dat\" has a journal that is not this run's to follow")) << run.err;
  EXPECT_TRUE(Contains(run.err, "(user 65534)")) << run.err;
  EXPECT_TRUE(Contains(run.err, "nothing was changed")) << run.err;
  EXPECT_TRUE(Contains(run.err, "or root can remove it")) << run.err;
  EXPECT_TRUE(ReadFileBytes(shared + "/f.dat") == plain);
}

TEST(HostileJournalTest, ASearchGoesOnPastAFileWithAPlantedJournal) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a file as another user needs root";
  TempDir dir;
  const std::string shared = SharedDirectory(dir);
  const Bytes plainA = PseudoRandomBytes(FileLength, 33);
  const Bytes plainB = PseudoRandomBytes(FileLength, 34);
  WriteFileBytes(shared + "/a.dat", plainA);
  WriteFileBytes(shared + "/b.dat", plainB);
  Plant(JournalNameFor(shared + "/a.dat"), Bytes(4096 + 2 * 16384, 0x5a));
  const RunOutcome run = RunToExit({"e", FaultKey, "N", shared + "/*.dat"}, shared);
  EXPECT_TRUE(Contains(run.out, "has a journal that is not this run's to follow")) << run.out << run.err;
  EXPECT_FALSE(Contains(run.err, "Runtime error")) << run.err;
  EXPECT_TRUE(ReadFileBytes(shared + "/a.dat") == plainA);
  EXPECT_TRUE(ReadFileBytes(shared + "/b.dat") == EncryptedCopy(plainB));
}

TEST(HostileJournalTest, APlantedSearchRecordStopsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a file as another user needs root";
  TempDir dir;
  const std::string shared = SharedDirectory(dir);
  const Bytes plain = PseudoRandomBytes(FileLength, 35);
  WriteFileBytes(shared + "/a.dat", plain);
  const std::string record = shared + "/" + RecordNameOf("*.dat");
  Plant(record, Bytes(96, 0x33));
  const RunOutcome run = RunToExit({"e", FaultKey, "N", shared + "/*.dat"}, shared);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "is not this run's to follow")) << run.err;
  EXPECT_TRUE(Contains(run.err, "this search runs without a record")) << run.err;
  EXPECT_TRUE(ReadFileBytes(shared + "/a.dat") == EncryptedCopy(plain));
  EXPECT_TRUE(fs::exists(record)) << "another user's file is not removed";
}

TEST(HostileJournalTest, AHugeSparseRecordIsRefusedWithoutReadingIt) {
  TempDir dir;
  const std::string root = dir.Path().string();
  const Bytes plain = PseudoRandomBytes(FileLength, 36);
  WriteFileBytes(root + "/a.dat", plain);
  const std::string record = root + "/" + RecordNameOf("*.dat");
  WriteFileBytes(record, Bytes(96, 0));
  ::chmod(record.c_str(), 0600);
  fs::resize_file(record, uintmax_t{2} << 30);
  const RunOutcome run = RunToExit({"e", FaultKey, "N", root + "/*.dat"}, root);
  EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "nothing was changed")) << run.err;
  EXPECT_LT(run.took.count(), 5000) << "the record was read whole";
  EXPECT_TRUE(ReadFileBytes(root + "/a.dat") == plain);
}

uid_t OwnerOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : 0;
}

// What a search of the other user's own, cut off, leaves in their directory:
// the journal of one of their files and the search's record.
struct OtherUsersLeftovers {
  std::string journal;
  std::string record;
};

// The other user's search over two files of theirs in `own`, run as that
// user and cut off at the first operation from the middle of it on at which
// it leaves both a journal and its record.
bool CutOtherUsersSearch(const std::string& own, OtherUsersLeftovers& left) {
  const std::vector<std::string> names = {"u1.dat", "u2.dat"};
  const auto start = [&] {
    for (const std::string& name : ListNames(own)) fs::remove(own + "/" + name);
    for (size_t i = 0; i < names.size(); ++i) {
      WriteFileBytes(own + "/" + names[i], PseudoRandomBytes(FileLength, 41 + static_cast<unsigned>(i)));
      ::chown((own + "/" + names[i]).c_str(), OtherUser, OtherUser);
    }
  };
  const std::vector<std::string> search = {"e", FaultKey, "N", own + "/*.dat"};
  start();
  const std::string count = own + "/count";
  if (RunToExit(search, own, Cuttable("THULX_TEST_CUT_COUNT=" + count, OtherUser)).exitCode != 0) return false;
  const long operations = std::stol("0" + ReadFileText(count));
  left.record = own + "/" + RecordNameOf("*.dat");
  for (long at = operations / 2; at < operations; ++at) {
    start();
    const RunOutcome cut = RunToExit(search, own, Cuttable("THULX_TEST_CUT=kill:" + std::to_string(at), OtherUser));
    if (cut.exitCode != 128 + SIGKILL || !fs::exists(left.record)) continue;
    for (const std::string& name : names) {
      left.journal = JournalNameFor(own + "/" + name);
      if (fs::exists(left.journal)) return true;
    }
  }
  return false;
}

// Another user (for real: a process of theirs) plants in a shared directory
// a copy of a genuine journal of their own under the name of one of root's
// files' journals, a file of garbage under another's, and the record of a
// search of their own under the name of root's search's record. Root's
// search lists each of the two files as left and does the rest; root's run
// on either file alone refuses and names the owner. Nothing planted is
// changed or removed.
TEST(HostileJournalTest, FilesPlantedByAnotherUserForRealAreLeftAndTheSearchGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string own = dir / "own";
  fs::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), OtherUser, OtherUser), 0);
  OtherUsersLeftovers genuine;
  ASSERT_TRUE(CutOtherUsersSearch(own, genuine)) << "no cut of the other user's search left a journal and a record";
  const std::string garbage = dir / "garbage";
  WriteFileBytes(garbage, PseudoRandomBytes(4096 + 2 * 16384, 42));
  const std::string shared = SharedDirectory(dir);
  const std::vector<std::string> names = {"a.dat", "b.dat", "c.dat"};
  std::vector<Bytes> plain;
  for (size_t i = 0; i < names.size(); ++i) {
    plain.push_back(PseudoRandomBytes(FileLength, 43 + static_cast<unsigned>(i)));
    WriteFileBytes(shared + "/" + names[i], plain.back());
  }
  const std::vector<std::string> planted = {JournalNameFor(shared + "/a.dat"), JournalNameFor(shared + "/b.dat"),
                                            shared + "/" + RecordNameOf("*.dat")};
  const RunOutcome plant = RunShellAs(OtherUser,
                                      "cp " + ShellQuoted(genuine.journal) + " " + ShellQuoted(planted[0]) + " && cp " +
                                          ShellQuoted(garbage) + " " + ShellQuoted(planted[1]) + " && cp " +
                                          ShellQuoted(genuine.record) + " " + ShellQuoted(planted[2]),
                                      shared);
  ASSERT_EQ(plant.exitCode, 0) << plant.err;
  std::vector<Bytes> plantedBytes;
  for (const std::string& path : planted) {
    ASSERT_EQ(OwnerOf(path), OtherUser) << path;
    plantedBytes.push_back(ReadFileBytes(path));
  }
  const RunOutcome search = RunToExit({"e", FaultKey, "N", shared + "/*.dat"}, shared);
  EXPECT_TRUE(search.exitCode >= 0 && search.exitCode < 128) << search.exitCode << search.err;
  EXPECT_FALSE(Contains(search.err, "Runtime error")) << search.err;
  EXPECT_TRUE(Contains(search.err, "is not this run's to follow (owned by")) << search.err;
  // A file's line of the listing: its name in 20 columns, its size, and why it is left.
  for (size_t i = 0; i < 2; ++i) {
    const std::string line = names[i] + std::string(20 - names[i].size(), ' ') + std::to_string(FileLength) +
                             "  has a journal that is not this run's to follow";
    EXPECT_TRUE(Contains(search.out, line)) << names[i] << search.out;
  }
  EXPECT_TRUE(ReadFileBytes(shared + "/a.dat") == plain[0]);
  EXPECT_TRUE(ReadFileBytes(shared + "/b.dat") == plain[1]);
  EXPECT_TRUE(ReadFileBytes(shared + "/c.dat") == CipherUnder(FaultKey, plain[2]));
  for (size_t i = 0; i < planted.size(); ++i) {
    EXPECT_TRUE(fs::exists(planted[i]) && ReadFileBytes(planted[i]) == plantedBytes[i]) << planted[i];
  }
  for (size_t i = 0; i < 2; ++i) {
    const RunOutcome single = RunToExit({"e", FaultKey, "N", "./" + names[i]}, shared);
    EXPECT_EQ(single.exitCode, 66) << names[i] << single.err;
    EXPECT_TRUE(Contains(single.err, "\"./" + names[i] + "\" has a journal that is not this run's to follow"))
        << single.err;
    EXPECT_TRUE(Contains(single.err, "owned by " + std::string(::getpwuid(OtherUser)->pw_name) + " (user 65534)"))
        << single.err;
    EXPECT_TRUE(Contains(single.err, "nothing was changed")) << single.err;
    EXPECT_TRUE(ReadFileBytes(shared + "/" + names[i]) == plain[i]) << names[i];
  }
}

enum class Planted { Link, Pipe, Directory };
enum class HiddenName { Journal, JournalTemporary, Record, RecordTemporary };

struct HiddenCase {
  HiddenName name;
  Planted what;
};

std::string Shown(const HiddenCase& c) {
  static const char* const names[] = {"journal", "journal temporary", "record", "record temporary"};
  static const char* const whats[] = {"link", "pipe", "directory"};
  return std::string(whats[static_cast<int>(c.what)]) + " at the " + names[static_cast<int>(c.name)] + " name";
}

void PlantAt(const std::string& path, Planted what, const std::string& target) {
  switch (what) {
    case Planted::Link: ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); break;
    case Planted::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Planted::Directory: ASSERT_TRUE(fs::create_directory(path)); break;
  }
}

// At the journal's own name: a single-file run refuses, and a search lists
// the file and leaves it. At a temporary name or a record's: the pass runs
// (without a journal or a record where none can be made) and finishes.
TEST(HostileJournalTest, ALinkAPipeOrADirectoryAtAHiddenNameIsNeverFollowed) {
  std::vector<HiddenCase> table;
  for (const HiddenName name :
       {HiddenName::Journal, HiddenName::JournalTemporary, HiddenName::Record, HiddenName::RecordTemporary}) {
    for (const Planted what : {Planted::Link, Planted::Pipe, Planted::Directory}) table.push_back({name, what});
  }
  for (const HiddenCase& row : table) {
    TempDir dir;
    const std::string root = dir.Path().string();
    const Bytes plain = PseudoRandomBytes(FileLength, 37);
    const Bytes other = PseudoRandomBytes(5000, 38);
    WriteFileBytes(root + "/a.dat", plain);
    WriteFileBytes(root + "/target", other);
    const std::string record = root + "/" + RecordNameOf("*.dat");
    const std::string paths[] = {JournalNameFor(root + "/a.dat"), JournalTemporaryNameFor(root + "/a.dat"), record,
                                 SearchRecordTemporaryName(record)};
    const std::string planted = paths[static_cast<int>(row.name)];
    PlantAt(planted, row.what, root + "/target");
    const bool single = row.name == HiddenName::Journal || row.name == HiddenName::JournalTemporary;
    const RunOutcome run = single ? RunToExit({"e", FaultKey, "N", "./a.dat"}, root)
                                  : RunToExit({"e", FaultKey, "N", root + "/*.dat"}, root);
    EXPECT_FALSE(Contains(run.err, "Too many levels") || Contains(run.err, "Is a directory")) << Shown(row) << run.err;
    EXPECT_TRUE(ReadFileBytes(root + "/target") == other) << Shown(row);
    if (row.name == HiddenName::Journal) {
      EXPECT_EQ(run.exitCode, 66) << Shown(row) << run.err;
      EXPECT_TRUE(Contains(run.err, "not this run's to follow")) << Shown(row) << run.err;
      EXPECT_TRUE(ReadFileBytes(root + "/a.dat") == plain) << Shown(row);
      const RunOutcome search = RunToExit({"e", FaultKey, "N", root + "/*.dat"}, root);
      EXPECT_TRUE(Contains(search.out, "not this run's to follow")) << Shown(row) << search.out << search.err;
      EXPECT_TRUE(ReadFileBytes(root + "/a.dat") == plain) << Shown(row);
    } else {
      EXPECT_EQ(run.exitCode, 0) << Shown(row) << run.out << run.err;
      EXPECT_TRUE(ReadFileBytes(root + "/a.dat") == EncryptedCopy(plain)) << Shown(row);
    }
    EXPECT_FALSE(fs::exists(JournalNameFor(root + "/a.dat")) && row.name != HiddenName::Journal) << Shown(row);
  }
}

// A name of 250 bytes: its journal's name is cut, and a run cut off under it
// is finished by the next.
TEST(HostileJournalTest, AFileOfA250ByteNameIsCutAndFinishedUnderItsJournal) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string name = std::string(246, 'n') + ".dat";
  const Bytes plain = PseudoRandomBytes(FileLength, 39);
  WriteFileBytes(dir / name, plain);
  CutOff(dir, name);
  const std::string journal = fs::path(JournalNameFor((dir.Path() / name).string())).filename().string();
  EXPECT_LE(journal.size(), 255u);
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./" + name}, dir.Path().string());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Finishing the encryption of")) << run.out;
  EXPECT_TRUE(ReadFileBytes(dir / name) == EncryptedCopy(plain));
  EXPECT_FALSE(fs::exists(dir / journal));
}

}  // namespace
