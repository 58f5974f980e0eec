#pragma once
// The keys of the notes a run keeps beside the user's files, from the run's
// key: derived once per salt (the derivation is made to be slow), and one
// salt for all the notes a run makes, so that a run pays it once.
#include "cipher/content_proof.h"

// The keys under `salt`, derived on first use; a few salts are kept.
const RecordKeys& RecordKeysFor(const ContentSalt& salt);
// Starts deriving the keys under `salt` on a thread of its own, unless they
// are known or no thread can be had, so that the run does other work
// meanwhile; RecordKeysFor then waits for them.
void StartRecordKeysFor(const ContentSalt& salt);
// Whether RecordKeysFor(salt) has no derivation on another thread to wait
// for: the keys are known, their derivation is done, or none was started.
bool RecordKeysReady(const ContentSalt& salt);
// The salt of the notes this run makes: random, made on first use, or the
// one given to UseRunSalt (a search's record's, so that the journals of its
// files share its keys).
const ContentSalt& RunSalt();
void UseRunSalt(const ContentSalt& salt);
// The keys wiped and forgotten, and the run's salt with them (the key may
// change: the next job of the menu).
void ForgetRecordKeys();
