#include "jobs/file_job.h"

#include <string>

#include "cipher/block_cipher.h"
#include "cipher/key_schedule.h"
#include "console/menu_dialog.h"
#include "jobs/layer2_flows.h"
#include "jobs/pass_in_place.h"
#include "platform/files/byte_file.h"
#include "platform/files/file_lock.h"
#include "platform/files/name_replacement.h"
#include "platform/files/unfinished_file.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"
#include "platform/process/signals.h"
#include "platform/terminal/console.h"
#include "run/in_place_pass.h"
#include "run/run_settings.h"

namespace {

// A key press arrives as one code, or as 0 and a scan code for an extended key.
constexpr int ExtendedKeyPrefix = 0;

bool NoticeDue() { return TheRunSettings.layer2 && !TheRunSettings.noticeShown; }

void WaitForAnyKey() {
  if (ReadKeyCode() == ExtendedKeyPrefix) ReadKeyCode();
}

// From here the job's passes run to their end: an end signal waits for it
// (ProcessFile ends the run then), and the dialog's output file is the job's.
void BeginPasses() {
  ForgetFileToRemove();
  BeginJobWork();
}

// Ends the run before the job has changed anything: the files are closed and
// the dialog's new output file, still empty, is removed.
[[noreturn]] void RefuseJob(int errorNumber, const std::string& location) {
  const std::string reason = TakeFailureReason(errorNumber);  // before the clean-up notes its own
  FilePair& files = TheFilePair;
  if (TheRunSettings.interactive && IsOpen(files.target)) {
    CloseFile(files.target);
    DeleteFile(files.target);
  }
  CloseQuietly(files.target);
  CloseQuietly(files.source);
  IoErrorReportBecause(errorNumber, location, reason);
}

// The file the job transforms stays locked until the job ends, so that two
// runs never work on it at once. Layer 2 closes the file before its new file
// takes the name, so its lock needs a descriptor of its own.
void LockJobFile() {
  const int locked = TryLockForJob(TheFilePair.source, TheRunSettings.layer2);
  if (locked == LockHeldByAnotherRun) RefuseJob(ErrorAccessDenied, LockedFileLocation(TheFilePair.source.name));
  // Any other failure (too many open files, no locks left) is told as it is.
  if (locked != 0) RefuseJob(locked, FileLocation("lock", TheFilePair.source.name));
}

// Layer 2 puts a new file under the name it was given; the file's other
// names would keep the old contents, so such a file is left alone.
void RefuseLayer2OnLinkedFile() {
  const uint32_t links = FileLinkCount(TheFilePair.source);
  if (!TheRunSettings.layer2 || links <= 1) return;
  NoteFailureReason(ErrorAccessDenied, "The file has more than one name");
  RefuseJob(ErrorAccessDenied, FileLocation("open", TheFilePair.source.name) + ": it has " + std::to_string(links) +
                                   " names and layer 2 would change only this one; it was left as it was");
}

// Room for the whole file before it is transformed in place, so that a file
// with holes cannot fill the disk halfway through.
void ReserveRoomInPlace() {
  StartInPlacePass();
  if (ReserveFileSpace(TheFilePair.target) != 0) {
    RefuseJob(ErrorWriteFailed, FileLocation("make room for", TheFilePair.target.name) +
                                    ": the disk has no room for the whole file; it was left as it was");
  }
}

// The dialog's output file is a name the job made: its bytes are put on disk
// before it is closed, and its directory entry after, so that a power cut
// after the job cannot take it away.
void SyncOutputBeforeClose() {
  if (TheRunSettings.interactive) SyncFile(TheFilePair.target);
}
void SyncOutputDirectory() {
  if (TheRunSettings.interactive) SyncDirectoryOf(TheFilePair.target.name);
}

}  // namespace

void WriteTimeLine(std::string_view label, const ClockReading& reading) {
  WriteText(label);
  WriteNumber(reading.hour);
  WriteText(":");
  WriteNumber(reading.minute);
  WriteText(":");
  WriteNumber(reading.second);
  WriteText(":");
  WriteNumber(reading.hundredths);
  WriteLineEnd();
}

void ShowLayer2Notice() {
  const RunSettings& settings = TheRunSettings;
  WriteLineEnd();
  WriteLine("NOTICE :  Your orignal file will be used with this option ");
  if (settings.interactive) {
    WriteText("          so ");
    WriteFileName(settings.inputName);
    WriteText(settings.mode == CipherMode::Encrypt ? " will be the encrypted file" : " will be the decrypted file");
    WriteLineEnd();
  }
  WriteLine("          i.e. There will only be 1 file at the end.");
  TheRunSettings.noticeShown = true;
  if (settings.interactive) {
    WriteLineEnd();
    WriteLine("Please press any key of your choosing on the keyboard...");
    WaitForAnyKey();
  }
}

DialogOutcome PrepareJob(const std::string& inputName, const std::string& outputName) {
  TheFilePair.bytesConsumed = 0;
  if (TheRunSettings.interactive) {
    if (RunMenuDialog() == DialogOutcome::Abandoned) return DialogOutcome::Abandoned;
  } else {
    // Two handles on the one file, sharing its descriptor: the job reads each
    // block before it writes it back at the same offsets, so the file keeps
    // its inode and its length.
    OpenExisting(TheFilePair.source, inputName);
    if (outputName == inputName) {
      OpenSecondHandle(TheFilePair.target, TheFilePair.source);
    } else {
      OpenExisting(TheFilePair.target, outputName);
    }
  }
  LockJobFile();
  RefuseLayer2OnLinkedFile();
  // A layer-2 job writes a new file and never the file in place.
  if (!TheRunSettings.interactive && !TheRunSettings.layer2) ReserveRoomInPlace();
  ExpandKey();
  return DialogOutcome::Completed;
}

namespace {

// The layer-2 flow of the job's mode and setting; it runs all the passes,
// with both files open, and closes them.
void RunLayer2Flow(CipherMode mode, const std::string& inputName) {
  const bool encrypt = mode == CipherMode::Encrypt;
  if (TheRunSettings.interactive) {
    encrypt ? Layer2EncryptInteractive() : Layer2DecryptInteractive();
  } else {
    encrypt ? Layer2EncryptInPlace(inputName) : Layer2DecryptInPlace(inputName);
  }
}

}  // namespace

ClockReading RunJob(const std::string& inputName) {
  const CipherMode mode = TheRunSettings.mode;
  if (TheRunSettings.layer2) {
    if (!TheRunSettings.interactive) RefuseUnfinishedPassInPlace();
    if (NoticeDue()) ShowLayer2Notice();
    BeginPasses();
    RunLayer2Flow(mode, inputName);
    return ReadClock();
  }
  BeginPasses();
  if (TheRunSettings.interactive) {
    TransformStream(mode);
  } else {
    // In place, under a journal.
    RunPassInPlace(mode);
  }
  // The clock is read once the files are closed, in both directions and in
  // both layers: the job's work ends when its last bytes are written, which
  // the target's close does.
  SyncOutputBeforeClose();
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
  SyncOutputDirectory();
  return ReadClock();
}

namespace {

// What a job holds only while it runs: its locks, and the expanded key and
// the generators, which the next job derives anew.
void EndJob() {
  ReleaseJobLocks();
  WipeCipherState();
}

}  // namespace

void ProcessFile(const std::string& inputName, const std::string& outputName) {
  WriteLineEnd();
  if (!TheRunSettings.interactive) WriteTimeLine("Started : ", ReadClock());
  if (PrepareJob(inputName, outputName) == DialogOutcome::Abandoned) {
    EndJob();
    return;
  }
  const ClockReading finished = RunJob(inputName);
  EndJob();
  WriteTimeLine("Finished : ", finished);
  WriteLineEnd();
  EndJobWork();  // an end signal that came during the passes ends the run now
}
