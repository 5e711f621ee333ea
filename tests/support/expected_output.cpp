// What the program prints, as the tests expect it.
#include "expected_output.h"

#include <cstdio>

// Predicts the outcome of a whole copy, that is the screen text, the exit status, the image and
// the medium, and compares such predictions with what really happened. transfer is the centre: it
// goes through the disk track by track and head by head, asks a DriveAnswers function for each
// track's status and the sectors served, moves those sectors and adds the lines of text. answering
// and driveFile make such functions, and the expect functions call transfer for the two
// directions. sameBytes and sameScreen report where two results first differ.
Disk parseDisk(const std::string& text)
{
    // The fields start at 0, and a failed EXPECT_EQ does not stop the function, so a short text
    // still returns a Disk with 0 in the fields not read.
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

// The size is not cut to 16 bits as the program's is: 128 sectors give 65536 here, not 0.
size_t trackBytes(const Disk& disk) { return size_t(disk.sectors) * 512; }

// For 0:80:2:18 this is 80 * 2 * 9216 = 1,474,560 bytes. The cast on the first factor makes the
// whole product size_t.
size_t diskBytes(const Disk& disk) { return size_t(disk.tracks) * disk.heads * trackBytes(disk); }

// Heads change fastest: with 2 heads and 18 sectors, track 1, head 1 starts at (1 * 2 + 1) * 9216
// = 27648.
size_t trackOffset(const Disk& geometry, unsigned track, unsigned head)
{
    return (size_t(track) * geometry.heads + head) * trackBytes(geometry);
}

std::vector<std::string> transferArguments(TransferType direction, const std::string& disk,
                                           const std::string& image)
{
    if (direction == DiskToImage)
        return {disk, image};
    return {image, disk};
}

const std::string& imageRefusal(TransferType direction)
{
    return direction == DiskToImage ? creatFailed : openFailed;
}

std::string noTrackMemory(size_t bytes) { return "malloc(" + std::to_string(bytes) + ") failed\n"; }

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
    // Even with three 32-bit maxima the line takes 47 characters, so it fits. The "\r" lets the
    // next line overwrite this one on the screen.
    snprintf(line, sizeof line, "Track %u, Head %u : 0x%2.2X\r", track, head, status);
    return line;
}

std::string goodTrackLines(const Disk& disk, unsigned count)
{
    std::string lines;
    // Record numbers count heads within tracks: with 2 heads, record 3 is track 1, head 1.
    // disk.heads must not be 0 unless count is.
    for (unsigned record = 0; record < count; ++record)
        lines += progressLine(record / disk.heads, record % disk.heads, 0);
    return lines;
}

std::string completion(unsigned errors)
{
    return errors ? "\nCopy Completed with " + std::to_string(errors) + " errors\n"
                  : "\nCopy Complete\n";
}

std::vector<size_t> sectorsFrom(size_t first, size_t count)
{
    std::vector<size_t> sectors;
    for (size_t i = 0; i < count; ++i)
        sectors.push_back(first + i * 512);
    return sectors;
}

DriveAnswers answering(const TrackStatus& status)
{
    // The sector list stays empty, so such a drive reports statuses but moves no data.
    return [status](unsigned track, unsigned head) { return TrackAnswer{status(track, head), {}}; };
}

unsigned allGood(unsigned, unsigned) { return 0; }

TrackStatus everyTrack(unsigned status)
{
    return [status](unsigned, unsigned) { return status; };
}

DriveAnswers driveFile(const MediumModel& m, const Disk& s)
{
    Disk geometry{0, m.cylinders, m.heads, m.sectors};
    // Only the size and the geometry are captured, so the returned function does not need m to
    // live on, nor does it see later changes to it.
    size_t bytes = m.bytes.size();
    return [geometry, bytes, s](unsigned track, unsigned head) {
        // Requests beyond these limits get 0x01 before the medium's geometry is considered; those
        // within them but outside the medium get 0x04.
        if (s.drive > 255 || track > 1023 || head > 255 || s.sectors > 255)
            return TrackAnswer{0x01, {}};
        if (track >= geometry.tracks || head >= geometry.heads)
            return TrackAnswer{0x04, {}};
        size_t first = trackOffset(geometry, track, head), present = 0;
        // Counts sectors up to the first of three limits: those asked for, those on the medium's
        // track, and the last whole sector in the file. Asking 18 of a medium with 9 gives status
        // 0x04, yet the 9 sectors present are still served.
        while (present < s.sectors && present < geometry.sectors &&
               first + (present + 1) * 512 <= bytes)
            ++present;
        return TrackAnswer{present == s.sectors ? 0u : 0x04u, sectorsFrom(first, present)};
    };
}

// The run track by track, as the transfer makes it. A write's image is null where it is as long
// as the disk and its bytes are not followed.
static ExpectedRun transfer(TransferType direction, const Disk& disk, const std::string& imageName,
                            const std::string* image, const std::string& medium,
                            const DriveAnswers& drive)
{
    ExpectedRun run{announcement(direction, disk, imageName), 0, "", medium};
    size_t recordBytes = trackBytes(disk), offset = 0;
    unsigned errors = 0;
    for (unsigned track = 0; track < disk.tracks; ++track) {
        for (unsigned head = 0; head < disk.heads; ++head) {
            // Sectors the drive does not serve stay zero in a read's record.
            std::string record(recordBytes, '\0');
            if (direction == ImageToDisk && image) {
                // Checked at the start of each track, so an image that ends exactly with the disk
                // never gets here. With tracks of 9216 bytes, an image of 10000 fills one track
                // and 784 bytes of the second, and the third ends the run with partialCopy and
                // status 0.
                if (offset >= image->size()) {
                    run.output += partialCopy;
                    return run;
                }
                record.replace(0, recordBytes, *image, offset, recordBytes);
                // Near the end of the image, replace leaves the record shorter than a track; this
                // fills it up with zeros again.
                record.resize(recordBytes, '\0');
                offset += recordBytes;
            }
            TrackAnswer answer = drive(track, head);
            for (size_t i = 0; i < answer.sectors.size() && (i + 1) * 512 <= recordBytes; ++i) {
                size_t at = answer.sectors[i];
                // A skipped entry still uses up its position i, so the sectors after it keep their
                // places in the record. Writes past the end are dropped, so the medium never
                // grows.
                if (at == NotServed || at + 512 > run.medium.size())
                    continue;
                if (direction == DiskToImage)
                    record.replace(i * 512, 512, run.medium, at, 512);
                else
                    run.medium.replace(at, 512, record, i * 512, 512);
            }
            run.output += progressLine(track, head, answer.status);
            if (answer.status != 0) {
                // Moves on from the "\r" so that the next progress line does not overwrite the
                // failed one.
                run.output += "\n";
                // The 18th failed track ends the run at once, before its record reaches the image;
                // 17 failures still end in completion.
                if (++errors == 18) {
                    run.output += tooManyErrors;
                    run.status = 254;
                    return run;
                }
            }
            // A failed track is appended as well, which keeps the later tracks at their right
            // offsets.
            if (direction == DiskToImage)
                run.image += record;
        }
    }
    run.output += completion(errors);
    return run;
}

ExpectedRun expectDiskToImage(const Disk& disk, const std::string& imageName,
                              const std::string& medium, const DriveAnswers& drive)
{
    return transfer(DiskToImage, disk, imageName, nullptr, medium, drive);
}

ExpectedRun expectImageToDisk(const Disk& disk, const std::string& imageName,
                              const std::string& image, const std::string& medium,
                              const DriveAnswers& drive)
{
    return transfer(ImageToDisk, disk, imageName, &image, medium, drive);
}

ExpectedRun expectedRun(TransferType direction, const Disk& disk, const std::string& imageName,
                        const TrackStatus& status)
{
    ExpectedRun run = transfer(direction, disk, imageName, nullptr, "", answering(status));
    // Drops the image, which a read would have filled with zeros because answering serves no
    // sectors. Only the text and the status count here.
    return {run.output, run.status, "", ""};
}

ExpectedRun imageRefused(TransferType direction, const Disk& disk, const std::string& imageName)
{
    return {announcement(direction, disk, imageName) + imageRefusal(direction), 1, "", ""};
}

// When one text is the beginning of the other, this returns the length of the shorter.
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
        // The test keeps the unsigned subtraction from wrapping when the difference lies in the
        // first 60 bytes.
        size_t from = at > 60 ? at - 60 : 0;
        for (size_t i = from; i < text.size() && i < at + 60; ++i) {
            // As a signed char, a byte above 127 would be negative and print as eight hexadecimal
            // digits, which escaped cannot hold.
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
