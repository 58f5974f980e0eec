/*
 * Reads the terminal's description through curses, whose global cur_term tells whether one is
 * loaded; until then both readers report every capability as absent.
 */
#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstring>

bool LoadTerminalDescription(int descriptor) {
  if (cur_term != nullptr) return true;
  // With a place for the error code, setupterm returns on failure; given a null pointer it would
  // end the process.
  int error = 0;
  return setupterm(nullptr, descriptor, &error) == OK;
}

std::string TerminalString(const char* capability) {
  if (cur_term == nullptr) return {};
  const char* value = tigetstr(capability);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  // Padding ("$<50>": a delay for slow terminals) is no byte to send.
  std::string bytes;
  for (const char* c = value; *c != '\0'; ++c) {
    if (c[0] == '$' && c[1] == '<') {
      const char* end = std::strchr(c, '>');
      if (end != nullptr) {
        // In "ab$<50>c" this moves to the '>', and the loop's ++c steps past it, giving "abc"; a
        // "$<" without a '>' is kept as text.
        c = end;
        continue;
      }
    }
    bytes += *c;
  }
  return bytes;
}

int TerminalNumber(const char* capability) {
  if (cur_term == nullptr) return -1;
  const int value = tigetnum(capability);
  return value < 0 ? -1 : value;
}
