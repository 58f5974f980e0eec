#include "jobs/file_job.h"

FilePair TheFilePair;

void ProcessFile(const std::string&, const std::string&) {}

DialogOutcome PrepareJob(const std::string&, const std::string&) { return DialogOutcome::Completed; }
