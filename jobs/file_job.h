#pragma once
// The job that encrypts or decrypts one file.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/dialog_outcome.h"
#include "platform/process/clock.h"
#include "run/file_pair.h"

// Runs one job under TheRunSettings. On the command line both names are the
// file, worked on in place; in interactive mode the dialog names the files.
void ProcessFile(const std::string& inputName, const std::string& outputName);

// Opens the job's files (or runs the dialog) and expands the key. On the
// command line a file that cannot be opened ends the run with the I/O error
// report before anything is read or changed.
DialogOutcome PrepareJob(const std::string& inputName, const std::string& outputName);

// The passes of a prepared job in TheRunSettings' mode, layer 2 included:
// leaves the files closed and returns the clock reading taken once they are.
ClockReading RunJob(const std::string& inputName);

// The notice before the first layer-2 job of a command-line run, and before
// every interactive one (there followed by a wait for a key). Sets noticeShown.
void ShowLayer2Notice();

// "label" then H:M:S:C without leading zeros, and the line end.
void WriteTimeLine(std::string_view label, const ClockReading& reading);
