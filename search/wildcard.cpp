#include "search/wildcard.h"

namespace {

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character that starts at `position`: a whole UTF-8
// sequence, or a single byte where the bytes are no valid sequence.
size_t CharacterLength(std::string_view text, size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  const size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xF8 || position + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuationByte(static_cast<unsigned char>(text[position + i]))) return 1;
  }
  return length;
}

// The plain wildcard match. Backtracks only to the last "*", which is enough
// because an earlier "*" can never need to take more than it did.
bool WildcardMatch(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t afterStar = std::string_view::npos;  // pattern position after the last "*"
  size_t starTook = 0;                        // name position where that "*" stopped taking
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        afterStar = ++p;
        starTook = n;
        continue;
      }
      if (pattern[p] == '?') {
        n += CharacterLength(name, n);
        ++p;
        continue;
      }
      if (pattern[p] == name[n]) {
        ++n;
        ++p;
        continue;
      }
    }
    if (afterStar == std::string_view::npos) return false;
    starTook += CharacterLength(name, starTook);
    n = starTook;
    p = afterStar;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (WildcardMatch(name, pattern)) return true;
  constexpr std::string_view AnyExtension = ".*";
  return pattern.ends_with(AnyExtension) && name.find('.') == std::string_view::npos &&
         WildcardMatch(name, pattern.substr(0, pattern.size() - AnyExtension.size()));
}
