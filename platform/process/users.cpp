#include "platform/process/users.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

uint32_t RunnerUser() { return static_cast<uint32_t>(::geteuid()); }

std::string UserNameOf(uint32_t user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> room(16384);
  if (::getpwuid_r(static_cast<uid_t>(user), &entry, room.data(), room.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(user);
}
