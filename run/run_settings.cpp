/*
 * Defines the one shared settings object, which starts in encrypt mode with an empty key.
 */
#include "run/run_settings.h"

RunSettings TheRunSettings;
