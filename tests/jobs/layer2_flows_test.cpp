// The four layer-2 flows: in place on the command line (in-process and through
// the real executable) and interactive, with the files the dialog would leave.
#include "jobs/layer2_flows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/key_schedule.h"
#include "jobs/file_job.h"
#include "platform/files/byte_file.h"
#include "platform/process/io_error.h"
#include "reliability/fault_fixtures.h"
#include "run/run_settings.h"
#include "support/run_length_files.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::vector<std::string>;

const std::string Key = "Lumpix";
// Starts without the empty line that comes before it on the console, so that tests can join it
// directly to the lines that must follow.
const std::string Notice =
    "NOTICE :  Your orignal file will be used with this option \n"
    "          i.e. There will only be 1 file at the end.\n";

// Resumes one character after each hit, so overlapping matches count separately. The part must not
// be empty.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Keeps the permission bits and drops the file type. A file that cannot be examined gives 0, which
// fails against the non-zero modes that the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The lengths of the round trips: around one block and one run-length pair,
// and some drawn at random.
std::vector<size_t> RoundTripLengths() {
  std::vector<size_t> lengths = {0, 1, 2, 255, 256, 257};
  // A fixed seed gives the same lengths in each run, so a failure can be repeated.
  unsigned seed = 2026;
  for (int i = 0; i < 4; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Dropping the low 8 bits and taking the remainder gives lengths from 3 to 20002. With 32-bit
    // unsigned arithmetic the first seed becomes 2338904795, which shifts to 9136346, leaves 16346
    // and gives the length 16349.
    lengths.push_back((seed >> 8) % 20000 + 3);
  }
  return lengths;
}

// Fixture for the layer-2 flows. Its helpers either run a whole job under a fresh console or build
// the expected bytes from the single pieces: cipher pass, run-length coding and tweaked key. Both
// kinds work through the same globals, so they must run one after the other, and a job sets the
// key it needs after the reset.
class Layer2FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);  // so that a file created with the default mode would be readable by all
    ResetRunState(FreshConsole());
  }

  // Consoles are added and not replaced, and each is held by pointer, so one that was handed to
  // ResetRunState keeps its address while the vector grows and lives until the test ends.
  ScriptedConsole& FreshConsole() {
    consoles.push_back(std::make_unique<ScriptedConsole>());
    return *consoles.back();
  }
  // Gives the text of the latest console, that is, of the latest job started through the helpers.
  std::string Transcript() const { return consoles.back()->Transcript(); }

  // One command-line job on `file` as the file argument gives it; the exit code
  // when the run ended, nothing when the job returned.
  std::optional<int> RunJob(CipherMode mode, const std::string& key, bool layer2, const std::string& file) {
    // The reset starts a new run, so the notice is due again with each call. Tests of several jobs
    // in one run must call ProcessFile themselves for the later ones.
    ResetRunState(FreshConsole());
    TheRunSettings.mode = mode;
    TheRunSettings.key = key;
    TheRunSettings.layer2 = layer2;
    return RunToEnd([&] { ProcessFile(file, file); });
  }

  // One cipher pass under `key` over the bytes, in place, from the unit pieces.
  Bytes PassUnder(const std::string& key, const Bytes& data, bool encrypt) {
    const std::string scratch = work / "pass";
    WriteFileBytes(scratch, data);
    TheRunSettings.key = key;
    OpenExisting(TheFilePair.source, scratch);
    // Source and target are two handles on the same scratch file, so the pass overwrites what it
    // has read, as a command-line job does.
    OpenExisting(TheFilePair.target, scratch);
    TheFilePair.bytesConsumed = 0;
    // ExpandKey takes no argument, so the key must already be in TheRunSettings, and the
    // keystreams are set up from the expanded key before the first byte is processed.
    ExpandKey();
    SetupKeystreams();
    encrypt ? EncryptStream() : DecryptStream();
    // Closed before the file is read back, so that the result is complete on disk and the pair is
    // free for the next job.
    CloseFile(TheFilePair.source);
    CloseFile(TheFilePair.target);
    return ReadFileBytes(scratch);
  }
  Bytes RunLengthCoded(const Bytes& data, bool encode) {
    WriteFileBytes(work / "uncoded", data);
    // Takes away the result of an earlier call, so that the coder starts without an output file.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(work / "coded");
    encode ? RunLengthEncode(work / "uncoded", work / "coded") : RunLengthDecode(work / "uncoded", work / "coded");
    return ReadFileBytes(work / "coded");
  }
  // The ciphertext under the key, run-length coded: what a layer-2 decryption
  // has made of the file when it stops before the decoding.
  Bytes CodedCiphertext(const std::string& key, const Bytes& plain) {
    return RunLengthCoded(PassUnder(key, plain, true), true);
  }
  // A layer-2 ciphertext: the cipher under the tweaked key of the coding of the
  // cipher under the key.
  Bytes Layer2Ciphertext(const std::string& key, const Bytes& plain) {
    // The coded ciphertext is complete before the outer pass stores the tweaked key, so the two
    // keys cannot mix although both passes use the same settings.
    return PassUnder(TweakedKey(key), CodedCiphertext(key, plain), true);
  }

  // The interactive jobs, with TheFilePair as the dialog leaves it: the source
  // open on the existing input, the target created on the new output.
  void StartInteractiveJob(CipherMode mode, const std::string& key, const std::string& input,
                           const std::string& output) {
    ResetRunState(FreshConsole());
    TheRunSettings.interactive = true;
    TheRunSettings.mode = mode;
    TheRunSettings.key = key;
    TheRunSettings.layer2 = true;
    TheRunSettings.inputName = input;
    TheRunSettings.outputName = output;
    OpenExisting(TheFilePair.source, input);
    Create(TheFilePair.target, output);
    TheFilePair.bytesConsumed = 0;
    ExpandKey();
  }
  // Calls the flow directly, past ProcessFile, so the transcript holds no time lines and no
  // notice.
  std::optional<int> RunInteractiveEncryption(const std::string& key, const std::string& input,
                                              const std::string& output) {
    StartInteractiveJob(CipherMode::Encrypt, key, input, output);
    return RunToEnd([] { Layer2EncryptInteractive(); });
  }
  // The input is the layer-2 ciphertext. As with encryption, the output name serves the job for a
  // while and the result ends up under the input's name.
  std::optional<int> RunInteractiveDecryption(const std::string& key, const std::string& input,
                                              const std::string& output) {
    StartInteractiveJob(CipherMode::Decrypt, key, input, output);
    return RunToEnd([] { Layer2DecryptInteractive(); });
  }

  std::vector<std::unique_ptr<ScriptedConsole>> consoles;
  TempDir dir;
  // Kept apart because the tests list the whole content of dir and would otherwise find the
  // scratch files there.
  TempDir work;  // the unit pieces' files, apart from the directory under test
};

TEST_F(Layer2FlowsTest, CommandLineRoundTripLeavesOneFileAndRestoresTheKey) {
  const std::string file = dir / "f";
  for (size_t length : RoundTripLengths()) {
    // The seed depends on the length, so the rounds do not share their data.
    const Bytes plain = PseudoRandomBytes(length, static_cast<unsigned>(length) + 1);
    WriteFileBytes(file, plain);
    ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, file), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"f"}) << length;
    EXPECT_EQ(TheRunSettings.key, Key);
    EXPECT_FALSE(IsOpen(TheFilePair.source) || IsOpen(TheFilePair.target));
    // Transcript returns a copy, and the reference keeps it alive. It stays the encryption's text
    // after the decryption below has started a new console.
    const std::string& encrypting = Transcript();
    EXPECT_EQ(Count(encrypting, "NOTICE :"), 1u) << encrypting;
    // The search joins the lines into one string, so it checks their order and that nothing stands
    // between them: notice, first pass, coding, second pass, finish line.
    EXPECT_NE(encrypting.find(Notice + "Encrypting...\nCalculating Layer 2...\nEncrypting...\nFinished : "),
              std::string::npos)
        << encrypting;
    const Bytes ciphertext = ReadFileBytes(file);
    // An empty file has nothing to encrypt or code and must stay empty, so it cannot be required
    // to differ from its plaintext.
    if (length == 0) {
      EXPECT_TRUE(ciphertext.empty());
    } else {
      EXPECT_NE(ciphertext, plain) << length;
    }

    ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, true, file), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"f"}) << length;
    EXPECT_EQ(ReadFileBytes(file), plain) << length;
    EXPECT_EQ(TheRunSettings.key, Key);
    const std::string& decrypting = Transcript();
    EXPECT_EQ(Count(decrypting, "NOTICE :"), 1u) << decrypting;
    EXPECT_NE(decrypting.find(Notice + "Decrypting...\nCalculating Layer 2...\nDecrypting...\nFinished : "),
              std::string::npos)
        << decrypting;
  }
}

TEST_F(Layer2FlowsTest, RealExecutableRoundTripLeavesOneFile) {
  for (size_t length : RoundTripLengths()) {
    const Bytes plain = PseudoRandomBytes(length, static_cast<unsigned>(length) + 7);
    WriteFileBytes(dir / "notes.txt", plain);
    // The arguments are the mode, the key, the answer that turns layer 2 on, and the file. The
    // program runs inside the test directory, so the file name is relative.
    const ProgramResult encrypted = RunExecutable({"e", Key, "Y", "notes.txt"}, dir.Path().string());
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(encrypted.err, "");
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"notes.txt"}) << length;
    EXPECT_EQ(Count(encrypted.out, "NOTICE :"), 1u) << encrypted.out;
    EXPECT_NE(encrypted.out.find(Notice + "Encrypting...\nCalculating Layer 2...\nEncrypting...\n"), std::string::npos)
        << encrypted.out;
    if (length == 0) {
      EXPECT_TRUE(ReadFileBytes(dir / "notes.txt").empty());
    }

    const ProgramResult decrypted = RunExecutable({"d", Key, "Y", "notes.txt"}, dir.Path().string());
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"notes.txt"}) << length;
    EXPECT_EQ(ReadFileBytes(dir / "notes.txt"), plain) << length;
    EXPECT_EQ(Count(decrypted.out, "NOTICE :"), 1u) << decrypted.out;
    EXPECT_NE(decrypted.out.find("Decrypting...\nCalculating Layer 2...\nDecrypting...\n"), std::string::npos)
        << decrypted.out;
  }
}

TEST_F(Layer2FlowsTest, NoticeIsShownOnceForARunOfManyJobs) {
  const Bytes plain = PseudoRandomBytes(500, 3);
  WriteFileBytes(dir / "a", plain);
  WriteFileBytes(dir / "b", plain);
  ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, dir / "a"), std::nullopt) << LastIoErrorReport();
  // Calls ProcessFile and not RunJob, which would reset the run and make the notice due a second
  // time.
  ASSERT_EQ(RunToEnd([&] { ProcessFile(dir / "b", dir / "b"); }), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(Count(Transcript(), "NOTICE :"), 1u) << Transcript();
  EXPECT_EQ(Count(Transcript(), "Calculating Layer 2...\n"), 2u) << Transcript();
  EXPECT_EQ(ListNames(dir.Path().string()), (Names{"a", "b"}));
  // Equal plaintexts give equal ciphertexts under one key. The second job would differ if the
  // first had left the tweaked key in the settings.
  EXPECT_EQ(ReadFileBytes(dir / "a"), ReadFileBytes(dir / "b"));
}

TEST_F(Layer2FlowsTest, RealExecutableKeepsTheIntermediateFileInTheFilesDirectory) {
  // A dotted directory name: the intermediate file must still lie beside the file.
  std::filesystem::create_directory(dir / "dir.old");
  const Bytes plain = PseudoRandomBytes(3000, 11);
  WriteFileBytes(dir / "dir.old/NOTES.TXT", plain);
  // The encryption comes first, since the decryption works on the file it leaves.
  for (const char* mode : {"e", "d"}) {
    const ProgramResult result = RunExecutable({mode, Key, "Y", "dir.old/NOTES.TXT"}, dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The parent directory is listed too, because a leftover there would not show in the listing
    // of dir.old.
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"dir.old"}) << mode;
    EXPECT_EQ(ListNames(dir / "dir.old"), Names{"NOTES.TXT"}) << mode;
  }
  EXPECT_EQ(ReadFileBytes(dir / "dir.old/NOTES.TXT"), plain);
}

TEST_F(Layer2FlowsTest, Layer2CiphertextIsTheTweakedCipherOfTheCodedCipher) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{300}, size_t{5000}}) {
    const Bytes plain = PseudoRandomBytes(length, 21);
    // Built before the job, from the separate pieces. The flow is thus checked against the
    // composition itself, which a round trip alone could not do: an error made alike in both
    // directions would cancel out.
    const Bytes expected = Layer2Ciphertext(Key, plain);
    WriteFileBytes(dir / "f", plain);
    ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ReadFileBytes(dir / "f"), expected) << length;
    // Cipher output has few runs, so the coding nearly doubles it.
    if (length >= 300) {
      // For 300 bytes the coded result must be longer than 450.
      EXPECT_GT(expected.size(), length * 3 / 2) << length;
    }
  }
}

TEST_F(Layer2FlowsTest, OneCharacterKeyIsTweakedToTheTweakCharacterAlone) {
  // Picks a one-character key that the tweak really changes: if "L" tweaks to itself, "M" is used.
  // The assertions below confirm that the tweaked key has one character and differs.
  const std::string key = TweakedKey("L") == "L" ? "M" : "L";
  ASSERT_EQ(TweakedKey(key).size(), 1u);
  ASSERT_NE(TweakedKey(key), key);
  const Bytes plain = PseudoRandomBytes(1000, 5);
  const Bytes expected = Layer2Ciphertext(key, plain);
  WriteFileBytes(dir / "f", plain);
  ASSERT_EQ(RunJob(CipherMode::Encrypt, key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ReadFileBytes(dir / "f"), expected);
  EXPECT_EQ(TheRunSettings.key, key);
  ASSERT_EQ(RunJob(CipherMode::Decrypt, key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
  EXPECT_EQ(TheRunSettings.key, key);
}

TEST_F(Layer2FlowsTest, KeyThatBeginsWithTheTweakCharacterRunsBothPassesUnderOneKey) {
  // Tweaking a tweaked key changes nothing, so here both passes use the same key. The expected
  // bytes are built with that key in both places.
  const std::string key = TweakedKey(Key);
  ASSERT_EQ(TweakedKey(key), key);
  const Bytes plain = PseudoRandomBytes(2000, 9);
  const Bytes expected = PassUnder(key, CodedCiphertext(key, plain), true);
  WriteFileBytes(dir / "f", plain);
  ASSERT_EQ(RunJob(CipherMode::Encrypt, key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ReadFileBytes(dir / "f"), expected);
  ASSERT_EQ(RunJob(CipherMode::Decrypt, key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
  EXPECT_EQ(TheRunSettings.key, key);
}

TEST_F(Layer2FlowsTest, FilesThatBearTheIntermediateNamesAreLeftUntouched) {
  const Bytes plain = PseudoRandomBytes(4000, 13);
  const Bytes enc = {'m', 'i', 'n', 'e'};
  const Bytes clr = {'a', 'l', 's', 'o', ' ', 'm', 'i', 'n', 'e'};
  WriteFileBytes(dir / "REPORT.TXT", plain);
  WriteFileBytes(dir / "REPORT.enc", enc);
  WriteFileBytes(dir / "REPORT.clr", clr);
  ::chmod((dir / "REPORT.enc").c_str(), 0640);
  // In byte order capital letters come before small ones, so REPORT.TXT is listed first.
  const Names all = {"REPORT.TXT", "REPORT.clr", "REPORT.enc"};
  ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, dir / "REPORT.TXT"), std::nullopt) << LastIoErrorReport();
  // Both plain intermediate names are taken, so the job has to work under another one, and that
  // file must be gone by now.
  EXPECT_EQ(ListNames(dir.Path().string()), all);
  EXPECT_EQ(ReadFileBytes(dir / "REPORT.TXT"), Layer2Ciphertext(Key, plain));
  ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, true, dir / "REPORT.TXT"), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ListNames(dir.Path().string()), all);
  EXPECT_EQ(ReadFileBytes(dir / "REPORT.TXT"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "REPORT.enc"), enc);
  EXPECT_EQ(ReadFileBytes(dir / "REPORT.clr"), clr);
  // A file created anew under the umask 022 would normally have 0644, so 0640 shows that this one
  // was not replaced.
  EXPECT_EQ(ModeOf(dir / "REPORT.enc"), 0640u);
}

TEST_F(Layer2FlowsTest, FileThatBearsItsOwnIntermediateNameRoundTrips) {
  // DATA.enc is its own intermediate name when encrypting, DATA.clr when decrypting.
  for (const std::string name : {"DATA.enc", "DATA.clr"}) {
    // A directory for each name, so that the listing after a job must show exactly that one file.
    TempDir own;
    const Bytes plain = PseudoRandomBytes(1500, 17);
    WriteFileBytes(own / name, plain);
    ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, own / name), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(own.Path().string()), Names{name});
    // A job that used the plain intermediate name here would write over the file it was still
    // reading. The comparison with the expected ciphertext would show that.
    EXPECT_EQ(ReadFileBytes(own / name), Layer2Ciphertext(Key, plain)) << name;
    ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, true, own / name), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(own.Path().string()), Names{name});
    EXPECT_EQ(ReadFileBytes(own / name), plain) << name;
  }
}

// The command-line and the interactive flows are both checked, in both directions, as the result
// may come to stand in a file other than the one that had the permissions.
TEST_F(Layer2FlowsTest, PermissionBitsSurviveBothDirections) {
  struct Case {
    mode_t mode;
    mode_t mask;  // a umask that would change the bits of a file created the usual way
  };
  // A file created with 0666 under these masks would get 0644, 0644 and 0600. The first would open
  // a private file to others, the second would lose the group's write permission, and the third
  // would lose the execute bits and the access of others.
  for (const auto [mode, mask] : {Case{0600, 022}, Case{0664, 022}, Case{0755, 077}}) {
    ::umask(mask);
    const Bytes plain = PseudoRandomBytes(700, 19);
    WriteFileBytes(dir / "f", plain);
    ::chmod((dir / "f").c_str(), mode);
    ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ModeOf(dir / "f"), mode);
    ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, true, dir / "f"), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ModeOf(dir / "f"), mode);
    EXPECT_EQ(ReadFileBytes(dir / "f"), plain);

    WriteFileBytes(dir / "IN.TXT", plain);
    ::chmod((dir / "IN.TXT").c_str(), mode);
    ASSERT_EQ(RunInteractiveEncryption(Key, dir / "IN.TXT", dir / "OUT.TXT"), std::nullopt) << LastIoErrorReport();
    // The result was written to OUT.TXT, created under the umask, and now bears the input's name,
    // so the input's bits must have been carried over to it.
    EXPECT_EQ(ModeOf(dir / "IN.TXT"), mode);
    ASSERT_EQ(RunInteractiveDecryption(Key, dir / "IN.TXT", dir / "OUT.TXT"), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ModeOf(dir / "IN.TXT"), mode);
    EXPECT_EQ(ReadFileBytes(dir / "IN.TXT"), plain);
    // The next case starts with a new input file and not with one that carries this case's
    // permissions.
    std::filesystem::remove(dir / "IN.TXT");
  }
}

TEST_F(Layer2FlowsTest, InteractiveEncryptionLeavesTheLayer2CiphertextUnderTheInputName) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{300}, size_t{70000}}) {
    const Bytes plain = PseudoRandomBytes(length, 23);
    const Bytes expected = Layer2Ciphertext(Key, plain);
    WriteFileBytes(dir / "IN.TXT", plain);
    ASSERT_EQ(RunInteractiveEncryption(Key, dir / "IN.TXT", dir / "OUT.TXT"), std::nullopt) << LastIoErrorReport();
    // OUT.TXT is gone: its content has taken the input's name, and one file remains.
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"}) << length;
    EXPECT_EQ(ReadFileBytes(dir / "IN.TXT"), expected) << length;
    // Compared as a whole, so the differences between the directions are fixed as well. The
    // encryption reports the coding and ends with an empty line, while the decryption below does
    // neither.
    EXPECT_EQ(Transcript(), "Encrypting...\nCalculating Layer 2...\nEncrypting...\n\n");
    EXPECT_EQ(TheRunSettings.key, Key);
    EXPECT_FALSE(IsOpen(TheFilePair.source) || IsOpen(TheFilePair.target));

    ASSERT_EQ(RunInteractiveDecryption(Key, dir / "IN.TXT", dir / "OUT.TXT"), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"}) << length;
    EXPECT_EQ(ReadFileBytes(dir / "IN.TXT"), plain) << length;
    EXPECT_EQ(Transcript(), "Decrypting...\nDecrypting...\n");
    EXPECT_EQ(TheRunSettings.key, Key);
    EXPECT_FALSE(IsOpen(TheFilePair.source) || IsOpen(TheFilePair.target));
  }
}

// The last line of the report: the file is as it was, and what layer 2 needs.
std::string Untouched(const std::string& name) {
  return "Layer 2 left \"" + name + "\" as it was; it needs room for a second copy of the file while it runs.";
}

TEST_F(Layer2FlowsTest, IntermediateFileThatCannotBeCreatedLosesNoData) {
  const Bytes plain = PseudoRandomBytes(5000, 29);
  const std::string file = dir / "REPORT.TXT";
  WriteFileBytes(file, plain);
  {
    // Both directions stop before their first pass: the file is as it was.
    ImmutableDirectory locked(dir.Path().string());
    if (!locked.Active()) GTEST_SKIP() << "this file system cannot make a directory immutable";
    EXPECT_EQ(RunJob(CipherMode::Encrypt, Key, true, file), 5);
    EXPECT_EQ(LastIoErrorReport(), "Runtime error 5 at create \"" + dir / "REPORT.enc" +
                                       "\".\nReason: Operation not permitted.\n" + Untouched(file));
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"});
    EXPECT_EQ(ReadFileBytes(file), plain);
  }
  ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, true, file), std::nullopt) << LastIoErrorReport();
  {
    ImmutableDirectory locked(dir.Path().string());
    ASSERT_TRUE(locked.Active());
    EXPECT_EQ(RunJob(CipherMode::Decrypt, Key, true, file), 5);
    EXPECT_EQ(LastIoErrorReport(), "Runtime error 5 at create \"" + dir / "REPORT.clr" +
                                       "\".\nReason: Operation not permitted.\n" + Untouched(file));
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"});
    EXPECT_EQ(ReadFileBytes(file), Layer2Ciphertext(Key, plain));
  }
  // The same through the real executable.
  WriteFileBytes(file, plain);
  ImmutableDirectory locked(dir.Path().string());
  ASSERT_TRUE(locked.Active());
  const ProgramResult result = RunExecutable({"e", Key, "Y", "REPORT.TXT"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.err, "Runtime error 5 at create \"REPORT.enc\".\nReason: Operation not permitted.\n" +
                            Untouched("REPORT.TXT") + "\n");
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"});
  EXPECT_EQ(ReadFileBytes(file), plain);
}

// A temporary directory on /dev/shm, which is commonly another file system.
class SharedMemoryDir {
 public:
  SharedMemoryDir() {
    std::string pattern = "/dev/shm/thulx-test-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so the string is modified in place.
    // If it fails, the path stays empty and the test is skipped.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SharedMemoryDir() {
    // With an error code the removal does not throw, which a destructor must not do.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(Layer2FlowsTest, InteractiveRenameAcrossFileSystemsLosesNoData) {
  SharedMemoryDir other;
  struct stat here {
  }, there{};
  // Two directories on the same device would let the rename succeed, so the test needs different
  // device numbers. The checks run from left to right, and the numbers are compared after both
  // calls have filled them in.
  if (other.Path().empty() || ::stat(dir.Path().c_str(), &here) != 0 || ::stat(other.Path().c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system for the output";
  }
  const Bytes plain = PseudoRandomBytes(3000, 31);
  const std::string input = dir / "IN.TXT";
  const std::string output = other.Path() + "/OUT.TXT";
  WriteFileBytes(input, plain);
  // The result, written to the output file, cannot take the input's name:
  // the output goes and the input is as it was, in both directions.
  EXPECT_EQ(RunInteractiveEncryption(Key, input, output), 17);
  EXPECT_EQ(ListNames(other.Path()), Names{});
  EXPECT_EQ(ReadFileBytes(input), plain);
  // A genuine ciphertext, so that the decryption gets through its passes and stops at the rename,
  // not earlier on data that it cannot decode.
  WriteFileBytes(input, Layer2Ciphertext(Key, plain));
  EXPECT_EQ(RunInteractiveDecryption(Key, input, output), 17);
  EXPECT_EQ(ListNames(other.Path()), Names{});
  EXPECT_EQ(ReadFileBytes(input), Layer2Ciphertext(Key, plain));
  // Nothing but the input remains on its own file system either, so a failed rename leaves no
  // intermediate file behind.
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"});
}

}  // namespace
