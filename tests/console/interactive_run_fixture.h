#pragma once
// A run started without parameters, inside a fresh temporary directory: the
// scripted keys of the menu and the dialog, and the files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/recording_console.h"
#include "jobs/file_job.h"
#include "run/run_settings.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

class InteractiveRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    TheRunSettings.interactive = true;
    startDirectory = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
  }
  void TearDown() override {
    CloseQuietly(TheFilePair.source);
    CloseQuietly(TheFilePair.target);
    std::filesystem::current_path(startDirectory);
  }

  // A menu key, then answers, each ended by Enter.
  void Keys(const std::string& menuKey, const std::vector<std::string>& answers) {
    console.Type(menuKey);
    for (const std::string& answer : answers) console.Type(answer + "\r");
  }

  std::vector<std::string> Names() const { return ListNames(dir.Path().string()); }

  RecordingConsole console;
  TempDir dir;
  std::filesystem::path startDirectory;
};
