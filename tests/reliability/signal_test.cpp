// The signals of a run through the real executable. SIGTERM and SIGHUP in the
// middle of a job let it finish and then end the run with 128 + the signal's
// number; at a pause, a prompt or the menu they end it at once, the terminal
// left as it was found and no empty output file left. SIGINT and SIGQUIT
// change nothing; a reader that goes away and a terminal that hangs up only
// end what the run shows; a SIGHUP ignored at the start stays ignored.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cipher/chunk_words.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

const std::string CutSearchNote =
    "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with the same key in "
    "its place undoes what was done.\n";

namespace fs = std::filesystem;

const std::string PauseMark = "\xE2\x89\xA1 More \xE2\x89\xA1";

// True once the process holds `path` open: the job has opened it for its
// in-place pass, which follows at once.
bool InPlacePassRuns(pid_t pid, const std::string& path) { return !OpenInodes(pid, path).empty(); }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void ExpectTerminalAsFound(TmuxSession& session) {
  EXPECT_FALSE(session.TerminalModeBefore().empty());
  EXPECT_EQ(session.TerminalModeAfter(), session.TerminalModeBefore());
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)"; }

  // Files f10 to f34 in S; with paging the pause comes after f29, before its job.
  std::map<std::string, Bytes> MakeSearchTree() {
    std::map<std::string, Bytes> files;
    fs::create_directories(root);
    for (int i = 0; i < 25; ++i) {
      const std::string name = "f" + std::to_string(10 + i);
      files[name] = PseudoRandomBytes(200 + static_cast<size_t>(i), static_cast<unsigned>(i) + 60);
      WriteFileBytes(root + "/" + name, files[name]);
    }
    return files;
  }

  // The files up to `last` hold their layer-2 ciphertext, the others their
  // plain bytes, and no other name is there but the search's record, which
  // a search cut off before its summary leaves and no other.
  void ExpectDoneUpTo(const std::string& last, const std::map<std::string, Bytes>& files) {
    Names names;
    for (const auto& [name, plain] : files) {
      names.push_back(name);
      const Bytes expected = name <= last ? Layer2Cipher(FaultKey, plain) : plain;
      EXPECT_EQ(ReadFileBytes(root + "/" + name), expected) << name << (name <= last ? " done" : " untouched");
    }
    const bool cutOff = last != files.rbegin()->first;
    if (cutOff) names.insert(names.begin(), SearchRecordNameIn(root));
    EXPECT_EQ(ListNames(root), names);
  }

  // The one search record in `directory`, or "" when there is none.
  static std::string SearchRecordNameIn(const std::string& directory) {
    for (const std::string& name : ListNames(directory)) {
      if (name.starts_with(".dr-thulx-search-")) return name;
    }
    return "";
  }

  TempDir dir;
  const std::string root = dir / "S";
};

// Two files in S, encrypted by one search; a signal comes in the middle of the
// first file's job. Each file ends done or as it was, and a job that began
// always ends done.
struct MidJobCase {
  int signal;
  std::string layer2;
  bool endsTheRun;
};

// The names without the record of a search, which must be there when
// `expected` and not otherwise.
Names WithoutSearchRecord(Names names, bool expected) {
  const auto record = std::find_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name.starts_with(".dr-thulx-search-"); });
  EXPECT_EQ(record != names.end(), expected);
  if (record != names.end()) names.erase(record);
  return names;
}

// True once a job has written part of its result: a file in `directory`
// that is not one of `files` (the journal of a pass in place, the dialog's
// output file) holds bytes, or the file without a name that the process
// `pid` has open there (the new file of a command-line layer-2 job) does, or
// one of `files` no longer begins as it did.
bool JobHasWritten(const std::string& directory, const std::map<std::string, Bytes>& files, pid_t pid) {
  constexpr size_t Looked = 64;
  // A command-line layer-2 job writes its new file without a name.
  for (const std::string& unnamed : OpenUnnamedFiles(pid, directory)) {
    struct stat status {};
    if (::stat(unnamed.c_str(), &status) == 0 && status.st_size > 0) return true;
  }
  for (const std::string& name : ListNames(directory)) {
    // The search's record is made before any job begins; a journal, made
    // as the pass in place begins, counts.
    if (name.starts_with(".dr-thulx-search-")) continue;
    std::ifstream file(directory + "/" + name, std::ios::binary);
    Bytes start(Looked);
    file.read(reinterpret_cast<char*>(start.data()), Looked);
    start.resize(static_cast<size_t>(file.gcount()));
    const auto known = files.find(name);
    if (known == files.end()) {
      if (!start.empty()) return true;
    } else if (start.size() == Looked && !std::equal(start.begin(), start.end(), known->second.begin())) {
      return true;
    }
  }
  return false;
}

// A file whose job lasts long enough to be caught in its middle, with many
// chunks, so that the first part of the result is written early in the job.
size_t JobLength(const std::string& layer2) {
  constexpr size_t Chunk = MaxChunkCapacity;
  return layer2 == "Y" ? std::max(LongPassLength() / 2, 4 * Chunk) : std::max(LongPassLength(), 4 * Chunk);
}

TEST_F(SignalTest, AnEndSignalInTheMiddleOfAJobLetsItFinishAndEndsTheRunBeforeTheNextFile) {
  const std::vector<MidJobCase> cases = {
      {SIGTERM, "N", true}, {SIGHUP, "N", true}, {SIGQUIT, "N", false}, {SIGINT, "N", false},
      {SIGTERM, "Y", true}, {SIGHUP, "Y", true}, {SIGQUIT, "Y", false},
  };
  // The bytes of each file once done, computed once for each layer-2 choice.
  std::map<std::string, std::map<std::string, Bytes>> done;
  const auto Done = [&](const std::string& layer2, const std::string& name, const Bytes& bytes) -> const Bytes& {
    Bytes& result = done[layer2][name];
    if (result.empty()) result = layer2 == "Y" ? Layer2Cipher(FaultKey, bytes) : CipherUnder(FaultKey, bytes);
    return result;
  };
  for (const MidJobCase& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", layer 2 " + c.layer2);
    fs::remove_all(root);
    fs::create_directories(root);
    const size_t length = JobLength(c.layer2);
    const std::map<std::string, Bytes> plain = {{"a", PseudoRandomBytes(length, 11)},
                                                {"b", PseudoRandomBytes(length, 12)}};
    for (const auto& [name, bytes] : plain) WriteFileBytes(root + "/" + name, bytes);
    LiveProgram program({"e", FaultKey, c.layer2, "S/*"}, dir.Path().string());
    ASSERT_TRUE(PollUntil([&] { return JobHasWritten(root, plain, program.Pid()); })) << program.Out();
    program.Signal(c.signal);
    EXPECT_EQ(program.WaitForExit(), c.endsTheRun ? 128 + c.signal : 0) << program.Err();
    // A search with a record, cut off, says what to type next; nothing else is said.
    EXPECT_EQ(program.Err(), c.endsTheRun ? CutSearchNote : "");
    // A search ended short of its summary keeps its record, so that the same
    // search run again goes on from there; layer 2 keeps none.
    EXPECT_EQ(WithoutSearchRecord(ListNames(root), c.endsTheRun), (Names{"a", "b"}));
    size_t filesDone = 0;
    for (const auto& [name, bytes] : plain) {
      const Bytes now = ReadFileBytes(root + "/" + name);
      if (now == bytes) continue;
      EXPECT_TRUE(now == Done(c.layer2, name, bytes)) << name << " is neither done nor as it was";
      ++filesDone;
    }
    // The job under way ran to its end; after an end signal no other began.
    EXPECT_EQ(filesDone, c.endsTheRun ? 1u : 2u);
    EXPECT_EQ(Occurrences(program.Out(), "Finished : "), filesDone) << program.Out();
  }
}

// Every other signal whose default would end the run where it stands (a
// layer-1 file part done, a new layer-2 file left beside the file) is taken
// as SIGTERM is: the job under way finishes, no other begins, and the run
// ends with 128 + its number. Layer 2, the slower, takes every third case.
TEST_F(SignalTest, EveryOtherEndingSignalLetsTheJobFinishAsTerminateDoes) {
  const std::vector<int> signals = {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU,
                                    SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN,  SIGRTMAX};
  // The first file, plain and done, made once for each layer-2 choice; the
  // second only has to be seen untouched, and a few blocks are enough.
  std::map<std::string, std::pair<Bytes, Bytes>> firstFile;
  const Bytes second = PseudoRandomBytes(3000, 14);
  for (size_t i = 0; i < signals.size(); ++i) {
    const int number = signals[i];
    const std::string layer2 = i % 3 == 1 ? "Y" : "N";
    SCOPED_TRACE("signal " + std::to_string(number) + " (" + strsignal(number) + "), layer 2 " + layer2);
    auto& [plain, done] = firstFile[layer2];
    if (plain.empty()) {
      // Layer 2 writes its new file from the first chunk on: two chunks leave
      // the job time to be caught in.
      plain = PseudoRandomBytes(layer2 == "Y" ? 2 * MaxChunkCapacity : JobLength(layer2), 13);
      done = layer2 == "Y" ? Layer2Cipher(FaultKey, plain) : CipherUnder(FaultKey, plain);
    }
    fs::remove_all(root);
    fs::create_directories(root);
    WriteFileBytes(root + "/a", plain);
    WriteFileBytes(root + "/b", second);
    LiveProgramStart start;
    start.processor = FirstAllowedProcessor();
    LiveProgram program({"e", FaultKey, layer2, "S/*"}, dir.Path().string(), start);
    ASSERT_TRUE(PollUntil([&] {
      return JobHasWritten(root, {{"a", plain}, {"b", second}}, program.Pid());
    })) << program.Out();
    program.Signal(number);
    EXPECT_EQ(program.WaitForExit(), 128 + number) << program.Err();
    EXPECT_EQ(program.Err(), CutSearchNote);
    EXPECT_EQ(Occurrences(program.Out(), "Finished : "), 1u) << program.Out();
    // The search ended short of its summary: without layer 2 its record stays.
    EXPECT_EQ(WithoutSearchRecord(ListNames(root), true), (Names{"a", "b"}));
    EXPECT_TRUE(ReadFileBytes(root + "/a") == done) << "the job under way was not finished";
    EXPECT_TRUE(ReadFileBytes(root + "/b") == second) << "the next file was begun";
  }
}

// A job of the menu: it finishes too, its result where the job puts it (the
// output file; with layer 2 the input's name) and no other file, and then
// the run ends.
TEST_F(SignalTest, TerminateInTheMiddleOfAMenuJobLetsItFinish) {
  for (const std::string layer2 : {"N", "Y"}) {
    SCOPED_TRACE("layer 2 " + layer2);
    const std::string menuDir = dir / ("menu" + layer2);
    fs::create_directories(menuDir);
    const Bytes plain = PseudoRandomBytes(JobLength(layer2), 8);
    WriteFileBytes(menuDir + "/plain.bin", plain);
    LiveProgram program({}, menuDir);
    // With layer 2 the notice waits for a key before the passes.
    program.Send("eplain.bin\rout.bin\rkey\r" + layer2 + "\r" + (layer2 == "Y" ? " " : ""));
    ASSERT_TRUE(PollUntil([&] {
      return JobHasWritten(menuDir, {{"plain.bin", plain}}, program.Pid());
    })) << program.Out();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 128 + SIGTERM) << program.Err();
    if (layer2 == "Y") {
      EXPECT_EQ(ListNames(menuDir), Names{"plain.bin"});
      EXPECT_TRUE(ReadFileBytes(menuDir + "/plain.bin") == Layer2Cipher("key", plain));
    } else {
      EXPECT_EQ(ListNames(menuDir), (Names{"out.bin", "plain.bin"}));
      EXPECT_TRUE(ReadFileBytes(menuDir + "/plain.bin") == plain);
      EXPECT_TRUE(ReadFileBytes(menuDir + "/out.bin") == CipherUnder("key", plain));
    }
  }
}

// In a terminal, plain and layer 2: the job finishes and the terminal's mode
// is the one the run found.
TEST_F(SignalTest, TerminateDuringAJobInATerminalFinishesItAndLeavesTheTerminalAsFound) {
  for (const std::string layer2 : {"N", "Y"}) {
    SCOPED_TRACE("layer 2 " + layer2);
    const std::string file = dir / ("big" + layer2);
    // A long file on one processor, so that the pass outlasts the look for
    // its first write however fast the build (the load can only make it
    // longer); too long to compute its result here, it is decrypted back.
    const Bytes plain(layer2 == "Y" ? WatchedPassLength() / 4 : WatchedPassLength() / 2, 'A');
    WriteFileBytes(file, plain);
    TmuxSession session(
        {"taskset", "-c", std::to_string(FirstAllowedProcessor()), ExecutablePath(), "e", FaultKey, layer2, file});
    const int pid = session.ProgramProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PollUntil([&] {
      return JobHasWritten(dir.Path().string(), {{"big" + layer2, plain}}, pid);
    })) << session.CaptureText();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
    ExpectTerminalAsFound(session);
    EXPECT_NE(session.CaptureText().find("Finished : "), std::string::npos) << session.CaptureText();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"big" + layer2});
    EXPECT_FALSE(ReadFileBytes(file) == plain);
    EXPECT_EQ(RunExecutable({"d", FaultKey, layer2, "big" + layer2}, dir.Path().string()).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(file) == plain);
    fs::remove(file);
  }
}

// The reader of the output goes away at several points of a search, as
// "dr-thulx e K N './S/*' | head" does: the output stops there, and every
// file is still done, with no other file left.
TEST_F(SignalTest, AReaderThatQuitsEarlyStopsTheOutputButNoJob) {
  for (const std::string layer2 : {"N", "Y"}) {
    const size_t length = layer2 == "Y" ? LongPassLength() / 16 : LongPassLength() / 4;
    std::map<std::string, Bytes> plain, done;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "f" + std::to_string(i);
      plain[name] = PseudoRandomBytes(length, static_cast<unsigned>(20 + i));
      done[name] = layer2 == "Y" ? Layer2Cipher(FaultKey, plain[name]) : CipherUnder(FaultKey, plain[name]);
    }
    for (const size_t filesChanged : {0, 1, 3}) {
      SCOPED_TRACE("layer 2 " + layer2 + ", reader gone once " + std::to_string(filesChanged) + " files changed");
      fs::remove_all(root);
      fs::create_directories(root);
      for (const auto& [name, bytes] : plain) WriteFileBytes(root + "/" + name, bytes);
      LiveProgram program({"e", FaultKey, layer2, "./S/*"}, dir.Path().string());
      ASSERT_TRUE(program.WaitForOutput("Started : "));
      ASSERT_TRUE(PollUntil([&] {
        size_t changed = 0;
        for (const auto& [name, bytes] : plain) changed += JobHasWritten(root, {{name, bytes}}, program.Pid());
        return changed >= filesChanged;
      }));
      program.CloseOutput();
      EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
      EXPECT_EQ(program.Err(), "");
      Names names;
      for (const auto& [name, bytes] : done) {
        names.push_back(name);
        EXPECT_EQ(ReadFileBytes(root + "/" + name), bytes) << name;
      }
      EXPECT_EQ(ListNames(root), names);
    }
  }
}

// nohup and "trap '' HUP" hand the program an ignored SIGHUP: it stays
// ignored, and the job and the run go on to their usual end.
TEST_F(SignalTest, AHangUpIgnoredAtTheStartStaysIgnored) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength(), 5);
  WriteFileBytes(file, plain);
  LiveProgramStart start;
  start.ignoredSignals = {SIGHUP};
  LiveProgram program({"e", FaultKey, "N", "big"}, dir.Path().string(), start);
  ASSERT_TRUE(PollUntil([&] { return InPlacePassRuns(program.Pid(), file); }));
  program.Signal(SIGHUP);
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("Finished : "), std::string::npos) << program.Out();
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  EXPECT_EQ(ReadFileBytes(file), CipherUnder(FaultKey, plain));
}

// The terminal goes away under a run whose shell ignores SIGHUP: the writes
// to it fail from then on, and the job still ends done.
TEST_F(SignalTest, ARunThatOutlivesItsTerminalFinishesItsJob) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(2 * LongPassLength(), 6);
  WriteFileBytes(file, plain);
  const std::string status = dir / "status";
  auto session = std::make_unique<TmuxSession>(std::vector<std::string>{
      "sh", "-c", "trap '' HUP; \"$0\" e " + FaultKey + " N " + file + "; echo $? > " + status, ExecutablePath()});
  const int shell = session->ProgramProcessId();
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(PollUntil([&] {
    const int program = FirstChildOf(shell);
    return program > 0 && InPlacePassRuns(program, file);
  }));
  session.reset();  // the tmux server goes, and with it the terminal
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(status).find('\n') != std::string::npos; }));
  EXPECT_EQ(ReadFileText(status), "0\n");
  EXPECT_EQ(ListNames(dir.Path().string()), (Names{"big", "status"}));
  EXPECT_EQ(ReadFileBytes(file), CipherUnder(FaultKey, plain));
}

// The dialog's prompts, its layer-2 notice and the menu: an end signal ends
// the run at once, and the dialog's empty output file goes with it.
TEST_F(SignalTest, AnEndSignalAtTheDialogEndsTheRunAndLeavesNoOutputFile) {
  struct DialogCase {
    std::string keys;
    std::string waitFor;
  };
  const std::vector<DialogCase> cases = {
      {"", "Option  :"},
      {"eplain.txt\rout.bin\r", "Key (Max of 255 characters) : "},
      {"eplain.txt\rout.bin\rkey\r", "Should I Use Encryption Layer 2??? [Y/N] : "},
      {"eplain.txt\rout.bin\rkey\rY\r", "Please press any key of your choosing on the keyboard..."},
      {"dplain.txt\rout.bin\rkey\rY\r", "Please press any key of your choosing on the keyboard..."},
  };
  const Bytes plain = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  for (const int signal : {SIGTERM, SIGHUP}) {
    for (const DialogCase& c : cases) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at \"" + c.waitFor + "\"");
      WriteFileBytes(dir / "plain.txt", plain);
      LiveProgram program({}, dir.Path().string());
      program.Send(c.keys);
      ASSERT_TRUE(program.WaitForOutput(c.waitFor)) << program.Out();
      program.Signal(signal);
      EXPECT_EQ(program.WaitForExit(), 128 + signal);
      EXPECT_EQ(ListNames(dir.Path().string()), Names{"plain.txt"});
      EXPECT_EQ(ReadFileBytes(dir / "plain.txt"), plain);
    }
  }
}

TEST_F(SignalTest, TerminateAtAPauseEndsTheSearchWithTheTerminalAsFound) {
  const auto files = MakeSearchTree();
  TmuxSession session({ExecutablePath(), "e", FaultKey, "Y", root + "/*/p"});
  ASSERT_TRUE(session.WaitForText("More")) << session.CaptureText();
  const int pid = session.ProgramProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
  ExpectTerminalAsFound(session);
  ExpectDoneUpTo("f28", files);
}

TEST_F(SignalTest, EndSignalsAtAPauseWithInputAPipeEndTheSearchAndInterruptIsIgnored) {
  const auto files = MakeSearchTree();
  for (const int signal : {SIGTERM, SIGHUP}) {
    LiveProgram program({"e", FaultKey, "Y", root + "/*/p"}, dir.Path().string());
    ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
    program.Signal(signal);
    EXPECT_EQ(program.WaitForExit(), 128 + signal);
    EXPECT_EQ(program.Err(), CutSearchNote);
    ExpectDoneUpTo("f28", files);
    for (const auto& [name, plain] : files) WriteFileBytes(root + "/" + name, plain);
  }
  LiveProgram program({"e", FaultKey, "Y", root + "/*/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
  program.Signal(SIGINT);
  // Still waiting at the pause: a key goes on, and the search ends as usual.
  EXPECT_FALSE(program.WaitForExit(Milliseconds(200)));
  program.Send(" ");
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("I found : 25 file(s)"), std::string::npos) << program.Out();
  ExpectDoneUpTo("f34", files);
}

}  // namespace
