// Input that must get a clear answer and lose nothing, through the real
// executable: malformed command lines, keys at their limits, file names that
// are awkward here, file arguments that are no regular file, and a search
// directory that is a file. Every case runs in a fresh directory whose files
// are checked byte for byte afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Title alone is the whole standard output expected of a search that cannot enter its directory.
// Banner closes the usage answers and is all that the "/?" answer prints.
const std::string& Title = PlainTitleRow;
const std::string& Banner = PlainBanner;

// Every regular file below `root` by its path below it, with its bytes.
std::map<std::string, Bytes> FilesBelow(const std::string& root) {
  // Keyed by path, so two snapshots compare equal whatever order the directory was read in.
  // Directories, pipes and links are not in the map, and a test that cares about those must check
  // them itself.
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows a link to its target, so a link to a regular file would be taken for
    // a file of its own without the second condition.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  // The brackets keep an empty word visible in a failure message: {"e", ""} gives "[e][]".
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// The cases share one directory and one snapshot taken before the first run. Equality of the two
// maps at the end covers a changed, a removed and an added file, but does not tell which case did
// it.
TEST(BadInputTest, MalformedCommandLinesGetTheirAnswerAndTouchNothing) {
  TempDir dir;
  WriteFileBytes(dir / "report.txt", PseudoRandomBytes(500, 1));
  WriteFileBytes(dir / "file1.txt", PseudoRandomBytes(400, 2));
  fs::create_directory(dir / "data");
  WriteFileBytes(dir / "data/a.txt", PseudoRandomBytes(300, 3));
  const auto before = FilesBelow(dir.Path().string());
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // the whole standard output
    std::string err;
  };
  // The two usage answers differ in their message alone. The cases fix which check wins: an empty
  // first parameter gets countUsage, not modeUsage, so completeness is judged before the mode.
  // "/?" on its own is likewise an incomplete command line with exit code 1, and gives the banner
  // with exit code 0 only when the other three parameters are there.
  const std::string countUsage = PlainUsage("I can't run from the command line without ALL parameters!!!") + Banner;
  const std::string modeUsage = PlainUsage("You need to specify which mode I am to operate in...") + Banner;
  const std::vector<Case> cases = {
      {{"e"}, 1, countUsage, ""},
      {{"/?"}, 1, countUsage, ""},
      {{"e", "Lumpix"}, 1, countUsage, ""},
      {{"e", "Lumpix", "N"}, 1, countUsage, ""},
      {{"e", "Lumpix", "N", "data/*.txt", "/p"}, 1, countUsage, ""},
      {{"e", "Lumpix", "N", "report.txt", "x", "y"}, 1, countUsage, ""},
      // An empty parameter is a missing one: above all, no empty key.
      {{"e", "", "N", "report.txt"}, 1, countUsage, ""},
      {{"", "Lumpix", "N", "report.txt"}, 1, countUsage, ""},
      {{"e", "Lumpix", "", "report.txt"}, 1, countUsage, ""},
      {{"e", "Lumpix", "N", ""}, 1, countUsage, ""},
      {{"x", "Lumpix", "N", "report.txt"}, 1, modeUsage, ""},
      {{"ed", "Lumpix", "N", "report.txt"}, 1, modeUsage, ""},
      {{"-e", "Lumpix", "N", "report.txt"}, 1, modeUsage, ""},
      {{"encrypt", "Lumpix", "N", "report.txt"}, 1, modeUsage, ""},
      {{"/?", "Lumpix", "N", "report.txt"}, 0, Banner, ""},
      {{"-?", "Lumpix", "N", "data/*"}, 0, Banner, ""},
      {{"e", "Lumpix", "N", "data/*.txt/x"}, 1, Title + "Parameter not supported - /x\n" + Banner, ""},
      // "\" becomes "/": "c:\a*\" names the search directory "c:/a*", which cannot be entered.
      {{"e", "Lumpix", "N", "c:/a*/"},
       3,
       Title,
       "Runtime error 3 at change directory to \"c:/a*\".\nReason: No such file or directory.\n"},
      {{"e", "Lumpix", "N", "data/*/pp"},
       3,
       Title,
       "Runtime error 3 at change directory to \"data/*\".\nReason: No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunExecutable(c.arguments, dir.Path().string());
    EXPECT_EQ(result.exitCode, c.exitCode) << Joined(c.arguments);
    EXPECT_EQ(result.out, c.out) << Joined(c.arguments);
    EXPECT_EQ(result.err, c.err) << Joined(c.arguments);
  }
  EXPECT_EQ(FilesBelow(dir.Path().string()), before);
}

TEST(BadInputTest, FourthParametersThatNameNoFileAreReportedByTheirName) {
  TempDir dir;
  WriteFileBytes(dir / "report.txt", PseudoRandomBytes(500, 1));
  WriteFileBytes(dir / "file1.txt", PseudoRandomBytes(400, 2));
  const auto before = FilesBelow(dir.Path().string());
  // A "/p" after a file name is part of the name; a "?" is no wildcard.
  struct Case {
    std::string argument;
    int error;
    std::string reason;
  };
  const std::vector<Case> cases = {{"report.txt/p", 3, "Not a directory."},
                                   {"file?.txt", 2, "No such file or directory."}};
  // The exit code and the number in the message must be the same error. "report.txt/p" leads
  // through a regular file, hence 3; "file?.txt" would match file1.txt if "?" were a wildcard, so
  // error 2 shows that it is taken literally.
  for (const auto& [argument, error, reason] : cases) {
    const ProgramResult result = RunExecutable({"e", "Lumpix", "Y", argument}, dir.Path().string());
    EXPECT_EQ(result.exitCode, error) << argument;
    EXPECT_EQ(result.err,
              "Runtime error " + std::to_string(error) + " at open \"" + argument + "\".\nReason: " + reason + "\n");
  }
  // Compared before "file?.txt" is written below, since that file is not in the snapshot.
  EXPECT_EQ(FilesBelow(dir.Path().string()), before);
  // A file that bears the "?" in its name is processed like any other.
  const Bytes plain = PseudoRandomBytes(600, 3);
  WriteFileBytes(dir / "file?.txt", plain);
  ASSERT_EQ(RunExecutable({"e", "Lumpix", "N", "file?.txt"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "file?.txt"), CipherUnder("Lumpix", plain));
  // The neighbour that a wildcard would have matched keeps its bytes.
  EXPECT_EQ(ReadFileBytes(dir / "file1.txt"), before.at("file1.txt"));
}

TEST(BadInputTest, ALayer2ParameterOtherThanYOrNLeavesLayer2Off) {
  TempDir dir;
  const Bytes plain = PseudoRandomBytes(700, 4);
  for (const std::string layer2 : {"yes", "1", "YY", "j"}) {
    // Written anew for each value because the job encrypts in place; otherwise the second round
    // would encrypt the ciphertext of the first and miss the expected bytes.
    WriteFileBytes(dir / "f", plain);
    const ProgramResult result = RunExecutable({"e", "Lumpix", layer2, "f"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0) << layer2;
    EXPECT_EQ(result.out.find("NOTICE"), std::string::npos) << layer2;
    // CipherUnder gives the bytes without layer 2, so this also fails if "YY" were judged by its
    // first letter.
    EXPECT_EQ(ReadFileBytes(dir / "f"), CipherUnder("Lumpix", plain)) << layer2;
  }
}

TEST(BadInputTest, KeysOfOneAnd255CharactersRoundTripAndLongerKeysAreCutTo255) {
  TempDir dir;
  std::string longest;
  for (int i = 0; i < 255; ++i) longest += static_cast<char>('!' + (i * 7) % 94);
  const Bytes plain = PseudoRandomBytes(3000, 5);
  for (const std::string& key : {std::string("k"), longest, std::string("two words"), std::string("-?")}) {
    for (const std::string layer2 : {"N", "Y"}) {
      WriteFileBytes(dir / "f", plain);
      const ProgramResult encrypted = RunExecutable({"e", key, layer2, "f"}, dir.Path().string());
      ASSERT_EQ(encrypted.exitCode, 0) << key.size();
      EXPECT_EQ(encrypted.err, "") << key.size();
      EXPECT_NE(ReadFileBytes(dir / "f"), plain) << key.size();
      ASSERT_EQ(RunExecutable({"d", key, layer2, "f"}, dir.Path().string()).exitCode, 0) << key.size();
      EXPECT_EQ(ReadFileBytes(dir / "f"), plain) << key.size() << " " << layer2;
      EXPECT_EQ(ListNames(dir.Path().string()), Names{"f"});
    }
  }
  // Cut the same way in both directions: 300 characters encrypt as their
  // first 255, given on the command line or read, and the run says so once.
  const std::string tooLong = longest + std::string(45, 'x');
  const std::string cutNote = "The key is longer than 255 characters: only its first 255 are used.\n";
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read from standard input" : "on the command line");
    WriteFileBytes(dir / "f", plain);
    const ProgramResult encrypted =
        RunExecutable({"e", read ? "-" : tooLong, "Y", "f"}, dir.Path().string(), read ? tooLong + "\n" : "");
    ASSERT_EQ(encrypted.exitCode, 0);
    EXPECT_EQ(encrypted.err, cutNote);
    ASSERT_EQ(RunExecutable({"d", longest, "Y", "f"}, dir.Path().string()).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
  }
}

// Names with blanks, UTF-8, a leading "-", and 250 characters.
const std::vector<std::string> AwkwardNames = {"my report.txt", "r\xC3\xA9sum\xC3\xA9.txt", "-rf.txt",
                                               std::string(246, 'n') + ".txt"};

TEST(BadInputTest, AwkwardFileNamesRoundTripAsOneFile) {
  TempDir dir;
  for (const std::string& name : AwkwardNames) {
    // The lengths in bytes are 13, 12, 7 and 250, so the seeds differ and each name gets contents
    // of its own.
    const Bytes plain = PseudoRandomBytes(2000, static_cast<unsigned>(name.size()));
    WriteFileBytes(dir / name, plain);
    // The layer-2 round starts from the file that the round without it has just decrypted.
    for (const std::string layer2 : {"N", "Y"}) {
      const ProgramResult encrypted = RunExecutable({"e", "Lumpix", layer2, name}, dir.Path().string());
      EXPECT_EQ(encrypted.exitCode, 0) << name << encrypted.err;
      EXPECT_NE(ReadFileBytes(dir / name), plain) << name;
      const ProgramResult decrypted = RunExecutable({"d", "Lumpix", layer2, name}, dir.Path().string());
      EXPECT_EQ(decrypted.exitCode, 0) << name << decrypted.err;
      EXPECT_EQ(ReadFileBytes(dir / name), plain) << name << " " << layer2;
      EXPECT_EQ(ListNames(dir.Path().string()), Names{name});
    }
    // The check of the directory's names expects the current name alone, so the file has to go
    // before the next one is written.
    fs::remove(dir / name);
  }
}

TEST(BadInputTest, ALongNameInALongPathKeepsItsIntermediateFileBesideIt) {
  TempDir dir;
  // The path is far over 255 characters; the intermediate file must still lie
  // in the file's own directory, not under a cut path in the one above it,
  // which here takes no new name.
  const std::string inner = dir / std::string(200, 'd');
  // The inner directory must exist before the outer one is locked, which then takes no new name.
  // The lock does not reach into the inner one, where the intermediate file can still be made.
  fs::create_directory(inner);
  const std::string file = inner + "/" + AwkwardNames.back();
  const Bytes plain = PseudoRandomBytes(2500, 6);
  WriteFileBytes(file, plain);
  // Declared after dir and so destroyed before it: while the flag stands, the inner directory
  // could not be removed. The file's path is 200 + 1 + 250 = 451 characters even without the part
  // above the inner directory.
  ImmutableDirectory locked(dir.Path().string());
  if (!locked.Active()) GTEST_SKIP() << "this file system has no immutable attribute";
  // The second run undoes the first on the same file, so the plain bytes are compared after both.
  for (const std::string mode : {"e", "d"}) {
    const ProgramResult result = RunExecutable({mode, "Lumpix", "Y", file}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0) << mode << result.err;
    EXPECT_EQ(ListNames(inner), Names{AwkwardNames.back()}) << mode;
  }
  EXPECT_EQ(ReadFileBytes(file), plain);
}

// A text of one-column characters as the plain stream writes it from column 1.
std::string WrappedAt80(const std::string& text) {
  std::string wrapped;
  // The break goes before each piece but the first, so a text of exactly 80 characters gets none.
  // 250 characters become pieces of 80, 80, 80 and 10 with three breaks. It counts bytes, which is
  // harmless for the accented name because that is far shorter than a row.
  for (size_t at = 0; at < text.size(); at += 80) {
    if (at > 0) wrapped += '\n';
    wrapped += text.substr(at, 80);
  }
  return wrapped;
}

TEST(BadInputTest, AwkwardFileNamesRoundTripInASearch) {
  TempDir dir;
  const std::string root = dir / "S";
  fs::create_directories(root + "/sub dir");
  for (const std::string& name : AwkwardNames) {
    // The sizes differ between the two directories, so that " 1500" in the listing can only belong
    // to the long name in the root.
    WriteFileBytes(root + "/" + name, PseudoRandomBytes(1500, static_cast<unsigned>(name.size())));
    WriteFileBytes(root + "/sub dir/" + name, PseudoRandomBytes(900, static_cast<unsigned>(name.size()) + 1));
  }
  const auto plain = FilesBelow(root);
  const ProgramResult encrypted = RunExecutable({"e", "Lumpix", "Y", root + "/*"}, dir.Path().string());
  EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
  // Eight files are the four names in both directories, while the count of directories is 1.
  EXPECT_NE(encrypted.out.find("I searched : 1 directories\nI found : 8 file(s)\n"), std::string::npos)
      << encrypted.out;
  // Each name is listed as it is spelt (the plain stream goes on in a new line
  // after column 80), the long one followed by a blank and its size.
  for (const std::string& name : AwkwardNames) {
    // The line break in front pins the name to column 1, the start that WrappedAt80 assumes.
    EXPECT_NE(encrypted.out.find("\n" + WrappedAt80(name)), std::string::npos) << name << "\n" << encrypted.out;
  }
  // Name and size wrap as one text: 250 + 5 = 255 characters, so the last row holds 15, and the
  // line ends after the size.
  EXPECT_NE(encrypted.out.find(WrappedAt80(AwkwardNames.back() + " 1500") + "\n"), std::string::npos);
  const auto cipher = FilesBelow(root);
  // Equal counts, together with at(), which throws for a missing name, prove that the names are
  // the same and no intermediate file is left.
  ASSERT_EQ(cipher.size(), plain.size());
  for (const auto& [name, bytes] : plain) EXPECT_NE(cipher.at(name), bytes) << name;
  const ProgramResult decrypted = RunExecutable({"d", "Lumpix", "Y", root + "/*"}, dir.Path().string());
  EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
  EXPECT_EQ(FilesBelow(root), plain);
}

TEST(BadInputTest, FileArgumentsThatAreNoRegularFileAreRefusedUntouched) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const Bytes target = PseudoRandomBytes(800, 7);
  WriteFileBytes(dir / "target", target);
  fs::create_symlink("target", dir / "link");
  // A check that followed links would find nothing here and report a missing file, so this case
  // needs the link itself to be looked at.
  fs::create_symlink("nowhere", dir / "dangling");
  // The device's state before the runs: a layer-2 job renames its result over its input, which
  // with enough rights could put a regular file in the place of /dev/null.
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  for (const std::string layer2 : {"N", "Y"}) {
    const std::vector<std::pair<std::string, std::string>> refusals = {{"folder", "It is a directory."},
                                                                       {"pipe", "It is not a regular file."},
                                                                       {"/dev/null", "It is not a regular file."},
                                                                       {"link", "It is a symbolic link."},
                                                                       {"dangling", "It is a symbolic link."}};
    for (const auto& [name, reason] : refusals) {
      // A pipe opened for the job would wait for a writer for ever: bounded here.
      LiveProgram program({"e", "Lumpix", layer2, name}, dir.Path().string());
      program.CloseInput();
      EXPECT_EQ(program.WaitForExit(Milliseconds(10000)), 5) << name;
      EXPECT_EQ(program.Err(), "Runtime error 5 at open \"" + name + "\".\nReason: " + reason + "\n") << name;
      // The refusal must come before the job announces itself.
      EXPECT_EQ(program.Out().find("Encrypting"), std::string::npos) << name;
    }
  }
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ListNames(dir.Path().string()), (Names{"dangling", "folder", "link", "pipe", "target"}));
  // symlink_status looks at the entry itself; status would follow the two links and report on
  // their targets.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipe")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling")));
  EXPECT_EQ(ReadFileBytes(dir / "target"), target);
  EXPECT_TRUE(ListNames(dir / "folder").empty());
  struct stat nullAfter {};
  ASSERT_EQ(::stat("/dev/null", &nullAfter), 0);
  EXPECT_TRUE(S_ISCHR(nullAfter.st_mode));
  EXPECT_EQ(nullAfter.st_mode, null.st_mode);
  // st_rdev is the number of the device that the entry stands for, so another device under the
  // same name would show.
  EXPECT_EQ(nullAfter.st_rdev, null.st_rdev);
}

TEST(BadInputTest, ASearchDirectoryThatIsAFileIsReportedAndLeftAlone) {
  TempDir dir;
  const Bytes plain = PseudoRandomBytes(900, 8);
  WriteFileBytes(dir / "notes.txt", plain);
  // The pattern and the paging option are split off first, so both arguments must report the same
  // directory, "notes.txt", and stop before any listing.
  for (const std::string argument : {"notes.txt/*", "notes.txt/*.txt/p"}) {
    const ProgramResult result = RunExecutable({"e", "Lumpix", "Y", argument}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 3) << argument;
    EXPECT_EQ(result.out, Title) << argument;
    EXPECT_EQ(result.err, "Runtime error 3 at change directory to \"notes.txt\".\nReason: Not a directory.\n")
        << argument;
  }
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"notes.txt"});
  EXPECT_EQ(ReadFileBytes(dir / "notes.txt"), plain);
}

}  // namespace
