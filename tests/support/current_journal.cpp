#include "support/current_journal.h"

#include "cipher/record_keys.h"
#include "jobs/journal_format.h"
#include "run/hidden_names.h"

// The image is read by the program's own decoding of a journal, under the
// run's keys.
bool CurrentJournalCovers(const std::vector<uint8_t>& syncedJournalImage, int64_t start, int64_t length) {
  JournalImage image;
  if (!DecodeJournalImage(syncedJournalImage.data(), syncedJournalImage.size(), image) ||
      ProveJournalImage(syncedJournalImage.data(), syncedJournalImage.size(), RecordKeysFor(image.header.salt),
                        image) != JournalProof::Proven) {
    return false;
  }
  const JournalRecord& record = image.last;
  return record.sequence > 0 && start >= record.start && length <= record.length &&
         start - record.start <= record.length - length;
}

std::string CurrentJournalNameOf(const std::string& fileName) { return JournalNameFor(fileName); }
