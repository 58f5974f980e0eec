#pragma once
// The current directory.
#include <string>

// The current directory as a full path.
std::string CurrentDirectory();

// Makes the path current; returns 0 or the error number, and on failure the
// current directory is unchanged.
int TryChangeDirectory(const std::string& path);

// The same, ending the run with the I/O error report on failure.
void ChangeDirectory(const std::string& path);

// True when any directory entry bears the name, a dangling symbolic link
// included. A name whose state cannot be learnt counts as free: creating it
// exclusively then reports why.
bool NameTaken(const std::string& name);
