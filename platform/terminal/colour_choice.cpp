/*
 * Looks the variable up in the environment anew on each call.
 */
#include "platform/terminal/colour_choice.h"

#include <cstdlib>

bool ColourTurnedOff() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour != nullptr && noColour[0] != '\0';
}
