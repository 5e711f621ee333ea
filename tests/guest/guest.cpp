// The floppy guest: its initrd made from busybox, the kernel's modules, the static program and
// the test's files; QEMU under TCG; /work back from a tar on a virtio disk.
#include "guest.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Passed to timeout around the whole QEMU run, boot and every command of the script included. When
// it expires, timeout ends with status 124, which runGuest reports.
constexpr int GuestSeconds = 300;
// 64 MiB, or 67108864 bytes. The guest's tar of /work, with every image read there, has to fit in
// it.
constexpr off_t ResultsDiskBytes = 64 << 20;

// Takes off trailing newlines and spaces only, so "/bin/busybox\n" becomes a usable path and "0\n"
// a number; blanks in front stay.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The folder that tests/guest/prepare-kernel.sh fills, found by the same rule.
std::string kernelFolder()
{
    std::string folder;
    // A variable that is set but empty counts as unset and the next one is tried. With none of the
    // three, the result is "/current", and guestUnavailable looks for the kernel there.
    if (const char* dir = getenv("ZANT_GUEST_DIR"); dir && *dir)
        folder = dir;
    else if (const char* cache = getenv("XDG_CACHE_HOME"); cache && *cache)
        folder = std::string(cache) + "/zant-guest";
    else if (const char* home = getenv("HOME"); home && *home)
        folder = std::string(home) + "/.cache/zant-guest";
    return folder + "/current";
}

// Empty when the shell finds no busybox; guestUnavailable tests for that before makeInitrd copies
// the file.
std::string busyboxPath()
{
    std::string path;
    runShell("command -v busybox", &path);
    return trimmed(path);
}

// The guest has no C library, so its busybox must be linked statically.
bool isStatic(const std::string& path)
{
    std::string headers;
    // A dynamically linked ELF file names its loader in a segment that readelf prints as the
    // requested program interpreter. A file readelf cannot read counts as not static.
    return runShell("readelf -l " + shellQuoted(path), &headers) == 0 &&
           headers.find("program interpreter") == std::string::npos;
}

// Standard input as printf escapes, standard output and the exit status into /work.
std::string commandLine(const GuestCommand& command)
{
    std::string line;
    if (!command.input.empty()) {
        line = "printf '";
        // The unsigned type keeps bytes from 80h up from being sign-extended: 80h gives \200.
        // Three digits each time keep a digit that follows out of the escape, and no quote,
        // percent sign or backslash of the input reaches the shell or printf as itself.
        for (unsigned char c : command.input) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\%03o", c);
            line += escape;
        }
        line += "' | ";
    }
    // The assignments stand after the pipe, directly before the program, so they apply to it and
    // not to printf. Only the values are quoted; a name must be a valid shell variable name.
    for (const auto& [name, value] : command.env)
        line += name + "=" + shellQuoted(value) + " ";
    line += "zant";
    for (const auto& arg : command.args)
        line += " " + shellQuoted(arg);
    // Without input the program gets end of file at once, instead of reading whatever input the
    // script itself has.
    if (command.input.empty())
        line += " </dev/null";
    // After a pipeline $? is the status of its last command, here the program. The two files are
    // named after the command, so names must differ within one run.
    return line + " >" + shellQuoted(command.name + ".out") + "; echo $? >" +
           shellQuoted(command.name + ".status") + "\n";
}

// QEMU's blkdebug layer fails every write that touches the sector with EIO.
std::string unwritableBacking(const TempDir& dir, size_t unit, const GuestDrive& drive)
{
    // The unit number in the name gives each drive its own rules, so two unwritable drives in one
    // guest don't overwrite each other's.
    std::string rules = dir / ("unwritable" + std::to_string(unit) + ".cfg");
    writeFile(rules, "[inject-error]\nevent = \"write_aio\"\nsector = \"" +
                         std::to_string(drive.unwritableSector) + "\"\nerrno = \"5\"\n");
    return "file.driver=blkdebug,file.config=" + rules + ",file.image.filename=" + drive.image;
}

std::string driveOptions(const TempDir& dir, const std::vector<GuestDrive>& drives)
{
    std::string options;
    for (size_t unit = 0; unit < drives.size(); ++unit) {
        const GuestDrive& drive = drives[unit];
        std::string device = "floppy,unit=" + std::to_string(unit) + ",drive-type=" + drive.type;
        // With no image the floppy device is still added, but without a drive option behind it:
        // the guest sees a drive with no diskette.
        if (!drive.image.empty()) {
            std::string id = "diskette" + std::to_string(unit);
            std::string backing = "if=none,id=" + id + ",format=raw,";
            // Sector 0 can be chosen to fail; a negative number means that no write is made to
            // fail.
            backing += drive.unwritableSector >= 0 ? unwritableBacking(dir, unit, drive)
                                                   : "file=" + drive.image;
            if (drive.writeProtected)
                backing += ",readonly=on";
            options += " -drive " + shellQuoted(backing);
            device += ",drive=" + id;
        }
        options += " -device " + shellQuoted(device);
    }
    return options;
}

// Returns false as soon as a copying step or the packing fails. The folders are made first because
// the test's files and the script are written into work.
bool makeInitrd(const TempDir& dir, const std::map<std::string, std::string>& files,
                const std::string& script)
{
    std::string root = dir / "guest-root";
    std::string init = std::string(ZANT_SOURCE_DIR) + "/tests/guest/init";
    std::string copy =
        "mkdir -p " + shellQuoted(root + "/bin") + " " + shellQuoted(root + "/work") +
        " && cp " + shellQuoted(busyboxPath()) + " " + shellQuoted(root + "/bin/busybox") +
        " && cp " + shellQuoted(ZANT_GUEST_BINARY) + " " + shellQuoted(root + "/bin/zant") +
        " && cp -r " + shellQuoted(kernelFolder() + "/modules") + " " + shellQuoted(root) +
        " && cp " + shellQuoted(init) + " " + shellQuoted(root + "/init") +
        " && chmod 755 " + shellQuoted(root + "/init");
    if (runShell(copy) != 0)
        return false;
    for (const auto& [name, bytes] : files)
        writeFile(root + "/work/" + name, bytes);
    writeFile(root + "/work/commands.sh", script);
    // Packing from inside the root makes the names relative, so init lands at /init, where the
    // kernel starts it; newc is the cpio format the kernel unpacks. The archive lies outside the
    // packed folder, so find does not pick it up.
    return runShell("cd " + shellQuoted(root) + " && find . | busybox cpio -o -H newc >" +
                    shellQuoted(dir / "initrd.cpio") + " 2>/dev/null") == 0;
}

std::string qemuCommand(const TempDir& dir, const std::vector<GuestDrive>& drives)
{
    // With panic=-1 a kernel panic reboots at once and -no-reboot turns that into QEMU's exit, so
    // a crashed guest ends the run without waiting for the time limit.
    return "timeout " + std::to_string(GuestSeconds) +
           " qemu-system-x86_64 -accel tcg -m 256 -nodefaults -display none -monitor none"
           " -no-reboot -serial " + shellQuoted("file:" + dir / "console.log") +
           " -kernel " + shellQuoted(kernelFolder() + "/vmlinux") +
           " -initrd " + shellQuoted(dir / "initrd.cpio") +
           " -append 'console=ttyS0 quiet panic=-1'" + driveOptions(dir, drives) +
           " -drive " + shellQuoted("if=virtio,format=raw,file=" + dir / "results.disk") + " 2>&1";
}

} // namespace

std::string GuestRun::file(const std::string& name) const
{
    return readFile(work + "/" + name);
}

// Names the first thing that is lacking, or returns an empty string when the guest can run. The
// tools come first because isStatic needs readelf.
std::string guestUnavailable()
{
    if (!haveTool("qemu-system-x86_64"))
        return "no qemu-system-x86_64 (Debian package qemu-system-x86)";
    for (const char* tool : {"tar", "timeout", "readelf"})
        if (!haveTool(tool))
            return std::string("no ") + tool;
    std::string busybox = busyboxPath();
    if (busybox.empty() || !isStatic(busybox))
        return "no statically linked busybox for the guest (Debian package busybox-static)";
    std::string kernel = kernelFolder();
    if (!fileExists(kernel + "/vmlinux") || !fileExists(kernel + "/modules/order"))
        return "no guest kernel in " + kernel + ": run tests/guest/prepare-kernel.sh";
    for (const char* module : {"floppy", "virtio_blk", "msdos"})
        if (!fileExists(kernel + "/modules/" + module + ".ko"))
            return "the guest kernel in " + kernel + " has no " + module +
                   " module: run tests/guest/prepare-kernel.sh again";
    if (!fileExists(ZANT_GUEST_BINARY))
        return std::string("no static build of the program at ") + ZANT_GUEST_BINARY;
    return "";
}

// An early return leaves finished unset and results empty, so callers must check finished before
// they compare anything.
GuestRun runGuest(const TempDir& dir, const std::vector<GuestDrive>& drives,
                  const std::map<std::string, std::string>& files,
                  const std::vector<GuestCommand>& commands, const std::string& setup)
{
    GuestRun run;
    run.work = dir / "work";
    std::string script = setup;
    // All commands run in one boot in the order given, after the setup, so a later one sees what
    // an earlier one wrote to a diskette or to /work.
    for (const auto& command : commands)
        script += commandLine(command);
    if (!makeInitrd(dir, files, script)) {
        ADD_FAILURE() << "could not make the guest's initrd";
        return run;
    }
    std::string disk = dir / "results.disk";
    writeFile(disk, "");
    if (truncate(disk.c_str(), ResultsDiskBytes) != 0) {
        ADD_FAILURE() << "could not make the results disk";
        return run;
    }
    std::string qemuOutput;
    int qemuStatus = runShell(qemuCommand(dir, drives), &qemuOutput);
    // Gathered before the status is checked, so a run that failed or timed out still shows how far
    // the guest came.
    run.console = readFile(dir / "console.log") + qemuOutput;
    if (qemuStatus != 0) {
        ADD_FAILURE() << "qemu ended with status " << qemuStatus
                      << " (124: the guest ran out of time)";
        return run;
    }
    // The disk is unpacked only once the console shows that the guest wrote it. Tar stops at the
    // archive's end marker, so the zeros that fill the rest of the disk do no harm.
    run.finished = run.console.find("guest: results written") != std::string::npos &&
                   runShell("mkdir -p " + shellQuoted(run.work) + " && tar -xf " +
                            shellQuoted(disk) + " -C " + shellQuoted(run.work) + " 2>&1") == 0;
    for (const auto& command : commands) {
        GuestResult& result = run.results[command.name];
        result.output = run.file(command.name + ".out");
        std::string status = trimmed(run.file(command.name + ".status"));
        // An empty status leaves the result's initial value, since atoi would turn it into 0 and
        // make a command that never ended look successful.
        if (!status.empty())
            result.status = atoi(status.c_str());
    }
    return run;
}
