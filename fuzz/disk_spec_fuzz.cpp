// Fuzzer for the disk argument: the grammar of drive:tracks:heads:sectors and the checks
// that prepareTransfer makes of it before the track buffer is allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "memory.h"
#include "refusal.h"

namespace {

constexpr uint16_t Untouched = 0xA5A5;

// The grammar read independently of the program: how many numbers it gives, and their values.
int expectedNumbers(const char* text, uint16_t values[4])
{
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (text[at] != ':')
                return field;
            ++at;
        }
        at += strspn(text + at, " \t\n\v\f\r");
        size_t digits = strspn(text + at, "0123456789");
        if (digits == 0)
            return field;
        uint32_t value = 0;
        for (size_t i = 0; i < digits; ++i)
            value = (value * 10 + uint32_t(text[at + i] - '0')) % 65536;
        values[field] = uint16_t(value);
        at += digits;
    }
    return 4;
}

// parseDiskSpec writes exactly the fields the grammar reaches, and nothing beside them.
void checkGrammar(const char* argument, const uint16_t expected[4], int numbers)
{
    struct {
        uint16_t before[4];
        DiskSpec disk;
        uint16_t after[4];
    } guarded;
    for (uint16_t& word : guarded.before)
        word = Untouched;
    for (uint16_t& word : guarded.after)
        word = Untouched;
    guarded.disk = DiskSpec{Untouched, Untouched, Untouched, Untouched};
    parseDiskSpec(argument, guarded.disk);

    const uint16_t got[4] = {guarded.disk.drive, guarded.disk.tracks, guarded.disk.heads,
                             guarded.disk.sectors};
    for (int i = 0; i < 4; ++i)
        expect(got[i] == (i < numbers ? expected[i] : Untouched), "parseDiskSpec field");
    for (int i = 0; i < 4; ++i)
        expect(guarded.before[i] == Untouched && guarded.after[i] == Untouched,
               "parseDiskSpec wrote beside the DiskSpec");
}

// prepareTransfer returns only with a whole track's buffer; otherwise one of its two refusals.
void checkPrepare(const char* argument, const uint16_t expected[4], int numbers)
{
    uint16_t fields[4] = {0, 0, 0, 0};
    memcpy(fields, expected, sizeof fields);
    for (int i = numbers; i < 4; ++i)
        fields[i] = 0;
    uint16_t tracks = fields[1], heads = fields[2], sectors = fields[3];

    char imageName[ArgumentFieldSize] = "FUZZ";
    PrepareOutcome outcome = runPrepareTransfer(argument, imageName);

    expect(strcmp(imageName, "FUZZ.IMG") == 0, "image name normalised first");
    expect(diskSpec.drive == fields[0] && diskSpec.tracks == tracks && diskSpec.heads == heads &&
               diskSpec.sectors == sectors,
           "DiskSpec as the grammar gives it");
    if (tracks == 0 || heads == 0 || sectors == 0 || (sectors > 127 && sectors % 128 != 0)) {
        expect(!outcome.returned && outcome.status == 1, "geometry refused with status 1");
        expect(outcome.output == "Illegal disk geometry\n" + usageText(), "geometry message");
        expect(trackBuffer.data == TrackMemory::None, "nothing allocated on a refusal");
        return;
    }
    if (sectors % 128 == 0) {
        expect(!outcome.returned && outcome.status == 1, "zero-byte buffer refused, status 1");
        expect(outcome.output == "malloc(0) failed\n", "allocation message with size 0");
        expect(trackBuffer.data == TrackMemory::None, "nothing allocated on a refusal");
        return;
    }
    expect(outcome.returned && outcome.output.empty(), "accepted silently");
    size_t trackBytes = size_t(sectors) * 512;
    expect(trackBuffer.size == trackBytes, "buffer holds exactly one track");
    expect(trackBuffer.data != TrackMemory::None && uintptr_t(trackBuffer.data) % 4096 == 0,
           "buffer aligned for direct I/O");
    // Under AddressSanitizer a buffer smaller than the track is found here.
    clearTrackMemory(trackBuffer.data, 0, trackBuffer.size);
    releaseTrackMemory(trackBuffer.data);
    trackBuffer = TrackBuffer{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the terminating zero is found.
    std::string text = argumentFrom(data, size);
    char* argument = static_cast<char*>(malloc(text.size() + 1));
    memcpy(argument, text.c_str(), text.size() + 1);

    uint16_t expected[4] = {0, 0, 0, 0};
    int numbers = expectedNumbers(argument, expected);
    checkGrammar(argument, expected, numbers);
    // The program hands over only arguments that begin with a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        free(argument);
        return 0;
    }
    checkPrepare(argument, expected, numbers);
    free(argument);
    return 0;
}
