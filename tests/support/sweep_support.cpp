#include "support/sweep_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cipher/record_keys.h"
#include "platform/process/process.h"
#include "run/run_settings.h"
#include "search/early_flush.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

std::string NameOf(const Cut& cut) {
  return cut.kind == TestCut::Kill ? "kill" : "power cut (seed " + std::to_string(cut.seed) + ")";
}

namespace {

// The keys of the runs' notes under the key a run is given (its second
// word), derived here for the run's salt: the children inherit both, so
// that the hundreds of runs of a sweep do not each pay the derivation,
// which is made to cost what a guess at the key costs.
void DeriveRunKeysForChildren(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return;
  const std::string kept = TheRunSettings.key;
  TheRunSettings.key = arguments[1];
  RecordKeysFor(RunSalt());
  TheRunSettings.key = kept;
}

}  // namespace

int RunMainInChild(const std::string& work, const std::vector<std::string>& arguments,
                   const std::function<void()>& setUp) {
  DeriveRunKeysForChildren(arguments);
  const pid_t child = ::fork();
  if (child == 0) {
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) ::dup2(nothing, stream);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ScriptedConsole unused;
    ResetRunState(unused);
    SetEndProcessThrows(false);
    // A sweep cuts at every operation by its number: no thread may flush
    // at varying places among them.
    SetEarlyFlushes(false);
    setUp();
    std::vector<std::string> words = {"dr-thulx"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    RunMain(static_cast<int>(words.size()), argv.data());
    ::_exit(125);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void WriteTree(const std::string& root, const Tree& tree) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, bytes] : tree) WriteFileBytes(root + "/" + name, bytes);
}

Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[entry.path().lexically_relative(root).string()] = ReadFileBytes(entry.path());
  }
  return tree;
}
