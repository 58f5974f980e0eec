#pragma once
// The command line: "<mode> <key> <layer2> <file(s)>".
#include <string>
#include <string_view>
#include <vector>

// True when the text holds an asterisk; a question mark is no wildcard here.
bool HasWildcard(std::string_view text);

// True for a search argument whose directory part is missing (an asterisk and
// no "/" but the paging switch): it would search from the root of the whole
// file system, so the run refuses it. An explicit "/" names the root.
bool SearchNamesNoDirectory(std::string_view argument);

// Reads the parameters into TheRunSettings and, for a search, TheSearchState.
// Returns only for a search; every other way (the menu, one file, the usage
// text, an error) ends the run inside it. The key's word is wiped once the
// key is in the settings.
void ParseCommandLine(std::vector<std::string> parameters);

// Splits a file argument that holds an asterisk into the search directory, the
// pattern and the paging switch. Writes the message and ends the run for an
// unsupported switch.
void ParseFileArgument(std::string argument);

// Writes the nine lines of the usage text under the heading.
void WriteUsage(std::string_view heading);
