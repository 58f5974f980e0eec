// The search through the real executable, in plain mode (output to a pipe):
// trees encrypted in place and restored, and what is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

#include "search_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string& TitleRow = PlainTitleRow;
const std::string& Banner = PlainBanner;

std::string ListingLine(const std::string& name, int64_t size) {
  std::string line = name;
  // Matches the program only for names of up to 20 characters; longer names are laid out
  // differently and need their expected text written out.
  if (line.size() < 20) line.resize(20, ' ');
  return line + std::to_string(size);
}

std::string Summary(int64_t directories, int64_t files, int64_t bytes) {
  return "I searched : " + std::to_string(directories) + " directories\n" + "I found : " + std::to_string(files) +
         " file(s)\n" + "Processed : " + std::to_string(bytes) + " bytes\n";
}

// Every regular file below `root`, by its path below it, with its bytes.
std::map<std::string, std::vector<unsigned char>> RegularFiles(const std::string& root) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file() follows links, so a link to a file has to be excluded separately. The
    // iterator does not descend into linked directories by default.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

TEST(SearchProgramTest, EncryptsATreeInPlaceAndDecryptsItBack) {
  TempDir temp;
  const std::string root = temp / "S";
  MakeTree(root, {"b.bin=300", "a.txt=129", ".hidden=40", "empty=0", "sub/x=5000", "sub/deeper/y=256", "z/w=100000"});
  const auto plain = RegularFiles(root);

  const ProgramResult encrypted = RunExecutable({"e", "Lumpix", "N", root + "/*"}, temp.Path().string());
  EXPECT_EQ(encrypted.exitCode, 0);
  EXPECT_EQ(encrypted.err, "");
  const auto cipher = RegularFiles(root);
  ASSERT_EQ(cipher.size(), plain.size());  // in place: no file more, none less
  for (const auto& [name, bytes] : plain) {
    EXPECT_EQ(cipher.at(name).size(), bytes.size()) << name;
    if (!bytes.empty()) {
      EXPECT_NE(cipher.at(name), bytes) << name;
    }
  }

  // The screen: the title row, the header, a listing line per match in walk
  // order (each closed by the job's own lines), the summary, the banner.
  const std::string& out = encrypted.out;
  std::string header = TitleRow + "\n\n\n";
  for (const std::string& row : ScreenRowsOf("Searching for file(s)...*.* in " + root)) header += row + "\n";
  header += "File                Size\n" + std::string(80, '=') + "\n";
  EXPECT_EQ(out.substr(0, header.size()), header);
  size_t position = header.size();
  for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
           {".hidden", 40}, {"a.txt", 129}, {"b.bin", 300}, {"empty", 0}, {"x", 5000}, {"y", 256}, {"w", 100000}}) {
    std::string wanted(1, '\n');
    wanted += ListingLine(name, size);
    wanted += '\n';
    const size_t line = out.find(wanted, position - 1);
    ASSERT_NE(line, std::string::npos) << name << " after position " << position;
    position = line + 1;
  }
  const std::string ending = Summary(3, 7, 105725) + Banner;
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);

  const ProgramResult decrypted = RunExecutable({"d", "Lumpix", "N", root + "/*"}, temp.Path().string());
  EXPECT_EQ(decrypted.exitCode, 0);
  EXPECT_EQ(decrypted.err, "");
  EXPECT_EQ(RegularFiles(root), plain);
}

TEST(SearchProgramTest, LinksPipesAndOtherFileSystemsAreLeftUntouched) {
  TempDir temp;
  TempDir outside;
  const std::string root = temp / "S";
  MakeTree(root, {"inside.txt=500", "A/deep.txt=300"});
  MakeTree(outside.Path().string(), {"secret.txt=200", "far/away.txt=100"});
  const auto outsideBefore = RegularFiles(outside.Path().string());
  // Relative link targets resolve from the directory that holds the link, so S/loop and S/A/up
  // both lead back to S. A walk that followed them would go round in circles.
  fs::create_directory_symlink(".", root + "/loop");
  fs::create_directory_symlink("..", root + "/A/up");
  // The link's name matches *.txt, so only its being a link keeps the file outside from being
  // encrypted.
  fs::create_symlink(outside / "secret.txt", root + "/secret.txt");
  fs::create_directory_symlink(outside / "far", root + "/far");
  ASSERT_EQ(::mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
  // Declared after `temp`, so it is unmounted before the temporary directory is destroyed.
  ScratchMount tmpfs(root + "/mnt");
  std::vector<unsigned char> mounted;
  if (tmpfs.Mounted()) {
    mounted = PseudoRandomBytes(400, 3);
    WriteFileBytes(root + "/mnt/other.txt", mounted);
  }
  // Taken after the links and the pipe exist; RegularFiles leaves both out, so nothing here opens
  // the pipe.
  const auto inside = RegularFiles(root);

  // Were the pipe handed to the job, opening it would wait for ever.
  const ProgramResult result = RunExecutable({"e", "Lumpix", "N", root + "/*.txt"}, temp.Path().string());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // The 800 bytes are inside.txt (500) and A/deep.txt (300). The 400 bytes on the mounted file
  // system would raise the total to 1200 if they were processed.
  EXPECT_NE(result.out.find(Summary(1, 2, 800) + Banner), std::string::npos) << result.out;
  EXPECT_EQ(RegularFiles(outside.Path().string()), outsideBefore);
  // symlink_status looks at the entry itself, so a pipe or link that had been replaced by a
  // regular file would be noticed.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root + "/pipe.txt")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/secret.txt")));
  EXPECT_NE(ReadFileBytes(root + "/inside.txt"), inside.at("inside.txt"));
  if (tmpfs.Mounted()) {
    EXPECT_EQ(ReadFileBytes(root + "/mnt/other.txt"), mounted);
  } else {
    std::cout << "[ NOTE     ] mounting needs root; the other file system was not tested\n";
  }
}

TEST(SearchProgramTest, APauseWithInputEndedGoesOn) {
  TempDir temp;
  const std::string root = temp / "S";
  std::vector<std::string> files;
  // Starting at 10 gives every name two digits, so name order equals number order and the 20th
  // match is f29.
  for (int i = 10; i < 35; ++i) files.push_back(NumberedFile(i, 10));
  MakeTree(root, files);
  const ProgramResult result = RunExecutable({"e", "Lumpix", "N", root + "/*/p"}, temp.Path().string());
  EXPECT_EQ(result.exitCode, 0);
  // The escaped bytes are the UTF-8 form of the "≡" sign around the pause text. The full summary
  // below shows that the remaining five files were still processed without a key.
  EXPECT_NE(result.out.find(ListingLine("f29", 10) + "\xE2\x89\xA1 More \xE2\x89\xA1\n"), std::string::npos);
  EXPECT_NE(result.out.find(Summary(0, 25, 250) + Banner), std::string::npos);
}

TEST(SearchProgramTest, TenThousandFilesAreProcessedAndRestored) {
  TempDir temp;
  const std::string root = temp / "S";
  constexpr int Directories = 100;
  constexpr int FilesEach = 100;
  for (int d = 0; d < Directories; ++d) {
    const std::string directory = root + "/d" + std::to_string(d) + "/";
    fs::create_directories(directory);
    for (int f = 0; f < FilesEach; ++f) {
      // File n = d * 100 + f gets 64 + n % 300 bytes, so d = 3, f = 5 gives n = 305 and 69 bytes.
      // No file is empty, which lets the test demand that every one of them changes.
      WriteFileBytes(directory + "f" + std::to_string(f),
                     PseudoRandomBytes(64 + (d * FilesEach + f) % 300, d * FilesEach + f));
    }
  }
  const auto plain = RegularFiles(root);
  ASSERT_EQ(plain.size(), static_cast<size_t>(Directories * FilesEach));

  const auto started = std::chrono::steady_clock::now();
  const ProgramResult encrypted = RunExecutable({"e", "Lumpix", "N", root + "/*"}, temp.Path().string());
  EXPECT_EQ(encrypted.exitCode, 0);
  EXPECT_NE(encrypted.out.find("I searched : 100 directories\nI found : 10000 file(s)\n"), std::string::npos);
  const auto cipher = RegularFiles(root);
  size_t changed = 0;
  // Each comparison adds 0 or 1, so one count replaces ten thousand separate expectations.
  for (const auto& [name, bytes] : plain) changed += cipher.at(name) != bytes;
  EXPECT_EQ(changed, plain.size());

  const ProgramResult decrypted = RunExecutable({"d", "Lumpix", "N", root + "/*"}, temp.Path().string());
  EXPECT_EQ(decrypted.exitCode, 0);
  EXPECT_EQ(RegularFiles(root), plain);
  // The time also covers reading the tree back twice and comparing it, not just the two program
  // runs.
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 120.0) << "both runs over 10 000 files";
  std::cout << "[ NOTE     ] 10 000 files encrypted and decrypted in " << seconds << " s\n";
}

}  // namespace
