// The limits a shell's "ulimit" sets, through the real executable: a file-size
// limit fails the write as a full disk does, too few descriptors are reported
// as what they are (never as another run at work), and memory that runs out
// ends the run with error 8; each leaves the files as every other failure
// does: a pass in place says how far it came, a layer-2 job leaves the file as
// it was and no new file beside it.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t MiB = size_t{1} << 20;

struct LimitedRun {
  int exitCode = -1;
  std::string err;
};

LimitedRun RunLimited(const std::vector<std::string>& arguments, const std::string& directory,
                      std::vector<std::pair<int, rlim_t>> limits) {
  LiveProgramStart start;
  start.limits = std::move(limits);
  start.oneProcessor = true;
  LiveProgram program(arguments, directory, start);
  program.CloseInput();
  const std::optional<int> exitCode = program.WaitForExit();
  return LimitedRun{exitCode.value_or(-1), program.Err()};
}

TEST(ResourceLimitTest, AFileSizeLimitFailsTheWriteAsAFullDiskDoes) {
  TempDir dir;
  const std::string file = dir / "f.dat";
  // Longer than the limit and than one chunk of the pass.
  const Bytes plain = PseudoRandomBytes(3 * MiB / 2, 41);
  constexpr size_t Limit = MiB / 2;
  const std::string limit = std::to_string(Limit);
  struct Case {
    std::string layer2;
    std::string report;
  };
  const std::vector<Case> cases = {
      // In place, the limit leaves no room for a journal either; the writes
      // up to the limit are done and say so.
      {"N",
       "Warning: no journal can be written for \"./f.dat\" (File too large); if this run is cut off, the file "
       "is left part done.\nRuntime error 101 at write \"./f.dat\".\nReason: File too large.\nThe first " +
           limit + " bytes of \"./f.dat\" are transformed, the rest is as it was.\n"},
      // Layer 2 writes a new file, which is removed; the file is as it was.
      {"Y",
       "Runtime error 101 at write \"./f.enc\".\nReason: File too large.\nLayer 2 left \"./f.dat\" as it was; it needs "
       "room for a second copy of the file while it runs.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("layer 2 " + c.layer2);
    WriteFileBytes(file, plain);
    const LimitedRun run =
        RunLimited({"e", FaultKey, c.layer2, "./f.dat"}, dir.Path().string(), {{RLIMIT_FSIZE, Limit}});
    EXPECT_EQ(run.exitCode, 101);
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"f.dat"});
    const Bytes now = ReadFileBytes(file);
    ASSERT_EQ(now.size(), plain.size());
    if (c.layer2 == "Y") {
      EXPECT_TRUE(now == plain);
      continue;
    }
    // The blocks before the last 256 bytes do not depend on the length, so the
    // ciphertext of a slightly longer start gives the bytes done.
    const auto done = static_cast<std::ptrdiff_t>(Limit);
    const Bytes cipher = CipherUnder(FaultKey, Bytes(plain.begin(), plain.begin() + done + 1024));
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + done, cipher.begin()));
    EXPECT_TRUE(std::equal(now.begin() + done, now.end(), plain.begin() + done));
  }
}

// The sanitizers reserve far more address space than any limit a test could
// set, and open files of their own to report, which a limit of a few
// descriptors takes away; so these tests need a build without them (scripts/test
// runs this group against the Release program).
bool ProgramHasSanitizers() {
  std::ifstream program(ExecutablePath(), std::ios::binary);
  std::string bytes(fs::file_size(ExecutablePath()), '\0');
  program.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes.find("__asan_init") != std::string::npos;
}

constexpr const char* SanitizerSkip =
    "the program is built with AddressSanitizer, which needs more address space and descriptors than the limit "
    "leaves; run with THULX_PROGRAM set to a build without it";

// With 3, 4, 5, ... descriptors the job fails at its lock or at its new file,
// and then goes through; each failure says what happened.
TEST(ResourceLimitTest, TooFewDescriptorsAreReportedAsSuchAndNeverAsAnotherRun) {
  if (ProgramHasSanitizers()) GTEST_SKIP() << SanitizerSkip;
  TempDir dir;
  const std::string file = dir / "f.dat";
  const Bytes plain = PseudoRandomBytes(5000, 42);
  const std::regex report(
      "Runtime error 4 at (open|lock|create) \"\\./f\\.(dat|enc)\"\\.\nReason: Too many open files\\.\n");
  for (const std::string layer2 : {"N", "Y"}) {
    std::set<std::string> failedAt;
    bool wentThrough = false;
    bool started = false;
    for (rlim_t descriptors = 3; descriptors <= 16 && !wentThrough; ++descriptors) {
      SCOPED_TRACE("layer 2 " + layer2 + ", " + std::to_string(descriptors) + " descriptors");
      WriteFileBytes(file, plain);
      const LimitedRun run =
          RunLimited({"e", FaultKey, layer2, "./f.dat"}, dir.Path().string(), {{RLIMIT_NOFILE, descriptors}});
      EXPECT_EQ(ListNames(dir.Path().string()), Names{"f.dat"});
      // Too few for the loader to open the program's libraries: it never ran.
      if (!started && run.exitCode == 127 && run.err.find("shared libraries") != std::string::npos) continue;
      started = true;
      if (run.exitCode == 0) {
        wentThrough = true;
        EXPECT_TRUE(ReadFileBytes(file) ==
                    (layer2 == "Y" ? Layer2Cipher(FaultKey, plain) : CipherUnder(FaultKey, plain)));
        continue;
      }
      EXPECT_EQ(run.exitCode, 4);
      std::smatch found;
      ASSERT_TRUE(std::regex_match(run.err, found, report)) << run.err;
      failedAt.insert(found[1]);
      EXPECT_TRUE(ReadFileBytes(file) == plain);
    }
    EXPECT_TRUE(wentThrough) << "layer 2 " << layer2;
    // Layer 2 holds its lock through a descriptor of its own and makes a new
    // file; without, the lock is taken through the file's own descriptor.
    if (layer2 == "Y") {
      EXPECT_TRUE(failedAt.count("lock"));
      EXPECT_TRUE(failedAt.count("create"));
    }
  }
}

// The least address space, to a quarter MiB, in which `fits` holds. A try
// that fails is made once more, so that a failure for another reason (a
// machine under load) cannot raise the floor.
rlim_t LeastAddressSpace(const std::function<bool(rlim_t)>& fits) {
  rlim_t tooLittle = 1 * MiB, enough = 1024 * MiB;
  EXPECT_TRUE(fits(enough));
  while (enough - tooLittle > MiB / 4) {
    const rlim_t middle = tooLittle + (enough - tooLittle) / 2;
    (fits(middle) || fits(middle) ? enough : tooLittle) = middle;
  }
  return enough;
}

// Memory that runs out when the job starts and in the middle of a search: the
// run ends with error 8 and its report, the files before it done, the file it
// was to work on as it was and no new file left.
TEST(ResourceLimitTest, MemoryThatRunsOutEndsTheRunWithError8AndLeavesTheFiles) {
  if (ProgramHasSanitizers()) GTEST_SKIP() << SanitizerSkip;
  TempDir dir;
  const std::string root = dir / "S";
  fs::create_directories(root);
  const Bytes small = PseudoRandomBytes(1000, 43), large = PseudoRandomBytes(2 * MiB, 44);
  const std::string report = "Runtime error 8 at allocate memory.\nReason: Cannot allocate memory.\n";
  for (const std::string layer2 : {"N", "Y"}) {
    SCOPED_TRACE("layer 2 " + layer2);
    const std::vector<std::string> search = {"e", FaultKey, layer2, root + "/*"};
    // The least address space in which a search of two small files goes
    // through, and the least in which a job on the large file alone does;
    // the limit stands halfway, where the first always fits and the second
    // never does. Each try starts afresh: a try that ran out of memory
    // leaves the search's record, which would make the next a search that
    // goes on.
    const auto SmallSearchFits = [&](rlim_t bytes) {
      WriteFileBytes(root + "/a", small);
      WriteFileBytes(root + "/b", small);
      for (const std::string& name : ListNames(root)) {
        if (name.starts_with(".dr-thulx-")) fs::remove(root + "/" + name);
      }
      return RunLimited(search, dir.Path().string(), {{RLIMIT_AS, bytes}}).exitCode == 0;
    };
    const auto LargeJobFits = [&](rlim_t bytes) {
      fs::remove_all(root);
      fs::create_directories(root);
      WriteFileBytes(root + "/b", large);
      return RunLimited({"e", FaultKey, layer2, "S/b"}, dir.Path().string(), {{RLIMIT_AS, bytes}}).exitCode == 0;
    };
    const rlim_t smallNeeds = LeastAddressSpace(SmallSearchFits), largeNeeds = LeastAddressSpace(LargeJobFits);
    SCOPED_TRACE("the small search needs " + std::to_string(smallNeeds / 1024) +
                 " KiB of address space, the large job " + std::to_string(largeNeeds / 1024) + " KiB");
    // The large file's chunks need a few MiB that the small files do not.
    ASSERT_GT(largeNeeds, smallNeeds + MiB);
    const std::vector<std::pair<int, rlim_t>> limit = {{RLIMIT_AS, smallNeeds + (largeNeeds - smallNeeds) / 2}};
    fs::remove_all(root);
    fs::create_directories(root);

    // In the middle: the small file is done, the large one is as it was.
    WriteFileBytes(root + "/a", small);
    WriteFileBytes(root + "/b", large);
    LimitedRun run = RunLimited(search, dir.Path().string(), limit);
    EXPECT_EQ(run.exitCode, 8);
    // A search keeps its record, with layer 2 as well, and says what to type next.
    const std::string goesOn =
        "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with the same key "
        "in its place undoes what was done.\n";
    EXPECT_EQ(run.err, report + goesOn);
    // Ended short of its summary, a search keeps its record,
    // which goes here so that what follows starts afresh.
    Names names = ListNames(root);
    const bool recordKept = !names.empty() && names.front().starts_with(".dr-thulx-search-");
    EXPECT_TRUE(recordKept);
    if (recordKept) {
      fs::remove(root + "/" + names.front());
      names.erase(names.begin());
    }
    EXPECT_EQ(names, (Names{"a", "b"}));
    EXPECT_TRUE(ReadFileBytes(root + "/a") ==
                (layer2 == "Y" ? Layer2Cipher(FaultKey, small) : CipherUnder(FaultKey, small)));
    EXPECT_TRUE(ReadFileBytes(root + "/b") == large);

    // At the start of a job on the large file alone: nothing changes.
    fs::remove(root + "/a");
    run = RunLimited({"e", FaultKey, layer2, "S/b"}, dir.Path().string(), limit);
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_EQ(run.err, report);
    EXPECT_EQ(ListNames(root), Names{"b"});
    EXPECT_TRUE(ReadFileBytes(root + "/b") == large);
  }
}

}  // namespace
