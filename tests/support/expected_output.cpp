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

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and "
                                         << expected.size() << ", first difference at byte "
                                         << at << " (sector " << at / 512 << ")";
}
