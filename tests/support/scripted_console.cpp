#include "support/scripted_console.h"

void ScriptedConsole::Type(std::string_view keys) {
  for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}

void ScriptedConsole::TypeCode(int code) { keys_.push_back(code); }

void ScriptedConsole::PressExtended(int scanCode) {
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

void ScriptedConsole::Show(const ConsoleEvent& event, const Screen& screen) { RenderEvent(transcript_, event, screen); }

void ScriptedConsole::Present(const Screen&) {
  ++presents_;
  FlushRows(transcript_);
}

bool ScriptedConsole::KeyWaiting() { return !keys_.empty(); }

int ScriptedConsole::ReadKey() {
  if (keys_.empty()) return NoMoreKeys;
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

void ScriptedConsole::Restore(const Screen&) { restored_ = true; }

void ScriptedConsole::ShowProgress(std::string_view text) { progress_.emplace_back(text); }
