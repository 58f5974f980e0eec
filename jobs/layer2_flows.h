#pragma once
// The layer-2 jobs: a run-length coding between two cipher passes, the second
// under the tweaked key.
#include <string>

// The intermediate file's name for a command-line layer-2 job; the suffix is
// "enc" when encrypting and "clr" when decrypting. Only the file's own name,
// after the last "/", is searched for the ".", so the intermediate file always
// lies beside the processed one.
std::string IntermediateName(const std::string& name, const std::string& suffix);

// IntermediateName, or when that name is taken by any existing file or is the
// processed file's own name, the first free one of that name followed by ".1",
// ".2", ... The caller creates it exclusively, so a file that appears in
// between is never overwritten.
std::string FreeIntermediateName(const std::string& name, const std::string& suffix);

// The key with its first character replaced by the tweak character; its length
// does not change. The second pass of layer 2 runs under it.
std::string TweakedKey(const std::string& key);

// Command line: after the first pass has turned `name` into the ciphertext
// under the key, with both files of TheFilePair still open on it.
void Layer2EncryptInPlace(const std::string& name);
// Command line: `name` holds a layer-2 ciphertext, both files open on it at 0.
void Layer2DecryptInPlace(const std::string& name);
// Interactive: on the dialog's input and output names, files as the job left them.
void Layer2EncryptInteractive();
void Layer2DecryptInteractive();
