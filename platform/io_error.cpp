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

void IoErrorReport(int errorNumber, std::string_view location) { IoErrorReport(errorNumber, location, ""); }

void IoErrorReport(int errorNumber, std::string_view location, std::string_view nextLine) {
  DropConsoleWrites();
  RemoveUnfinishedFile();
  CurrentConsoleDevice().Restore(TheScreen);
  lastReport = "Runtime error " + std::to_string(errorNumber) + " at " + std::string(location) + ".";
  if (!nextLine.empty()) {
    lastReport += '\n';
    lastReport += nextLine;
  }
  const std::string line = lastReport + "\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
  EndProcess(errorNumber);
}
