#pragma once

void LogFromShortPath();                // "short.cpp", line 7
void LogFromPathCutInsideACharacter();  // "lib/éabcdefghijklmno.cpp", line 41
