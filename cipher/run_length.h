#pragma once
// The layer-2 run-length coding, file to file.
#include <string>

// Codes the whole source file into the target, which is created (or cut to 0).
void RunLengthEncode(const std::string& sourceName, const std::string& targetName);
// Decodes the whole coded source file into the target.
void RunLengthDecode(const std::string& sourceName, const std::string& targetName);
