// Test support: the platforms a duty's cases run on, the Linux program and ZANT.COM under DOSBox,
// each case with its expected result on each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dosbox.h"
#include "zant_test.h"

enum class Platform { Linux, Dos };

// Skips the case where its platform cannot run here, saying why.
#define REQUIRE_PLATFORM(platform)      \
    do {                                \
        if ((platform) == Platform::Dos) \
            REQUIRE_DOS();              \
    } while (0)

// A case of a duty's table as run on one platform, GoogleTest's parameter. The table's row says
// in onLinux and onDos what the case expects on each platform, or how it is run there: none
// (no value, false, a null pointer) where the case is not run on that platform.
template <typename Case>
struct OnPlatform {
    const Case* c;
    Platform platform;
    const char* what;
    const auto& on() const { return platform == Platform::Linux ? c->onLinux : c->onDos; }
};

// The table's cases that run on the platform.
template <typename Case, size_t N>
std::vector<OnPlatform<Case>> casesOn(Platform platform, const Case (&table)[N])
{
    std::vector<OnPlatform<Case>> cases;
    for (const Case& c : table)
        if (static_cast<bool>(platform == Platform::Linux ? c.onLinux : c.onDos))
            cases.push_back({&c, platform, c.what});
    return cases;
}

// A duty's table instantiated on each platform, its cases named Linux/... and Dos/...
#define INSTANTIATE_ON_PLATFORMS(suite, table)                                                    \
    INSTANTIATE_TEST_SUITE_P(Linux, suite, ::testing::ValuesIn(casesOn(Platform::Linux, table)), \
                             ByWhat());                                                          \
    INSTANTIATE_TEST_SUITE_P(Dos, suite, ::testing::ValuesIn(casesOn(Platform::Dos, table)),     \
                             ByWhat())

// The text as the platform writes it: DOS ends each line with carriage return and line feed.
std::string screenOn(Platform platform, const std::string& text);

// One machine of either platform in a DOS scratch folder: the image's folder is its C:, which is
// the Linux program's working folder, and each disk of the machine is a host file that DOSBox
// mounts as that BIOS drive and the Linux program takes as that drive's medium (a diskette by
// its size, a hard disk by the geometry given). Runs the program with these arguments and input;
// the output is as the platform wrote it.
ZantRun runOn(Platform platform, const DosScratch& scratch, const DosMachine& machine,
              const std::vector<std::string>& args, const std::string& input = "\r");
