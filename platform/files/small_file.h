#pragma once
// The whole of a small file, read in one go: what a few bytes of a user's
// file are compared by.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first bytes of an open file, at most `most` of them; as many as could
// be read when a read fails, empty when none can.
std::vector<uint8_t> ReadSmallFile(int handle, size_t most);
// The same for the file `name`, opened for the purpose (a link is not
// followed, a pipe does not make it wait).
std::vector<uint8_t> ReadSmallFileNamed(const std::string& name, size_t most);
