// Test support: each case that skips leaves its reason in the build's Testing/Skipped folder,
// from which the test run's last lines list the skipped cases by reason.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zant_test_values.h"

namespace {

class SkipRecord : public ::testing::EmptyTestEventListener {
    std::string reason;

    void OnTestStart(const ::testing::TestInfo&) override { reason.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.skipped() && reason.empty())
            reason = result.message();
    }

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (!test.result()->Skipped())
            return;
        // One line a reason, one file a case, named as CTest names it.
        std::string line = reason.empty() ? "no reason given" : reason;
        for (char& c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        std::error_code error;
        std::filesystem::create_directories(ZANT_SKIPPED_DIR, error);
        std::ofstream(std::string(ZANT_SKIPPED_DIR) + "/" + name) << line << "\n";
    }
};

const bool recording = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecord);
    return true;
}();

}  // namespace
