// The console on Linux: character input without echo, and prompt progress output.
#pragma once

// Makes every line of output reach a terminal at once, progress lines included.
void setUpConsole();

// One character from standard input without echo, as 0 to 255; -1 at end of input or on error.
// On a terminal, Ctrl-C and the other signal keys stay the system's.
int readKeyWithoutEcho();
