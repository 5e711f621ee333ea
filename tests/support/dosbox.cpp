// Test support: the DOSBox configuration, the batch file that runs ZANT.COM, and the run itself.
#include "dosbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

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
    if (disk.drive < 0x80)
        return "imgmount " + std::to_string(disk.drive) + " " + disk.image +
               " -t floppy -fs none\n";
    return "imgmount " + std::to_string(disk.drive - 0x80 + 2) + " " + disk.image + " -size 512," +
           std::to_string(disk.sectors) + "," + std::to_string(disk.heads) + "," +
           std::to_string(disk.cylinders) + " -fs none\n";
}

std::string joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const auto& a : args)
        line += " " + a;
    return line;
}

// The shell has no %errorlevel%: "if errorlevel N" holds for N and above, so the first test
// that holds, counting down, names the status.
std::string batchFile(const DosMachine& machine, const std::string& program,
                      const std::vector<std::string>& args)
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
    std::string command = program + joined(args);
    if (machine.closedHandles)
        command = "WITHOUT.COM " + *machine.closedHandles + " " + command;
    if (machine.keys) {
        bat += "KEYS.COM " + *machine.keys + "\r\n";
        bat += "if errorlevel 1 goto nokeys\r\n";
    } else {
        command += " <IN.TXT";
    }
    for (unsigned run = 0; run < machine.runs; ++run)
        bat += command + (run == 0 ? " >OUT.TXT\r\n" : " >>OUT.TXT\r\n");
    for (int n = 255; n >= 0; --n) {
        std::string level = std::to_string(n);
        bat += "if errorlevel " + level + " echo " + level + " >STATUS.TXT\r\n";
        bat += "if errorlevel " + level + " goto done\r\n";
    }
    bat += ":nohook\r\necho hook >STATUS.TXT\r\ngoto done\r\n";
    bat += ":nokeys\r\necho keys >STATUS.TXT\r\n:done\r\nexit\r\n";
    return bat;
}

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
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

// Starts dosbox with its log in the scratch folder; waits for it, killing it after the time-out.
// Returns what went wrong, or nothing.
std::string runDosBox(const DosScratch& scratch, int timeoutSeconds)
{
    std::vector<std::string> env = dosboxEnvironment(scratch);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string conf = scratch.dir / "dosbox.conf", log = scratch.dir / "dosbox.log";
    char* argv[] = {const_cast<char*>("dosbox"), const_cast<char*>("-noconsole"),
                    const_cast<char*>("-conf"), const_cast<char*>(conf.c_str()), nullptr};

    pid_t pid = fork();
    if (pid < 0)
        return std::string("fork: ") + strerror(errno);
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(scratch.dir.path.c_str()) != 0)
            _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execvpe(argv[0], argv, envp.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return "DOSBox did not finish within " + std::to_string(timeoutSeconds) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

DosRun runDosProgram(const DosScratch& scratch, const DosMachine& machine,
                     const std::string& program, const std::vector<std::string>& args,
                     const std::string& input)
{
    DosRun run;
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
    writeFile(scratch.c("RUN.BAT"), batchFile(machine, name, args));
    unlink(scratch.c("OUT.TXT").c_str());
    unlink(scratch.c("STATUS.TXT").c_str());
    writeFile(scratch.dir / "dosbox.conf", configuration + autoexec(scratch, machine));

    run.problem = runDosBox(scratch, machine.timeoutSeconds);
    run.output = readFile(scratch.c("OUT.TXT"));
    std::string status = readFile(scratch.c("STATUS.TXT"));
    if (status.rfind("hook", 0) == 0)
        run.problem = "a hook refused its command line: " + readFile(scratch.c("HOOK.TXT"));
    else if (status.rfind("keys", 0) == 0)
        run.problem = "KEYS refused its command line or found the keyboard buffer full";
    else if (!status.empty())
        run.status = atoi(status.c_str());
    else if (run.problem.empty())
        run.problem = "no exit status recorded; DOSBox said: " +
                      readFile(scratch.dir / "dosbox.log");
    return run;
}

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
