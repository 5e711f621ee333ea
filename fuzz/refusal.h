// Running prepareTransfer inside a fuzzer: its refusals come back as a status and a message.
#pragma once

#include <cstddef>
#include <string>

struct PrepareOutcome {
    bool returned;       // prepareTransfer returned; otherwise the program would have ended
    int status;          // the exit status it would have ended with
    std::string output;  // everything it wrote to standard output
};

// Calls prepareTransfer with the program-wide values at their start state, as in a fresh run.
PrepareOutcome runPrepareTransfer(const char* diskArgument, char* imageName);

// The usage text, as showUsage writes it.
const std::string& usageText();

// The input up to its first zero byte and at most 79 characters: what an argument field holds.
std::string argumentFrom(const unsigned char* data, size_t size);

// Ends the fuzzer with a finding when the condition is false.
void expect(bool condition, const char* what);
