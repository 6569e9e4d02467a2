/*
 * Start-up tracing to stderr, switched on by a non-empty VARNEL_STARTUP_TRACE. Each mark reads the
 * monotonic clock, the resident size from /proc/self/status and the calling thread's processor
 * time.
 */
#include "platform/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace varnel {

namespace {

// Resident size in kB from the "VmRSS:" line; -1 when the file cannot be opened or has no such
// line. strtol skips the spaces after the label and stops at " kB".
long residentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kb;
}

double ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // For example, tv_sec 2 and tv_nsec 500000000 give 2500.0 ms.
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

bool startupTraceOn() {
    const char* on = std::getenv("VARNEL_STARTUP_TRACE");
    // A variable that is set but empty counts as off.
    return on && *on;
}

void startupMark(const char* what) {
    // Checked first, so no clock or file is read while tracing is off.
    if (!startupTraceOn()) return;
    const double now = ms(CLOCK_MONOTONIC);
    std::fprintf(stderr, "varnel-trace %.3f rss_kb=%ld cpu_ms=%.1f %s\n", now, residentKb(),
                 ms(CLOCK_THREAD_CPUTIME_ID), what);
}

}  // namespace varnel
