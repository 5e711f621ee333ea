// Test support: the DOSBox configuration, the batch file that runs ZANT.COM, the run itself, and
// the model of the drives DOSBox serves.
#include "dosbox.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Runs DOS programs under DOSBox and predicts what the drives it serves should answer. A run
// copies the program and its helper .COM files into a scratch folder mounted as C:, writes a batch
// file and a configuration there, starts DOSBox, and then reads output and exit status back from
// files, since DOSBox's own exit status tells nothing of the DOS program's. File names tie the
// steps together: the batch file writes them and runDosProgramEach reads them, both through
// outputFile and statusFile. The second half makes media and turns hook rules into the expected
// answer for each track.
extern char** environ;

namespace {

// Ends in a newline, so autoexec's section can be appended directly behind it.
const char* const configuration =
    "[sdl]\n"
    "output=surface\n"
    "[cpu]\n"
    "core=auto\n"
    "cycles=max\n"
    "[mixer]\n"
    "nosound=true\n"
    "[midi]\n"
    "mpu401=none\n"
    "mididevice=none\n"
    "[sblaster]\n"
    "sbtype=none\n"
    "[gus]\n"
    "gus=false\n"
    "[speaker]\n"
    "pcspeaker=false\n"
    "tandy=off\n"
    "disney=false\n"
    "[joystick]\n"
    "joysticktype=none\n";

// DOSBox numbers its image drives 0 and 1 for the diskettes, 2 and 3 for 80h and 81h.
std::string imgmount(const DosDisk& disk)
{
    // With -fs none the image is attached by number as a raw drive and gets no drive letter. 80h
    // becomes 0x80 - 0x80 + 2 = 2, and 81h becomes 3.
    if (disk.drive < 0x80)
        return "imgmount " + std::to_string(disk.drive) + " " + disk.image +
               " -t floppy -fs none\n";
    // A hard disk's geometry has to be spelled out, in the order bytes per sector, sectors, heads,
    // cylinders.
    return "imgmount " + std::to_string(disk.drive - 0x80 + 2) + " " + disk.image + " -size 512," +
           std::to_string(disk.sectors) + "," + std::to_string(disk.heads) + "," +
           std::to_string(disk.cylinders) + " -fs none\n";
}

// Where the batch file leaves the output and the exit status of its command line number i.
std::string outputFile(size_t i) { return i == 0 ? "OUT.TXT" : "OUT" + std::to_string(i) + ".TXT"; }
// Number 0 must keep the name STATUS.TXT: the batch file's nohook and nokeys branches write their
// word there.
std::string statusFile(size_t i) { return i == 0 ? "STATUS.TXT" : "S" + std::to_string(i) + ".TXT"; }

// Setup comes first, and a hook or KEYS that reports an error skips every command line. Lines end
// in CR LF because DOS reads this file, unlike the configuration.
std::string batchFile(const DosMachine& machine, const std::string& program,
                      const std::vector<std::vector<std::string>>& argsEach)
{
    std::string bat = "@echo off\r\n";
    if (machine.hook) {
        bat += "HOOK13.COM " + *machine.hook + " >HOOK.TXT\r\n";
        bat += "if errorlevel 1 goto nohook\r\n";
    }
    if (machine.hook21) {
        bat += "HOOK21.COM " + *machine.hook21 + " >HOOK.TXT\r\n";
        bat += "if errorlevel 1 goto nohook\r\n";
    }
    if (machine.dirtyMemory)
        bat += "DIRTY.COM\r\n";
    if (machine.keys) {
        bat += "KEYS.COM " + *machine.keys + "\r\n";
        bat += "if errorlevel 1 goto nokeys\r\n";
    }
    for (size_t i = 0; i < argsEach.size(); ++i) {
        std::string command = dosCommandLine(program, argsEach[i]);
        if (machine.closedHandles)
            command = "WITHOUT.COM " + *machine.closedHandles + " " + command;
        // With keys given, standard input stays on the keyboard, where KEYS.COM has left them;
        // redirecting it from IN.TXT would bypass them.
        if (!machine.keys)
            command += " <IN.TXT";
        // The first run creates the output file and the later ones append to it, so one file holds
        // the output of all runs in order.
        for (unsigned run = 0; run < machine.runs; ++run)
            bat += command + (run == 0 ? " >" : " >>") + outputFile(i) + "\r\n";
        // Without "call" the batch file would not resume after STATUS.BAT. It stands after the
        // loop over the runs, so the status recorded is that of the last run.
        bat += "call STATUS.BAT " + statusFile(i) + "\r\n";
    }
    // Jumps over the two failure branches, which would otherwise overwrite the first command
    // line's status.
    bat += "goto done\r\n";
    bat += ":nohook\r\necho hook >STATUS.TXT\r\ngoto done\r\n";
    bat += ":nokeys\r\necho keys >STATUS.TXT\r\n:done\r\nexit\r\n";
    return bat;
}

// The final "exit" closes DOSBox once the batch file is through, so that runDosBox sees it end
// before the time-out.
std::string autoexec(const DosScratch& scratch, const DosMachine& machine)
{
    std::string lines = "[autoexec]\nmount c " + scratch.c() + "\n";
    for (const auto& disk : machine.disks)
        lines += imgmount(disk);
    for (const auto& folder : machine.folders)
        lines += std::string("mount ") + folder.letter + " " + folder.path + "\n";
    return lines + "c:\nRUN.BAT\nexit\n";
}

std::vector<std::string> dosboxEnvironment(const DosScratch& scratch)
{
    // The "=" belongs to each name, so that HOME= does not also drop a variable such as HOMEPAGE.
    // The old entries are left out before the new ones are added, which keeps each name in the
    // list once.
    const char* replaced[] = {"HOME=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool keep = true;
        for (const char* name : replaced)
            keep = keep && strncmp(*e, name, strlen(name)) != 0;
        if (keep)
            env.push_back(*e);
    }
    env.push_back("HOME=" + (scratch.dir / "home"));
    // SDL's dummy drivers let DOSBox run where there is no display or sound device.
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

// Starts dosbox with its log in the scratch folder; waits for it, killing it after the time-out.
// Returns what went wrong, or nothing.
std::string runDosBox(const DosScratch& scratch, int timeoutSeconds)
{
    std::string conf = scratch.dir / "dosbox.conf", log = scratch.dir / "dosbox.log";
    pid_t pid = startProgram({"dosbox", "-noconsole", "-conf", conf}, scratch.dir.path, log,
                             dosboxEnvironment(scratch));
    if (pid < 0)
        return std::string("fork: ") + strerror(errno);
    int wstatus = 0;
    if (!waitProgram(pid, timeoutSeconds, wstatus)) {
        killProgram(pid);
        return "DOSBox did not finish within " + std::to_string(timeoutSeconds) + " s";
    }
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; death by
    // a signal counts as a failure too.
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        return "DOSBox failed: " + readFile(log);
    return "";
}

} // namespace

DosScratch::DosScratch()
{
    mkdir((dir / "C").c_str(), 0755);
    mkdir((dir / "home").c_str(), 0755);
}

// Gives the host path of a file on the DOS drive C:, or of the folder itself when the name is
// empty.
std::string DosScratch::c(const std::string& name) const
{
    return name.empty() ? dir / "C" : dir / ("C/" + name);
}

DosRun runZantCom(const DosScratch& scratch, const DosMachine& machine,
                  const std::vector<std::string>& args, const std::string& input)
{
    return runDosProgram(scratch, machine, ZANT_DOS_COM, args, input);
}

std::string probe13() { return ZANT_PROBE13; }
std::string hook13() { return ZANT_HOOK13; }
std::string keysProgram() { return ZANT_KEYS; }

DosRun runDosProgram(const DosScratch& scratch, const DosMachine& machine,
                     const std::string& program, const std::vector<std::string>& args,
                     const std::string& input)
{
    return runDosProgramEach(scratch, machine, program, {args}, input)[0];
}

// Runs all command lines in one DOSBox session and returns one result for each, in the same order.
// They share the machine, its hooks and IN.TXT.
std::vector<DosRun> runDosProgramEach(const DosScratch& scratch, const DosMachine& machine,
                                      const std::string& program,
                                      const std::vector<std::vector<std::string>>& argsEach,
                                      const std::string& input)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string name = program.substr(program.rfind('/') + 1);
    writeFile(scratch.c(name), readFile(program));
    if (machine.hook)
        writeFile(scratch.c("HOOK13.COM"), readFile(ZANT_HOOK13));
    if (machine.hook21)
        writeFile(scratch.c("HOOK21.COM"), readFile(ZANT_HOOK21));
    if (machine.keys)
        writeFile(scratch.c("KEYS.COM"), readFile(ZANT_KEYS));
    if (machine.dirtyMemory)
        writeFile(scratch.c("DIRTY.COM"), readFile(ZANT_DIRTY));
    if (machine.closedHandles)
        writeFile(scratch.c("WITHOUT.COM"), readFile(ZANT_WITHOUT));
    writeFile(scratch.c("IN.TXT"), input);
    writeFile(scratch.c("STATUS.BAT"), statusBatch());
    writeFile(scratch.c("RUN.BAT"), batchFile(machine, name, argsEach));
    // The scratch folder may have served an earlier run, whose output and status would otherwise
    // pass for this one's if DOSBox never reached the command.
    for (size_t i = 0; i < argsEach.size(); ++i) {
        unlink(scratch.c(outputFile(i)).c_str());
        unlink(scratch.c(statusFile(i)).c_str());
    }
    writeFile(scratch.dir / "dosbox.conf", configuration + autoexec(scratch, machine));

    std::string problem = runDosBox(scratch, machine.timeoutSeconds);
    // A failed setup is recorded only in the first status file, yet it concerns every command
    // line, so it is read once and checked for each. Recorded exit statuses are digits and cannot
    // be mistaken for "hook" or "keys".
    std::string setup = readFile(scratch.c(statusFile(0)));
    std::vector<DosRun> runs(argsEach.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        DosRun& run = runs[i];
        // After a time-out a command line that had already finished has both a status and the
        // problem.
        run.problem = problem;
        run.output = readFile(scratch.c(outputFile(i)));
        std::string status = readFile(scratch.c(statusFile(i)));
        if (setup.rfind("hook", 0) == 0)
            run.problem = "a hook refused its command line: " + readFile(scratch.c("HOOK.TXT"));
        else if (setup.rfind("keys", 0) == 0)
            run.problem = "KEYS refused its command line or found the keyboard buffer full";
        else if (!status.empty())
            run.status = atoi(status.c_str());
        else if (run.problem.empty())
            run.problem = "no exit status recorded; DOSBox said: " +
                          readFile(scratch.dir / "dosbox.log");
    }
    return runs;
}

// Returns the reason why ZANT.COM cannot be run here, or an empty string when nothing is missing.
std::string dosMissing()
{
    if (!*ZANT_DOS_COM)
        return std::string("ZANT.COM is not built: ") + ZANT_DOS_MISSING;
    if (!haveTool("dosbox"))
        return "dosbox is not installed";
    return "";
}

std::string hookMissing()
{
    if (!haveTool("dosbox"))
        return "dosbox is not installed";
    if (!*ZANT_HOOK13)
        return "nasm was not found, so the interrupt 13h hook and the other test programs are "
               "not built";
    return "";
}

// The lines that find a status known to lie in [low, high]: one test halves the range, and
// each split point names the label of the upper half.
static void statusSearch(std::string& bat, unsigned low, unsigned high)
{
    if (low == high) {
        bat += "echo " + std::to_string(low) + " >%1\r\ngoto end\r\n";
        return;
    }
    // "if errorlevel n" holds for every status of n or more, so the test must name the bottom of
    // the upper half. From 0 to 255 the middle is 128: status 200 jumps to s128, while 5 falls
    // through to the search of 0 to 127. Eight tests settle any status.
    unsigned middle = (low + high + 1) / 2;
    std::string label = "s" + std::to_string(middle);
    bat += "if errorlevel " + std::to_string(middle) + " goto " + label + "\r\n";
    statusSearch(bat, low, middle - 1);
    bat += ":" + label + "\r\n";
    statusSearch(bat, middle, high);
}

std::string statusBatch()
{
    std::string bat = "@echo off\r\n";
    statusSearch(bat, 0, 255);
    return bat + ":end\r\n";
}

std::string dosCommandLine(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = program;
    for (const auto& a : args)
        line += " " + a;
    return line;
}

// Expects bare newlines: a line end that is already CR LF would gain a second CR.
std::string dosText(const std::string& text)
{
    std::string dos;
    for (char ch : text) {
        if (ch == '\n')
            dos += '\r';
        dos += ch;
    }
    return dos;
}

// --- the drives DOSBox serves ----------------------------------------------------------

const Medium diskette144{"1.44 MB diskette", {0, 80, 2, 18}, false};
const Medium diskette360{"360 KB diskette", {0, 40, 2, 9}, false};
const Medium diskette288{"2.88 MB diskette", {0, 80, 2, 36}, false};
// Cylinders run to 299, past what eight bits hold, so requests need the high cylinder bits that
// interrupt 13h carries beside the sector number.
const Medium hardDisk{"hard disk", {0, 300, 2, 17}, true};
// 63 is the largest sector number that interrupt 13h's six bits can carry.
const Medium hardDisk63{"hard disk of 63 sectors a track", {0, 30, 4, 63}, true};

// A diskette needs no geometry here, as imgmount passes one only for hard disks.
DosDisk mounted(const Medium& medium, unsigned drive, const std::string& path)
{
    if (!medium.hardDisk)
        return {drive, path};
    const Disk& g = medium.geometry;
    return {drive, path, g.tracks, g.heads, g.sectors};
}

// The image lies beside the C folder, not in it, so DOS programs do not see it as a file on C:.
DosMachine withDiskette(const DosScratch& machine, const std::string& bytes)
{
    writeFile(machine.dir / "medium.img", bytes);
    DosMachine setup;
    setup.disks.push_back({0, machine.dir / "medium.img"});
    return setup;
}

std::string mediumBytes(size_t size, uint32_t seed)
{
    std::string bytes = patternBytes(size, seed);
    // Puts CR, LF and 1Ah, DOS's text end-of-file mark, into bytes 4 to 9 of each sector, so that
    // a transfer in text mode would show. The replacement is as long as what it replaces, so the
    // size stays; a last piece under 16 bytes is left alone.
    for (size_t at = 0; at + 16 <= size; at += 512)
        bytes.replace(at + 4, 6, "\r\n\x1a\n\r\x1a");
    return bytes;
}

// Reads space-separated rules of up to five hexadecimal fields, then "=" and a status. A "*" or a
// field left out becomes -1, which matches anything. "2,*,1A=10" gives service 2, any drive,
// cylinder 26, any head and sector, status 16. Text that is not a number makes stoi throw.
std::vector<Rule> parseRules(const std::string& line)
{
    std::vector<Rule> rules;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        std::string token = line.substr(at, end - at);
        at = end + 1;
        if (token.empty() || token[0] == '/')
            continue;
        int fields[5] = {-1, -1, -1, -1, -1};
        size_t p = 0;
        for (int& field : fields) {
            if (token[p] == '*') {
                field = -1;
                ++p;
            } else {
                size_t used = 0;
                field = std::stoi(token.substr(p), &used, 16);
                p += used;
            }
            // Steps over the separator whatever it is, so p stands on the status when "=" ends the
            // loop.
            if (token[p++] == '=')
                break;
        }
        rules.push_back({fields[0], fields[1], fields[2], fields[3], fields[4],
                         unsigned(std::stoi(token.substr(p), nullptr, 16))});
    }
    return rules;
}

// The hook's answer to a request for one sector (from 1), or for the whole track (0), which
// only rules without a sector fail.
static unsigned hookStatus(const std::vector<Rule>& rules, int service, const Disk& disk,
                           unsigned cylinder, unsigned head, unsigned sector = 0)
{
    auto matches = [](int field, unsigned value) { return field < 0 || unsigned(field) == value; };
    // The first matching rule decides, so order matters: a rule with status 0 shields a request
    // from the rules behind it.
    for (const Rule& r : rules)
        if (matches(r.service, unsigned(service)) && matches(r.drive, disk.drive & 0xFF) &&
            matches(r.cylinder, cylinder) && matches(r.head, head) &&
            (r.sector < 0 || unsigned(r.sector) == sector))
            return r.status;
    return 0;
}

// The returned function holds copies of its arguments and may outlive them. A track's place comes
// from the medium's geometry but the number of sectors from the disk asked for, as the two may
// differ.
DriveAnswers dosboxDrive(const Medium& m, const Disk& d, TransferType direction,
                         const std::vector<Rule>& rules)
{
    return [m, d, direction, rules](unsigned track, unsigned head) {
        TrackAnswer answer{0, sectorsFrom(trackOffset(m.geometry, track, head), d.sectors)};
        if (direction == ImageToDisk) {
            // A write is judged as one whole-track request, and a refused one carries no sectors.
            answer.status = hookStatus(rules, 3, d, track, head);
            if (answer.status != 0)
                answer.sectors.clear();
            return answer;
        }
        // A read is judged sector by sector. The first failure gives the status, but the loop goes
        // on to mark the later ones: if sector 3 fails with 4 and sector 7 with 16, the status is
        // 4 and entries 2 and 6 are NotServed.
        for (unsigned sector = 1; sector <= d.sectors; ++sector) {
            unsigned sectorStatus = hookStatus(rules, 2, d, track, head, sector);
            if (sectorStatus != 0)
                answer.sectors[sector - 1] = NotServed;
            if (answer.status == 0)
                answer.status = sectorStatus;
        }
        return answer;
    };
}
