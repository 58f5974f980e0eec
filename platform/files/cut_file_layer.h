#pragma once
// The test build's file layer: counts the writes and flushes of a pass in
// place and its journal, and at a chosen one plays the end that a test asks
// for, so that crash tests pick their moments by number, never by time.
// Set through the environment of a test build only:
//   THULX_TEST_CUT=kill:N        SIGKILL before operation N (counted from 1)
//   THULX_TEST_CUT=stop:N        SIGSTOP before operation N, then go on
//   THULX_TEST_CUT=power:N:SEED  a power cut before operation N: every file
//                                keeps what was flushed, plus a subset (drawn
//                                from SEED) of the 4 KiB pieces written since;
//                                then SIGKILL
//   THULX_TEST_CUT_COUNT=PATH    the number of operations so far, kept in PATH
//   THULX_TEST_AREA_BYTES=N      the largest journal record, for small jobs
//                                (read at the program's start)

// Puts the layer in when the environment asks for it.
void InstallCutFileLayer();
