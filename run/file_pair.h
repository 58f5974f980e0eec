#pragma once
// The two files of the job that runs now.
#include <cstdint>

#include "platform/files/byte_file.h"

struct FilePair {
  ByteFile source;            // the file the cipher reads
  ByteFile target;            // the file the cipher writes
  int64_t bytesConsumed = 0;  // source bytes read in the current pass
};

extern FilePair TheFilePair;
