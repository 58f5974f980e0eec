#include "reliability/fault_fixtures.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cipher/cipher_test_support.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;

// The lengths of a long pass: for a sanitizer build of the program, which
// passes a file some forty times slower, and for any other. Each pass lasts a
// good part of a second on an idle machine and only longer under load.
constexpr size_t SanitizerPassLength = size_t{2} << 20;
constexpr size_t OptimizedPassLength = size_t{8} << 20;

// Whether the program under test is a sanitizer build: it links the
// AddressSanitizer runtime.
bool ProgramIsSanitizerBuild() {
  const CommandResult linked = RunShellCommand("readelf -d " + ShellQuoted(ExecutablePath()));
  return linked.output.find("libasan") != std::string::npos;
}

}  // namespace

const std::string FaultKey = "Lumpix";

SizedTmpfs::SizedTmpfs(const std::string& path, size_t bytes) : path_(path) {
  fs::create_directories(path);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("thulx-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SizedTmpfs::~SizedTmpfs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

ImmutableDirectory::ImmutableDirectory(const std::string& path) : path_(path) { active_ = SetFlag(true); }

ImmutableDirectory::~ImmutableDirectory() {
  if (active_) SetFlag(false);
}

void ImmutableDirectory::Release() {
  if (active_) SetFlag(false);
  active_ = false;
}

bool ImmutableDirectory::SetFlag(bool on) {
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(descriptor);
  return done;
}

SharedMemoryDir::SharedMemoryDir() {
  std::string pattern = "/dev/shm/thulx-test-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

SharedMemoryDir::~SharedMemoryDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

bool SharedMemoryDir::OtherFileSystemThan(const std::string& path) const {
  struct stat here {
  }, there{};
  return !path_.empty() && ::stat(path.c_str(), &here) == 0 && ::stat(path_.c_str(), &there) == 0 &&
         here.st_dev != there.st_dev;
}

size_t LongPassLength() {
  static const size_t length = ProgramIsSanitizerBuild() ? SanitizerPassLength : OptimizedPassLength;
  return length;
}

size_t WatchedPassLength() {
  static const size_t length = ProgramIsSanitizerBuild() ? 2 * SanitizerPassLength : 8 * OptimizedPassLength;
  return length;
}

namespace {

// From this length on, the bytes of a job done come from an uninterrupted run
// of the program on a copy: what a fault test must find is exactly what such
// a run gives, and an optimized program gives it many times faster than the
// library does in the test build. ProgramOutputTest holds the program's
// bytes to the library's for files of this length.
constexpr size_t LengthRunByTheProgram = size_t{1} << 20;

Bytes UninterruptedRun(const std::string& key, const std::string& layer2, const Bytes& plain) {
  TempDir scratch;
  WriteFileBytes(scratch / "f", plain);
  const ProgramResult run = RunExecutable({"e", key, layer2, "./f"}, scratch.Path().string());
  EXPECT_EQ(run.exitCode, 0) << "an uninterrupted run, to give the bytes of a job done: " << run.err;
  return ReadFileBytes(scratch / "f");
}

}  // namespace

Bytes CipherUnder(const std::string& key, const Bytes& plain) {
  return plain.size() < LengthRunByTheProgram ? LibraryCipherUnder(key, plain) : UninterruptedRun(key, "N", plain);
}

Bytes Layer2Cipher(const std::string& key, const Bytes& plain) {
  return plain.size() < LengthRunByTheProgram ? LibraryLayer2Cipher(key, plain) : UninterruptedRun(key, "Y", plain);
}

bool IsPrefixDoneRestUntouched(const Bytes& bytes, const Bytes& done, const Bytes& untouched) {
  if (bytes.size() != done.size() || bytes.size() != untouched.size()) return false;
  const auto split = std::mismatch(bytes.begin(), bytes.end(), done.begin()).first;
  return std::equal(split, bytes.end(), untouched.begin() + (split - bytes.begin()));
}

std::string DialogKeys(const std::string& mode, const std::string& input, const std::string& output, bool layer2,
                       const std::string& key) {
  return mode + input + "\r" + output + "\r" + key + "\r" + (layer2 ? "Y\r " : "n\r");
}

unsigned ModeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

int FirstAllowedProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

const char* const NoCutFileLayer =
    "there is no cuttable program beside the program under test (a Release build); the test build has one";

std::string CuttableProgramPath() {
  const char* other = std::getenv("THULX_PROGRAM");
  if (other == nullptr || other[0] == '\0') return THULX_CUTTABLE_EXECUTABLE;
  const fs::path beside = fs::path(other).parent_path() / "dr-thulx-cuttable";
  return fs::exists(beside) ? beside.string() : std::string();
}

bool ProgramHasCutFileLayer() { return !CuttableProgramPath().empty(); }

std::string JournalOrderCheckedIn(const std::string& verdictFile) { return "THULX_TEST_CHECK=" + verdictFile; }

std::string CutSearchNoteOf(const std::string& mode) {
  return "This search is cut off, part done: the same command goes on where it stopped, and \"" +
         std::string(mode == "e" ? "d" : "e") + "\" with the same key in its place undoes what was done.\n";
}

Names WithoutCutSearchRecord(Names names) {
  const auto record = std::find_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name.starts_with(".dr-thulx-search-"); });
  EXPECT_NE(record, names.end()) << "the record of the search cut off";
  if (record != names.end()) names.erase(record);
  return names;
}
