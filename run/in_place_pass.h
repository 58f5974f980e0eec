#pragma once
// The record of a pass that transforms the job's file in place from its
// start, and the checks that the file kept the length the pass needs: a
// write goes only where the file still reaches, a file cut shorter or grown
// during its pass ends the run, and every such report says how many bytes
// from the start are transformed.
#include <cstdint>
#include <string>

#include "platform/files/byte_file.h"

struct InPlacePass {
  // Written from the file's start, as far as the reports say.
  int64_t bytesDone = 0;
  // The file's length as looked up just before the last write through the
  // byte file (each write looks, so that none lands beyond the end of a file
  // that became shorter); -1 before the first.
  int64_t lengthBeforeLastWrite = -1;
  // Set while some of the pass's writes run on another thread: stops them
  // and notes how far they came, before a report says it.
  void (*settleWrites)() = nullptr;
};

extern InPlacePass TheInPlacePass;

// TheFilePair's target is transformed in place from its start, through its
// own writes or another way (the journaled pass): its byte files say so
// until either is opened again.
void StartInPlacePass();
// True while the job's pass transforms its file in place.
bool InPlacePassOn();

// A pass in place that writes the file another way: its first `bytesDone`
// bytes are written.
void NoteWrittenInPlace(int64_t bytesDone);
// In place: writes what waits in the target's buffer and returns the file's
// length as the last write looked it up (no further system call), or as it is
// now when nothing was written.
int64_t FinishWritesInPlace();

// The line after a failure in a pass in place: how much of it is done.
std::string DoneInPlaceLine(const std::string& name, int64_t bytesDone);
// The same for a name as the report shows it already (ReportedName's).
std::string DoneInPlaceLineOfReported(const std::string& reportedName, int64_t bytesDone);

// The one check that the file still reaches as far as a pass needs: when
// `length` is less than `needed`, the run ends with error 100, and, in place,
// the report says how many bytes from the start are done.
void EndRunIfShorter(const ByteFile& file, int64_t length, int64_t needed);
// The file became shorter than the part of it that a pass has read or means
// to read: ends the run as above.
[[noreturn]] void EndRunAsFileShrank(const ByteFile& file);
// The source grew during its pass, which left its tail unread: ends the run
// with error 100; in place, the report says that its first `bytesDone` bytes
// are transformed.
[[noreturn]] void EndRunAsFileGrew(const ByteFile& source, int64_t bytesDone);
