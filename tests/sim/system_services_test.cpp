// The registry tool's real system services: programs started without a shell, the
// private scratch folder, and the lunar date from ICU.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>

#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/icu/icu_calendar.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/private_temp_folder.h"
#include "temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

int modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// ---- programs ------------------------------------------------------------------------

struct ProcessRunnerTest : ::testing::Test {
    TempDir dir;
    std::string bin = dir / "bin";
    std::string log = dir / "args.txt";
    void SetUp() override {
        fs::create_directory(bin);
        // Each argument on a line of its own, so that any splitting or joining shows.
        writeScript(bin + "/echoargs",
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\nexit ${ECHOARGS_EXIT:-0}\n");
    }
};

TEST_F(ProcessRunnerTest, ArgumentsArriveAsGivenWithNoShellInBetween) {
    posix::PosixProcessRunner runner(dir / "empty" + ":" + bin);
    const std::string tricky = dir / "my folder/it's \"RegBack\".reg; touch " + (dir / "pwned") + " $(touch x)";
    const ProcessResult r = runner.run({"echoargs", "/e", tricky, ""});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(files::readWholeFile(log, 1u << 20).value_or(""), "/e\n" + tricky + "\n\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(ProcessRunnerTest, HowTheProgramEndedIsTold) {
    writeScript(bin + "/fails", "exit 3\n");
    writeScript(bin + "/killed", "kill -9 $$\n");
    posix::PosixProcessRunner runner(bin);
    const ProcessResult fails = runner.run({"fails"});
    EXPECT_TRUE(fails.started);
    EXPECT_EQ(fails.exitCode, 3);
    EXPECT_TRUE(fails.failed());
    EXPECT_EQ(runner.run({"killed"}).exitCode, 128 + 9);
}

bool processGone(pid_t pid) {
    // Gone, or a zombie nobody reaps (a container's first process may not).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(ProcessRunnerTest, StopAllEndsARunningProgramWithWhatItStartedAndStartsNothingMore) {
    // A wrapper that waits for a program of its own, as a registry editor's script does.
    const std::string child = dir / "child.pid";
    writeScript(bin + "/wrapper", "sleep 30 &\necho $! > '" + child + "'\nwait\n");
    posix::PosixProcessRunner runner(bin);
    ProcessResult result;
    std::thread job([&] { result = runner.run({"wrapper"}); });
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(child) || fs::file_size(child) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t sleeper = std::stoi(files::readWholeFile(child, 64).value_or("0"));

    runner.stopAll();
    job.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM);
    // Told with its group, what the wrapper started ends too (a moment later than the wrapper).
    const auto told = std::chrono::steady_clock::now();
    while (!processGone(sleeper) && std::chrono::steady_clock::now() - told < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(processGone(sleeper));
    EXPECT_FALSE(runner.run({"echoargs"}).started);  // the program is ending
    runner.stopAll();                                  // nothing running: returns at once
}

TEST_F(ProcessRunnerTest, AProgramThatIsNotThereOrNotExecutableIsNotStarted) {
    std::ofstream(bin + "/plain") << "#!/bin/sh\n";  // no execute permission
    fs::create_directory(bin + "/folder");
    posix::PosixProcessRunner runner(bin);
    for (const char* name : {"regedit", "plain", "folder", ""}) {
        SCOPED_TRACE(name);
        const ProcessResult r = runner.run({name});
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.failed());
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_FALSE(runner.run({}).started);
    // A path with a slash is taken as it is, not searched for.
    EXPECT_TRUE(posix::PosixProcessRunner("").run({bin + "/echoargs"}).started);
    EXPECT_FALSE(posix::PosixProcessRunner(bin).run({"./echoargs"}).started);
}

// ---- the scratch folder --------------------------------------------------------------

struct PrivateTempFolderTest : ::testing::Test {
    TempDir dir;
    std::string runtime = dir / "run";
    std::string cache = dir / "cache";
    void SetUp() override {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
};

TEST_F(PrivateTempFolderTest, LivesInTheRuntimeFolderOwnerOnly) {
    posix::PrivateTempFolder folder(runtime, cache);
    std::string error;
    EXPECT_EQ(folder.path(&error), runtime + "/varnel/") << error;
    EXPECT_EQ(modeOf(runtime + "/varnel"), 0700);
    EXPECT_EQ(folder.path(), runtime + "/varnel/");  // the second time it is simply there
}

TEST_F(PrivateTempFolderTest, WithoutAPrivateRuntimeFolderItGoesToTheCache) {
    for (const std::string& runtimeDir : {std::string(), std::string("relative/run"), dir / "missing"}) {
        EXPECT_EQ(posix::PrivateTempFolder(runtimeDir, cache).path(), cache + "/varnel/temp/");
    }
    // A runtime folder that others may enter is no place for it either.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    EXPECT_EQ(posix::PrivateTempFolder(runtime, cache).path(), cache + "/varnel/temp/");
    EXPECT_EQ(modeOf(cache + "/varnel"), 0700);
    EXPECT_EQ(modeOf(cache + "/varnel/temp"), 0700);
    EXPECT_FALSE(posix::PrivateTempFolder("", "").path());
}

TEST_F(PrivateTempFolderTest, AnOpenFolderOfOursIsClosedALinkOrAFileIsRefused) {
    fs::create_directory(runtime + "/varnel");
    fs::permissions(runtime + "/varnel", fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(posix::PrivateTempFolder(runtime, cache).path(), runtime + "/varnel/");
    EXPECT_EQ(modeOf(runtime + "/varnel"), 0700);

    // Someone's link to a folder of their choice, where the folder should be.
    fs::remove(runtime + "/varnel");
    fs::create_directory(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(dir / "elsewhere", runtime + "/varnel");
    std::string error;
    EXPECT_FALSE(posix::PrivateTempFolder(runtime, cache).path(&error));
    EXPECT_NE(error.find("链接"), std::string::npos) << error;
    EXPECT_EQ(modeOf(dir / "elsewhere"), 0777);  // left as it was

    fs::remove(runtime + "/varnel");
    std::ofstream(runtime + "/varnel") << "a file";
    EXPECT_FALSE(posix::PrivateTempFolder(runtime, cache).path());
}

// ---- the lunar date ------------------------------------------------------------------

TEST(LunarCalendar, IcuGivesTheChineseDateOfTheCivilDay) {
    const struct {
        DateTime day;
        const char* text;
    } cases[] = {
        {{1984, 2, 2}, "甲子-正月-初一"},     // the first year of a cycle
        {{2000, 1, 1}, "己卯-冬月-廿五"},
        {{2020, 5, 23}, "庚子-闰四月-初一"},  // a leap month
        {{2023, 3, 22}, "癸卯-闰二月-初一"},
        {{2024, 2, 10}, "甲辰-正月-初一"},
        {{2025, 1, 28}, "甲辰-腊月-廿九"},    // the last day of a year
        {{2025, 1, 29}, "乙巳-正月-初一"},
    };
    icu::IcuCalendar calendar;
    for (const auto& c : cases) {
        for (int hour : {0, 23}) {  // the same day from midnight to midnight, in any time zone
            DateTime when = c.day;
            when.hour = hour;
            const auto lunar = calendar.lunarDate(when);
            ASSERT_TRUE(lunar) << c.text;
            EXPECT_EQ(lunarDateText(*lunar, "%y-%m-%d"), c.text);
        }
    }
    EXPECT_FALSE(calendar.lunarDate({2023, 2, 30}));
}

TEST(LunarCalendar, PatternsAndTimeOfDayText) {
    EXPECT_EQ(lunarDateText({41, 1, false, 1}, "%y-%m-%d "), "甲辰-正月-初一 ");
    EXPECT_EQ(lunarDateText({60, 12, false, 30}, "%y年%m%d"), "癸亥年腊月三十");
    std::string days;
    for (int d : {10, 11, 19, 20, 21}) days += lunarDateText({1, 1, false, d}, "%d ");
    EXPECT_EQ(days, "初十 十一 十九 二十 廿一 ");
    EXPECT_EQ(lunarDateText({1, 11, true, 5}, "%m%d %% %q %"), "闰冬月初五 % %q %");
    EXPECT_EQ(timeOfDayText({2024, 2, 10, 9, 5, 7}), "09时05分07秒");
}

}  // namespace
}  // namespace varnel
