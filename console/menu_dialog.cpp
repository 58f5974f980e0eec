#include "console/menu_dialog.h"

#include <cctype>
#include <string>
#include <string_view>

#include "console/char_set.h"
#include "console/credits.h"
#include "console/line_editor.h"
#include "platform/files/byte_file.h"
#include "platform/files/file_lock.h"
#include "platform/files/unfinished_file.h"
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/run_settings.h"
#include "run/screens.h"

namespace {

constexpr uint8_t White = 15;
constexpr uint8_t Yellow = 14;

constexpr uint8_t MaxNameLength = 150;
constexpr uint8_t MaxKeyLength = 150;
constexpr uint8_t MaxLayer2AnswerLength = 3;

constexpr std::string_view InputPrompt = "Tell me the input file : ";
constexpr std::string_view OutputPrompt = "Tell me what I should name the output file : ";
constexpr std::string_view KeyPrompt = "Key (Max of 255 characters) : ";
constexpr std::string_view Layer2Prompt = "Should I Use Encryption Layer 2??? [Y/N] : ";
constexpr std::string_view MissingInput = "Oi, that file doesn't exist - try again...";
constexpr std::string_view TakenOutput = "Errm that file already exists - try again...";

struct MenuEntry {
  int row;
  std::string_view text;
  char letter;
};

constexpr MenuEntry MenuEntries[] = {
    {7, "[ ]ncrypt file", 'E'},
    {9, "[ ]ecrypt file", 'D'},
    {11, "[ ]redits", 'C'},
    {13, "[ ]uit", 'Q'},
};

// Whether the user answered a prompt or gave it up with Escape.
enum class Answer { Given, Escaped };

bool IsEscapeAnswer(const std::string& answer) { return answer.size() == 1 && answer[0] == EscapeChar; }

// Undoes what the dialog opened: the output file it created is closed,
// deleted and unlocked, the input file closed.
void CleanUpJob() {
  if (IsOpen(TheFilePair.target)) {
    CloseFile(TheFilePair.target);
    DeleteFile(TheFilePair.target);
    ForgetFileToRemove();
  }
  CloseFile(TheFilePair.source);
  ReleaseJobLocks();
}

// No key will come again: the job is given up as after Escape and the run ends.
[[noreturn]] void EndRunAtEndOfKeyboard() {
  CleanUpJob();
  ExitProgram();
}

std::string ReadAnswer(const CharSet& allowed, uint8_t maxLength, bool maskEcho = false) {
  std::optional<std::string> answer = ReadFilteredLine(allowed, 1, maxLength, maskEcho);
  if (!answer) EndRunAtEndOfKeyboard();
  return std::move(*answer);
}

std::string ReadName(const CharSet& allowed = FileNameChars) { return ReadAnswer(allowed, MaxNameLength); }

void DrawMenu() {
  DrawTitleBar();
  TheRunSettings.noticeShown = false;
  for (const MenuEntry& entry : MenuEntries) {
    GotoXY(25, entry.row);
    SetForeground(White);
    WriteText(entry.text);
    WriteLineEnd();
    GotoXY(26, entry.row);
    SetForeground(Yellow);
    WriteChar(static_cast<uint8_t>(entry.letter));
    SetForeground(White);
  }
  GotoXY(20, 16);
  WriteText("Option  :  ");
  GotoXY(30, 16);
}

// One of e, E, d, D, c, C, q and Q, read code by code: the zero of an extended
// key is dropped and its scan code read like a character.
char ReadMenuKey() {
  for (;;) {
    const int code = ReadKeyCode();
    if (code == NoMoreKeys) EndRunAtEndOfKeyboard();
    const char letter = static_cast<char>(std::toupper(code));
    if (letter == 'E' || letter == 'D' || letter == 'C' || letter == 'Q') return letter;
  }
}

// Shows the menu until E or D chooses the mode; C shows the credits, Q ends the run.
void ChooseMode() {
  for (;;) {
    DrawMenu();
    switch (ReadMenuKey()) {
      case 'Q': ExitProgram();
      case 'C': ShowCredits(); break;
      case 'E': TheRunSettings.mode = CipherMode::Encrypt; return;
      case 'D': TheRunSettings.mode = CipherMode::Decrypt; return;
    }
  }
}

Answer AskInputFile() {
  DrawTitleBar();
  GotoXY(1, 9);
  WriteText(InputPrompt);
  std::string name = ReadName();
  if (IsEscapeAnswer(name)) return Answer::Escaped;
  WriteLineEnd();
  if (TryOpenExisting(TheFilePair.source, name) != 0) {
    for (;;) {
      WriteLineEnd();
      WriteLine(MissingInput);
      WriteLineEnd();
      WriteText(InputPrompt);
      name = ReadName();
      if (IsEscapeAnswer(name)) return Answer::Escaped;
      if (TryOpenExisting(TheFilePair.source, name) == 0) break;
    }
    WriteLineEnd();
  }
  WriteLineEnd();
  TheRunSettings.inputName = name;
  return Answer::Given;
}

void WriteSameNameScreen() {
  DrawTitleBar();
  WriteLine("Sorry mate, you can't encrypt/decrypt files over themselves in this mode.");
  WriteLine("Use the command line option if you don't want additional output files.");
  WriteLine("Syntax :  dr-thulx.exe <mode> <key> <layer2> <file(s)>");
  WriteLineEnd();
  WriteLine("Ok now we've learnt our mistake shall we try again??");
  WriteLineEnd();
}

void WriteUnusableLocationBlock() {
  WriteLine("Please don't give me a silly output location...");
  WriteLine("I'm only a mere collection of binary instructions, sadily in");
  WriteLine("this version I don't know how to create new output directories.");
  WriteLine("Your output directory needs to exist in the first place if you");
  WriteLine("want me to be able to use it.");
  WriteLineEnd();
}

bool EqualIgnoringLetterCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<uint8_t>(a[i])) != std::tolower(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// A name is taken when it opens as an existing file. The input's own name in
// other letter case counts as taken too: where the file system tells case
// apart it is another file, but the output must never come near the input.
bool IsTaken(const std::string& name) {
  if (EqualIgnoringLetterCase(name, TheRunSettings.inputName)) return true;
  if (TryOpenExisting(TheFilePair.target, name) != 0) return false;
  CloseFile(TheFilePair.target);
  return true;
}

// The output file is new (nothing of that name is overwritten) and gets the
// input file's permission bits, access ACL and user.* attributes. Until the
// job's work begins it is empty, and an end signal at the prompts that follow
// removes it.
bool CreateOutput(const std::string& name) {
  CreateOptions options;
  options.permissions = FilePermissions(TheFilePair.source);
  options.keepPermissionsExact = true;
  options.metadata = FileMetadata(TheFilePair.source);
  options.exclusive = true;
  options.removeIfRunEnds = true;
  return TryCreate(TheFilePair.target, name, options) == 0;
}

// Asks again until the name is free. Pre: the name is taken. After the
// unusable-location block a blank line stands between the attempts.
Answer AskUntilFree(std::string& name, bool blankLineBetween) {
  for (;;) {
    WriteLine(TakenOutput);
    WriteLineEnd();
    WriteText(OutputPrompt);
    name = ReadName();
    if (IsEscapeAnswer(name)) return Answer::Escaped;
    WriteLineEnd();
    if (!IsTaken(name)) return Answer::Given;
    if (blankLineBetween) WriteLineEnd();
  }
}

Answer AskOutputFile() {
  WriteText(OutputPrompt);
  std::string name = ReadName();
  if (IsEscapeAnswer(name)) return Answer::Escaped;
  WriteLineEnd();
  WriteLineEnd();
  while (name == TheRunSettings.inputName) {
    WriteSameNameScreen();
    WriteText(OutputPrompt);
    name = ReadName();
    if (IsEscapeAnswer(name)) return Answer::Escaped;
    WriteLineEnd();
  }
  if (IsTaken(name) && AskUntilFree(name, false) == Answer::Escaped) return Answer::Escaped;
  bool cursorBehindAnswer = false;
  while (!CreateOutput(name)) {
    if (cursorBehindAnswer) WriteLineEnd();
    WriteUnusableLocationBlock();
    WriteText(OutputPrompt);
    name = ReadName(FileNameCharsNoEscape);
    cursorBehindAnswer = true;
    if (IsTaken(name)) {
      WriteLineEnd();
      if (AskUntilFree(name, true) == Answer::Escaped) return Answer::Escaped;
      cursorBehindAnswer = false;
    }
  }
  TheRunSettings.outputName = name;
  return Answer::Given;
}

Answer AskKeyAndLayer2() {
  WriteLineEnd();
  WriteText(KeyPrompt);
  std::string key = ReadAnswer(KeyChars, MaxKeyLength, true);
  if (IsEscapeAnswer(key)) return Answer::Escaped;
  // Kept where the end of the run wipes it, whichever way the run ends.
  WipeText(TheRunSettings.key);
  TheRunSettings.key = std::move(key);
  WriteLineEnd();
  WriteLineEnd();
  WriteText(Layer2Prompt);
  const std::string layer2 = ReadAnswer(YesNoChars, MaxLayer2AnswerLength);
  if (layer2[0] == EscapeChar) {
    WipeText(TheRunSettings.key);
    return Answer::Escaped;
  }
  TheRunSettings.layer2 = layer2[0] == 'Y' || layer2[0] == 'y';
  WriteLineEnd();
  return Answer::Given;
}

DialogOutcome Abandon() {
  CleanUpJob();
  return DialogOutcome::Abandoned;
}

}  // namespace

DialogOutcome RunMenuDialog() {
  TheRunSettings.inputName.clear();
  TheRunSettings.outputName.clear();
  ChooseMode();
  if (AskInputFile() == Answer::Escaped) return Abandon();
  if (AskOutputFile() == Answer::Escaped) return Abandon();
  if (AskKeyAndLayer2() == Answer::Escaped) return Abandon();
  return DialogOutcome::Completed;
}
