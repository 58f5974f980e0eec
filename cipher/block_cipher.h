#pragma once
// One pass of the block cipher from TheFilePair's source into its target, in
// blocks of 129 to 256 bytes whose lengths come from generator 0; the last
// block holds the 0 to 255 bytes that remain. The output has the source's
// length and no header.

// Pre: the source is open at position 0, the target open for writing,
// bytesConsumed is 0 and SetupKeystreams has run after the latest ExpandKey.
// Writes "Encrypting..." (or "Decrypting..."), transforms the whole source and
// ends the console line. Both files stay open.
void EncryptStream();
void DecryptStream();

// Reads the next block of the source into TheBlockBuffer and counts it in
// bytesConsumed. A source that has become shorter than what was read of it
// ends the run with error 100.
void ReadBlock();
// Writes the block to the target.
void WriteBlock();

// The keyed steps of one non-empty block in TheBlockBuffer, in place; each
// undoes the other under the same generator states.
void EncryptBlock();
void DecryptBlock();
