#pragma once
// Who runs the program, and the names of users: what a refusal of another
// user's file says of it.
#include <cstdint>
#include <string>

// The effective user of the process.
uint32_t RunnerUser();
// The user's name where the system knows one, else its number.
std::string UserNameOf(uint32_t user);
