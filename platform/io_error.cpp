/*
 * Ends a run with one line on standard error: IoErrorReport builds the text and hands it to
 * EndRunWithReport, which first undoes what the run holds, then keeps the text, writes it and
 * exits.
 */
#include "platform/io_error.h"

#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {
std::string lastReport;
}

std::string FileLocation(std::string_view what, std::string_view name) {
  std::string location(what);
  location += " \"";
  location += name;
  location += '"';
  return location;
}

const std::string& LastIoErrorReport() { return lastReport; }

void IoErrorReport(int errorNumber, std::string_view location) {
  EndRunWithReport(errorNumber, "Runtime error " + std::to_string(errorNumber) + " at " + std::string(location) + ".");
}

void EndRunWithReport(int exitCode, std::string_view text) {
  DropConsoleWrites();
  RemoveUnfinishedFile();
  CurrentConsoleDevice().Restore(TheScreen);
  lastReport = text;
  const std::string line = lastReport + "\n";
  // A short or failed write is accepted, since the process ends next either way.
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
  EndProcess(exitCode);
}
