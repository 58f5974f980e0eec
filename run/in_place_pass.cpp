#include "run/in_place_pass.h"

#include <algorithm>

#include "platform/files/file_failure.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "run/file_pair.h"

InPlacePass TheInPlacePass;

namespace {

// A write in place goes only where the file still reaches: a file that became
// shorter during its pass is not grown back with bytes of its old length.
void CheckLengthBeforeWrite(ByteFile& file, int64_t offset, size_t length) {
  TheInPlacePass.bytesDone = offset;
  const int64_t now = CurrentFileSize(file);
  TheInPlacePass.lengthBeforeLastWrite = now;
  EndRunIfShorter(file, now, offset + static_cast<int64_t>(length));
  // A write that fails says itself how far it came.
  TheInPlacePass.bytesDone = offset + static_cast<int64_t>(length);
}

void ReportFailedWrite(const ByteFile& file, const FileResult& failure, int64_t reached) {
  ReportFileFailure(failure, FileLocation("write", file.name), DoneInPlaceLine(file.name, reached));
}

void ReportCutShorter(const ByteFile& file) { EndRunAsFileShrank(file); }

constexpr InPlaceHooks Hooks{CheckLengthBeforeWrite, ReportFailedWrite, ReportCutShorter};

}  // namespace

void StartInPlacePass() {
  TheInPlacePass = InPlacePass{};
  ByteFile& target = TheFilePair.target;
  target.inPlace = &Hooks;
  // The handle the pass reads through, when it shares the file's descriptor.
  if (target.sharesDescriptorWith != nullptr) target.sharesDescriptorWith->inPlace = &Hooks;
}

bool InPlacePassOn() { return TheFilePair.target.inPlace == &Hooks; }

void NoteWrittenInPlace(int64_t bytesDone) { TheInPlacePass.bytesDone = bytesDone; }

int64_t FinishWritesInPlace() {
  ByteFile& target = TheFilePair.target;
  if (IsOpen(target) && target.holdsWrites) FlushWrites(target);
  return TheInPlacePass.lengthBeforeLastWrite >= 0 ? TheInPlacePass.lengthBeforeLastWrite : CurrentFileSize(target);
}

std::string DoneInPlaceLine(const std::string& name, int64_t bytesDone) {
  return DoneInPlaceLineOfReported(ReportedName(name), bytesDone);
}

std::string DoneInPlaceLineOfReported(const std::string& reportedName, int64_t bytesDone) {
  return "The first " + std::to_string(bytesDone) + " bytes of \"" + reportedName +
         "\" are transformed, the rest is as it was.";
}

void EndRunIfShorter(const ByteFile& file, int64_t length, int64_t needed) {
  if (length < needed) EndRunAsFileShrank(file);
}

void EndRunAsFileShrank(const ByteFile& file) {
  if (TheInPlacePass.settleWrites) TheInPlacePass.settleWrites();
  if (!InPlacePassOn() || file.inPlace == nullptr) EndRunAsCutShorter(file);
  // What was written from the start, as far as the file still reaches.
  const int64_t done = std::min(TheInPlacePass.bytesDone, CurrentFileSize(file));
  EndRunAsCutShorter(file, DoneInPlaceLine(TheFilePair.target.name, done));
}

void EndRunAsFileGrew(const ByteFile& source, int64_t bytesDone) {
  const std::string location = FileLocation("read", source.name) + ": it grew during its pass";
  if (!InPlacePassOn()) IoErrorReport(ErrorReadPastEnd, location);
  IoErrorReport(ErrorReadPastEnd, location, DoneInPlaceLine(TheFilePair.target.name, bytesDone));
}
