#include "platform/process/io_error.h"

#include <cstdio>
#include <string>

#include "platform/process/failure_reason.h"
#include "platform/process/process.h"

namespace {

std::string lastReport;
std::string afterword;
std::string (*reportDirectory)() = nullptr;

// The length of the UTF-8 sequence at `pos` when it is well formed and names a
// printable character (not a C1 control); 0 otherwise.
size_t PrintableSequenceLength(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The lead byte's top bits give the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A stray
  // continuation byte such as 0x80 gives 0.
  const size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  // The mask keeps the lead's payload bits, 0x1F for length 2. C3 A9 becomes 3, then (3 << 6) |
  // 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // C2 9B decodes to 0x9B, a C1 control, and is turned down here.
  return value >= 0xA0 && value <= 0x10FFFF ? length : 0;
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
}

}  // namespace

std::string EscapedForReport(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++pos;
    } else if (const size_t length = byte >= 0x80 ? PrintableSequenceLength(text, pos) : 0) {
      out.append(text.substr(pos, length));
      pos += length;
    } else {
      // Only one byte is used up, so a good character right after a broken sequence still shows as
      // itself.
      AppendEscapedByte(out, byte);
      ++pos;
    }
  }
  return out;
}

void SetIoErrorAfterword(std::string_view line) { afterword = line; }

void SetReportDirectory(std::string (*directory)()) { reportDirectory = directory; }

std::string ReportedName(std::string_view name) {
  std::string path;
  if (reportDirectory != nullptr && !name.empty() && name.front() != '/') {
    path = reportDirectory();
    if (!path.empty() && path.back() != '/') path += '/';
  }
  path += name;
  return path;
}

std::string FileLocation(std::string_view what, std::string_view name) {
  return FileLocationOfReported(what, ReportedName(name));
}

std::string FileLocationOfReported(std::string_view what, std::string_view reportedName) {
  std::string location(what);
  location += " \"";
  location += reportedName;
  location += '"';
  return location;
}

const std::string& LastIoErrorReport() { return lastReport; }

void IoErrorReport(int errorNumber, std::string_view location) { IoErrorReport(errorNumber, location, ""); }

void IoErrorReport(int errorNumber, std::string_view location, std::string_view nextLine) {
  // The reason is a temporary string that the callee sees through a view; it lives until this
  // whole call is over.
  IoErrorReportBecause(errorNumber, location, TakeFailureReason(errorNumber), nextLine);
}

void IoErrorReportBecause(int errorNumber, std::string_view location, std::string_view reason,
                          std::string_view nextLine) {
  std::string report = "Runtime error " + std::to_string(errorNumber) + " at " + EscapedForReport(location) + ".";
  report += "\nReason: ";
  report += EscapedForReport(reason.empty() ? ErrorNumberMeaning(errorNumber) : reason);
  if (report.back() != '.') report += '.';
  if (!nextLine.empty()) {
    report += '\n';
    report += EscapedForReport(nextLine);
  }
  if (!afterword.empty() && (errorNumber == ErrorWriteFailed || errorNumber == ErrorAccessDenied)) {
    report += '\n';
    report += EscapedForReport(afterword);
  }
  EndRunWithReport(errorNumber, report);
}

void EndRunWithReport(int exitCode, std::string_view text) {
  lastReport = text;
  // The clean-ups drop further console writes, remove the unfinished file and
  // give the terminal back before the report is written.
  EndProcessWithReport(exitCode, lastReport + "\n");
}
