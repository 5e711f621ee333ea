// The console: the standard descriptors, the program's output, and the operator's key.
#pragma once

#include "zant.h"

// --- Setting up the console ----------------------------------------------------------------------
// Called once, by the main routine, after the command line has been checked and the track
// memory allocated (prepareTransfer), and before the transfer announces anything or opens the
// image or a drive. Its three duties, in this order:
// 1. A start with rights the caller does not have is refused (below).
// 2. The standard descriptors are held open: each one the program was started without is
//    opened on the null device, so that no file the program opens takes its number and no
//    message lands in that file. Where that cannot be done the program ends with ExitRefused,
//    having touched nothing and printed nothing: there is nowhere safe to say so.
// 3. From then on output is handed on as it is printed (below).
void setUpConsole();

// --- Nothing is read or opened before the console ------------------------------------------------
// Before setUpConsole the program calls only the C library (c_library.h) and allocateTrackMemory,
// and no platform function reads a setting of a drive or opens anything then. A platform reads
// its drive settings (Linux's ZANT_DRIVE_n) at the earliest when the transfer asks for the image
// file, after the operator's Enter.

// --- A secure-execution start is refused ---------------------------------------------------------
// Every platform where a program can be started with rights its caller does not have
// (set-user-ID, set-group-ID, file capabilities: on Linux every start the kernel marks as secure
// execution, AT_SECURE, and every one whose real and effective ids differ) refuses each such
// start in setUpConsole, before any setting is read or anything opened: it prints one line of
// its own on standard output, "zant must not be installed set-user-ID or set-group-ID" on Linux,
// and ends with ExitRefused. DOS has no such start.

// --- Output is handed on as it is printed --------------------------------------------------------
// From setUpConsole on, each printf's text is handed to the system as the call returns, in one
// call, wherever standard output goes (a screen, a pipe, a log in a file), so that every line
// printed is there even when the program is ended at the next. Before it, what is printed (the
// refusals of the command line, the usage text, "malloc(N) failed") may be held until exit hands
// it on, as Linux's C library holds it for a pipe or a file; DOS hands on every call.

// --- A platform's own output ---------------------------------------------------------------------
// A platform prints nothing of its own but the one line of a start it refuses (above, or before
// main: DOS's "ZANT needs a 386 or later processor" and "Not enough memory for ZANT"), on
// standard output and with ExitRefused; nothing ever goes to standard error. Its disk services,
// files and memory answer by their results alone: the shared layers print every other message.

// --- The operator's key --------------------------------------------------------------------------
// Shows prompt on standard output, handed on at once, then returns one key from standard input
// without echo, as 0 to 255; -1 at the end of input or on an error. Enter is 13: on a terminal
// the platform turns off the translation of a carriage return into a line feed, and a line feed
// from a pipe or a file (10) is another key. Standard input that is no terminal gives its first
// byte, and the rest stays unread.
int readKeyAtPrompt(const char* prompt);

// --- A key of several bytes counts as one --------------------------------------------------------
// The first byte decides, and the rest of a key that sends several (ESC [ A of an arrow on a
// terminal; DOS's 0 or E0h and the second byte of an extended key) is taken with it, so that it
// answers neither the shell nor the next program. Keys typed ahead beyond it are each platform's
// choice: Linux discards the terminal's input that follows, DOS leaves it to the programs after.

// --- A non-blocking standard input is waited on --------------------------------------------------
// A descriptor that another program left non-blocking is waited on until a key comes, never
// taken for the end of input, and its flags, which are the shell's as well, stay as they are.

// --- Signals stay the system's -------------------------------------------------------------------
// Ctrl-C and the other signal keys keep what they do (DOS's function 08h leaves them to DOS; a
// Linux terminal keeps its signal keys on at the prompt). A platform that changes the terminal's
// modes for the prompt gives the terminal back before a signal ends the program there: Linux
// catches each signal that ends a program by default, sets the terminal's modes back and raises
// the signal again with its default action, so that the program still ends by it. A signal the
// program was started with ignored (nohup, a script's trap) stays ignored, and each signal has
// its action back once the key is read.

// --- The prompt after a stop ---------------------------------------------------------------------
// Where the program can be stopped and continued while it waits (job control), stopping it is the
// platform's duty as well: its handler of the stop (Ctrl-Z) gives the terminal back, puts the
// default action back, unblocks the stop signal, which is blocked while its handler runs, and
// raises it, so that the program does stop. Once continued in the foreground, after that stop or
// one it cannot catch (SIGSTOP), with the terminal no longer in the prompt's modes (the shell
// set its own), it sets them again and, where standard output is a terminal, shows the prompt
// again. Nothing else that interrupts the read shows it again.
