// Where the start-up's time goes: with VARNEL_STARTUP_TRACE set, each mark prints one line
// on stderr, "varnel-trace <monotonic ms> rss_kb=<resident memory> cpu_ms=<this thread's
// processor time> <what>", for the start-up benchmark and for anyone asking why a start was
// slow. Without it a mark costs a look at the environment.
#pragma once

namespace varnel {

bool startupTraceOn();
void startupMark(const char* what);

}  // namespace varnel
