#include "startup/command_line.h"

#include <array>
#include <cctype>
#include <string>

#include "jobs/file_job.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/key_entry.h"
#include "run/run_settings.h"
#include "run/screens.h"
#include "run/search_state.h"
#include "startup/menu_loop.h"

namespace {

constexpr std::string_view CountHeading = "I can't run from the command line without ALL parameters!!!";
constexpr std::string_view ModeHeading = "You need to specify which mode I am to operate in...";
constexpr int UsageExitCode = 1;

// The usage text below its heading.
constexpr std::array<std::string_view, 8> UsageLines = {
    "USAGE : dr-thulx <mode> <key> <layer2> <file(s)>",
    "",
    "Mode    :  \"e\"  =  Encrpyt  |  \"d\"  =  Decrypt",
    "Key     :  The string of characters used to encrpyt the file",
    "Layer 2 :  \"Y\" = Use Layer2 encryption  | \"N\" = Don't use it",
    "File(s) :  Specify directory and file(s) to encrpyt/decrypt.",
    "",
    "Example : dr-thulx e Lumpix c:\\dromi.exe",
};

// What --help adds below the usage text: the parts of the command line the
// usage text leaves out.
constexpr std::array<std::string_view, 8> HelpLines = {
    "",
    "A key of \"-\" is read at a prompt, or from standard input.",
    "\"/p\" at the end of a search pauses after every 20 matches.",
    "A search names its directory: './*.txt' here, ~/letters/'*.txt' in ~/letters.",
    "dr-thulx --list FILES shows what a search of FILES would take; it changes nothing.",
    "Started without parameters, dr-thulx shows its full-screen menu.",
    "Example: dr-thulx e 'my secret' N ./notes.txt",
    "The exit codes and the rest: man dr-thulx",
};

constexpr std::string_view VersionLine = "dr-thulx 1.0";

// "--help", "-h" and "--version" alone ask for information, not for a job: the
// answer goes to standard output, as it stands, and the run ends with 0 (or
// with the failed-write code when standard output cannot take it).
[[noreturn]] void AnswerInformationRequest(std::string_view request) {
  std::string answer;
  if (request == "--version") {
    answer = std::string(VersionLine) + "\n";
  } else {
    for (std::string_view line : UsageLines) answer += std::string(line) + "\n";
    for (std::string_view line : HelpLines) answer += std::string(line) + "\n";
  }
  EndProcess(WriteStandardOutput(answer) ? 0 : ErrorWriteFailed);
}

// The key parameter that asks for the key to be read rather than given.
constexpr std::string_view KeyFromInput = "-";

// Makes `key`, cut to its longest length (with a note on standard error), the
// key of the run: the settings hold the only copy, which the end of the run
// wipes; every other is wiped here.
void KeepKey(std::string key) {
  if (key.size() > ShortStringMaxLength) {
    WriteStandardError("The key is longer than 255 characters: only its first 255 are used.\n");
    WipeMemory(key.data() + ShortStringMaxLength, key.size() - ShortStringMaxLength);
    key.resize(ShortStringMaxLength);
  }
  WipeText(TheRunSettings.key);
  TheRunSettings.key.swap(key);
  WipeText(key);
}

// Sets the run's key from the prompt or standard input, as a key typed on the
// command line would be set; a key asked twice that differs, no key at all or
// an empty one ends the run before any file is touched.
void ReadKeyFromInput(bool confirm) {
  std::string typed;
  const KeyEntry entry = ReadKeyEntry("Key: ", "Key again: ", confirm, typed);
  KeepKey(entry == KeyEntry::Read ? Cp437FromUtf8(typed) : std::string());
  WipeText(typed);
  std::string_view message;
  switch (entry) {
    case KeyEntry::Read:
      if (!TheRunSettings.key.empty()) return;
      message = "The key is empty: nothing was changed.";
      break;
    case KeyEntry::Mismatch: message = "The two keys differ: nothing was changed."; break;
    case KeyEntry::Cancelled: message = "No key was typed: nothing was changed."; break;
    case KeyEntry::NoInput: message = "No key on standard input: nothing was changed."; break;
  }
  WriteStandardError(std::string(message) + "\n");
  ExitProgram(UsageExitCode);
}

// The text as one word for a POSIX shell, in single quotes.
std::string ShellWord(std::string_view text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A search without a directory part would walk the whole file system from
// "/": the run ends before anything is read, with two safe ways to say what
// was meant. The root is never suggested: typed as root, it would take every
// file of the system; whoever means it names it.
void RefuseSearchWithoutDirectory(std::string_view argument) {
  if (!SearchNamesNoDirectory(argument)) return;
  const std::string shown = EscapedForReport(argument);
  WriteStandardError("The search \"" + shown + "\" names no directory: give it, as " + ShellWord("./" + shown) +
                     " for this directory or ~/letters/" + ShellWord(shown) +
                     " for a directory of your own. Nothing was changed.\n");
  ExitProgram(UsageExitCode);
}

constexpr std::string_view ListRequest = "--list";

// "--list FILES": the search of FILES, walked without a key and without a
// job; a paging switch is taken and ignored. A bare pattern is refused as
// the search refuses it, and so is an argument that is no search.
void PrepareListing(const std::string& files) {
  RefuseSearchWithoutDirectory(files);
  if (!HasWildcard(files)) {
    WriteStandardError("--list takes a search, a directory and a pattern with \"*\" (as './*.txt'): \"" +
                       EscapedForReport(files) + "\" is none. Nothing was listed.\n");
    EndProcess(UsageExitCode);
  }
  TheRunSettings.listOnly = true;
  ParseFileArgument(files);
  TheRunSettings.paging = false;
}

bool IsInformationRequest(std::string_view parameter) {
  return parameter == "--help" || parameter == "-h" || parameter == "--version";
}

// Completes a pattern: a leading "." gains an asterisk in front, a pattern
// without any "." gains ".*".
std::string CompletePattern(std::string pattern) {
  if (!pattern.empty() && pattern.front() == '.') pattern.insert(pattern.begin(), '*');
  if (pattern.find('.') == std::string::npos) pattern += ".*";
  return pattern;
}

bool IsAsciiLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool HasWildcard(std::string_view text) { return text.find('*') != std::string_view::npos; }

bool SearchNamesNoDirectory(std::string_view argument) {
  if (!HasWildcard(argument)) return false;
  // The paging switch is no directory part.
  if (argument.ends_with("/p") || argument.ends_with("/P")) argument.remove_suffix(2);
  return argument.find('/') == std::string_view::npos;
}

void WriteUsage(std::string_view heading) {
  WriteLine(heading);
  for (std::string_view line : UsageLines) WriteLine(line);
}

void ParseFileArgument(std::string argument) {
  SearchState& search = TheSearchState;
  // The paging switch: a final "/" followed by exactly one letter.
  if (argument.size() >= 2 && argument[argument.size() - 2] == '/' && IsAsciiLetter(argument.back())) {
    const char letter = argument.back();
    if (letter != 'p' && letter != 'P') {
      WriteText("Parameter not supported - /");
      WriteFileName(std::string(1, letter));
      WriteLineEnd();
      ExitProgram(UsageExitCode);
    }
    TheRunSettings.paging = true;
    argument.resize(argument.size() - 2);
  }
  // The directory part: everything before the last "/".
  if (const size_t slash = argument.rfind('/'); slash != std::string::npos) {
    search.searchDirectory = argument.substr(0, slash);
    if (slash + 1 == argument.size()) AddPattern(search, "*.*");
    argument.erase(0, slash + 1);
  }
  // A colon is an ordinary character here: names have no drive letters.
  if (!argument.empty()) AddPattern(search, argument);
  if (search.searchDirectory.empty()) search.searchDirectory.assign(1, '/');
  for (uint8_t i = 0; i < search.patternCount; ++i) search.patterns[i] = CompletePattern(search.patterns[i]);
}

void ParseCommandLine(std::vector<std::string> parameters) {
  RunSettings& settings = TheRunSettings;
  settings.layer2 = false;
  settings.paging = false;
  settings.interactive = parameters.empty();
  if (parameters.empty()) ReturnToMenu();
  if (parameters.size() == 1 && IsInformationRequest(parameters[0])) AnswerInformationRequest(parameters[0]);
  if (parameters.size() == 2 && parameters[0] == ListRequest) {
    PrepareListing(parameters[1]);
    return;
  }
  if (parameters.size() != 4) {
    WriteUsage(CountHeading);
    ExitProgram(UsageExitCode);
  }
  const std::string& mode = parameters[0];
  if (mode == "/?" || mode == "-?") ExitProgram();
  if (mode == "e" || mode == "E") {
    settings.mode = CipherMode::Encrypt;
  } else if (mode == "d" || mode == "D") {
    settings.mode = CipherMode::Decrypt;
  } else {
    WriteUsage(ModeHeading);
    ExitProgram(UsageExitCode);
  }
  // Before the key is asked for: nothing of the run is worth typing it.
  RefuseSearchWithoutDirectory(parameters[3]);
  // The key is taken in code page 437, as the keyboard gives typed characters.
  if (parameters[1] == KeyFromInput) {
    ReadKeyFromInput(settings.mode == CipherMode::Encrypt);
  } else {
    KeepKey(Cp437FromUtf8(parameters[1]));
    WipeText(parameters[1]);
  }
  const std::string& layer2 = parameters[2];
  settings.layer2 = layer2 == "y" || layer2 == "Y";
  const std::string& fileArgument = parameters[3];
  if (!HasWildcard(fileArgument)) {
    DrawTitleBar();
    ProcessFile(fileArgument, fileArgument);
    ExitProgram();
  }
  DrawTitleBar();
  ParseFileArgument(fileArgument);
}
