/*
 * Loads the terminal's description once and looks up its string and number capabilities through
 * curses.
 */
#include "platform/terminfo.h"

#include <curses.h>
#include <term.h>

bool LoadTerminalDescription(int descriptor) {
  if (cur_term != nullptr) return true;
  int error = 0;
  return setupterm(nullptr, descriptor, &error) == OK;
}

std::string TerminalString(const char* capability) {
  if (cur_term == nullptr) return {};
  const char* value = tigetstr(capability);
  // tigetstr gives -1 for a name that is no string capability and null for one the terminal lacks.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

int TerminalNumber(const char* capability) {
  if (cur_term == nullptr) return -1;
  const int value = tigetnum(capability);
  return value < 0 ? -1 : value;
}
