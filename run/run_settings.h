#pragma once
// The settings of the run: what the command line or the dialog asked for.
#include <cstddef>
#include <cstdint>
#include <string>

// Texts that the original program kept as 255-character strings (the key).
constexpr size_t ShortStringMaxLength = 255;

enum class CipherMode : uint8_t { Decrypt = 0, Encrypt = 1 };

struct RunSettings {
  CipherMode mode = CipherMode::Encrypt;
  std::string key;  // code page 437 characters, at most ShortStringMaxLength
  bool layer2 = false;
  bool paging = false;
  bool noticeShown = false;  // the layer-2 notice has been shown
  bool interactive = false;  // started without parameters
  bool listOnly = false;     // --list: the files a search would take, and nothing done
  std::string inputName;     // interactive mode: the dialog's answers
  std::string outputName;
};

extern RunSettings TheRunSettings;
