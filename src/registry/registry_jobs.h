// The backup and the restore job. Each runs on a worker thread of its own while the tool's
// window goes on handling events; the registry editor and the archive may take minutes.
//
// A job never touches the window model or the dialogs: what it has to show goes to the
// user-interface thread through `toUi`, in the order it happens, and the window may be
// gone by then. It shares with the user-interface thread only the path it was started
// with and the scratch file, and it deletes the scratch file before it ends.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/app.h"

namespace varnel::registry {

// The registry tool's job of the moment, kept by the App because it can outlive the tool's
// window: closing the window lets a running job finish, and a window opened meanwhile
// shows it. Only one job runs at a time.
struct RegistryJob {
    RegistryJob() = default;
    RegistryJob(const RegistryJob&) = delete;
    RegistryJob& operator=(const RegistryJob&) = delete;
    // A job still running when the program ends is waited for, so that it finishes its
    // file and takes its scratch file away.
    ~RegistryJob() {
        if (worker.joinable()) worker.join();
    }

    // The user-interface thread's view: set when a job starts, cleared when its last step
    // has run there.
    bool running = false;
    std::string status;  // the status line as the running job left it
    std::thread worker;
    std::shared_future<void> finished;  // ready once the worker's body has returned
};

// What a job may use from its own thread: services that are safe from any thread.
struct JobServices {
    ProcessRunner& processes;
    Archive& archive;
    TempFolder& tempFolder;
};

// Hands a step to the user-interface thread, which runs it with the App.
using ToUi = std::function<void(std::function<void(App&)>)>;

// The worker threads' bodies; `backupFileName` is the global's value when the job started.
void runRegistryBackup(const JobServices& services, const std::string& backupFileName, const ToUi& toUi);
void runRegistryRestore(const JobServices& services, const std::string& backupFileName, const ToUi& toUi);

// The steps the jobs hand over, run on the user-interface thread. Each finds the tool's
// window if it is still open.
void setStatus(App& app, const std::string& text);
void showWaitingPicture(App& app, bool shown);
// The job's last step: the buttons come back.
void endJob(App& app);

// The program is ending, by whatever way: a running job's registry editor is stopped (a
// backup is then not made, a restore not finished), the job is given a moment to take its
// scratch file away, and the scratch file goes in any case. The user-interface thread.
void endForExit(App& app);

}  // namespace varnel::registry
