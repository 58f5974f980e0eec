#include "platform/process/memory_exhaustion.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"

namespace {

// Enough for the report's lines and the terminal's reset.
constexpr size_t ReserveBytes = 256 * 1024;
void* reserve = nullptr;

std::atomic<bool> reportBegun{false};
thread_local bool reportingHere = false;

void OnAllocationFailure() {
  if (reportingHere) {
    // The report itself found no memory: the short form, which needs none,
    // and the clean-ups that need none either.
    static constexpr char Line[] = "Runtime error 8 at allocate memory.\nReason: Cannot allocate memory.\n";
    ssize_t written = ::write(STDERR_FILENO, Line, sizeof Line - 1);
    (void)written;
    EndProcessOnSignal(ErrorNotEnoughMemory);
  }
  if (reportBegun.exchange(true)) {
    // Another thread reports; its end of the process ends this one too.
    for (;;) ::pause();
  }
  reportingHere = true;
  std::free(reserve);
  reserve = nullptr;
  IoErrorReportBecause(ErrorNotEnoughMemory, AllocateMemoryLocation, std::strerror(ENOMEM));
}

}  // namespace

void EndRunWhenMemoryRunsOut() {
  reportBegun = false;
  reportingHere = false;
  // Address space held back, not memory: its pages are never touched.
  if (reserve == nullptr) reserve = std::malloc(ReserveBytes);
  std::set_new_handler(OnAllocationFailure);
}
