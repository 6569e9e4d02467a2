/*
 * Test doubles for the platform's process runner, scratch folder and user-interface thread. The
 * runner records each argument list and each stop under a mutex, so worker threads and the test
 * can share it, and leaves the outcome to the test's `answer` and `onStopAll` callbacks. The UI
 * thread is a locked queue: post() appends and wakes any waiter, while runPending() and runUntil()
 * drain it on the caller's thread.
 */
#include "platform/sim/sim_system.h"

namespace varnel::sim {

ProcessResult SimProcessRunner::run(const std::vector<std::string>& arguments) {
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(arguments);
    }
    // The lock is released before `answer` runs, so an answer that calls run() or runs() does not
    // block on the same mutex; with no answer the result is a default ProcessResult carrying only
    // the error text.
    if (answer) return answer(arguments);
    ProcessResult notStarted;
    notStarted.error = "no such program";
    return notStarted;
}

void SimProcessRunner::stopAll() {
    {
        std::lock_guard lock(mutex_);
        ++stops_;
    }
    // Called outside the lock for the same reason as in run().
    if (onStopAll) onStopAll();
}

int SimProcessRunner::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

std::vector<std::vector<std::string>> SimProcessRunner::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::optional<std::string> SimTempFolder::path(std::string* error) {
    if (folder.empty()) {
        if (error) *error = "no folder for temporary files";
        return std::nullopt;
    }
    // Adds the trailing slash that TempFolder promises: "/tmp/x" becomes "/tmp/x/", while
    // "/tmp/x/" comes back unchanged.
    return folder.back() == '/' ? folder : folder + "/";
}

void SimUiThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

std::size_t SimUiThread::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            // The queue is checked afresh on each pass, so work that running items post is also
            // run before this returns.
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside the lock, so the work may call post() itself.
        work();
        ++ran;
    }
}

bool SimUiThread::runUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // wait_until with a predicate returns false only when the deadline passes with the queue
        // still empty; done() then gets one last check. When work arrives, the loop runs it and
        // checks done() again.
        if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
}

}  // namespace varnel::sim
