#pragma once
// The layer-2 run-length coding, file to file. The coded stream is a sequence
// of pairs, a count marker m and a data byte x, standing for x repeated
// (m + 64) mod 256 times; a stream of odd length ends with one byte copied as
// it stands. A source of one byte codes to that byte alone.
#include <string>

#include "platform/byte_file.h"

// Codes the whole source file into the target, which is created with
// `targetOptions` (or cut to length 0 if it exists and the options allow).
// The target is put on disk before it is closed: every caller drops the source
// next. Failures end the run with the I/O error report.
void RunLengthEncode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions = {});
// Decodes the whole coded source file into the target, created as above.
void RunLengthDecode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions = {});
