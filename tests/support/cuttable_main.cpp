// dr-thulx-cuttable: the program of the crash tests. It runs exactly what
// dr-thulx runs but for a search's early flushes, over the test file system,
// set through the environment:
//   THULX_TEST_CUT=kill:N        SIGKILL before operation N (counted from 1)
//   THULX_TEST_CUT=stop:N        SIGSTOP before operation N, then go on
//   THULX_TEST_CUT=fail:N:ERRNO  operation N fails with that errno number
//   THULX_TEST_CUT=power:N:SEED  a power cut before operation N (what it
//                                keeps of the unsynced changes drawn from
//                                SEED), then SIGKILL
//   THULX_TEST_CUT_COUNT=PATH    the number of operations so far, kept in PATH
//   THULX_TEST_AREA_BYTES=N      the largest journal record, for small jobs
//   THULX_TEST_CHECK=PATH        the journal's order checked at every write,
//                                each write out of order a line in PATH
#include <cstdlib>
#include <string>

#include "jobs/pass_journal.h"
#include "search/early_flush.h"
#include "startup/entry.h"
#include "support/current_journal.h"
#include "support/journal_order_check.h"
#include "support/test_file_system.h"

namespace {

TestFileSystemPlan PlanFromEnvironment() {
  TestFileSystemPlan plan;
  if (const char* count = std::getenv("THULX_TEST_CUT_COUNT")) plan.countFile = count;
  if (const char* cut = std::getenv("THULX_TEST_CUT")) {
    const std::string text = cut;
    if (text.starts_with("kill:")) plan.cut = TestCut::Kill;
    if (text.starts_with("stop:")) plan.cut = TestCut::Stop;
    if (text.starts_with("fail:")) plan.cut = TestCut::Fail;
    if (text.starts_with("power:")) plan.cut = TestCut::PowerCut;
    const size_t colon = text.find(':');
    plan.at = std::atol(text.c_str() + colon + 1);
    const size_t second = text.find(':', colon + 1);
    if (second != std::string::npos) {
      const long value = std::atol(text.c_str() + second + 1);
      plan.seed = static_cast<unsigned>(value);
      plan.error = static_cast<int>(value);
    }
  }
  plan.trackUnsynced = std::getenv("THULX_TEST_CHECK") != nullptr;
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* area = std::getenv("THULX_TEST_AREA_BYTES")) SetJournalAreaBytes(std::atoll(area));
  // A cut names its operation by number: no thread may flush at varying
  // places among the operations.
  SetEarlyFlushes(false);
  InstallTestFileSystem(PlanFromEnvironment());
  if (const char* verdict = std::getenv("THULX_TEST_CHECK")) {
    InstallJournalOrderCheck({CurrentJournalCovers, CurrentJournalNameOf, verdict, {}});
  }
  return RunMain(argc, argv);
}
