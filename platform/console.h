// The console: the standard descriptors, progress output, and the operator's key.
#pragma once

#include "zant.h"

// Called once, by the main routine before the image file or any drive is opened. Every
// platform guarantees that afterwards standard input, output and error are open (a descriptor
// the program was started without is held on the null device), so no file the program opens
// takes one of their numbers and no message lands in it; and that each message is handed to
// the system as it is printed, in one call, wherever standard output goes (a screen, a pipe,
// a log in a file), so that every line printed is there even when the program is ended at the
// next. Ends the program with ExitRefused, touching nothing, where it cannot. Before it the
// program reads no setting of a drive and opens nothing, so a platform where a program can be
// started with rights its caller does not have (set-user-ID, set-group-ID, file capabilities)
// refuses every such start here.
void setUpConsole();

// Shows prompt on standard output, then returns one character from the console without echo, as
// 0 to 255; -1 at end of input or on error. Ctrl-C and the other signal keys stay the system's.
// Where the screen can be taken from the program while it waits (the program stopped and
// continued), the prompt is shown again on return.
int readKeyAtPrompt(const char* prompt);
