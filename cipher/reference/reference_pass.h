#pragma once
// The reference pass: the block cipher one block at a time, each block read,
// put through the plain steps one word at a time and written, exactly as the
// cipher is defined. The program runs the chunked pass (cipher/chunk_pass.h);
// the tests check it against this one, byte for byte and generator for
// generator, and the benchmark measures both. Not part of the program.
#include "cipher/reference/block_steps.h"
#include "run/run_settings.h"

// Pre: as for EncryptStream. The whole of TheFilePair's source into its
// target, without the console line.
void ReferencePass(CipherMode mode);

// Reads the next block of the source into TheBlockBuffer and counts it in
// bytesConsumed. A source that has become shorter than what was read of it
// ends the run with error 100.
void ReadBlock();
// Writes the block to the target.
void WriteBlock();

// The keyed steps of one non-empty block in TheBlockBuffer, in place; each
// undoes the other under the same generator states.
void ReferenceEncryptBlock();
void ReferenceDecryptBlock();
