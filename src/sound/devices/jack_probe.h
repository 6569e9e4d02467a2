// Whether a JACK server answers, asked of a helper process (varnel-jack-probe) rather than
// by opening a client here: libjack's client open has no time limit, a server that stops
// in the middle of it can leave it waiting for good, and while it waits it holds a lock of
// libjack's that every later open and close in the process would wait on. A helper that
// does not answer in time is killed, and the process never met the stuck server.
#pragma once

#include <atomic>
#include <string>

namespace varnel::sound {

enum class JackAnswer { Runs, NoServer, NoAnswer };

// The helper beside the program (a build tree) or where it is installed; empty when
// neither has it.
std::string findJackProbe();

// False when no JACK server can be there: the JACK server's socket is missing (a look at
// a file, so that a desktop without JACK is not asked every time). Always true with
// PipeWire's JACK library, whose server has no such socket.
bool jackServerMayRun();

// Runs `helper` (with this process's environment, none of its files) and waits up to
// `timeoutMs` for its answer, or until `stop` is set; a helper still running then is
// killed, and the answer is NoAnswer, as when it cannot be started.
JackAnswer askJackServer(const std::string& helper, int timeoutMs, const std::atomic<bool>& stop);

}  // namespace varnel::sound
