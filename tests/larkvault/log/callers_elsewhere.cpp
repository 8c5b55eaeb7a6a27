// Log calls that appear to come from other files, so the tail of the source
// path can be checked for a short path and for one cut inside a character.

#include "callers_elsewhere.h"

#include "larkvault/log/log.h"

#line 7 "short.cpp"
void LogFromShortPath() { larkvault::log::Warn("short %s", "path"); }

#line 41 "lib/éabcdefghijklmno.cpp"
void LogFromPathCutInsideACharacter() { larkvault::log::Info("cut"); }
