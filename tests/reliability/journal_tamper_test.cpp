// A journal changed by hand, end to end through the real program: one byte
// of it changed, its pass's end moved and resealed with the checksums that
// anyone can compute, a copy of it from an earlier moment of the same pass
// put back, and root's journal of another user's file in that user's hands.
// Whatever was done to it, the next run leaves the file exactly as it found
// it (refused, saying that nothing was changed) or exactly finished or put
// back, never a mix and never longer.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/content_proof.h"
#include "jobs/journal_format.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/checked_record.h"
#include "run/hidden_names.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Data areas of one page, so that a small file makes a pass of many records.
constexpr size_t AreaBytes = 4096;
const std::string SmallAreas = "THULX_TEST_AREA_BYTES=" + std::to_string(AreaBytes);
constexpr size_t FileLength = 40000;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The cuttable program with small areas, on one processor (so that a cut at
// the same operation comes at the same point of the pass), with one setting
// of its own.
LiveProgramStart Cuttable(const std::string& setting) {
  LiveProgramStart start;
  start.program = CuttableProgramPath();
  start.environment = {setting, SmallAreas};
  start.oneProcessor = true;
  return start;
}

std::vector<std::string> CommandOn(char mode) { return {std::string(1, mode), FaultKey, "N", "./f.dat"}; }

char OtherMode(char mode) { return mode == 'e' ? 'd' : 'e'; }

// A pass over the test's file: its mode, the file before it and the file it gives.
struct Pass {
  char mode = 'e';
  Bytes before;
  Bytes done;
};

Pass PassOf(char mode, const Bytes& plain) {
  const Bytes cipher = CipherUnder(FaultKey, plain);
  return mode == 'e' ? Pass{mode, plain, cipher} : Pass{mode, cipher, plain};
}

// What `command` gives the file of a pass cut off: the pass finished or, in
// the other mode, the file put back as it was before the pass.
const Bytes& Finished(const Pass& pass, char command) { return command == pass.mode ? pass.done : pass.before; }

// How far the file holds the pass's output.
size_t DonePart(const Bytes& file, const Pass& pass) {
  const size_t common = std::min(file.size(), pass.done.size());
  return static_cast<size_t>(std::mismatch(file.begin(), file.begin() + common, pass.done.begin()).first -
                             file.begin());
}

// What a cut of the pass leaves: its output up to some offset, its input
// from there on, and neither all of one nor all of the other.
bool PartDone(const Bytes& file, const Pass& pass) {
  return file != pass.before && file != pass.done && IsPrefixDoneRestUntouched(file, pass.done, pass.before);
}

// The file f.dat in a directory of its own and its journal, as a cut left them.
struct CutFile {
  std::string dir;
  std::string file;
  std::string journal;
  std::optional<uid_t> owner;  // of the file, when not the test's
  Bytes cutBytes;
  Bytes journalBytes;
};

CutFile FileIn(const std::string& dir, std::optional<uid_t> owner = std::nullopt) {
  CutFile cut;
  cut.dir = dir;
  cut.file = dir + "/f.dat";
  cut.journal = JournalNameFor(cut.file);
  cut.owner = owner;
  return cut;
}

// The file holds `file` (written in place: a journal names its file's inode)
// and, when `journal` is not empty, its journal holds `journal`; nothing else
// is beside them.
void Restore(const CutFile& cut, const Bytes& file, const Bytes& journal) {
  for (const auto& entry : fs::directory_iterator(cut.dir)) {
    if (entry.path() != cut.file) fs::remove_all(entry.path());
  }
  WriteFileBytes(cut.file, file);
  if (cut.owner) ::chown(cut.file.c_str(), *cut.owner, *cut.owner);
  if (journal.empty()) return;
  WriteFileBytes(cut.journal, journal);
  ::chmod(cut.journal.c_str(), 0600);
}

// The operations (writes and flushes) of an uninterrupted run of `command`
// over the file from `file` and `journal`.
long OperationsOf(const CutFile& cut, char command, const Bytes& file, const Bytes& journal) {
  Restore(cut, file, journal);
  const std::string count = cut.dir + "/count";
  const RunOutcome run = RunToExit(CommandOn(command), cut.dir, Cuttable("THULX_TEST_CUT_COUNT=" + count));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return std::stol("0" + ReadFileText(count));
}

// Cuts a run of `command` over the file from `file` and `journal` off at the
// first operation in [from, to) after which the journal is there and
// `wanted` holds of the file; false when there is none.
bool CutOff(CutFile& cut, char command, const Bytes& file, const Bytes& journal, long from, long to,
            const std::function<bool(const Bytes&)>& wanted) {
  for (long at = std::max(from, 1L); at < to; ++at) {
    Restore(cut, file, journal);
    const RunOutcome run =
        RunToExit(CommandOn(command), cut.dir, Cuttable("THULX_TEST_CUT=kill:" + std::to_string(at)));
    if (run.exitCode != 128 + SIGKILL || !fs::exists(cut.journal)) continue;
    const Bytes left = ReadFileBytes(cut.file);
    if (!wanted(left)) continue;
    cut.cutBytes = left;
    cut.journalBytes = ReadFileBytes(cut.journal);
    return true;
  }
  return false;
}

// The pass cut off at its middle or the first operation after it at which
// it has written more than two areas: both record slots are then in use.
bool CutMidPass(CutFile& cut, const Pass& pass) {
  const long operations = OperationsOf(cut, pass.mode, pass.before, {});
  return CutOff(cut, pass.mode, pass.before, {}, operations / 2, operations,
                [&](const Bytes& left) { return PartDone(left, pass) && DonePart(left, pass) > 2 * AreaBytes; });
}

size_t BytesDiffering(const Bytes& a, const Bytes& b) {
  size_t count = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i];
  return count;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Empty when the run left the file as it found it (`found`), refused with
// exit 66 and the words that say so, or left it exactly `finished` with no
// journal beside it; otherwise what it did.
std::string WhatWentWrong(const RunOutcome& run, const CutFile& cut, const Bytes& found, const Bytes& finished) {
  const Bytes now = ReadFileBytes(cut.file);
  const bool journalLeft = fs::exists(cut.journal);
  if (run.exitCode == 66 && Contains(run.err, "nothing was changed") && now == found) return "";
  if (run.exitCode == 0 && now == finished && !journalLeft) return "";
  std::string what = "exit " + std::to_string(run.exitCode);
  if (now == found) {
    what += ", the file left as the run found it";
  } else if (now == finished) {
    what += ", the file finished";
  } else if (now.size() != finished.size()) {
    what += ", the file " + std::to_string(now.size()) + " bytes long";
  } else {
    what += ", a mix: " + std::to_string(BytesDiffering(now, finished)) + " bytes unlike the finished file's";
  }
  if (journalLeft) what += ", the journal left";
  return run.err.empty() ? what : what + " (" + FirstLine(run.err) + ")";
}

// The offsets of a journal worth a changed byte, taken from the journal
// itself. Its first page (what lies before its data areas): every byte
// of each stretch that is not zero, a stretch going on over fewer than
// ZeroGap zeros (fields that are zero inside a header or a record). Each
// data area: its first and last byte and sixteen between.
std::vector<size_t> OffsetsToChange(const Bytes& journal) {
  constexpr size_t ZeroGap = 64;
  const auto page = static_cast<size_t>(JournalFirstAreaOffset);
  std::vector<size_t> offsets;
  std::optional<size_t> lastNotZero;
  for (size_t at = 0; at < page; ++at) {
    if (journal[at] == 0) continue;
    if (lastNotZero && at - *lastNotZero < ZeroGap) {
      for (size_t zero = *lastNotZero + 1; zero < at; ++zero) offsets.push_back(zero);
    }
    offsets.push_back(at);
    lastNotZero = at;
  }
  constexpr size_t Steps = 17;
  for (size_t area = 0; area < static_cast<size_t>(JournalAreaCount); ++area) {
    const size_t first = page + area * AreaBytes;
    for (size_t step = 0; step <= Steps; ++step) offsets.push_back(first + step * (AreaBytes - 1) / Steps);
  }
  return offsets;
}

// Runs `job(worker, index)` for every index below `count` on `workers`
// threads, worker w taking the indices w, w + workers, ...
void RunSpread(size_t workers, size_t count, const std::function<void(size_t, size_t)>& job) {
  std::vector<std::thread> threads;
  for (size_t worker = 0; worker < workers; ++worker) {
    threads.emplace_back([&, worker] {
      for (size_t index = worker; index < count; index += workers) job(worker, index);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

class JournalTamperTest : public ::testing::TestWithParam<char> {};

// Every byte of the header and the records, and a stride over both data
// areas, each changed in one bit in a copy of the journal of a pass cut off
// mid-way; then the same command or the other mode (by turns, for the bytes
// of the first page; both, for the bytes of the areas, which the two modes
// write back differently) run on the file as the cut left it. Each case's file and journal come back from saved bytes;
// the cases run on a few files, each cut at the same moment, in parallel.
TEST_P(JournalTamperTest, AJournalWithAnyOneByteChangedIsRefusedOrFollowedExactly) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Pass pass = PassOf(GetParam(), PseudoRandomBytes(FileLength, 51));
  const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<CutFile> cuts;
  for (size_t worker = 0; worker < workers; ++worker) {
    dirs.push_back(std::make_unique<TempDir>());
    cuts.push_back(FileIn(dirs.back()->Path().string()));
    ASSERT_TRUE(CutMidPass(cuts.back(), pass)) << "no cut left a journal past two records";
  }
  // The journal as the cut left it is followed, in either mode.
  for (const char command : {pass.mode, OtherMode(pass.mode)}) {
    const CutFile& cut = cuts.front();
    Restore(cut, cut.cutBytes, cut.journalBytes);
    const RunOutcome run = RunToExit(CommandOn(command), cut.dir);
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err;
    ASSERT_EQ(WhatWentWrong(run, cut, {}, Finished(pass, command)), "") << command;
  }
  ASSERT_EQ(cuts.front().journalBytes.size(), JournalFirstAreaOffset + JournalAreaCount * AreaBytes);
  const auto firstArea = static_cast<size_t>(JournalFirstAreaOffset);
  std::vector<std::pair<size_t, char>> table;
  size_t inFirstPage = 0;
  for (const size_t offset : OffsetsToChange(cuts.front().journalBytes)) {
    if (offset >= firstArea) {
      table.emplace_back(offset, pass.mode);
      table.emplace_back(offset, OtherMode(pass.mode));
    } else {
      table.emplace_back(offset, inFirstPage++ % 2 == 0 ? pass.mode : OtherMode(pass.mode));
    }
  }
  const size_t cases = table.size();
  std::vector<std::string> wrong(cases);
  RunSpread(workers, cases, [&](size_t worker, size_t index) {
    const CutFile& cut = cuts[worker];
    const auto [offset, command] = table[index];
    const uint8_t bit = static_cast<uint8_t>(1u << (offset % 8));
    Bytes changed = cut.journalBytes;
    changed[offset] ^= bit;
    Restore(cut, cut.cutBytes, changed);
    const RunOutcome run = RunToExit(CommandOn(command), cut.dir);
    const std::string what = WhatWentWrong(run, cut, cut.cutBytes, Finished(pass, command));
    if (!what.empty()) {
      wrong[index] =
          "offset " + std::to_string(offset) + " bit " + std::to_string(offset % 8) + ", then " + command + ": " + what;
    }
  });
  std::string report;
  size_t count = 0;
  for (const std::string& what : wrong) {
    if (what.empty()) continue;
    report += what + "\n";
    ++count;
  }
  EXPECT_EQ(count, 0u) << count << " of " << cases << " cases (journal of " << cuts.front().journalBytes.size()
                       << " bytes, data areas from " << JournalFirstAreaOffset << "):\n"
                       << report;
}

// Where the journal's header holds the pass's end.
constexpr size_t PassEndInHeader = 16;

// An outsider's forgery: the pass's end written into the header, and every
// seal made anew the way the format makes them, with keys derived as the
// program derives them from the journal's own salt, under a guess at the
// key (the outsider does not have it); the key check is left as it was.
Bytes WithPassEndForged(Bytes journal, int64_t passEnd) {
  PutLittleEndian(journal.data() + PassEndInHeader, static_cast<uint64_t>(passEnd), 8);
  JournalImage image;
  EXPECT_TRUE(DecodeJournalImage(journal.data(), journal.size(), image));
  RecordKeys guessed = DeriveRecordKeys("an outsider's guess", image.header.salt);
  const ContentProof headerSeal = ResealJournalHeader(journal.data(), guessed.seal);
  for (const int64_t slot : JournalSlotOffsets) ResealJournalRecord(journal.data() + slot, headerSeal, guessed.seal);
  WipeRecordKeys(guessed);
  return journal;
}

// The pass's end moved to well before where the cut stopped, so that a run
// that followed it would say the pass was finished with the rest of the
// file never passed: refused, the file as the cut left it.
TEST_P(JournalTamperTest, AJournalWhosePassEndIsMovedAndResealedIsRefused) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Pass pass = PassOf(GetParam(), PseudoRandomBytes(FileLength, 52));
  TempDir dir;
  CutFile cut = FileIn(dir.Path().string());
  ASSERT_TRUE(CutMidPass(cut, pass)) << "no cut left a journal past two records";
  const auto passEnd = static_cast<int64_t>(DonePart(cut.cutBytes, pass) / 2);
  const Bytes forged = WithPassEndForged(cut.journalBytes, passEnd);
  for (const char command : {pass.mode, OtherMode(pass.mode)}) {
    SCOPED_TRACE(std::string("the pass's end moved to ") + std::to_string(passEnd) + ", then " + command);
    Restore(cut, cut.cutBytes, forged);
    const RunOutcome run = RunToExit(CommandOn(command), cut.dir);
    EXPECT_EQ(WhatWentWrong(run, cut, cut.cutBytes, Finished(pass, command)), "");
    if (command == pass.mode) {
      EXPECT_EQ(run.exitCode, 66) << run.out << run.err;
      EXPECT_TRUE(ReadFileBytes(cut.file) == cut.cutBytes) << "a forged end was followed";
    }
  }
}

// A copy of the journal from an earlier moment of the pass, put back after
// a later cut of the same pass or after the pass was finished.
TEST_P(JournalTamperTest, AJournalFromAnEarlierMomentOfThePassIsRefusedOrFollowedExactly) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Pass pass = PassOf(GetParam(), PseudoRandomBytes(FileLength, 53));
  TempDir dir;
  CutFile cut = FileIn(dir.Path().string());
  const long operations = OperationsOf(cut, pass.mode, pass.before, {});
  ASSERT_TRUE(CutOff(cut, pass.mode, pass.before, {}, operations / 4, operations, [&](const Bytes& left) {
    return PartDone(left, pass);
  })) << "no cut left the pass part done";
  const Bytes earlierFile = cut.cutBytes;
  const Bytes earlierJournal = cut.journalBytes;
  const size_t earlierDone = DonePart(earlierFile, pass);
  for (const bool finish : {false, true}) {
    Bytes later;
    if (finish) {
      Restore(cut, earlierFile, earlierJournal);
      ASSERT_EQ(RunToExit(CommandOn(pass.mode), cut.dir).exitCode, 0);
      later = ReadFileBytes(cut.file);
      ASSERT_TRUE(later == pass.done);
    } else {
      // The next run of the pass goes on and is cut off again further on.
      const long resumed = OperationsOf(cut, pass.mode, earlierFile, earlierJournal);
      ASSERT_TRUE(CutOff(cut, pass.mode, earlierFile, earlierJournal, resumed / 2, resumed, [&](const Bytes& left) {
        return PartDone(left, pass) && DonePart(left, pass) > earlierDone + AreaBytes;
      })) << "no later cut left the pass further on";
      later = cut.cutBytes;
    }
    for (const char command : {pass.mode, OtherMode(pass.mode)}) {
      SCOPED_TRACE(std::string("the earlier journal put back after the pass was ") +
                   (finish ? "finished" : "cut off again") + ", then " + command);
      Restore(cut, later, earlierJournal);
      const RunOutcome run = RunToExit(CommandOn(command), cut.dir);
      EXPECT_EQ(WhatWentWrong(run, cut, later, Finished(pass, command)), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, JournalTamperTest, ::testing::Values('e', 'd'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 'e' ? std::string("Encryption") : std::string("Decryption");
                         });

// A directory of the other user's own, as a home is, and a file of theirs
// in it, reached through a directory that user may pass through.
struct OtherUsersFile {
  TempDir dir;
  std::string own;
  CutFile cut;
};

void MakeOtherUsersFile(OtherUsersFile& other) {
  ::chmod(other.dir.Path().c_str(), 0755);
  other.own = other.dir / "own";
  fs::create_directory(other.own);
  ASSERT_EQ(::chown(other.own.c_str(), OtherUser, OtherUser), 0);
  other.cut = FileIn(other.own, OtherUser);
}

// Root's pass over a file of the other user's, in that user's directory, cut
// off: the user cannot open root's journal to write it, and root's next run
// finishes the pass exactly.
TEST(JournalTamperTest, RootsJournalOfAnotherUsersFileCannotBeWrittenByThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  OtherUsersFile other;
  MakeOtherUsersFile(other);
  CutFile& cut = other.cut;
  const Pass pass = PassOf('e', PseudoRandomBytes(FileLength, 54));
  // The journal is left as root's cut made it.
  ASSERT_TRUE(CutMidPass(cut, pass)) << "no cut left a journal past two records";
  struct stat status {};
  ASSERT_EQ(::stat(cut.journal.c_str(), &status), 0);
  const RunOutcome write = RunShellAs(OtherUser, "printf x >> " + ShellQuoted(cut.journal), other.own);
  EXPECT_NE(write.exitCode, 0) << "user " << OtherUser << " wrote root's journal (owned by " << status.st_uid
                               << ", mode " << std::oct << (status.st_mode & 07777) << ")";
  EXPECT_TRUE(Contains(write.err, "Permission denied")) << write.err;
  EXPECT_TRUE(ReadFileBytes(cut.journal) == cut.journalBytes);
  const RunOutcome run = RunToExit(CommandOn('e'), cut.dir);
  EXPECT_EQ(WhatWentWrong(run, cut, {}, pass.done), "");
}

// The user may still put a journal of their own in the place of root's
// (the directory is theirs): one forged with the format's checksums, its
// pass's end moved, is refused by root's next run, in either mode.
TEST(JournalTamperTest, AForgedJournalThatTheFilesOwnerPutsInPlaceOfRootsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  OtherUsersFile other;
  MakeOtherUsersFile(other);
  CutFile& cut = other.cut;
  const Pass pass = PassOf('e', PseudoRandomBytes(FileLength, 55));
  ASSERT_TRUE(CutMidPass(cut, pass)) << "no cut left a journal past two records";
  const std::string forged = other.dir / "forged";
  WriteFileBytes(forged, WithPassEndForged(cut.journalBytes, static_cast<int64_t>(DonePart(cut.cutBytes, pass) / 2)));
  ::chmod(forged.c_str(), 0644);
  for (const char command : {'e', 'd'}) {
    SCOPED_TRACE(std::string("the user's forged journal, then ") + command);
    // Root's journal as its cut left it, then the user's in its place.
    Restore(cut, cut.cutBytes, cut.journalBytes);
    const std::string own = other.own + "/.forged";
    const RunOutcome put = RunShellAs(OtherUser,
                                      "cp " + ShellQuoted(forged) + " " + ShellQuoted(own) + " && mv -f " +
                                          ShellQuoted(own) + " " + ShellQuoted(cut.journal),
                                      other.own);
    ASSERT_EQ(put.exitCode, 0) << put.err;
    struct stat status {};
    ASSERT_EQ(::stat(cut.journal.c_str(), &status), 0);
    ASSERT_EQ(status.st_uid, OtherUser);
    const RunOutcome run = RunToExit(CommandOn(command), cut.dir);
    EXPECT_EQ(WhatWentWrong(run, cut, cut.cutBytes, Finished(pass, command)), "");
    if (command == 'e') {
      EXPECT_TRUE(ReadFileBytes(cut.file) == cut.cutBytes) << "a forged end was followed";
    }
  }
}

}  // namespace
