// The wildcard matcher on any name and pattern (the input holds the pattern,
// a zero byte, then the name).
// Invariants: no crash, no sanitizer report and no run-away time; "*" and
// "*.*" match every name; a pattern without wildcards matches exactly itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "search/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  MatchesPattern(name, pattern);
  Require(MatchesPattern(name, "*"), "\"*\" matches every name");
  Require(MatchesPattern(name, "*.*"), "\"*.*\" matches every name");
  if (name.find_first_of("*?") == std::string_view::npos) {
    Require(MatchesPattern(name, name), "a plain name matches itself");
  }
  return 0;
}
