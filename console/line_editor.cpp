/*
 * Builds an answer in layers: key codes are joined into keystrokes, keystrokes are filtered by a
 * set, and what passes edits the answer or ends it. An empty optional from the lowest layer passes
 * straight up, and the text typed so far is dropped.
 */
#include "console/line_editor.h"

#include "platform/terminal/console.h"

std::optional<CharacterKey> ReadCharacterKey() {
  CharacterKey key;
  int code = ReadKeyCode();
  // Repeated zeros count as one prefix: the codes 0, 0, 59 give one extended key with scan code
  // 59.
  while (code == 0) {
    key.extended = true;
    code = ReadKeyCode();
  }
  if (code == NoMoreKeys) return std::nullopt;
  key.character = static_cast<uint8_t>(code);
  return key;
}

std::optional<uint8_t> ReadAllowedKey(const CharSet& allowed) {
  for (;;) {
    const std::optional<CharacterKey> key = ReadCharacterKey();
    if (!key) return std::nullopt;
    if (!key->extended && Contains(allowed, key->character)) return key->character;
  }
}

void AppendTypedChar(std::string& answer, uint8_t character, uint8_t maxLength, bool maskEcho) {
  if (answer.size() >= maxLength) return;
  answer.push_back(static_cast<char>(character));
  WriteChar(maskEcho ? uint8_t{'*'} : character);
}

void EraseTypedChar(std::string& answer) {
  if (answer.empty()) return;
  answer.pop_back();
  WriteText("\b \b");
}

std::optional<std::string> ReadFilteredLine(const CharSet& allowed, uint8_t minLength, uint8_t maxLength,
                                            bool maskEcho) {
  // Both keys must pass the filter, but they are handled before the append, so neither enters the
  // answer even if `allowed` holds it.
  CharSet widened = allowed;
  AddChar(widened, BackspaceChar);
  AddChar(widened, EnterChar);
  std::string answer;
  // Room for the longest answer at once, so that no copy of a typed key is
  // left behind in memory given back by a reallocation.
  answer.reserve(maxLength);
  for (;;) {
    const std::optional<uint8_t> character = ReadAllowedKey(widened);
    if (!character) return std::nullopt;
    if (*character == BackspaceChar) {
      EraseTypedChar(answer);
    } else if (*character == EnterChar) {
      // Enter on too short an answer is ignored and reading goes on; with minLength 0 it can
      // return an empty answer.
      if (answer.size() >= minLength && answer.size() <= maxLength) return answer;
    } else {
      AppendTypedChar(answer, *character, maxLength, maskEcho);
    }
  }
}
