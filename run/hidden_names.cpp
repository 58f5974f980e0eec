#include "run/hidden_names.h"

#include <cstdint>

#include "run/run_settings.h"

namespace {

constexpr std::string_view JournalSuffix = ".dr-thulx-journal";
constexpr std::string_view JournalTemporarySuffix = ".dr-thulx-journal-new";
constexpr std::string_view SearchRecordPrefix = ".dr-thulx-search-";
constexpr std::string_view SearchRecordTemporarySuffix = "-new";

// Where the file's own name begins, after the last "/".
size_t OwnNameStart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The file's own name is a ShortString; the directory part is kept whole, so
// that a long path is never cut into the name of another place.
std::string CutToShortString(std::string text) {
  const size_t limit = OwnNameStart(text) + ShortStringMaxLength;
  if (text.size() > limit) text.resize(limit);
  return text;
}

// FNV-1a over the patterns or a cut file name: a name, not a check, so it
// stays apart from the records' own check.
uint64_t NameHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  return hash;
}

// The longest name of one entry of a directory.
constexpr size_t NameMaxBytes = 255;
constexpr char HexDigits[] = "0123456789abcdef";
// "~" and sixteen hexadecimal digits after a cut name.
constexpr size_t CutNameTailBytes = 17;

}  // namespace

std::string JournalNameFor(std::string_view fileName) {
  const size_t baseStart = OwnNameStart(fileName);
  const std::string_view own = fileName.substr(baseStart);
  std::string name(fileName.substr(0, baseStart));
  name += '.';
  // A name whose journal, or the journal's temporary name, would pass the
  // longest name a directory holds is cut, and a hash of the whole name
  // keeps it apart from the other names cut alike. The journal's header
  // names its file by identity, so a journal is never taken for another
  // file's.
  if (1 + own.size() + JournalTemporarySuffix.size() > NameMaxBytes) {
    name += own.substr(0, NameMaxBytes - 1 - JournalTemporarySuffix.size() - CutNameTailBytes);
    name += '~';
    const uint64_t hash = NameHash(own);
    for (int shift = 60; shift >= 0; shift -= 4) name += HexDigits[(hash >> shift) & 15];
  } else {
    name += own;
  }
  name += JournalSuffix;
  return name;
}

std::string JournalTemporaryNameFor(std::string_view fileName) {
  return TemporaryNameOfJournal(JournalNameFor(fileName));
}

std::string TemporaryNameOfJournal(std::string_view journalName) {
  if (!journalName.ends_with(JournalSuffix)) return {};
  std::string name(journalName.substr(0, journalName.size() - JournalSuffix.size()));
  name += JournalTemporarySuffix;
  return name;
}

bool IsJournalName(std::string_view name) {
  return name.starts_with('.') && (name.ends_with(JournalSuffix) || name.ends_with(JournalTemporarySuffix));
}

std::string SearchRecordName(std::string_view patterns, bool layer2) {
  uint64_t hash = NameHash(patterns);
  hash = (hash ^ (layer2 ? 'Y' : 'N')) * 0x100000001b3ULL;
  std::string name(SearchRecordPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) name += HexDigits[(hash >> shift) & 15];
  return name;
}

std::string SearchRecordTemporaryName(std::string_view recordName) {
  std::string name(recordName);
  name += SearchRecordTemporarySuffix;
  return name;
}

bool IsSearchRecordName(std::string_view name) { return name.starts_with(SearchRecordPrefix); }

std::string IntermediateName(const std::string& name, const std::string& suffix) {
  const size_t ownNameStart = OwnNameStart(name);
  const size_t length = name.size();
  // A "." with exactly three characters after it, inside the file's own name.
  if (length >= 4 && length - 4 >= ownNameStart && name[length - 4] == '.') {
    const size_t firstDot = name.find('.', ownNameStart);
    return CutToShortString(name.substr(0, firstDot + 1) + suffix);
  }
  return CutToShortString(name + ".enc");
}

std::string NumberedIntermediateName(const std::string& name, int number) {
  std::string tail(1, '.');
  tail += std::to_string(number);
  return name.substr(0, OwnNameStart(name) + ShortStringMaxLength - tail.size()) + tail;
}
