#pragma once
// The run-length coding from one file into another, on the program's stream
// coders: what the tests, the fuzz targets and the benchmark code files with.
#include <string>

#include "platform/files/byte_file.h"

// Codes the whole source file into the target, which is created with
// `targetOptions` (or cut to length 0 if it exists and the options allow).
// The target is put on disk before it is closed. Failures end the run with the
// I/O error report.
void RunLengthEncode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions = {});
// Decodes the whole coded source file into the target, created as above.
void RunLengthDecode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions = {});
