#include "jobs/layer2_flows.h"

std::string IntermediateName(const std::string& name, const std::string&) { return name + ".enc"; }
void Layer2EncryptInPlace(const std::string&) {}
void Layer2DecryptInPlace(const std::string&) {}
void Layer2EncryptInteractive() {}
void Layer2DecryptInteractive() {}
