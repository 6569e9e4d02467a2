// The registry tool's facilities on the virtual-time platform: programs that are only
// recorded, a scratch folder chosen by the test, a calendar that shows the date the test
// sets, and a user-interface thread that is the test's own thread running a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/process_runner.h"
#include "platform/temp_folder.h"
#include "platform/ui_thread.h"

namespace varnel::sim {

// Every run is recorded; `answer` says how it went, and without one the program could
// not be started. Runs come from worker threads, so `runs()` hands out a copy.
class SimProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const std::vector<std::string>& arguments) override;
    // Recorded, then handed to `onStopAll` (a real runner's, for instance).
    void stopAll() override;
    std::vector<std::vector<std::string>> runs() const;
    int stops() const;

    std::function<ProcessResult(const std::vector<std::string>&)> answer;  // set before any job starts
    std::function<void()> onStopAll;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
    int stops_ = 0;
};

// The folder the test gives; none when it gives none.
class SimTempFolder final : public TempFolder {
public:
    std::optional<std::string> path(std::string* error = nullptr) override;
    std::string folder;
};

class SimCalendar final : public Calendar {
public:
    DateTime now() const override { return current; }
    std::optional<LunarDate> lunarDate(const DateTime&) const override { return lunar; }

    DateTime current{2024, 2, 10, 9, 5, 7};
    std::optional<LunarDate> lunar = LunarDate{41, 1, false, 1};  // 甲辰年正月初一
};

// Posted work waits until the test runs it, on the test's thread.
class SimUiThread final : public UiThread {
public:
    void post(std::function<void()> work) override;
    // Runs what is queued now, in order (and what that work posts); returns how much ran.
    std::size_t runPending();
    // Runs posted work as it arrives until `done()` holds; false when it still does not
    // after `patience` of real time (a job that hangs fails the test instead of hanging it).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = std::chrono::seconds(30));

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace varnel::sim
