#include "sound/devices/system_midi_input.h"

#include <time.h>

#include <algorithm>

#include "sound/devices/jack_probe.h"

namespace varnel::sound {

namespace {
constexpr int kTickMs = 500;
constexpr std::int64_t kJackProbeUs = 2'000'000;
constexpr std::int64_t kAlsaProbeUs = 5'000'000;
// How long a look for a JACK server may take (the helper's, then libjack's open).
constexpr int kJackWaitMs = 3000;

std::int64_t steadyUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}
}  // namespace

SystemMidiInput::SystemMidiInput(UiThread& ui, const Clock& clock, std::string stateFile, JackPresence& presence,
                                 std::string jackProbe)
    : ui_(ui),
      presence_(presence),
      jackProbe_(std::move(jackProbe)),
      choices_(std::move(stateFile)),
      delivery_(ui, clock,
                [this](const MidiInputEvent& e) {
                    if (onEvent) onEvent(e);
                }),
      alsa_([this](const MidiInputEvent& e) { delivery_.push(e); }, kAlsaSource),
      jack_([this](const MidiInputEvent& e) { delivery_.push(e); }, [this] { wake(); }, kJackSource) {
    jack_.countCyclesIn(&presence_.cycles);
    sem_init(&wake_, 0, 0);
}

SystemMidiInput::~SystemMidiInput() {
    alive_->store(false);
    stopping_ = true;
    wake();
    if (watcher_.joinable()) watcher_.join();
    jack_.close();
    alsa_.close();
    presence_.running = false;
    sem_destroy(&wake_);
}

void SystemMidiInput::start() {
    if (watcher_.joinable()) return;
    watcher_ = std::thread([this] { watch(); });
}

std::vector<MidiInputSource> SystemMidiInput::sources() {
    std::lock_guard lock(mutex_);
    return sources_;
}

std::vector<std::string> SystemMidiInput::ownPorts() {
    std::lock_guard lock(mutex_);
    return ownPorts_;
}

void SystemMidiInput::setConnected(const std::string& id, bool on) {
    {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(id, on);
        // Shown so at once; the next round shows what came of it.
        for (MidiInputSource& s : sources_)
            if (s.id == id) s.connected = on;
    }
    wake();
}

bool SystemMidiInput::waitForRound(int timeoutMs) {
    // A round that is under way may have begun before the call: wait for the one after.
    const unsigned target = rounds_.load() + 2;
    wake();
    const std::int64_t end = steadyUs() + std::int64_t{timeoutMs} * 1000;
    while (rounds_.load() < target) {
        if (steadyUs() > end) return false;
        wake();
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

void SystemMidiInput::post(std::function<void()> work) {
    ui_.post([alive = alive_, work = std::move(work)] {
        if (alive->load()) work();
    });
}

void SystemMidiInput::watch() {
    while (!stopping_.load()) {
        round();
        rounds_.fetch_add(1);
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kTickMs * 1'000'000L;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        if (sem_timedwait(&wake_, &until) == 0)
            while (sem_trywait(&wake_) == 0) {}  // several wakes are one round
    }
}

void SystemMidiInput::round() {
    const std::int64_t now = steadyUs();

    // JACK: the server went away, or one runs now.
    if (jack_.isOpen() && jack_.serverGone()) {
        jack_.close();  // gives up what the port held
        connected_[kJackSource].clear();
        presence_.running = false;
        presence_.generation.fetch_add(1);
    }
    if (!jack_.isOpen() && !jack_.openStuck() && now >= nextJackProbeUs_) {
        // The helper is asked first: libjack's open here, which may never come back when
        // the server stops in the middle of it, is tried only on a server that just answered.
        const bool answers = jackProbe_.empty() || (jackServerMayRun() && askJackServer(jackProbe_, kJackWaitMs,
                                                                                        stopping_) == JackAnswer::Runs);
        if (answers && jack_.open(kJackWaitMs, stopping_)) {
            presence_.cycleUs = jack_.cycleUs();
            presence_.running = true;
            presence_.generation.fetch_add(1);
        } else {
            nextJackProbeUs_ = steadyUs() + kJackProbeUs;  // from the answer: it may have taken a while
        }
    }
    jack_.takeGraphChanged();
    if (!alsa_.isOpen() && now >= nextAlsaProbeUs_ && !alsa_.open()) nextAlsaProbeUs_ = now + kAlsaProbeUs;
    const bool alsaPresent = alsa_.isOpen();

    // What the user ticked or unticked.
    std::vector<std::pair<std::string, bool>> requests;
    {
        std::lock_guard lock(mutex_);
        requests.swap(requests_);
    }
    for (const auto& [id, on] : requests) {
        const std::string why = choices_.remember(id, on);
        if (!why.empty())
            post([this, why] {
                if (onProblem) onProblem("MIDI输入的选择无法保存：" + why);
            });
        if (isAlsaSource(id)) on ? alsa_.connect(id) : alsa_.disconnect(id);
        if (isJackSource(id)) on ? jack_.connect(id) : jack_.disconnect(id);
    }

    // Sources seen for the first time in this run: connected when wanted. One whose
    // connection was refused is tried again next round: a JACK client's port is listed as
    // soon as it is registered, but the server refuses to connect it until the client is
    // activated, and a port listed in that gap would otherwise never be connected.
    const auto list = [&] {
        std::vector<MidiInputSource> all = alsa_.sources();
        for (MidiInputSource& s : jack_.sources()) all.push_back(std::move(s));
        return all;
    };
    std::vector<MidiInputSource> sources = list();
    const std::vector<std::string> toConnect = choices_.connectionsToMake(sources, seen_, alsaPresent);
    std::set<std::string> refused;
    for (const std::string& id : toConnect)
        if (!(isAlsaSource(id) ? alsa_.connect(id) : jack_.connect(id))) refused.insert(id);
    for (const MidiInputSource& s : sources)
        if (!refused.contains(s.id)) seen_.insert(s.id);
    if (!toConnect.empty()) sources = list();

    // A source that played into a port and does not any more: the port's notes end.
    std::set<std::string> connected[2];
    for (const MidiInputSource& s : sources)
        if (s.connected) connected[isAlsaSource(s.id) ? kAlsaSource : kJackSource].insert(s.id);
    for (std::uint8_t api : {kAlsaSource, kJackSource}) {
        const bool lost = std::any_of(connected_[api].begin(), connected_[api].end(),
                                      [&](const std::string& id) { return !connected[api].contains(id); });
        if (lost) api == kAlsaSource ? alsa_.requestLost() : jack_.requestLost();
        connected_[api] = std::move(connected[api]);
    }

    std::stable_sort(sources.begin(), sources.end(),
                     [](const MidiInputSource& a, const MidiInputSource& b) { return a.hardware && !b.hardware; });
    std::vector<std::string> own;
    if (alsa_.isOpen()) own.push_back(alsa_.portName() + " (ALSA)");
    if (jack_.isOpen()) own.push_back(jack_.portName() + " (JACK)");
    std::vector<std::string> signature = alsa_.allPorts();
    for (std::string& p : jack_.allPorts()) signature.push_back("jack " + p);
    for (const MidiInputSource& s : sources) signature.push_back(s.id + (s.connected ? " +" : " -"));
    signature.insert(signature.end(), own.begin(), own.end());
    {
        std::lock_guard lock(mutex_);
        sources_ = std::move(sources);
        ownPorts_ = std::move(own);
        // A tick that has not been carried out yet stays shown as the user left it.
        for (const auto& [id, on] : requests_)
            for (MidiInputSource& s : sources_)
                if (s.id == id) s.connected = on;
    }
    if (signature != signature_) {
        signature_ = std::move(signature);
        post([this] {
            if (onDevicesChanged) onDevicesChanged();
        });
    }
}

}  // namespace varnel::sound
