/*
 * Loops without a way out: only a job can end the run.
 */
#include "startup/menu_loop.h"

#include "jobs/file_job.h"
#include "run/screens.h"

[[noreturn]] void ReturnToMenu() {
  for (;;) {
    DrawTitleBar();
    ProcessFile("nofile", "nofile");
  }
}
