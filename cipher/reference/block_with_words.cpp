/*
 * Derives the permutation's slots from its words, then transforms the block with them.
 */
#include "cipher/reference/block_with_words.h"

void EncryptBlockWithWords(uint8_t* data, int n, const BlockWords& words) {
  uint8_t slots[MaxBlockLength];
  PermutationSlots(words.permutation, n, slots);
  EncryptBlockWithSlots(data, n, words, slots);
}

void DecryptBlockWithWords(uint8_t* data, int n, const BlockWords& words) {
  uint8_t slots[MaxBlockLength];
  // Undoing the permutation takes the slots encryption used, hence the same words and length.
  PermutationSlots(words.permutation, n, slots);
  DecryptBlockWithSlots(data, n, words, slots);
}
