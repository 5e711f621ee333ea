// The console: character input without echo for the operator's key, and progress output.
#pragma once

// Makes every line of output reach the screen at once, progress lines included.
void setUpConsole();

// One character from the console without echo, as 0 to 255; -1 at end of input or on error.
// Ctrl-C and the other signal keys stay the system's.
int readKeyWithoutEcho();
