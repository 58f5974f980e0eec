#pragma once
// The user's word on colour: NO_COLOR set and not empty turns colour off on
// every terminal, as the common convention of console programs asks.

// True when the environment asks for no colour.
bool ColourTurnedOff();
