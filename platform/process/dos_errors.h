#pragma once
// The error numbers the program reports and exits with: those of the original
// platform, so that scripts see the same codes.
#include <string_view>

constexpr int ErrorFileNotFound = 2;
constexpr int ErrorPathNotFound = 3;
constexpr int ErrorTooManyOpenFiles = 4;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorNotEnoughMemory = 8;
constexpr int ErrorNotSameDevice = 17;
constexpr int ErrorFileExists = 80;
constexpr int ErrorReadPastEnd = 100;
constexpr int ErrorWriteFailed = 101;
constexpr int ErrorFileNotOpen = 103;

// What the failed operation was doing, which decides the number for a few errnos.
enum class FileOperation { Open, Create, Read, Write, Close, Delete, Rename, ChangeDirectory, Other };

int DosErrorFromErrno(int errnoValue, FileOperation operation);
