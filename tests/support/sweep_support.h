#pragma once
// What the sweeps that cut a job at every operation share: the program's
// main run in a child over the test file system, the cuts by name, and the
// files of a directory as one value.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_file_system.h"

// The files under a directory, by their names relative to it, with their bytes.
using Tree = std::map<std::string, std::vector<unsigned char>>;

// A cut at some operation: kill -9, or a power cut whose choices come from `seed`.
struct Cut {
  TestCut kind = TestCut::None;
  unsigned seed = 0;
};
std::string NameOf(const Cut& cut);

// Runs dr-thulx's main with `arguments` (the mode first) in a child, in
// `work`, its console and standard streams on /dev/null, without early
// flushes of a search, after `setUp` (which installs the test file system
// and what else the sweep needs). The children share this process's run salt and the keys it gives
// (derived here once). Returns the wait status.
int RunMainInChild(const std::string& work, const std::vector<std::string>& arguments,
                   const std::function<void()>& setUp);

// The directory `root` made anew with exactly `tree`.
void WriteTree(const std::string& root, const Tree& tree);
// Every regular file under `root` with its bytes, the program's own hidden files included.
Tree ReadTree(const std::string& root);
