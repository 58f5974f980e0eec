#pragma once
// File-name patterns of the search.
#include <string_view>

// True when `name` matches `pattern`: "*" stands for any run of characters
// (none included), "?" for exactly one character (one UTF-8 sequence), every
// other character for itself, with letter case counting. A pattern that ends in
// ".*" also matches a name without any dot, so "*.*" matches every name and
// "report.*" matches "report". A leading "." in a name is nothing special.
bool MatchesPattern(std::string_view name, std::string_view pattern);
