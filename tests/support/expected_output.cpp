// What the program prints, as the tests expect it.
#include "expected_output.h"

#include <cstdio>

Disk parseDisk(const std::string& text)
{
    Disk disk{};
    EXPECT_EQ(sscanf(text.c_str(), "%u:%u:%u:%u", &disk.drive, &disk.tracks, &disk.heads,
                     &disk.sectors),
              4)
        << text;
    return disk;
}

std::string diskArgument(const Disk& disk)
{
    return std::to_string(disk.drive) + ":" + std::to_string(disk.tracks) + ":" +
           std::to_string(disk.heads) + ":" + std::to_string(disk.sectors);
}

size_t trackBytes(const Disk& disk) { return size_t(disk.sectors) * 512; }

static std::string bracketed(const Disk& disk)
{
    return std::to_string(disk.drive) + " [" + std::to_string(disk.tracks) + ":" +
           std::to_string(disk.heads) + ":" + std::to_string(disk.sectors) + "]";
}

std::string announcement(TransferType direction, const Disk& disk, const std::string& image)
{
    if (direction == DiskToImage)
        return "Source: BIOS Drive: " + bracketed(disk) + "\nTarget: Image File: " + image +
               "\n<Enter>\r";
    return "Source: Image File: " + image + "\nTarget: BIOS Drive: " + bracketed(disk) +
           "\n<Enter>\r";
}

std::string progressLine(unsigned track, unsigned head, unsigned status)
{
    char line[64];
    snprintf(line, sizeof line, "Track %u, Head %u : 0x%2.2X\r", track, head, status);
    return line;
}

std::string completion(unsigned errors)
{
    return errors ? "\nCopy Completed with " + std::to_string(errors) + " errors\n"
                  : "\nCopy Complete\n";
}

ExpectedRun expectedRun(TransferType direction, const Disk& disk, const std::string& image,
                        const std::function<unsigned(unsigned, unsigned)>& status)
{
    std::string output = announcement(direction, disk, image);
    unsigned errors = 0;
    for (unsigned track = 0; track < disk.tracks; ++track) {
        for (unsigned head = 0; head < disk.heads; ++head) {
            unsigned s = status(track, head);
            output += progressLine(track, head, s);
            if (s == 0)
                continue;
            output += "\n";
            if (++errors == 18)
                return {output + "Copy aborted: Too many errors\n", 254};
        }
    }
    return {output + completion(errors), 0};
}

static size_t firstDifference(const std::string& a, const std::string& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return at;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = firstDifference(actual, expected);
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and "
                                         << expected.size() << ", first difference at byte "
                                         << at << " (sector " << at / 512 << ")";
}

::testing::AssertionResult sameScreen(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = firstDifference(actual, expected);
    auto excerpt = [at](const std::string& text) {
        std::string shown;
        size_t from = at > 60 ? at - 60 : 0;
        for (size_t i = from; i < text.size() && i < at + 60; ++i) {
            unsigned char ch = static_cast<unsigned char>(text[i]);
            char escaped[8];
            if (ch == '\r')
                shown += "\\r";
            else if (ch == '\n')
                shown += "\\n";
            else if (ch < 32 || ch > 126)
                snprintf(escaped, sizeof escaped, "\\x%02X", ch), shown += escaped;
            else
                shown += char(ch);
        }
        return shown;
    };
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size()
           << ", first difference at byte " << at << "\n  actual:   ..." << excerpt(actual)
           << "\n  expected: ..." << excerpt(expected);
}
