// Installing: the program and its manual page under a prefix, the manual's rendering, the .deb
// with the DOS program and its manual beside them; the DOS release's manual and package; a
// platform's own build found by the top CMakeLists.txt.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "expected_output.h"
#include "zant_test.h"

namespace {

bool isExecutable(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// A gzip file's contents, and whether its header holds no file name and no time, as Debian
// wants it (the same input gives the same bytes).
std::string gunzip(const std::string& path, bool* plainHeader)
{
    std::string header = readFile(path).substr(0, 10);
    const char flags = header.size() == 10 ? header[3] : 0;
    *plainHeader = header.size() == 10 && !(flags & 0x08) && header.substr(4, 4) == std::string(4, '\0');
    std::string contents;
    EXPECT_EQ(runShell("gzip -dc " + shellQuoted(path), &contents), 0) << path;
    return contents;
}

// The copyright file is Debian's machine-readable one, and its licence is LICENSE's, word for
// word: the holder on the Copyright line, the terms each line indented, a blank line as " .".
void expectCopyrightFile(const std::string& path)
{
    std::string copyright = readFile(path);
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the ZANT developers\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    std::string licence = readFile(ZANT_SOURCE_DIR "/LICENSE");
    std::string terms = licence.substr(licence.find("Permission"));
    std::string indented = " ";
    for (size_t at = 0; at < terms.size(); ++at) {
        bool blank = terms[at] == '\n' && at + 1 < terms.size() && terms[at + 1] == '\n';
        indented += terms[at];
        if (terms[at] == '\n' && at + 1 < terms.size())
            indented += blank ? " ." : " ";
    }
    EXPECT_NE(copyright.find("License: Expat\n" + indented), std::string::npos)
        << "the copyright file's licence is not LICENSE's:\n" << copyright;
}

// The installed program, the manual page and where they came from must be the same files; a
// package's program is the built one stripped. The manual page and the changelog are
// compressed as Debian keeps them; beside them the copyright file.
void expectInstalledTree(const std::string& root, bool stripped = false)
{
    std::string program = root + "/bin/zant";
    std::string manual = root + "/share/man/man1/zant.1.gz";
    std::string doc = root + "/share/doc/zant/";
    ASSERT_TRUE(isExecutable(program)) << program;
    ASSERT_TRUE(fileExists(manual)) << manual;
    if (!stripped) {
        EXPECT_TRUE(readFile(program) == readFile(ZANT_BINARY)) << "installed program differs from the built one";
    } else {
        std::string sections;
        ASSERT_EQ(runShell("readelf -S " + shellQuoted(program), &sections), 0);
        for (const char* section : {" .symtab ", " .comment "})
            EXPECT_EQ(sections.find(section), std::string::npos) << program << " keeps" << section;
    }
    bool plainHeader;
    EXPECT_EQ(gunzip(manual, &plainHeader), readFile(ZANT_SOURCE_DIR "/doc/zant.1"));
    EXPECT_TRUE(plainHeader) << manual << " names a file or a time";
    std::string changelog = gunzip(doc + "changelog.gz", &plainHeader);
    EXPECT_EQ(changelog.rfind(std::string("zant (") + ZANT_VERSION + ") ", 0), 0u) << changelog;
    EXPECT_TRUE(plainHeader) << "changelog.gz names a file or a time";
    expectCopyrightFile(doc + "copyright");
    // The DOS program and its manual, where this build makes them.
    const struct {
        const char* name;
        const char* built;
    } dosFiles[] = {{"ZANT.COM", ZANT_DOS_COM}, {"ZANT.TXT", ZANT_DOS_TXT}};
    for (const auto& file : dosFiles) {
        std::string installed = root + "/share/zant/" + file.name;
        if (!*file.built) {
            EXPECT_FALSE(fileExists(installed)) << installed;
            continue;
        }
        ASSERT_TRUE(fileExists(installed)) << installed;
        EXPECT_TRUE(readFile(installed) == readFile(file.built)) << installed << " differs from the built one";
    }
}

} // namespace

TEST(Install, PutsTheProgramAndItsManualUnderThePrefix)
{
    TempDir dir;
    std::string prefix = dir / "prefix";
    std::string log;
    ASSERT_EQ(runShell(shellQuoted(ZANT_CMAKE) + " --install " + shellQuoted(ZANT_BUILD_DIR) +
                           " --prefix " + shellQuoted(prefix) + " 2>&1",
                       &log),
              0)
        << log;
    expectInstalledTree(prefix);

    // The installed program runs from there: without arguments it answers with the usage text.
    std::string output;
    EXPECT_EQ(runShell(shellQuoted(prefix + "/bin/zant") + " </dev/null", &output), 1);
    EXPECT_EQ(output, countRefusal);

    ZANT_REQUIRE(haveTool("groff"), "groff is not installed, so the manual page cannot be rendered");
    std::string warnings;
    bool plainHeader;
    writeFile(dir / "zant.1", gunzip(prefix + "/share/man/man1/zant.1.gz", &plainHeader));
    std::string manual = shellQuoted(dir / "zant.1");
    EXPECT_EQ(runShell("groff -ww -z -man " + manual + " 2>&1", &warnings), 0);
    EXPECT_EQ(warnings, "") << "groff warns about the manual page";

    std::string page;
    ASSERT_EQ(runShell("groff -man -Tutf8 -P-cbou " + manual + " 2>/dev/null", &page), 0);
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
    ASSERT_EQ(runShell("cd " + shellQuoted(dir.path) + " && " + shellQuoted(ZANT_CPACK) +
                           " -G DEB -B " + shellQuoted(dir / "out") + " --config " +
                           shellQuoted(std::string(ZANT_BUILD_DIR) + "/CPackConfig.cmake") +
                           " 2>&1",
                       &log),
              0)
        << log;
    std::string package;
    ASSERT_EQ(runShell("ls " + shellQuoted(dir / "out") + "/zant_*.deb", &package), 0) << log;
    package = package.substr(0, package.find('\n'));
    ASSERT_EQ(runShell("dpkg-deb -x " + shellQuoted(package) + " " + shellQuoted(dir / "root")), 0);
    ZANT_REQUIRE(haveTool("readelf"), "readelf is needed to read the program's sections and libraries");
    expectInstalledTree(dir / "root/usr", true);

    std::string depends;
    ASSERT_EQ(runShell("dpkg-deb -f " + shellQuoted(package) + " Depends", &depends), 0);
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;

    // A sanitizer build links its runtimes; only the ordinary build is held to the C library.
    std::string needed;
    ASSERT_EQ(runShell("readelf -d " + shellQuoted(ZANT_BINARY) + " | grep NEEDED", &needed), 0);
    if (needed.find("libasan") != std::string::npos || needed.find("libubsan") != std::string::npos)
        return;
    EXPECT_EQ(depends.find("libstdc++"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("libgcc"), std::string::npos) << depends;
    EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
}

// --- the DOS release ---------------------------------------------------------------------

namespace {

#define REQUIRE_DOS_RELEASE()                                                                    \
    ZANT_REQUIRE(*ZANT_DOS_TXT, std::string("the DOS release is not built: ") + ZANT_DOS_TXT_MISSING)

// What of the manual page any rendering of it shows as it is: the section titles, each a line
// of its own, and the lines of the examples with the page's escapes for a backslash, a quote
// and a minus undone.
struct Landmark {
    std::string text;
    bool title;
};

std::vector<Landmark> pageLandmarks()
{
    std::vector<Landmark> landmarks;
    std::string page = readFile(ZANT_SOURCE_DIR "/doc/zant.1");
    bool example = false;
    for (size_t at = 0, end; at < page.size(); at = end + 1) {
        end = page.find('\n', at);
        std::string line = page.substr(at, end - at);
        if (line.rfind(".SH ", 0) == 0) {
            landmarks.push_back({line.substr(4), true});
        } else if (line == ".EX" || line == ".EE") {
            example = line == ".EX";
        } else if (example) {
            for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\e", "\\"},
                                                {"\\(aq", "'"}, {"\\-", "-"}, {"\\&", ""}})
                for (size_t p; (p = line.find(escape)) != std::string::npos;)
                    line.replace(p, escape.size(), shown);
            landmarks.push_back({line.substr(line.find_first_not_of(' ')), false});
        }
    }
    return landmarks;
}

} // namespace

TEST(DosRelease, ManualIsTheManualPageAsDosText)
{
    REQUIRE_DOS_RELEASE();
    std::string manual = readFile(ZANT_DOS_TXT);
    expectDosText(manual, "ZANT.TXT");
    std::vector<Landmark> landmarks = pageLandmarks();
    EXPECT_GT(landmarks.size(), 20u);
    for (const Landmark& l : landmarks)
        EXPECT_NE(manual.find(l.title ? "\r\n" + l.text + "\r\n" : l.text), std::string::npos)
            << "ZANT.TXT lacks " << l.text;
}

#define REQUIRE_DOS_PACKAGE()                                                               \
    ZANT_REQUIRE(*ZANT_DOS_PACKAGE,                                                         \
                 std::string("the FreeDOS package is not built: ") + ZANT_DOS_PACKAGE_MISSING)

namespace {

// A name as DOS keeps it: up to eight capitals, digits or underscores, then at most a dot and
// up to three more.
bool isDosName(const std::string& name)
{
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto dosCharacters = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(),
                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    };
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
           (dot == std::string::npos || !extension.empty()) && dosCharacters(base) &&
           dosCharacters(extension);
}

// The names a zip holds, one a line, as cmake lists them.
std::vector<std::string> zipEntries(const std::string& zip)
{
    std::string list;
    EXPECT_EQ(runShell(shellQuoted(ZANT_CMAKE) + " -E tar tf " + shellQuoted(zip), &list), 0);
    std::vector<std::string> entries;
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
        entries.push_back(list.substr(at, end - at));
    return entries;
}

void unzip(const std::string& zip, const std::string& folder)
{
    ASSERT_EQ(runShell("mkdir -p " + shellQuoted(folder) + " && cd " + shellQuoted(folder) + " && " +
                       shellQuoted(ZANT_CMAKE) + " -E tar xf " + shellQuoted(zip)),
              0)
        << zip;
}

} // namespace

// ZANT.ZIP as FreeDOS's package tools take it: a DOS name, and DOS names inside.
TEST(DosRelease, PackageHoldsTheProgramItsManualItsDescriptionAndItsSources)
{
    REQUIRE_DOS_PACKAGE();
    std::string package = ZANT_DOS_PACKAGE;
    EXPECT_EQ(package.substr(package.rfind('/') + 1), "ZANT.ZIP");
    std::vector<std::string> entries = zipEntries(package);
    EXPECT_EQ(entries, (std::vector<std::string>{"APPINFO/ZANT.LSM", "BIN/ZANT.COM",
                                                 "DOC/ZANT/ZANT.TXT", "SOURCE/ZANT/SOURCES.ZIP"}));
    for (const std::string& entry : entries)
        for (size_t at = 0, end; at < entry.size(); at = end + 1) {
            end = std::min(entry.find('/', at), entry.size());
            EXPECT_TRUE(isDosName(entry.substr(at, end - at))) << entry;
        }
    TempDir dir;
    unzip(package, dir.path);
    EXPECT_TRUE(readFile(dir / "BIN/ZANT.COM") == readFile(ZANT_DOS_COM));
    EXPECT_TRUE(readFile(dir / "DOC/ZANT/ZANT.TXT") == readFile(ZANT_DOS_TXT));

    std::string lsm = readFile(dir / "APPINFO/ZANT.LSM");
    expectDosText(lsm, "ZANT.LSM");
    EXPECT_EQ(lsm.rfind("Begin3\r\n", 0), 0u) << lsm;
    EXPECT_EQ(lsm.substr(lsm.size() - 5), "End\r\n") << lsm;
    EXPECT_NE(lsm.find("\r\nTitle:          ZANT\r\n"), std::string::npos) << lsm;
    EXPECT_NE(lsm.find(std::string("\r\nVersion:        ") + ZANT_VERSION + "\r\n"), std::string::npos)
        << lsm;
    EXPECT_NE(lsm.find("\r\nCopying-policy: MIT\r\n"), std::string::npos) << lsm;
    for (const char* field : {"Entered-date:", "Description:", "Author:"}) {
        size_t at = lsm.find(std::string("\r\n") + field);
        ASSERT_NE(at, std::string::npos) << "no " << field << " in\n" << lsm;
        EXPECT_NE(lsm.find_first_not_of(' ', at + 2 + strlen(field)), lsm.find('\r', at + 2))
            << field << " is empty";
    }
}

namespace {

// Configures the source tree in its folder build/ with this build's compilers, the tests left
// out and the options given, then builds it: every target, or the one named. 0 when both
// succeeded; what they said in log.
int buildTree(const std::string& tree, const std::string& options, const std::string& target,
              std::string* log)
{
    return runShell(shellQuoted(ZANT_CMAKE) + " -S " + shellQuoted(tree) + " -B " +
                        shellQuoted(tree + "/build") + " -DZANT_TESTS=OFF" + options +
                        " -DCMAKE_C_COMPILER=" + shellQuoted(ZANT_C_COMPILER) +
                        " -DCMAKE_CXX_COMPILER=" + shellQuoted(ZANT_CXX_COMPILER) + " 2>&1 && " +
                        shellQuoted(ZANT_CMAKE) + " --build " + shellQuoted(tree + "/build") +
                        (target.empty() ? "" : " --target " + target) + " --parallel 4 2>&1",
                    log);
}

} // namespace

// SOURCE\ZANT\SOURCES.ZIP is the tree as it stands, without the build folder inside it, and it
// builds, with this build's compilers: the Linux program, and the very ZANT.COM of the package.
TEST(DosRelease, PackagedSourcesAreTheTreeAndBuildTheProgram)
{
    REQUIRE_DOS_PACKAGE();
    TempDir dir;
    unzip(ZANT_DOS_PACKAGE, dir / "package");
    std::string tree = dir / "zant";
    unzip(dir / "package/SOURCE/ZANT/SOURCES.ZIP", tree);
    std::vector<std::string> entries = zipEntries(dir / "package/SOURCE/ZANT/SOURCES.ZIP");
    for (const char* file : {"CMakeLists.txt", "README.md", "doc/zant.1", "cli/main.cpp",
                             "platform/dos/release/release.cmake", "tests/install_test.cpp"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), file), entries.end()) << file;
    std::string source = ZANT_SOURCE_DIR "/", build = ZANT_BUILD_DIR "/";
    std::string buildInTree = build.rfind(source, 0) == 0 ? build.substr(source.size()) : "";
    for (const std::string& entry : entries) {
        EXPECT_TRUE(buildInTree.empty() || entry.rfind(buildInTree, 0) != 0) << entry;
        EXPECT_EQ(entry.find("CMakeCache.txt"), std::string::npos) << entry;
        EXPECT_TRUE(readFile(tree + "/" + entry) == readFile(source + entry))
            << entry << " differs from the tree's (a build older than the tree?)";
    }

    std::string log;
    ASSERT_EQ(buildTree(tree, "", "", &log), 0) << log;
    std::string output;
    EXPECT_EQ(runShell(shellQuoted(tree + "/build/zant") + " </dev/null", &output), 1);
    EXPECT_EQ(output, countRefusal);
    EXPECT_TRUE(readFile(tree + "/build/ZANT.COM") == readFile(dir / "package/BIN/ZANT.COM"))
        << "ZANT.COM built from the packaged sources differs from the packaged one";
}

// A platform folder with a cmake file of its own is found by the top CMakeLists.txt, which is
// not edited, and builds its program beside zant from the shared lists and flags alone. The
// platform here is the Linux stand-ins once more, built as a program of its own, which then
// copies the sample diskette.
TEST(PlatformBuild, AFolderWithACmakeFileOfItsOwnBuildsItsProgramBesideZant)
{
    TempDir dir;
    std::string tree = dir / "zant";
    std::string copy = "mkdir " + shellQuoted(tree) + " && cd " + shellQuoted(ZANT_SOURCE_DIR) +
                       " && cp -R CMakeLists.txt LICENSE common cli transfer disk platform doc " +
                       shellQuoted(tree);
    ASSERT_EQ(runShell(copy + " 2>&1"), 0);
    ASSERT_EQ(mkdir((tree + "/platform/probe").c_str(), 0755), 0);
    writeFile(tree + "/platform/probe/probe.cmake",
              "add_executable(zant_probe ${ZANT_MAIN_SOURCES} ${ZANT_CLI_SOURCES}\n"
              "  ${ZANT_TRANSFER_SOURCES} ${ZANT_DISK_SOURCES} ${ZANT_LINUX_SOURCES})\n"
              "target_include_directories(zant_probe PRIVATE ${ZANT_SHARED_INCLUDES} platform/linux)\n"
              "target_compile_options(zant_probe PRIVATE ${ZANT_PROGRAM_FLAGS})\n");

    std::string log;
    ASSERT_EQ(buildTree(tree, " -DZANT_DOS=OFF", "zant_probe", &log), 0) << log;
    EXPECT_TRUE(readFile(tree + "/CMakeLists.txt") == readFile(ZANT_SOURCE_DIR "/CMakeLists.txt"));

    std::string sample = ZANT_SOURCE_DIR "/samples/diskette.img", output;
    int status = runShell("cd " + shellQuoted(dir.path) + " && printf '\\r' | ZANT_DRIVE_0=" +
                              shellQuoted(sample) + " " + shellQuoted(tree + "/build/zant_probe") +
                              " 0:80:2:18 copy",
                          &output);
    EXPECT_EQ(status, 0) << output;
    Disk disk{0, 80, 2, 18};
    EXPECT_EQ(output, announcement(DiskToImage, disk, "COPY.IMG") + goodTrackLines(disk, 160) +
                          completion(0));
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), readFile(sample)));
}
