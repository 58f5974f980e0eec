// dr-thulx: encrypts and decrypts files in place, or through a full-screen menu.
#include "startup/entry.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
