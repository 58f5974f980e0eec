#pragma once
// The early flushes of a search in place: a thread beside the search puts
// the files of the search's file system on the disk while the search goes
// on, so that the one sync at its summary (RemoveSearchRecord), which is
// what makes the search durable, finds little left to do.

// Whether a search flushes early: on in the program; off where a test
// numbers every file operation for a cut (the crash sweeps and the cuttable
// program), as a thread's syncs would come at varying places among them.
void SetEarlyFlushes(bool on);
bool EarlyFlushesOn();

// Starts the flushes over the held search directory, where they are on and
// the run may use two processors at least; nothing when no thread can be had.
void StartEarlyFlushes(int directory);
// The search has written (a file written back, an entry added): the next
// flush has something to do. An atomic counter, no lock.
void NoteSearchWrote();
// Stops the flushes and joins their thread, after the flush under way if one
// is; nothing when none run. Before the summary's own sync, and on the way
// out of the run.
void StopEarlyFlushes();
