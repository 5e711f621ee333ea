// Installing: the program and its manual page under a prefix, the manual's rendering, the .deb.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zant_test.h"

namespace {

std::string shellWord(const std::string& text)
{
    return "'" + text + "'";
}

bool isExecutable(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The installed program, the manual page and where they came from must be the same files.
void expectInstalledTree(const std::string& root)
{
    std::string program = root + "/bin/zant";
    std::string manual = root + "/share/man/man1/zant.1";
    ASSERT_TRUE(isExecutable(program)) << program;
    ASSERT_TRUE(fileExists(manual)) << manual;
    EXPECT_TRUE(readFile(program) == readFile(ZANT_BINARY)) << "installed program differs from the built one";
    EXPECT_EQ(readFile(manual), readFile(ZANT_SOURCE_DIR "/doc/zant.1"));
}

} // namespace

TEST(Install, PutsTheProgramAndItsManualUnderThePrefix)
{
    TempDir dir;
    std::string prefix = dir / "prefix";
    std::string log;
    ASSERT_EQ(runShell(shellWord(ZANT_CMAKE) + " --install " + shellWord(ZANT_BUILD_DIR) + " --prefix " +
                           shellWord(prefix) + " 2>&1",
                       &log),
              0)
        << log;
    expectInstalledTree(prefix);

    // The installed program runs from there: without arguments it answers with the usage text.
    std::string output;
    EXPECT_EQ(runShell(shellWord(prefix + "/bin/zant") + " </dev/null", &output), 1);
    EXPECT_EQ(output.rfind("Specify Source and Target parameters\nUsage: ZANT <Source> <Target>\n", 0), 0u)
        << output;

    ZANT_REQUIRE(haveTool("groff"), "groff is not installed, so the manual page cannot be rendered");
    std::string warnings;
    EXPECT_EQ(runShell("groff -ww -z -man " + shellWord(prefix + "/share/man/man1/zant.1") + " 2>&1",
                       &warnings),
              0);
    EXPECT_EQ(warnings, "") << "groff warns about the manual page";

    std::string page;
    ASSERT_EQ(runShell("groff -man -Tutf8 -P-cbou " + shellWord(prefix + "/share/man/man1/zant.1") +
                           " 2>/dev/null",
                       &page),
              0);
    const std::vector<std::string> required = {
        "SYNOPSIS",         "DISK ARGUMENT",   "IMAGE NAME",
        "ENVIRONMENT",      "MEDIUM GEOMETRY",      "BIOS STATUS",
        "EXIT STATUS",      "EXAMPLES",             "zant 0:80:2:18 FLOPPY",
        "ZANT_DRIVE_0=/dev/sdX",                    "ZANT_DRIVE_128=/dev/sdX",
        "ZANT_DRIVE_n_GEOMETRY",
    };
    for (const std::string& text : required)
        EXPECT_NE(page.find(text), std::string::npos) << "the manual page lacks " << text;
}

TEST(Install, DebianPackageHoldsTheSameFilesAndNeedsOnlyTheCLibrary)
{
    ZANT_REQUIRE(haveTool("dpkg-deb") && haveTool("dpkg-shlibdeps"),
                 "dpkg-deb and dpkg-shlibdeps are needed to build and read a .deb");
    TempDir dir;
    std::string log;
    ASSERT_EQ(runShell("cd " + shellWord(dir.path) + " && " + shellWord(ZANT_CPACK) + " -G DEB -B " +
                           shellWord(dir / "out") + " --config " +
                           shellWord(std::string(ZANT_BUILD_DIR) + "/CPackConfig.cmake") + " 2>&1",
                       &log),
              0)
        << log;
    std::string package;
    ASSERT_EQ(runShell("ls " + shellWord(dir / "out") + "/zant_*.deb", &package), 0) << log;
    package = package.substr(0, package.find('\n'));
    ASSERT_EQ(runShell("dpkg-deb -x " + shellWord(package) + " " + shellWord(dir / "root")), 0);
    expectInstalledTree(dir / "root/usr");

    std::string depends;
    ASSERT_EQ(runShell("dpkg-deb -f " + shellWord(package) + " Depends", &depends), 0);
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;

    // A sanitizer build links its runtimes; only the ordinary build is held to the C library.
    std::string needed;
    ZANT_REQUIRE(haveTool("readelf"), "readelf is needed to list the program's libraries");
    ASSERT_EQ(runShell("readelf -d " + shellWord(ZANT_BINARY) + " | grep NEEDED", &needed), 0);
    if (needed.find("libasan") != std::string::npos || needed.find("libubsan") != std::string::npos)
        return;
    EXPECT_EQ(depends.find("libstdc++"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("libgcc"), std::string::npos) << depends;
    EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
}
