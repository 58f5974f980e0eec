#include "cipher/run_length.h"

void RunLengthEncode(const std::string&, const std::string&) {}
void RunLengthDecode(const std::string&, const std::string&) {}
