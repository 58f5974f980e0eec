/*
 * Defines the one shared file pair, with no source bytes consumed yet.
 */
#include "run/file_pair.h"

FilePair TheFilePair;
