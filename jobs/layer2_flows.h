#pragma once
// The layer-2 jobs: a run-length coding between two cipher passes, the second
// under the tweaked key.
#include <string>

// The intermediate file's name for a command-line layer-2 job; the suffix is
// "enc" when encrypting and "clr" when decrypting.
std::string IntermediateName(const std::string& name, const std::string& suffix);

// Command line: after the first pass has turned `name` into the ciphertext
// under the key, with both files of TheFilePair still open on it.
void Layer2EncryptInPlace(const std::string& name);
// Command line: `name` holds a layer-2 ciphertext, both files open on it at 0.
void Layer2DecryptInPlace(const std::string& name);
// Interactive: on the dialog's input and output names, files as the job left them.
void Layer2EncryptInteractive();
void Layer2DecryptInteractive();
