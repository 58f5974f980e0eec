#pragma once
// A console device for tests: keys queued by the test, the screen read from
// the console's model, and the plain stream of everything written.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/console_device.h"
#include "platform/terminal/stream_renderer.h"

class ScriptedConsole : public ConsoleDevice {
 public:
  // Queues the codes of `keys`, one per character.
  void Type(std::string_view keys);
  void TypeCode(int code);
  // Queues an extended key: 0, then its scan code.
  void PressExtended(int scanCode);

  // Everything written, as the plain stream shows it.
  std::string Transcript() const { return transcript_.output + PendingRowsText(transcript_); }
  size_t KeysLeft() const { return keys_.size(); }
  int PresentCount() const { return presents_; }
  bool Restored() const { return restored_; }
  // Every progress text shown, an empty one for each time it was taken away.
  const std::vector<std::string>& ProgressShown() const { return progress_; }

  void Show(const ConsoleEvent& event, const Screen& screen) override;
  void Present(const Screen& screen) override;
  bool KeyWaiting() override;
  int ReadKey() override;
  void Restore(const Screen& screen) override;
  void ShowProgress(std::string_view text) override;

 private:
  std::deque<int> keys_;
  StreamRenderer transcript_;
  std::vector<std::string> progress_;
  int presents_ = 0;
  bool restored_ = false;
};
