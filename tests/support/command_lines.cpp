// The command lines the tests give the program, and its answers.
#include "command_lines.h"

// The image beside a disk argument.
static const char* const imageArgument = "FLOPPY";

// Each row holds the argument, the four fields as read, the answer, and whether ZANT.COM gets the
// case too. Fields keep 16 bits: 70000 tracks are stored as 70000 - 65536 = 4464, while 65536
// tracks become 0 and are refused. Reading stops at the first character that does not fit and
// leaves the later fields 0, so "0:80;2:18" stores 0, 80, 0, 0. Text after the fourth number is
// ignored. In the last groups the sector count decides: 127 * 512 = 65024 fits 16 bits, 128 * 512
// = 65536 wraps to 0, and 129 * 512 = 66048 wraps to 512.
const std::vector<DiskArgumentCase> diskArgumentCases = {
    {"0:80:2:18", {0, 80, 2, 18}, DiskAnswer::Announced, false},
    {"1:40:2:9", {1, 40, 2, 9}, DiskAnswer::Announced, false},
    {"128:1:1:1", {128, 1, 1, 1}, DiskAnswer::Announced, false},
    {"0:0080:02:018", {0, 80, 2, 18}, DiskAnswer::Announced, false},
    {"0:80:2:18:5", {0, 80, 2, 18}, DiskAnswer::Announced, false},
    {"0:80:2:18abc", {0, 80, 2, 18}, DiskAnswer::Announced, false},
    {"0:70000:2:18", {0, 4464, 2, 18}, DiskAnswer::Announced, false},
    {"65538:80:2:18", {2, 80, 2, 18}, DiskAnswer::Announced, false},
    {"7:1:1:65537", {7, 1, 1, 1}, DiskAnswer::Announced, false},
    {"00000000000000000000001:80:2:18", {1, 80, 2, 18}, DiskAnswer::Announced, false},
    {"99999999999999999999:80:2:18", {65535, 80, 2, 18}, DiskAnswer::Announced,
     false},                                                         // 10^20 - 1 mod 65536
    {"0: 80:2:18", {0, 80, 2, 18}, DiskAnswer::Announced, false},  // blanks before a number
    {"0:\t80:2:18", {0, 80, 2, 18}, DiskAnswer::Announced, false},
    {"0:\t80:\n2:\v\f\r 18", {0, 80, 2, 18}, DiskAnswer::Announced, false},  // all six of them
    {"0:80:2:127", {0, 80, 2, 127}, DiskAnswer::Announced, false},

    {"0:65536:2:18", {0, 0, 2, 18}, DiskAnswer::Refused, false},
    {"0:0:2:18", {0, 0, 2, 18}, DiskAnswer::Refused, true},
    {"0:80:0:18", {0, 80, 0, 18}, DiskAnswer::Refused, false},
    {"0:80:2:0", {0, 80, 2, 0}, DiskAnswer::Refused, false},
    {"0:80:2", {0, 80, 2, 0}, DiskAnswer::Refused, true},
    {"0:80:2:", {0, 80, 2, 0}, DiskAnswer::Refused, false},
    {"0::2:18", {0, 0, 0, 0}, DiskAnswer::Refused, false},
    {"0:80;2:18", {0, 80, 0, 0}, DiskAnswer::Refused, false},
    {"0:8O:2:18", {0, 8, 0, 0}, DiskAnswer::Refused, true},
    {"0:-1:2:18", {0, 0, 0, 0}, DiskAnswer::Refused, false},
    {"0:+80:2:18", {0, 0, 0, 0}, DiskAnswer::Refused, false},
    // A digit first makes it the disk argument, which then meets its own rules.
    {"0XYZ", {0, 0, 0, 0}, DiskAnswer::Refused, false},
    {"0 :80:2:18", {0, 0, 0, 0}, DiskAnswer::Refused, false},   // no blank before a ':'
    {"0:0x50:2:18", {0, 0, 0, 0}, DiskAnswer::Refused, false},  // no hexadecimal: it stops at x
    // Tracks that the 16-bit size of the track's memory cannot hold whole.
    {"0:80:2:129", {0, 80, 2, 129}, DiskAnswer::Refused, true},
    {"0:80:2:255", {0, 80, 2, 255}, DiskAnswer::Refused, false},
    {"0:80:2:257", {0, 80, 2, 257}, DiskAnswer::Refused, false},
    {"0:80:2:383", {0, 80, 2, 383}, DiskAnswer::Refused, false},
    {"0:80:2:65535", {0, 80, 2, 65535}, DiskAnswer::Refused, false},
    // Multiples of 128 sectors come to 0 bytes, which the heap never grants.
    {"0:80:2:128", {0, 80, 2, 128}, DiskAnswer::NoMemory, true},
    {"0:80:2:256", {0, 80, 2, 256}, DiskAnswer::NoMemory, false},
    {"0:80:2:65408", {0, 80, 2, 65408}, DiskAnswer::NoMemory, false},
};

// transferArguments puts the two arguments in order, so one row serves both directions:
// "0:80:2:18" "FLOPPY" for a read, "FLOPPY" "0:80:2:18" for a write.
std::vector<std::string> commandLineOf(const DiskArgumentCase& c, TransferType direction)
{
    return transferArguments(direction, c.argument, imageArgument);
}

// Builds the text from c.stored and not from c.argument, so a row whose number wraps expects the
// wrapped value: "0:70000:2:18" is announced as 0 [4464:2:18].
std::string answerTo(const DiskArgumentCase& c, TransferType direction)
{
    switch (c.answer) {
    case DiskAnswer::Announced:
        // The command line names the image without an extension, but the announcement shows it
        // with .IMG. With no key from the operator the copy ends right after it.
        return announcement(direction, c.stored, std::string(imageArgument) + ".IMG") + copyAborted;
    case DiskAnswer::Refused:
        // The refusal is the same text for both directions, and c.stored plays no part in it.
        return geometryRefusal;
    case DiskAnswer::NoMemory:
        break;
    }
    // NoMemory arrives here, with no announcement before the message. The size is 0 for each of
    // its rows because 128 sectors are exactly 65536 bytes: 256 * 512 = 131072 = 2 * 65536.
    return noTrackMemory(0);
}

namespace {

// These are the fields of the argument "0:80:2:18" that many rows below pass, so the two must
// change together.
const Disk floppy{0, 80, 2, 18};

// Expects the image name as the program prints it, so a row must spell out the capitals and the
// extension itself: "floppy" on the command line needs "FLOPPY.IMG" here.
std::string aborted(TransferType direction, const Disk& disk, const std::string& image)
{
    return announcement(direction, disk, image) + copyAborted;
}

// Names and disk arguments of 79 characters, which fill their fields, and of 80, which do not.
const std::string name79 = std::string(75, 'F') + ".IMG";
// 76 + 4 = 80 characters with the extension already in place, so the argument itself is too long.
// 76 letters without a dot are a different case: they pass as an argument and only become too long
// once .IMG is added.
const std::string name80 = std::string(76, 'F') + ".IMG";
// "0:80:2:18" has 9 characters, and 9 + 70 = 79. The blanks follow the fourth number, where they
// are ignored, so the row still expects the plain floppy.
const std::string disk79 = "0:80:2:18" + std::string(70, ' ');
// 9 + 71 = 80: the same four numbers as disk79, refused for the length alone.
const std::string disk80 = "0:80:2:18" + std::string(71, ' ');

} // namespace

// The rows also fix the order of the checks: a wrong count is refused whatever the arguments are,
// then an argument of 80 characters or more, then the choice of direction, and a name too long
// once extended comes before the disk's geometry. Without a dot, 75 letters make 75 + 4 = 79 and
// pass, while 76 make 80 and do not. The strings above are built at startup in the order they are
// defined, so they must stay above this table. "\xC8" is split from "FLOPPY" because F would
// otherwise be read as a third hexadecimal digit.
const std::vector<CommandLineCase> commandLineCases = {
    {"no argument", {}, countRefusal, true},
    {"one argument", {"0:80:2:18"}, countRefusal, true},
    {"help switch", {"/?"}, countRefusal, true},
    {"three arguments", {"0:80:2:18", "FLOPPY", "EXTRA"}, countRefusal, true},
    {"four arguments", {"a", "b", "c", "d"}, countRefusal, false},

    // The first character of each argument chooses: a digit for a disk, a letter for an image.
    {"disk to image", {"0:80:2:18", "FLOPPY"}, aborted(DiskToImage, floppy, "FLOPPY.IMG"), false},
    {"disk to an image in small letters", {"0:80:2:18", "floppy"},
     aborted(DiskToImage, floppy, "FLOPPY.IMG"), false},
    {"drive 9 to image Z", {"9:80:2:18", "Z"}, aborted(DiskToImage, {9, 80, 2, 18}, "Z.IMG"),
     false},
    {"disk to an image on drive A", {"0:80:2:18", "A:\\IMAGES\\FLOPPY"},
     aborted(DiskToImage, floppy, "A:\\IMAGES\\FLOPPY.IMG"), false},
    {"image to disk", {"FLOPPY", "0:80:2:18"}, aborted(ImageToDisk, floppy, "FLOPPY.IMG"), false},
    {"image in small letters to disk", {"floppy", "0:80:2:18"},
     aborted(ImageToDisk, floppy, "FLOPPY.IMG"), false},
    {"each field keeps its role in a read", {"3:40:1:8", "floppy"},
     aborted(DiskToImage, {3, 40, 1, 8}, "FLOPPY.IMG"), false},
    {"each field keeps its role in a write", {"floppy", "3:40:1:8"},
     aborted(ImageToDisk, {3, 40, 1, 8}, "FLOPPY.IMG"), false},
    {"two disks", {"0:80:2:18", "1:80:2:18"}, typeRefusal, true},
    {"two files", {"FLOPPY", "COPY"}, typeRefusal, true},
    {"image from the root", {"0:80:2:18", "\\IMAGES\\FLOPPY"}, typeRefusal, false},
    {"path from the root first", {"\\IMAGES\\FLOPPY", "0:80:2:18"}, typeRefusal, true},
    {"image from the folder", {"0:80:2:18", ".\\FLOPPY"}, typeRefusal, false},
    {"image from the folder above", {"0:80:2:18", "../FLOPPY"}, typeRefusal, false},
    {"image by its path", {"0:80:2:18", "/tmp/FLOPPY"}, typeRefusal, false},
    {"image after an underscore", {"0:80:2:18", "_FLOPPY"}, typeRefusal, false},
    {"image after a hyphen", {"0:80:2:18", "-FLOPPY"}, typeRefusal, false},
    {"image after a digit", {"0:80:2:18", "1FLOPPY"}, typeRefusal, false},
    {"underscore first", {"_FLOPPY", "0:80:2:18"}, typeRefusal, false},
    {"code 201 is no letter", {"0:80:2:18", "\xc9TOILE"}, typeRefusal, false},
    {"code 200 first", {"\xC8" "FLOPPY", "0:80:2:18"}, typeRefusal, true},
    {"code 178 is no digit", {"\xb2:80:2:18", "FLOPPY"}, typeRefusal, false},
    {"empty image", {"0:80:2:18", ""}, typeRefusal, false},
    {"empty disk argument", {"", "0:80:2:18"}, typeRefusal, false},
    {"blank before the disk", {" 0:80:2:18", "FLOPPY"}, typeRefusal, false},
    {"blank before the image", {"0:80:2:18", " FLOPPY"}, typeRefusal, false},

    // Our limits on the arguments' lengths.
    {"name of 79 characters", {"0:80:2:18", name79}, aborted(DiskToImage, floppy, name79), false},
    {"disk argument of 79 characters", {disk79, "FLOPPY"},
     aborted(DiskToImage, floppy, "FLOPPY.IMG"), false},
    {"name of 75 characters without a dot", {"0:80:2:18", std::string(75, 'F')},
     aborted(DiskToImage, floppy, std::string(75, 'F') + ".IMG"), false},
    {"name of 75 small letters without a dot", {"0:80:2:18", std::string(75, 'f')},
     aborted(DiskToImage, floppy, std::string(75, 'F') + ".IMG"), true},
    {"name of 80 characters", {"0:80:2:18", name80}, tooLongRefusal, false},
    {"name of 80 characters first", {name80, "0:80:2:18"}, tooLongRefusal, false},
    {"disk argument of 80 characters", {disk80, "FLOPPY"}, tooLongRefusal, false},
    {"disk argument of 80 characters second", {"FLOPPY", disk80}, tooLongRefusal, false},
    {"argument of 5000 characters", {std::string(5000, 'A'), "0:80:2:18"}, tooLongRefusal, false},
    {"argument of 80 letters", {"0:80:2:18", std::string(80, 'F')}, tooLongRefusal, true},
    {"command tail beyond 126 characters", {"0:80:2:18", std::string(150, 'F')}, tooLongRefusal,
     true},
    {"name of 76 characters without a dot", {"0:80:2:18", std::string(76, 'F')},
     nameTooLongRefusal, true},
    {"name of 79 characters without a dot first", {std::string(79, 'F'), "0:80:2:18"},
     nameTooLongRefusal, false},
    // The name is judged before the disk argument is read.
    {"long name beside a disk argument of zeros", {"0:0:0:0", std::string(76, 'F')},
     nameTooLongRefusal, false},
    // Too long comes before the transfer choice.
    {"80 slashes", {std::string(80, '/'), "FLOPPY"}, tooLongRefusal, false},
};
