// Faults from outside the program, through the real executable: a disk that
// fills up, a directory in which no name can be made, an output on another
// file system, files that change or refuse while a search runs. After each,
// every file is untouched or wholly done, no new file is left beside it, the
// exit code is the error number and the message names the file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "platform/files/byte_file.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The chunks in which the program reads a file.
constexpr size_t ReadChunk = ByteFileBufferSize;
const std::string PauseMark = "\xE2\x89\xA1 More \xE2\x89\xA1";

void SkipUnlessRoot() {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system and the immutable attribute need root";
}

// The files f10, f11, ... of a search tree, each with bytes of its own.
std::map<std::string, Bytes> MakeNumberedFiles(const std::string& directory, int count, size_t length) {
  std::map<std::string, Bytes> files;
  fs::create_directories(directory);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    files[name] = PseudoRandomBytes(length + static_cast<size_t>(i), static_cast<unsigned>(i) + 40);
    WriteFileBytes(directory + "/" + name, files[name]);
  }
  return files;
}

Names NamesOf(const std::map<std::string, Bytes>& files) {
  Names names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

TEST(FaultTest, IntermediateFileThatCannotBeCreatedLeavesTheFileAsItWas) {
  SkipUnlessRoot();
  TempDir dir;
  const std::string file = dir / "REPORT.TXT";
  const Bytes plain = PseudoRandomBytes(6000, 3);
  WriteFileBytes(file, plain);
  {
    ImmutableDirectory locked(dir.Path().string());
    if (!locked.Active()) GTEST_SKIP() << "this file system has no immutable attribute";
    const ProgramResult result = RunExecutable({"e", FaultKey, "Y", "REPORT.TXT"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(
        result.err,
        "Runtime error 5 at create \"REPORT.enc\".\nReason: Operation not permitted.\nLayer 2 left \"REPORT.TXT\" as "
        "it was; it needs room for a second copy of the file while it runs.\n");
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"});
    EXPECT_EQ(ReadFileBytes(file), plain);
  }
  ASSERT_EQ(RunExecutable({"e", FaultKey, "Y", "REPORT.TXT"}, dir.Path().string()).exitCode, 0);
  const Bytes layered = ReadFileBytes(file);
  {
    ImmutableDirectory locked(dir.Path().string());
    ASSERT_TRUE(locked.Active());
    const ProgramResult result = RunExecutable({"d", FaultKey, "Y", "REPORT.TXT"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(
        result.err,
        "Runtime error 5 at create \"REPORT.clr\".\nReason: Operation not permitted.\nLayer 2 left \"REPORT.TXT\" as "
        "it was; it needs room for a second copy of the file while it runs.\n");
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"});
    EXPECT_EQ(ReadFileBytes(file), layered);
  }
  ASSERT_EQ(RunExecutable({"d", FaultKey, "Y", "REPORT.TXT"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(file), plain);
}

TEST(FaultTest, InteractiveOutputOnAnotherFileSystem) {
  TempDir dir;
  SharedMemoryDir other;
  if (!other.OtherFileSystemThan(dir.Path().string())) GTEST_SKIP() << "/dev/shm is no other file system here";
  const std::string input = dir / "IN.TXT";
  const std::string output = other / "OUT.TXT";
  const Bytes plain = PseudoRandomBytes(3000, 10);
  WriteFileBytes(input, plain);

  // Without layer 2 the output is simply written there.
  ProgramResult result = RunExecutable({}, dir.Path().string(), DialogKeys("e", "IN.TXT", output, false));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(input), plain);
  EXPECT_EQ(ReadFileBytes(output), CipherUnder(FaultKey, plain));
  fs::remove(output);

  // Layer 2: the result, written to the output file, cannot take the input's
  // name. The output goes and the input is as it was, in both directions.
  result = RunExecutable({}, dir.Path().string(), DialogKeys("e", "IN.TXT", output, true));
  EXPECT_EQ(result.exitCode, 17);
  EXPECT_EQ(result.err,
            "Runtime error 17 at rename \"" + output + "\" to \"IN.TXT\".\nReason: Invalid cross-device link.\n");
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"});
  EXPECT_EQ(ListNames(other.Path()), Names{});
  EXPECT_EQ(ReadFileBytes(input), plain);

  const Bytes layered = Layer2Cipher(FaultKey, plain);
  WriteFileBytes(input, layered);
  result = RunExecutable({}, dir.Path().string(), DialogKeys("d", "IN.TXT", output, true));
  EXPECT_EQ(result.exitCode, 17);
  EXPECT_EQ(result.err,
            "Runtime error 17 at rename \"" + output + "\" to \"IN.TXT\".\nReason: Invalid cross-device link.\n");
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"});
  EXPECT_EQ(ListNames(other.Path()), Names{});
  EXPECT_EQ(ReadFileBytes(input), layered);
}

class SearchFaultTest : public ::testing::Test {
 protected:
  // Files f10 to f34 in S; the pause comes after f29, the 20th, before its job.
  void SetUp() override { files = MakeNumberedFiles(root, 25, 300); }

  // Runs a layer-2 encryption of S with paging and does `atPause` at the first pause.
  void RunWithActionAtThePause(const std::function<void()>& atPause) {
    LiveProgram program({"e", FaultKey, "Y", root + "/*/p"}, dir.Path().string());
    ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out() << program.Err();
    atPause();
    program.Send(" ");
    program.CloseInput();
    exitCode = program.WaitForExit();
    out = program.Out();
    err = program.Err();
  }

  // The files up to `last` (inclusive) hold their layer-2 ciphertext, the others their plain bytes.
  void ExpectDoneUpTo(const std::string& last, const std::map<std::string, Bytes>& plain) {
    for (const auto& [name, bytes] : plain) {
      const Bytes expected = name <= last ? Layer2Cipher(FaultKey, bytes) : bytes;
      EXPECT_EQ(ReadFileBytes(root + "/" + name), expected) << name << (name <= last ? " done" : " untouched");
    }
  }

  TempDir dir;
  const std::string root = dir / "S";
  std::map<std::string, Bytes> files;
  std::optional<int> exitCode;
  std::string out, err;
};

TEST_F(SearchFaultTest, FileRemovedBeforeItsJobEndsTheRunWithError2) {
  RunWithActionAtThePause([&] { fs::remove(root + "/f30"); });
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(err, "Runtime error 2 at open \"" + root + "/f30\".\nReason: No such file or directory.\n" +
                     CutSearchNoteOf("e"));
  files.erase("f30");
  EXPECT_EQ(WithoutCutSearchRecord(ListNames(root)), NamesOf(files));
  ExpectDoneUpTo("f29", files);
}

TEST_F(SearchFaultTest, FileShortenedBeforeItsJobIsProcessedAtItsNewLength) {
  RunWithActionAtThePause([&] { fs::resize_file(root + "/f29", 100); });
  EXPECT_EQ(exitCode, 0) << err;
  EXPECT_EQ(err, "");
  // The listing shows the size found before the job; the job takes the file as it is.
  EXPECT_NE(out.find("I found : 25 file(s)"), std::string::npos) << out;
  files["f29"].resize(100);
  EXPECT_EQ(ListNames(root), NamesOf(files));
  ExpectDoneUpTo("f34", files);
}

TEST(SearchFault, FileShortenedDuringItsPassEndsTheRunWithError100) {
  TempDir dir;
  const std::string root = dir / "S";
  fs::create_directory(root);
  const Bytes first = PseudoRandomBytes(5000, 4), last = PseudoRandomBytes(5000, 5);
  WriteFileBytes(root + "/a.txt", first);
  // Long enough for the pass to read it in five chunks at least.
  const Bytes whole = PseudoRandomBytes(std::max(LongPassLength(), ReadChunk * 5), 6);
  WriteFileBytes(root + "/b.txt", whole);
  WriteFileBytes(root + "/c.txt", last);

  LiveProgram program({"e", FaultKey, "N", root + "/*.txt"}, dir.Path().string());
  ASSERT_TRUE(PollUntil([&] { return !OpenInodes(program.Pid(), root + "/b.txt").empty(); }))
      << "the job on b.txt never opened it";
  // Cut once the pass has read two chunks or three, so that it has passed the
  // new end: the size it looks up next, or its next read, finds the file too
  // short. (Cut during its first chunk, the pass would just end at the new end.)
  const uint64_t readBefore = BytesReadBy(program.Pid());
  ASSERT_TRUE(PollUntil([&] { return BytesReadBy(program.Pid()) >= readBefore + 2 * ReadChunk; }));
  fs::resize_file(root + "/b.txt", 1000);
  EXPECT_EQ(program.WaitForExit(), 100);
  // The report says how far the pass came (the first chunk may have been
  // written before the cut or not), and nothing was written beyond the new end.
  const std::string shown = "\"" + root + "/b.txt\"";
  const std::string err = program.Err();
  const bool firstChunkWritten = err.find("The first 1000 bytes") != std::string::npos;
  EXPECT_EQ(err, "Runtime error 100 at read " + shown + ": it became shorter during its pass.\n" +
                     "Reason: The file changed its length while it was processed.\n" + "The first " +
                     (firstChunkWritten ? "1000" : "0") + " bytes of " + shown +
                     " are transformed, the rest is as it was.\n" +
                     "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with "
                     "the same key in its place undoes what was done.\n");
  const Bytes from = firstChunkWritten ? CipherUnder(FaultKey, whole) : whole;
  EXPECT_EQ(ReadFileBytes(root + "/b.txt"), Bytes(from.begin(), from.begin() + 1000));
  // The pass's journal held no record yet (the first comes after 8 MiB) and
  // went with the run; the search's record stays, ended short of its summary.
  Names names = ListNames(root);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(names[0].starts_with(".dr-thulx-search-")) << names[0];
  names.erase(names.begin());
  EXPECT_EQ(names, (Names{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(ReadFileBytes(root + "/a.txt"), CipherUnder(FaultKey, first));
  EXPECT_EQ(ReadFileBytes(root + "/c.txt"), last);
}

TEST(SearchFault, ReadOnlyFileInTheMiddleEndsTheRunWithError5) {
  TempDir dir;
  const std::string root = dir / "S";
  fs::create_directories(root + "/z");
  const Bytes a = PseudoRandomBytes(700, 7), b = PseudoRandomBytes(800, 8), c = PseudoRandomBytes(900, 9);
  WriteFileBytes(root + "/a.txt", a);
  WriteFileBytes(root + "/b.txt", b);
  WriteFileBytes(root + "/z/c.txt", c);
  ASSERT_EQ(::chmod((root + "/b.txt").c_str(), 0444), 0);

  const ProgramResult result = RunExecutable({"e", FaultKey, "Y", root + "/*.txt"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.err, "Runtime error 5 at open \"" + root +
                            "/b.txt\".\nReason: It is read-only: it has no write permission bit.\n" +
                            CutSearchNoteOf("e"));
  EXPECT_EQ(WithoutCutSearchRecord(ListNames(root)), (Names{"a.txt", "b.txt", "z"}));
  EXPECT_EQ(ListNames(root + "/z"), Names{"c.txt"});
  EXPECT_EQ(ReadFileBytes(root + "/a.txt"), Layer2Cipher(FaultKey, a));
  EXPECT_EQ(ReadFileBytes(root + "/b.txt"), b);
  EXPECT_EQ(ModeOf(root + "/b.txt"), 0444u);
  EXPECT_EQ(ReadFileBytes(root + "/z/c.txt"), c);
}

}  // namespace
