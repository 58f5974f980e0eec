#pragma once
// Every name the program gives a file of its own beside the user's files: the
// journal of a pass in place, a search's record, their temporary names while
// they are made, and the intermediate file of a layer-2 job. A change of
// scheme is an edit of this file alone.
#include <string>
#include <string_view>

// ".NAME.dr-thulx-journal" beside the file NAME (the directory part kept);
// for a name too long for that (or for its temporary name) within the 255
// bytes of a directory entry, ".CUT~HASH.dr-thulx-journal": a cut of the
// name and sixteen hexadecimal digits of a hash of the whole name.
std::string JournalNameFor(std::string_view fileName);
// The name a new journal of `fileName` is made under before it takes its own.
std::string JournalTemporaryNameFor(std::string_view fileName);
// The same for the journal named `journalName`; empty when that is no
// journal's name.
std::string TemporaryNameOfJournal(std::string_view journalName);
// A journal's name, or the temporary name of one being replaced: never a
// file of the user's for a search to transform.
bool IsJournalName(std::string_view name);

// ".dr-thulx-search-XXXXXXXXXXXXXXXX": the record's name for a search with
// these patterns and layer (a hash of them, in hexadecimal).
std::string SearchRecordName(std::string_view patterns, bool layer2);
// The name the record `recordName` is made under before it takes its own.
std::string SearchRecordTemporaryName(std::string_view recordName);
// A record's name or its temporary name.
bool IsSearchRecordName(std::string_view name);

// The intermediate file's name for a command-line layer-2 job; the suffix is
// "enc" when encrypting and "clr" when decrypting. Only the file's own name,
// after the last "/", is searched for the ".", so the intermediate file always
// lies beside the processed one.
std::string IntermediateName(const std::string& name, const std::string& suffix);
// Another intermediate name for when `name` is taken: `name` followed by
// ".NUMBER", its own part cut to leave room for it.
std::string NumberedIntermediateName(const std::string& name, int number);
