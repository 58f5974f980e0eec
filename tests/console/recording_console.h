#pragma once
// A scripted console that can keep the screen as it stood at each wait for a
// key, so that a test can look at what the user saw before every keystroke.
#include <vector>

#include "platform/terminal/console.h"
#include "support/scripted_console.h"

class RecordingConsole : public ScriptedConsole {
 public:
  void StartRecording() { recording_ = true; }
  const std::vector<Screen>& ScreensAtKeyWaits() const { return screens_; }

  int ReadKey() override {
    if (recording_) screens_.push_back(TheScreen);
    return ScriptedConsole::ReadKey();
  }

 private:
  bool recording_ = false;
  std::vector<Screen> screens_;
};
