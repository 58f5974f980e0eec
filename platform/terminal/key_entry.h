#pragma once
// Reading the key when the command line names it "-": typed at a prompt on the
// terminal without echo, or the first line of standard input when that is
// not a terminal.
#include <string>

enum class KeyEntry {
  Read,       // the key is in `key`
  Mismatch,   // the two entries differed
  Cancelled,  // Ctrl-C or Ctrl-D at the prompt, the run is in its background, or the terminal went away while SIGHUP is
              // ignored
  NoInput,    // standard input ended before any byte of a line
};

// The longest key text kept, in bytes; the rest of the line is read and dropped.
// Enough for the longest key (255 characters) in UTF-8.
constexpr size_t KeyEntryMaxBytes = 1020;

// On a terminal: writes `prompt`, reads a line without echo and, with
// `confirm`, writes `confirmPrompt` and reads it again; the terminal's mode is
// put back afterwards. Otherwise: the first line of standard input without
// its line end, read byte by byte so that the rest stays for the keys of the
// run. Every copy of the text but `key` is wiped.
KeyEntry ReadKeyEntry(const char* prompt, const char* confirmPrompt, bool confirm, std::string& key);
