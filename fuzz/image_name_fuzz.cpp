// Fuzzer for the image name: the default extension and upper case, within the 80-character field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "memory.h"
#include "refusal.h"

namespace {

// The name as the rules make it: ".IMG" when there is no '.', then a to z upper-cased.
std::string expectedName(const std::string& name)
{
    std::string result = name.find('.') == std::string::npos ? name + ".IMG" : name;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return result;
}

// A field of exactly 80 bytes on the heap, so a write past it is found; the rest is filled.
char* newField(const std::string& name)
{
    char* field = static_cast<char*>(malloc(ArgumentFieldSize));
    memset(field, 0x7F, ArgumentFieldSize);
    memcpy(field, name.c_str(), name.size() + 1);
    return field;
}

void checkNormalise(const std::string& name, bool fits)
{
    char* field = newField(name);
    char before[ArgumentFieldSize];
    memcpy(before, field, sizeof before);
    bool normalised = normaliseImageName(field);
    if (fits) {
        expect(normalised, "a name that fits is normalised");
        expect(field == expectedName(name), "normalised name");
    } else {
        expect(!normalised, "a name without room for .IMG is refused");
        expect(memcmp(field, before, sizeof before) == 0, "a refused name is left unchanged");
    }
    free(field);
}

void checkPrepare(const std::string& name, bool fits)
{
    char* field = newField(name);
    PrepareOutcome outcome = runPrepareTransfer("0:80:2:18", field);
    if (fits) {
        expect(outcome.returned && outcome.output.empty(), "accepted silently");
        expect(field == expectedName(name), "prepareTransfer normalises the name in its field");
        releaseTrackMemory(trackBuffer.data);
        trackBuffer = TrackBuffer{};
    } else {
        expect(!outcome.returned && outcome.status == 1, "a long name is refused with status 1");
        expect(outcome.output == "Image file name too long\n" + usageText(), "long-name message");
        expect(trackBuffer.data == TrackMemory::None, "nothing allocated on a refusal");
    }
    free(field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name = argumentFrom(data, size);
    bool fits = name.find('.') != std::string::npos || name.size() + 4 <= ArgumentFieldSize - 1;
    checkNormalise(name, fits);
    checkPrepare(name, fits);
    return 0;
}
