#include "cipher/block_cipher.h"

void EncryptStream() {}
void DecryptStream() {}
