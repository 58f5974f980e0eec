#pragma once
// One pass of the block cipher from TheFilePair's source into its target.

// Pre: the source is open at position 0, the target open for writing,
// bytesConsumed is 0 and SetupKeystreams has run after the latest ExpandKey.
// Writes "Encrypting..." (or "Decrypting..."), transforms the whole source and
// ends the console line. Both files stay open.
void EncryptStream();
void DecryptStream();
