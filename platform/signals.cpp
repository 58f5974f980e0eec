#include "platform/signals.h"

#include <csignal>

void SwitchOffCtrlBreak() { std::signal(SIGINT, SIG_IGN); }
