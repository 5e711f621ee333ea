// The fuzzers' harness: the program's exit diverted back to the caller, standard output captured.
#include "refusal.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace {

std::jmp_buf refusal;
bool diverting;  // exit returns to runPrepareTransfer instead of ending the fuzzer
int refusalStatus;
char captured[16384];
FILE* capture;

void startCapture()
{
    if (!capture) {
        capture = fmemopen(captured, sizeof captured, "w");
        expect(capture != nullptr, "fmemopen for standard output");
        // The program writes through the C library's standard output; glibc lets it be replaced.
        stdout = capture;
    }
    expect(fseek(capture, 0, SEEK_SET) == 0, "rewinding the captured output");
}

std::string stopCapture()
{
    expect(fflush(capture) == 0, "flushing the captured output");
    long length = ftell(capture);
    expect(length >= 0 && size_t(length) < sizeof captured, "captured output fits");
    return std::string(captured, size_t(length));
}

} // namespace

// Linked with --wrap=exit, every call of exit comes here, the fuzzer's own included.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (!diverting)
        __real_exit(status);
    diverting = false;
    refusalStatus = status;
    std::longjmp(refusal, 1);
}

PrepareOutcome runPrepareTransfer(const char* diskArgument, char* imageName)
{
    diskSpec = DiskSpec{};
    trackBuffer = TrackBuffer{};
    PrepareOutcome outcome{};
    startCapture();
    if (setjmp(refusal) == 0) {
        diverting = true;
        prepareTransfer(diskArgument, imageName);
        diverting = false;
        outcome.returned = true;
    } else {
        outcome.status = refusalStatus;
    }
    outcome.output = stopCapture();
    return outcome;
}

const std::string& usageText()
{
    static const std::string text = [] {
        startCapture();
        if (setjmp(refusal) == 0) {
            diverting = true;
            showUsage();
        }
        expect(refusalStatus == 1, "showUsage ends with status 1");
        return stopCapture();
    }();
    return text;
}

std::string argumentFrom(const unsigned char* data, size_t size)
{
    const void* zero = memchr(data, 0, size);
    size_t length = zero ? size_t(static_cast<const unsigned char*>(zero) - data) : size;
    if (length > ArgumentFieldSize - 1)
        length = ArgumentFieldSize - 1;
    return std::string(reinterpret_cast<const char*>(data), length);
}

void expect(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "finding: %s\n", what);
        abort();
    }
}
