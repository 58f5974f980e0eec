#pragma once
// The job that encrypts or decrypts one file.
#include <cstdint>
#include <string>

#include "console/dialog_outcome.h"
#include "platform/byte_file.h"

struct FilePair {
  ByteFile source;             // the file the cipher reads
  ByteFile target;             // the file the cipher writes
  int64_t bytesConsumed = 0;   // source bytes read in the current pass
};

extern FilePair TheFilePair;

// Runs one job under TheRunSettings. On the command line both names are the
// file, worked on in place; in interactive mode the dialog names the files.
void ProcessFile(const std::string& inputName, const std::string& outputName);

// Opens the job's files (or runs the dialog) and expands the key.
DialogOutcome PrepareJob(const std::string& inputName, const std::string& outputName);
