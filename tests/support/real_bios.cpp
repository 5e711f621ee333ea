// Test support: the FreeDOS machine on a real BIOS. Its C: is made with mkfs.fat and mtools,
// QEMU is steered through its QMP socket (diskettes changed, Enter pressed, the screen read),
// and Bochs runs from a configuration file of its own.
#include "real_bios.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dosbox.h"

namespace {

// C: is one FAT16 partition from sector 63 of a disk of 256 cylinders, 16 heads and 63
// sectors (126 MB, sparse on the host), the geometry the BIOS gives it and FreeDOS uses; a
// partitioned hard disk beside it has the same heads and sectors.
constexpr unsigned CCylinders = 256, CHeads = 16, CSectors = 63;
constexpr unsigned CFirstSector = FatPartitionStart;
// The suffix by which mtools finds a file system inside an image, as a byte offset: 63 x 512 gives
// @@32256.
const std::string CPartition = "@@" + std::to_string(CFirstSector * 512);

const char* const BochsBios = "/usr/share/bochs/BIOS-bochs-latest";
const char* const BochsVgaBios = "/usr/share/vgabios/vgabios.bin";
// Bochs's shutdown port says so in its log as it stops.
const char* const BochsPoweredOff = "Shutdown port: shutdown requested";
// QEMU's isa-debug-exit ends it with (value << 1) | 1; POWEROFF.COM writes 0.
constexpr int QemuPoweredOff = 1;

std::string mtools(const std::string& command)
{
    // The assignment in front reaches one simple command only, so a chain of commands needs a
    // shell of its own, as in fatDiskette. Standard error is merged so that a failure's text holds
    // what the tool said.
    return "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
}

// --- C: and A: ---------------------------------------------------------------------------

void putChs(std::string& entry, size_t at, unsigned long sector)
{
    // Packs the address as a partition entry wants it: head, then the sector counted from 1 with
    // cylinder bits 8 and 9 above it, then the low cylinder byte. Sector 63 is cylinder 0, head 1,
    // sector 1, bytes 01 01 00; sector 258047, the last of C:, is cylinder 255, head 15, sector
    // 63, bytes 0F 3F FF.
    unsigned long cylinder = sector / (CHeads * CSectors);
    entry[at] = char(sector / CSectors % CHeads);
    entry[at + 1] = char((sector % CSectors + 1) | ((cylinder >> 2) & 0xC0));
    entry[at + 2] = char(cylinder & 0xFF);
}

void putLong(std::string& bytes, size_t at, unsigned long value)
{
    // Lowest byte first, and exactly four bytes however wide the host's long is: 63 becomes 3F 00
    // 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// The master boot record: one primary FAT16 partition (type 06h), active, filling the disk.
std::string partitionTable(unsigned long totalSectors)
{
    std::string mbr(512, '\0');
    // The first of the four table entries. The boot code before it stays zero, since the machine
    // starts from the diskette and never from this record.
    const size_t entry = 446;
    mbr[entry] = char(0x80);
    putChs(mbr, entry + 1, CFirstSector);
    mbr[entry + 4] = 0x06;
    putChs(mbr, entry + 5, totalSectors - 1);
    putLong(mbr, entry + 8, CFirstSector);
    // The length leaves out the sectors before the partition: for C:, 258048 - 63 = 257985.
    putLong(mbr, entry + 12, totalSectors - CFirstSector);
    mbr[510] = 0x55;
    mbr[511] = char(0xAA);
    return mbr;
}

bool makeBootDiskette(const PcMachine& machine, const std::string& image,
                      const std::string& scratch, std::string& failure)
{
    std::string source =
        machine.bootDiskette.empty() ? ZANT_FREEDOS_DISKETTE : machine.bootDiskette;
    // The machine gets a copy, so neither the new AUTOEXEC.BAT nor what a run writes to A: reaches
    // the source diskette.
    writeFile(image, readFile(source));
    std::string autoexec = scratch + "/AUTOEXEC.BAT";
    std::string lines = "@echo off\r\n";
    if (machine.appendToAutoexec) {
        if (runShell(mtools("mtype -i " + shellQuoted(image) + " ::AUTOEXEC.BAT"), &lines) != 0) {
            failure = "the boot diskette has no AUTOEXEC.BAT: " + lines;
            return false;
        }
        // Without a line end here, the diskette's last command and the C: that follows would run
        // together into one line.
        if (!lines.empty() && lines.back() != '\n')
            lines += "\r\n";
    }
    writeFile(autoexec, lines + "C:\r\nRUN.BAT\r\n");
    // The -o makes mcopy replace the diskette's own AUTOEXEC.BAT without asking; a question would
    // have nobody to answer it.
    return runShell(mtools("mcopy -o -i " + shellQuoted(image) + " " + shellQuoted(autoexec) +
                           " ::"),
                    &failure) == 0;
}

// --- the batch file ------------------------------------------------------------------------

bool isHostAction(const PcStep& step) { return step.changeUnit >= 0 || !step.keys.empty(); }

std::string batchFile(const std::vector<PcStep>& steps)
{
    // Host actions are numbered from 0 in step order, the same order hostActionsOf keeps, so a
    // number is an index into its list. A change, a run, a change asked by the hook and another
    // change give SWAP 0, the run's line, nothing, and SWAP 2.
    std::string bat = "@echo off\r\n";
    unsigned changes = 0;
    for (const PcStep& step : steps) {
        if (isHostAction(step)) {
            // An action the hook asks for gets no SWAP line but still uses up its number, or every
            // later SWAP would name the wrong action.
            if (!step.askedByHook)
                bat += "SWAP " + std::to_string(changes) + "\r\n";
            ++changes;
        } else {
            bat += step.line + "\r\n";
        }
        // This has to follow the step's own line at once, because any program in between would
        // replace the exit status. Without call, the batch file would not come back to its next
        // line.
        if (!step.name.empty())
            bat += "call STATUS.BAT " + step.name + ".ST\r\n";
    }
    // The emulator is ended from inside the machine; a batch file that stops before this line
    // leaves the run to its time-out.
    return bat + "POWEROFF\r\n";
}

bool stageFiles(const PcMachine& machine, const std::vector<PcStep>& steps,
                const std::string& folder, std::string& failure)
{
    mkdir(folder.c_str(), 0755);
    // A copy of the machine's files, which the fixed names below then overwrite: a file the
    // machine brings as ZANT.COM or RUN.BAT is replaced.
    std::map<std::string, std::string> files = machine.files;
    files["ZANT.COM"] = readFile(ZANT_DOS_COM);
    files["POWEROFF.COM"] = readFile(ZANT_POWEROFF);
    files["SWAP.COM"] = readFile(ZANT_SWAP);
    files["VECTOR24.COM"] = readFile(ZANT_VECTOR24);
    files["STATUS.BAT"] = statusBatch();
    files["RUN.BAT"] = batchFile(steps);
    for (const PcStep& step : steps) {
        if (step.name.empty())
            continue;
        // The name becomes NAME.IN, NAME.OUT and NAME.ST on C:, so it must fit the eight
        // characters DOS allows before the dot.
        if (step.name.size() > 8) {
            failure = "the run " + step.name + " has no DOS name of 8 characters or fewer";
            return false;
        }
        files[step.name + ".IN"] = step.input;
    }
    for (const auto& [name, bytes] : files)
        writeFile(folder + "/" + name, bytes);
    return true;
}

std::vector<PcStep> hostActionsOf(const std::vector<PcStep>& steps)
{
    // The position in this list is the number batchFile counted for the action, so both must pick
    // steps by isHostAction.
    std::vector<PcStep> changes;
    for (const PcStep& step : steps)
        if (isHostAction(step))
            changes.push_back(step);
    return changes;
}

// --- QEMU and its QMP socket ---------------------------------------------------------------

// The socket, and whether the machine has ended: QEMU powered off, or closed the socket.
struct Qmp {
    int fd = -1;
    // Bytes received but not yet handed out: one read can bring several lines, or only part of
    // one.
    std::string pending;
    pid_t qemu = -1;
    bool ended = false;
};

// Whether QEMU has exited, without reaping it: its status is for whoever waits for it.
bool qemuExited(Qmp& qmp)
{
    // Zeroed first, because with WNOHANG a process still running gives success and leaves si_pid
    // at 0. A failing waitid, as when the process has been reaped already, counts as ended too.
    siginfo_t info{};
    if (waitid(P_PID, id_t(qmp.qemu), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == qmp.qemu)
        qmp.ended = true;
    return qmp.ended;
}

// The next line QEMU sends, waiting a few seconds at most; empty when none comes.
std::string qmpLine(Qmp& qmp)
{
    // One deadline covers the whole line, however many pieces it comes in, while each poll waits
    // at most 100 ms so that the deadline is looked at often.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t end;
    while ((end = qmp.pending.find('\n')) == std::string::npos) {
        pollfd in{qmp.fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&in, 1, 100) < 0)
            return "";
        // A poll that timed out leaves revents at 0; reading then would block past the deadline.
        if (!(in.revents & (POLLIN | POLLHUP)))
            continue;
        char chunk[4096];
        ssize_t n = read(qmp.fd, chunk, sizeof chunk);
        if (n <= 0) {
            // End of stream or a reset means QEMU has gone. Other read errors return an empty line
            // as well but leave ended unset.
            if (n == 0 || errno == ECONNRESET)
                qmp.ended = true;
            return "";
        }
        qmp.pending.append(chunk, size_t(n));
    }
    std::string line = qmp.pending.substr(0, end);
    // The line end goes with the line, and what follows stays for the next call.
    qmp.pending.erase(0, end + 1);
    return line;
}

// Sends a command and returns its answer, passing over the events QEMU sends meanwhile; empty
// when the machine has ended. Nothing is sent to a machine that has ended, and a socket that
// QEMU closed meanwhile is its end too (EPIPE, not a SIGPIPE that would end the test).
std::string qmpCommand(Qmp& qmp, const std::string& command)
{
    if (qemuExited(qmp))
        return "";
    std::string text = command + "\n";
    if (send(qmp.fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
        if (errno == EPIPE || errno == ECONNRESET)
            qmp.ended = true;
        return "";
    }
    // Commands carry no id, so the first line with a return or an error is taken as this command's
    // answer. That holds because one command is sent at a time and its answer awaited; an empty
    // line, from a time-out or the machine's end, stops the wait too.
    for (;;) {
        std::string line = qmpLine(qmp);
        if (line.empty() || line.find("\"return\"") != std::string::npos ||
            line.find("\"error\"") != std::string::npos)
            return line;
    }
}

// QEMU waits for this connection before it starts the machine. False, with exited set when
// QEMU ended meanwhile, when none is made.
bool qmpConnect(Qmp& qmp, const std::string& path, pid_t qemu, bool& exited)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero as well, so a length equal to the array's size is
    // already too long for the strcpy below.
    if (path.size() >= sizeof address.sun_path)
        return false;
    strcpy(address.sun_path, path.c_str());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int wstatus;
    while (std::chrono::steady_clock::now() < deadline) {
        // Unlike qemuExited, this reaps the process. The caller learns it through exited and must
        // not kill or wait for that process id again.
        if (waitpid(qemu, &wstatus, WNOHANG) != 0) {
            exited = true;
            return false;
        }
        qmp.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // QEMU greets first and takes no other command until qmp_capabilities is answered, so both
        // are awaited in this order. If either fails, the socket stays open in qmp.fd for the
        // caller to close.
        if (connect(qmp.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return qmpLine(qmp).find("\"QMP\"") != std::string::npos &&
                   qmpCommand(qmp, "{\"execute\":\"qmp_capabilities\"}").find("\"return\"") !=
                       std::string::npos;
        // Until QEMU has made its socket, connect fails; each try closes its descriptor and starts
        // with a new one.
        close(qmp.fd);
        qmp.fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string jsonString(const std::string& text)
{
    // Only quotes and backslashes are escaped, so a"b becomes "a\"b". Control characters pass as
    // they are and would make the JSON invalid, so the text must hold none.
    std::string json = "\"";
    for (char c : text)
        json += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return json + "\"";
}

// Presses the keys together.
std::string pressKeys(Qmp& qmp, const std::vector<std::string>& keys)
{
    // Builds one entry for each key, named by QEMU's key codes such as ret, and sends them in a
    // single send-key. The result is empty on success and otherwise the problem to report.
    std::string list;
    for (const std::string& key : keys)
        list += (list.empty() ? "" : ",") + std::string("{\"type\":\"qcode\",\"data\":") +
                jsonString(key) + "}";
    std::string answer =
        qmpCommand(qmp, "{\"execute\":\"send-key\",\"arguments\":{\"keys\":[" + list + "]}}");
    // A machine that has ended is judged by how QEMU exited.
    if (qmp.ended)
        return "";
    return answer.find("\"return\"") == std::string::npos ? "QEMU did not type: " + answer : "";
}

// Puts the change's diskette into its drive (or empties the drive), then presses Enter; or
// presses the action's keys.
std::string takeHostAction(Qmp& qmp, const PcStep& change)
{
    // An action with keys presses just these: no diskette is changed and no Enter follows.
    if (!change.keys.empty())
        return pressKeys(qmp, change.keys);
    // These ids, floppy0 and floppy1, are the device ids qemuArguments gives the two drives, and
    // have to stay the same in both places.
    std::string id = jsonString("floppy" + std::to_string(change.changeUnit));
    std::string command =
        change.changeImage.empty()
            ? "{\"execute\":\"eject\",\"arguments\":{\"id\":" + id + ",\"force\":true}}"
            : "{\"execute\":\"blockdev-change-medium\",\"arguments\":{\"id\":" + id +
                  ",\"filename\":" + jsonString(change.changeImage) + ",\"format\":\"raw\"}}";
    std::string answer = qmpCommand(qmp, command);
    if (qmp.ended)
        return "";
    if (answer.find("\"return\"") == std::string::npos)
        return "QEMU refused the change of diskette: " + answer;
    // Enter comes only after QEMU has confirmed the change, so the waiting program cannot go on
    // with the old diskette still in the drive.
    return pressKeys(qmp, {"ret"});
}

// The text screen, 25 lines of 80 characters, from the words of video memory at B8000h:
// each a character and its colours.
std::string screenText(Qmp& qmp)
{
    // 2000 halfwords are 80 x 25 cells. In 0x0741 the low byte 41h is the character A and the high
    // byte 07h its colours.
    std::string answer = qmpCommand(qmp, "{\"execute\":\"human-monitor-command\",\"arguments\":"
                                         "{\"command-line\":\"xp /2000hx 0xb8000\"}}");
    std::string text;
    unsigned words = 0, word;
    for (size_t at = answer.find("0x"); at != std::string::npos; at = answer.find("0x", at + 2)) {
        if (sscanf(answer.c_str() + at, "0x%4x", &word) != 1)
            continue;
        char ch = char(word & 0xFF);
        // Anything outside printable ASCII, such as a zero cell or a box character, becomes a
        // blank, so each cell stays one character and the count of 80 holds.
        text += ch >= 32 && ch < 127 ? ch : ' ';
        if (++words % 80 == 0) {
            // Trailing blanks are cut from the row. A blank row stops at the line end before it;
            // if the very first row is blank, npos + 1 wraps to 0 and erase takes all the blanks.
            text.erase(text.find_last_not_of(' ') + 1);
            text += '\n';
        }
    }
    return text;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search moves on by one character, so overlapping finds count: aa is found twice in aaa.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every tenth of a second the screen is read; a typing whose text it shows more often
// than last time is typed, once. A text that scrolled off counts as less often.
struct Typist {
    // For each typing, in the same order, how often its text was on the screen at the last
    // reading.
    std::vector<size_t> onScreen;
    std::chrono::steady_clock::time_point next;
};

void serveTyping(Qmp& qmp, const std::vector<PcTyping>& typing, Typist& typist,
                 std::map<std::string, unsigned>& typed, std::string& problem)
{
    if (typing.empty() || std::chrono::steady_clock::now() < typist.next)
        return;
    typist.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // New counts start at 0, so a text already on the screen at the first reading is answered too.
    typist.onScreen.resize(typing.size());
    std::string screen = screenText(qmp);
    for (size_t i = 0; i < typing.size() && problem.empty(); ++i) {
        size_t count = occurrences(screen, typing[i].shown);
        // A rise is answered once, however large it is: from 0 to 2 within one interval types the
        // keys one time.
        if (count > typist.onScreen[i]) {
            ++typed[typing[i].shown];
            problem = pressKeys(qmp, typing[i].keys);
        }
        // Stored when the count falls as well, so that a text which leaves the screen and comes
        // back is a new rise: counts of 1, 0 and 1 type twice.
        typist.onScreen[i] = count;
    }
}

std::vector<std::string> qemuArguments(const PcMachine& machine, const std::string& scratch)
{
    // With wait=on the machine stands still until qmpConnect has its connection, so no request is
    // missed. With -no-reboot a restart ends QEMU instead of running the batch file again from the
    // start.
    std::vector<std::string> args = {
        "qemu-system-i386", "-accel", "tcg", "-m", "16", "-nodefaults", "-vga", "std",
        "-display", "none", "-no-reboot",
        "-qmp", "unix:" + scratch + "/qmp.sock,server=on,wait=on",
        "-debugcon", "file:" + scratch + "/debugcon.log",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        "-global", "isa-fdc.bootindexA=0",
        "-drive", "if=none,id=diskette0,format=raw,file=" + scratch + "/A.IMG",
        "-device", "floppy,unit=0,drive=diskette0,drive-type=144,id=floppy0"};
    std::string b = "floppy,unit=1,id=floppy1,drive-type=" + machine.b.type;
    // Without an image the drive is there but empty, and a later change step can put a diskette
    // into it.
    if (!machine.b.image.empty()) {
        args.push_back("-drive");
        args.push_back("if=none,id=diskette1,format=raw,file=" + machine.b.image +
                       (machine.b.writeProtected ? ",readonly=on" : ""));
        b += ",drive=diskette1";
    }
    if (!machine.oneDisketteDrive) {
        args.push_back("-device");
        args.push_back(b);
    }
    // SeaBIOS numbers the hard disks in the order of their boot indexes.
    auto hardDisk = [&args](const std::string& id, const std::string& file, int bootIndex) {
        args.push_back("-drive");
        args.push_back("if=none,id=" + id + ",format=raw,file=" + file);
        args.push_back("-device");
        args.push_back("virtio-blk-pci,drive=" + id + ",bootindex=" + std::to_string(bootIndex));
    };
    hardDisk("c", scratch + "/C.IMG", 2);
    // C: has boot index 2, so index 1 puts the other disk before it as 80h and makes C: 81h, while
    // index 3 puts it after C: as 81h.
    if (!machine.hardDisk.empty())
        hardDisk("harddisk", machine.hardDisk, machine.hardDiskNumber == 0x80 ? 1 : 3);
    return args;
}

// Each line on the debug console is a request of SWAP.COM or HOOK13 for the host's action of
// that number.
void serveChanges(Qmp& qmp, const std::string& debugcon, const std::vector<PcStep>& changes,
                  size_t& served, size_t& consumed, std::string& problem)
{
    // The log is read anew from its start on each call, and consumed marks the end of the last
    // line served. A line still without its line end is left for the next call.
    std::string log = readFile(debugcon);
    for (size_t end; problem.empty() && (end = log.find('\n', consumed)) != std::string::npos;
         consumed = end + 1, ++served) {
        unsigned number = unsigned(atoi(log.c_str() + consumed));
        // Requests must come as 0, 1, 2 and so on. A number skipped or repeated means the batch
        // file and the list of actions are out of step, and the wrong diskette would go in.
        if (number != served || number >= changes.size())
            problem = "SWAP or HOOK13 asked for the host's action " + std::to_string(number) +
                      " out of turn";
        else
            problem = takeHostAction(qmp, changes[number]);
    }
}

std::string runQemu(const PcMachine& machine, const std::string& scratch,
                    const std::vector<PcStep>& steps, std::map<std::string, unsigned>& typed)
{
    std::string log = scratch + "/qemu.log";
    pid_t qemu = startProgram(qemuArguments(machine, scratch), scratch, log);
    if (qemu < 0)
        return "QEMU could not be started";
    Qmp qmp;
    qmp.qemu = qemu;
    bool exited = false;
    if (!qmpConnect(qmp, scratch + "/qmp.sock", qemu, exited)) {
        // When exited is set, qmpConnect has reaped QEMU already, so there is no process left to
        // kill.
        if (!exited)
            killProgram(qemu);
        if (qmp.fd >= 0)
            close(qmp.fd);
        return "QEMU did not start: " + readFile(log);
    }
    std::vector<PcStep> changes = hostActionsOf(steps);
    // Both live outside the callback, since they carry the place in the debug log from one call to
    // the next.
    size_t served = 0, consumed = 0;
    std::string problem;
    int wstatus = 0;
    Typist typist;
    // A change that cannot be made would leave SWAP.COM waiting: the machine is ended at once.
    bool ended = waitProgram(qemu, machine.timeoutSeconds, wstatus, [&] {
        // Each stage runs only while there is no problem, so the first one found is the one
        // reported.
        if (problem.empty())
            serveChanges(qmp, scratch + "/debugcon.log", changes, served, consumed, problem);
        if (problem.empty())
            serveTyping(qmp, machine.typing, typist, typed, problem);
        // Killing QEMU makes the wait below come to its end now instead of at the time-out.
        if (!problem.empty())
            kill(qemu, SIGKILL);
    });
    if (!ended) {
        // The screen is asked for before QEMU is killed, as afterwards nobody would answer.
        problem = "the machine did not power off within " +
                  std::to_string(machine.timeoutSeconds) + " s; its screen:\n" + screenText(qmp);
        killProgram(qemu);
    } else if (problem.empty() && (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != QemuPoweredOff)) {
        // Looked at only when no problem is known yet: a QEMU killed above for a failed action
        // would otherwise be reported as a bad exit, hiding the cause.
        problem = "QEMU ended otherwise than by POWEROFF: " + readFile(log);
    }
    close(qmp.fd);
    return problem;
}

// --- Bochs -----------------------------------------------------------------------------------

std::string bochsDiskette(const PcDiskette& drive)
{
    // Any type but 288 and 120 becomes a 1.44 MB drive. An empty drive gives "1_44=,
    // status=ejected".
    const char* type = drive.type == "288" ? "2_88" : drive.type == "120" ? "1_2" : "1_44";
    return std::string(type) + "=" + drive.image + ", status=" +
           (drive.image.empty() ? "ejected" : "inserted") +
           (drive.writeProtected ? ", write_protected=1" : "");
}

// Bochs takes a diskette's format from the drive it names: the boot diskette's, by its size.
std::string bochsBootDiskette(const std::string& image)
{
    // 1474560 bytes are 80 x 2 x 18 sectors of 512, and 2949120 are 80 x 2 x 36; any other size is
    // taken as 720 KB.
    size_t size = readFile(image).size();
    const char* type = size == 1474560 ? "1_44" : size == 2949120 ? "2_88" : "720k";
    return std::string(type) + "=" + image + ", status=inserted";
}

// No display but a VNC server that waits for no one; time runs as fast as the processor, so
// the diskette's turning costs nothing; the emulator's debugger is told to go on and to quit.
std::string runBochs(const PcMachine& machine, const std::string& scratch,
                     const std::vector<PcStep>& steps)
{
    // Bochs is run here without a channel like QMP, so steps that need the host are refused before
    // anything starts, rather than left waiting until the time-out.
    if (!hostActionsOf(steps).empty())
        return "diskettes are changed, and keys pressed by the host, only under QEMU";
    if (!machine.typing.empty() || machine.oneDisketteDrive)
        return "keys are typed, and drive B: left out, only under QEMU";
    std::string configuration =
        "megs: 16\n"
        "romimage: file=" + std::string(BochsBios) + "\n"
        "vgaromimage: file=" + std::string(BochsVgaBios) + "\n"
        "floppya: " + bochsBootDiskette(scratch + "/A.IMG") + "\n"
        "floppyb: " + bochsDiskette(machine.b) + "\n"
        "ata0-master: type=disk, path=" + scratch + "/C.IMG, mode=flat, cylinders=" +
        std::to_string(CCylinders) + ", heads=" + std::to_string(CHeads) + ", spt=" +
        std::to_string(CSectors) + "\n"
        "boot: floppy\n"
        "display_library: rfb, options=\"timeout=0\"\n"
        "clock: sync=none\n"
        "speaker: enabled=0\n"
        "sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy\n"
        "log: " + scratch + "/bochs.log\n"
        "panic: action=fatal\n"
        "error: action=report\n"
        "info: action=ignore\n"
        "debug: action=ignore\n";
    writeFile(scratch + "/bochsrc", configuration);
    writeFile(scratch + "/bochs.rc", "continue\nquit\n");
    std::string log = scratch + "/bochs.out";
    pid_t bochs = startProgram({"bochs", "-q", "-f", scratch + "/bochsrc", "-rc",
                                scratch + "/bochs.rc"},
                               scratch, log);
    if (bochs < 0)
        return "Bochs did not start";
    int wstatus = 0;
    if (!waitProgram(bochs, machine.timeoutSeconds, wstatus)) {
        killProgram(bochs);
        return "the machine did not power off within " + std::to_string(machine.timeoutSeconds) +
               " s; Bochs said:\n" + readFile(log);
    }
    // The verdict comes from the log file the configuration names, not from the exit status;
    // bochs.out holds only what Bochs printed, and serves for the message.
    if (readFile(scratch + "/bochs.log").find(BochsPoweredOff) == std::string::npos)
        return "Bochs ended otherwise than by POWEROFF: " + readFile(log);
    return "";
}

} // namespace

PcStep zantStep(const std::string& name, const std::vector<std::string>& args,
                const std::string& input, const std::string& program)
{
    PcStep step;
    step.name = name;
    step.input = input;
    // The step's name ties its files together: for the name T the line ends in <T.IN >T.OUT.
    // stageFiles writes the first file and runPc reads the second.
    step.line = dosCommandLine(program, args) + " <" + name + ".IN >" + name + ".OUT";
    return step;
}

PcStep commandStep(const std::string& line)
{
    // With no name the step gets no input file, no recorded status and no entry in the results.
    PcStep step;
    step.line = line;
    return step;
}

PcStep changeStep(unsigned unit, const std::string& image)
{
    PcStep step;
    // A unit of 0 or more is what makes the step a host action. An empty image empties the drive.
    step.changeUnit = int(unit);
    step.changeImage = image;
    return step;
}

PcStep hookChangeStep(unsigned unit, const std::string& image)
{
    PcStep step = changeStep(unit, image);
    // The action keeps its place in the numbering but gets no SWAP line, so the hook has to print
    // that number itself.
    step.askedByHook = true;
    return step;
}

PcStep hookKeysStep(const std::vector<std::string>& keys)
{
    PcStep step;
    // The keys alone make this a host action, so the list must not be empty; an empty one would be
    // taken for a command line.
    step.keys = keys;
    step.askedByHook = true;
    return step;
}

std::string PcRun::file(const std::string& name) const
{
    // Reads from the copy of C: made after the machine stopped, so it gives what the run left, not
    // what was staged.
    return readFile(folder + "/" + name);
}

// FreeDOS addresses the partition by the heads and sectors its boot sector gives.
bool makeFatHardDisk(const std::string& image, unsigned cylinders, const std::string& folder,
                     std::string& failure)
{
    // The 1ul makes the product unsigned long. 256 cylinders give 258048 sectors, and 20 give
    // 20160.
    unsigned long totalSectors = 1ul * cylinders * CHeads * CSectors;
    writeFile(image, partitionTable(totalSectors));
    // Only the first 512 bytes are written; growing the file adds zeros that take no room on a
    // host with sparse files.
    if (truncate(image.c_str(), off_t(totalSectors * 512)) != 0) {
        failure = "cannot size " + image;
        return false;
    }
    // mkfs.fat counts in blocks of 1024 bytes, so an odd last sector is left out: 257985 sectors
    // give 128992 blocks.
    std::string kb = std::to_string((totalSectors - CFirstSector) / 2);
    std::string geometry = std::to_string(CHeads) + "/" + std::to_string(CSectors);
    std::string offset = std::to_string(CFirstSector);
    // The offset says where in the file to write, while -h records the same 63 sectors in the boot
    // sector as those before the partition. Both are needed for a file system that does not start
    // its disk.
    if (runShell("mkfs.fat --offset " + offset + " -h " + offset + " -g " + geometry +
                     " -F 16 " + shellQuoted(image) + " " + kb + " 2>&1",
                 &failure) != 0)
        return false;
    // In an empty folder the pattern below would match nothing and mcopy would fail, so the copy
    // is left out. The star stands outside the quotes for the shell to expand.
    return std::filesystem::is_empty(folder) ||
           runShell(mtools("mcopy -s -i " + shellQuoted(fatPartition(image)) + " " +
                           shellQuoted(folder) + "/* ::"),
                    &failure) == 0;
}

std::string fatPartition(const std::string& image)
{
    return image + CPartition;
}

std::string freedosDiskette()
{
    return ZANT_FREEDOS_DISKETTE;
}

std::string pcMissing(PcBios bios)
{
    // The build leaves this text empty when there is no ZANT.COM. The checks run in order and the
    // first one that fails gives the reason.
    if (!*ZANT_DOS_COM)
        return std::string("ZANT.COM is not built: ") + ZANT_DOS_MISSING;
    if (!fileExists(ZANT_FREEDOS_DISKETTE))
        return std::string("no FreeDOS boot diskette at ") + ZANT_FREEDOS_DISKETTE +
               ": make one with tests/freedos-diskette.sh from a FreeDOS boot diskette "
               "(README.md's Testing says where one is had), then configure with "
               "-DZANT_FREEDOS_DISKETTE=FILE";
    if (!*ZANT_POWEROFF)
        return "nasm was not found, so POWEROFF.COM and SWAP.COM are not built";
    if (!haveTool("mkfs.fat") || !haveTool("mcopy"))
        return "mkfs.fat and mtools are needed for the machine's hard disk (Debian packages "
               "dosfstools and mtools)";
    if (bios == PcBios::SeaBios && !haveTool("qemu-system-i386"))
        return "no qemu-system-i386 (Debian package qemu-system-x86)";
    if (bios == PcBios::Bochs &&
        (!haveTool("bochs") || !fileExists(BochsBios) || !fileExists(BochsVgaBios)))
        return "no Bochs with its BIOS and VGA BIOS (Debian packages bochs, bochsbios and "
               "vgabios)";
    return "";
}

PcRun runPc(const TempDir& dir, const PcMachine& machine, const std::vector<PcStep>& steps)
{
    PcRun run;
    std::string scratch = dir / "pc";
    mkdir(scratch.c_str(), 0755);
    run.bootDiskette = scratch + "/A.IMG";
    run.folder = scratch + "/C-after";
    std::string failure;
    // Each stage needs the one before it, and the chain stops at the first that fails, so failure
    // holds that stage's message.
    if (!stageFiles(machine, steps, scratch + "/C-before", failure) ||
        !makeFatHardDisk(scratch + "/C.IMG", CCylinders, scratch + "/C-before", failure) ||
        !makeBootDiskette(machine, run.bootDiskette, scratch, failure)) {
        run.problem = "the machine could not be made: " + failure;
        return run;
    }
    run.bootDisketteAtStart = scratch + "/A-at-start.IMG";
    // Taken before the machine starts, so a test can compare the diskette before and after the
    // run.
    writeFile(run.bootDisketteAtStart, readFile(run.bootDiskette));
    run.problem = machine.bios == PcBios::Bochs ? runBochs(machine, scratch, steps)
                                                : runQemu(machine, scratch, steps, run.typed);
    mkdir(run.folder.c_str(), 0755);
    // C: is read back even after a failed run, so the output of the steps that did finish is still
    // there to look at. The pattern is quoted because mtools, not the shell, has to expand it, and
    // -n keeps mcopy from asking about overwriting.
    if (runShell(mtools("mcopy -s -n -i " + shellQuoted(fatPartition(scratch + "/C.IMG")) +
                        " '::*' " + shellQuoted(run.folder)),
                 &failure) != 0 && run.problem.empty())
        run.problem = "C: could not be read back: " + failure;
    run.finished = run.problem.empty();
    for (const PcStep& step : steps) {
        if (step.name.empty())
            continue;
        // Makes an entry for every named step, including one the machine never reached; its output
        // is then whatever file gives for a file that is not there.
        PcResult& result = run.results[step.name];
        result.output = run.file(step.name + ".OUT");
        std::string status = run.file(step.name + ".ST");
        // Without a recorded status the result keeps its initial value, so a step that never ran
        // is not taken for one that ended with 0.
        if (!status.empty())
            result.status = atoi(status.c_str());
    }
    return run;
}

// --- what the tests on a real BIOS share ----------------------------------------------------

std::string imageName(const Transfer& t) { return t.name + ".IMG"; }

PcStep step(const Transfer& t)
{
    // The input is the single Enter that the program's prompt waits for.
    return zantStep(t.name, transferArguments(t.direction, diskArgument(t.disk), imageName(t)),
                    "\r", t.program);
}

LinuxTransfer onLinux(const TempDir& dir, const Transfer& t, const std::string& medium,
                      const std::string& image)
{
    // A folder for each transfer's name keeps the drive and image files of several transfers
    // apart.
    std::string folder = dir / ("linux-" + t.name);
    runShell("mkdir -p " + shellQuoted(folder));
    std::string drive = folder + "/drive.img";
    writeFile(drive, medium);
    // Only a write has an image beforehand; for a read the program makes it, and it is read back
    // below.
    if (t.direction == ImageToDisk)
        writeFile(folder + "/" + imageName(t), image);
    LinuxTransfer linux;
    linux.run = runZant(transferArguments(t.direction, diskArgument(t.disk), imageName(t)),
                        optionsFor(folder, t.disk.drive, {drive, ""}));
    linux.image = readFile(folder + "/" + imageName(t));
    linux.medium = readFile(drive);
    return linux;
}

void expectLikeLinux(const PcRun& run, const Transfer& t, const LinuxTransfer& linux)
{
    SCOPED_TRACE(t.name);
    auto result = run.results.find(t.name);
    // The assertion leaves this function when the run has no result, so the lines below never use
    // an iterator at the end.
    ASSERT_NE(result, run.results.end());
    EXPECT_TRUE(sameScreen(result->second.output, dosText(linux.run.output)));
    EXPECT_EQ(result->second.status, linux.run.status);
    // Only a read leaves an image to compare. After a write the medium is not looked at here, so
    // the caller has to compare it with linux.medium.
    if (t.direction == DiskToImage) {
        EXPECT_TRUE(sameBytes(run.file(imageName(t)), linux.image)) << imageName(t);
    }
}

void expectRun(const PcRun& run, const std::string& name, const ExpectedRun& expected)
{
    SCOPED_TRACE(name);
    auto result = run.results.find(name);
    ASSERT_NE(result, run.results.end());
    EXPECT_TRUE(sameScreen(result->second.output, dosText(expected.output)));
    EXPECT_EQ(result->second.status, expected.status);
}

DriveAnswers seaBiosDiskette(const Disk& geometry, const Disk& asked)
{
    // Both geometries are captured by value, since the function returned lives longer than the
    // references it was made from.
    return [geometry, asked](unsigned track, unsigned head) {
        if (track >= geometry.tracks || head >= geometry.heads)
            return TrackAnswer{SeaBiosOutOfRange, {}};
        // The start comes from the medium's geometry and the count from the request. With 80:2:18
        // in the drive and 9 sectors asked, track 1, head 0 starts at byte 2 x 18 x 512 = 18432,
        // not at 9216.
        return TrackAnswer{0, sectorsFrom(trackOffset(geometry, track, head), asked.sectors)};
    };
}

std::string shownName(const ImageOnDiskette& t)
{
    // The extension is added only to a name without a dot: DATA is shown as DATA.IMG, and DATA.BIN
    // stays as it is.
    return t.image.find('.') == std::string::npos ? t.image + ".IMG" : t.image;
}

PcStep step(const ImageOnDiskette& t)
{
    return zantStep(t.name, transferArguments(t.direction, diskArgument(t.disk), t.image));
}

void expectClean(const PcRun& run, const ImageOnDiskette& t)
{
    expectRun(run, t.name, expectedRun(t.direction, t.disk, shownName(t), allGood));
}

std::string disketteFile(const std::string& image, const std::string& name)
{
    std::string bytes;
    // Error messages are dropped so that they cannot pass for the file's bytes. A file that is
    // missing and one that is empty both give an empty string.
    if (runShell("MTOOLS_SKIP_CHECK=1 mtype -i " + shellQuoted(image) + " " +
                     shellQuoted("::" + name) + " 2>/dev/null",
                 &bytes) != 0)
        return "";
    return bytes;
}

::testing::AssertionResult cleanFatDiskette(const std::string& image)
{
    std::string report;
    // With -n the check only reports and changes nothing, so the image can still be compared
    // afterwards.
    if (runShell("fsck.fat -n " + shellQuoted(image) + " 2>&1", &report) != 0)
        return ::testing::AssertionFailure() << "fsck.fat: " << report;
    return ::testing::AssertionSuccess();
}

std::string fatFindings(const std::string& image)
{
    std::string report;
    // The first and last lines, which frame the report, are cut, so reports can be compared by
    // their findings. The pipeline's status is sed's and says nothing about the file system, so it
    // is not used.
    runShell("fsck.fat -n " + shellQuoted(image) + " 2>&1 | sed '1d;$d'", &report);
    return report;
}

std::string fatDiskette(const TempDir& dir, const std::string& name,
                        const std::map<std::string, std::string>& files)
{
    std::string image = dir / name, folder = dir / (name + ".files");
    runShell("mkdir -p " + shellQuoted(folder));
    // The -C makes the file itself, of 1440 blocks of 1024 bytes, which is a 1.44 MB diskette. The
    // copies are joined with && so that the first failure ends the chain and shows in the status.
    std::string command = "mkfs.fat -C " + shellQuoted(image) + " 1440";
    for (const auto& [file, bytes] : files) {
        writeFile(folder + "/" + file, bytes);
        command += " && mcopy -i " + shellQuoted(image) + " " + shellQuoted(folder + "/" + file) +
                   " ::/";
    }
    std::string log;
    // The chain runs in a shell of its own so that the variable in front reaches every mcopy in
    // it, not just the first command.
    EXPECT_EQ(runShell("MTOOLS_SKIP_CHECK=1 sh -c " + shellQuoted(command + " 2>&1"), &log), 0)
        << log;
    return image;
}

std::string fatHardDisk(const TempDir& dir, const std::string& name,
                        const std::map<std::string, std::string>& files)
{
    std::string folder = dir / (name + ".files"), image = dir / name, failure;
    runShell("mkdir -p " + shellQuoted(folder));
    for (const auto& [file, bytes] : files)
        writeFile(folder + "/" + file, bytes);
    // 20 cylinders are 20160 sectors, about 10 MB, with the same heads and sectors as C:.
    EXPECT_TRUE(makeFatHardDisk(image, 20, folder, failure)) << failure;
    return image;
}

::testing::AssertionResult cleanFatPartition(const std::string& image)
{
    std::string partition = image + ".partition";
    // fsck.fat expects the file system at the start of its file, so the bytes from the partition's
    // first sector on are copied out beside the image.
    writeFile(partition, readFile(image).substr(FatPartitionStart * 512));
    return cleanFatDiskette(partition);
}

// Before ZANT.COM answered the errors itself, Ignore at this prompt made a run over a bad
// cylinder "Copy Complete" with the records there wrong, and a run onto a write-protected
// diskette ask without end.
const char* const CriticalErrorPrompt = "(F)ail?";

// Answers each new showing of the prompt with the one key, which serveTyping presses when it sees
// the text on the screen.
PcTyping answerAtPrompt(const char* key) { return {CriticalErrorPrompt, {key}}; }
