#include "support/sweep_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/process.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

std::string NameOf(const Cut& cut) {
  return cut.kind == TestCut::Kill ? "kill" : "power cut (seed " + std::to_string(cut.seed) + ")";
}

int RunMainInChild(const std::string& work, const std::vector<std::string>& arguments,
                   const std::function<void()>& setUp) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) ::dup2(nothing, stream);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ScriptedConsole unused;
    ResetRunState(unused);
    SetEndProcessThrows(false);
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
