// Test support: one run on either platform, from the same files.
#include "platforms.h"

// Lets one case run on both platforms: runOn hands the machine to DOSBox whole, or turns its disks
// into environment variables for the Linux program, and screenOn gives the expected text that
// platform's line ends.
std::string screenOn(Platform platform, const std::string& text)
{
    return platform == Platform::Dos ? dosText(text) : text;
}

ZantRun runOn(Platform platform, const DosScratch& scratch, const DosMachine& machine,
              const std::vector<std::string>& args, const std::string& input)
{
    if (platform == Platform::Dos) {
        DosRun run = runZantCom(scratch, machine, args, input);
        EXPECT_EQ(run.problem, "");
        return {run.output, run.status, 0};
    }
    ZantOptions options;
    options.cwd = scratch.c();
    options.input = input;
    for (const DosDisk& disk : machine.disks) {
        options.env[driveVariable(disk.drive)] = disk.image;
        // A diskette leaves cylinders at 0 and sets no geometry variable, so only its file's size
        // describes it.
        if (disk.cylinders)
            options.env[geometryVariable(disk.drive)] = std::to_string(disk.cylinders) + ":" +
                                                         std::to_string(disk.heads) + ":" +
                                                         std::to_string(disk.sectors);
    }
    return runZant(args, options);
}
