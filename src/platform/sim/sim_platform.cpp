/*
 * Test doubles behind the platform interfaces: a MIDI backend that records each message with the
 * virtual time, dialogs that answer from queues, a media player and a mixer run by the virtual
 * clock and by values the test sets, and a song writer that logs its requests. SimPlatform owns
 * all of them and moves the clock, running timers in due order. It also observes the window model,
 * standing in for modal waits, focus and the showing of windows.
 */
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <fstream>

namespace varnel::sim {

std::string RecordingMidiBackend::deviceName(int i) {
    return (i >= 0 && i < deviceCount()) ? devices_[static_cast<std::size_t>(i)] : std::string();
}

bool RecordingMidiBackend::open(int index) {
    // A bad index is refused and leaves both the open device and the record untouched.
    if (index < 0 || index >= deviceCount()) return false;
    openDevice_ = index;
    events_.push_back({MidiEvent::Kind::Open, nowMs(), index});
    return true;
}

void RecordingMidiBackend::close() {
    openDevice_ = -1;
    events_.push_back({MidiEvent::Kind::Close, nowMs()});
}

// The channel is not recorded; only the program is, and program() then reports it.
void RecordingMidiBackend::programChange(std::uint8_t, std::uint8_t program) {
    program_ = program;
    events_.push_back({MidiEvent::Kind::Program, nowMs(), program});
}

void RecordingMidiBackend::noteOn(std::uint8_t, std::uint8_t note, std::uint8_t velocity) {
    events_.push_back({MidiEvent::Kind::NoteOn, nowMs(), note, velocity});
    logDue("on", note);
}

void RecordingMidiBackend::noteOff(std::uint8_t, std::uint8_t note) {
    events_.push_back({MidiEvent::Kind::NoteOff, nowMs(), note});
    logDue("off", note);
}

void RecordingMidiBackend::controlChange(std::uint8_t, std::uint8_t controller, std::uint8_t value) {
    events_.push_back({MidiEvent::Kind::Control, nowMs(), controller, value});
}

void RecordingMidiBackend::pitchBend(std::uint8_t, std::uint16_t value) {
    events_.push_back({MidiEvent::Kind::PitchBend, nowMs(), value});
}

void RecordingMidiBackend::channelPressure(std::uint8_t, std::uint8_t value) {
    events_.push_back({MidiEvent::Kind::ChannelPressure, nowMs(), value});
}

void RecordingMidiBackend::keyPressure(std::uint8_t, std::uint8_t note, std::uint8_t value) {
    events_.push_back({MidiEvent::Kind::KeyPressure, nowMs(), note, value});
}

std::vector<std::string> RecordingMidiBackend::controlLog() const {
    std::vector<std::string> log;
    for (const MidiEvent& e : events_) {
        const std::string v = std::to_string(e.value), w = std::to_string(e.velocity);
        // Notes, programs, opens and closes fall through to default and are left out.
        switch (e.kind) {
            case MidiEvent::Kind::Control: log.push_back("cc " + v + "=" + w); break;
            case MidiEvent::Kind::PitchBend: log.push_back("bend " + v); break;
            case MidiEvent::Kind::ChannelPressure: log.push_back("pressure " + v); break;
            case MidiEvent::Kind::KeyPressure: log.push_back("key pressure " + v + "=" + w); break;
            default: break;
        }
    }
    return log;
}

void RecordingMidiBackend::logDue(const char* what, int note) {
    // The due time is kept in microseconds and shown in whole milliseconds: 50'000 us gives "on 60
    // due 50". With no due time set, it reads "on 60 now".
    dueLog_.push_back(std::string(what) + " " + std::to_string(note) +
                      (dueUs_ ? " due " + std::to_string(*dueUs_ / 1000) : std::string(" now")));
}

std::vector<std::string> RecordingMidiBackend::noteLog() const {
    std::vector<std::string> log;
    for (const MidiEvent& e : events_) {
        if (e.kind == MidiEvent::Kind::NoteOn)
            log.push_back("on " + std::to_string(e.value) + " @" + std::to_string(e.timeMs));
        else if (e.kind == MidiEvent::Kind::NoteOff)
            log.push_back("off " + std::to_string(e.value) + " @" + std::to_string(e.timeMs));
    }
    return log;
}

std::vector<int> RecordingMidiBackend::soundingNotes() const {
    std::vector<int> sounding;
    for (const MidiEvent& e : events_) {
        if (e.kind == MidiEvent::Kind::NoteOn) {
            // A repeated note-on keeps a single entry, and the one note-off after it removes it.
            if (std::find(sounding.begin(), sounding.end(), e.value) == sounding.end()) sounding.push_back(e.value);
        } else if (e.kind == MidiEvent::Kind::NoteOff) {
            sounding.erase(std::remove(sounding.begin(), sounding.end(), e.value), sounding.end());
        } else if (e.kind == MidiEvent::Kind::Close) {
            sounding.clear();  // closing a device silences it
        }
    }
    return sounding;
}

MessageResult ScriptedDialogs::messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                          const std::string& title) {
    // Done before the answer is chosen, and likewise in fileDialog and inputNumber, so a press in
    // progress ends whatever the test answers.
    model_.endMousePress();
    messages.push_back({text, icon, buttons, title});
    // A queued answer is used as it is, even one the buttons could not give.
    if (!messageAnswers.empty()) {
        MessageResult r = messageAnswers.front();
        messageAnswers.pop_front();
        return r;
    }
    // With nothing queued, the choice that declines is returned: Ok for Ok alone, Cancel for
    // OkCancel, No for YesNo.
    switch (buttons) {
        case MessageButtons::Ok: return MessageResult::Ok;
        case MessageButtons::OkCancel: return MessageResult::Cancel;
        case MessageButtons::YesNo: return MessageResult::No;
    }
    return MessageResult::Ok;
}

std::optional<std::string> ScriptedDialogs::fileDialog(const FileDialogRequest& request) {
    model_.endMousePress();
    fileRequests.push_back(request);
    // With no answer queued, the dialog counts as cancelled; the request is recorded either way.
    if (fileAnswers.empty()) return std::nullopt;
    auto r = fileAnswers.front();
    fileAnswers.pop_front();
    return r;
}

std::optional<int> ScriptedDialogs::inputNumber(const std::string& prompt, const std::string& title, int initial) {
    model_.endMousePress();
    numberRequests.push_back({prompt, title, initial});
    if (numberAnswers.empty()) return std::nullopt;
    auto r = numberAnswers.front();
    numberAnswers.pop_front();
    return r;
}

bool SimMediaPlayer::mediaOpen(const std::string& path, std::string& error) {
    calls.push_back("open " + path);
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    // Only the first four bytes are read. A file that cannot be opened, or that fails that read,
    // leaves the player's state as it was.
    if (!in || !in.read(magic, 4) || std::string(magic, 4) != "MThd") {
        error = in ? "not a MIDI file" : "cannot be opened";
        return false;
    }
    open_ = true;
    playing_ = false;
    position_ = 0;
    return true;
}

void SimMediaPlayer::mediaPlay() {
    calls.push_back("play");
    // Play while already playing keeps the first start time, so the position does not jump back.
    if (!open_ || playing_) return;
    playing_ = true;
    startedMs_ = clock_.nowMs();
}

long SimMediaPlayer::mediaPosition() {
    if (!open_) return 0;
    long pos = position_;
    // The position is the stored offset plus the virtual time since play, capped at length. Paused
    // at 300, played at 1000 ms and read at 1200 ms, it gives 500.
    if (playing_) pos += static_cast<long>(clock_.nowMs() - startedMs_);
    return std::min(pos, length);
}

void SimMediaPlayer::mediaPause() {
    calls.push_back("pause");
    position_ = mediaPosition();
    playing_ = false;
}

void SimMediaPlayer::mediaStop() {
    calls.push_back("stop");
    // Stop keeps the position rather than rewinding; only mediaClose resets it to 0.
    position_ = mediaPosition();
    playing_ = false;
}

void SimMediaPlayer::mediaClose() {
    calls.push_back("close");
    open_ = playing_ = false;
    position_ = 0;
}

namespace {

class SimMixerLine final : public MixerLine {
public:
    // Each line counts itself in openLines for as long as it lives and holds the mixer by
    // reference, so the mixer must outlive it.
    SimMixerLine(SimMixer& mixer, int type) : mixer_(mixer), type_(type) { ++mixer_.openLines; }
    ~SimMixerLine() override {
        --mixer_.openLines;
        mixer_.log.push_back("release " + std::to_string(type_));
    }
    MixerVolume volume() override {
        mixer_.log.push_back("read " + std::to_string(type_));
        return mixer_.volume(type_);
    }
    void setVolume(MixerVolume v) override {
        // A volume out of range is clamped to 0..kMaxVolume before it is logged and stored.
        v.left = std::clamp(v.left, 0, kMaxVolume);
        v.right = std::clamp(v.right, 0, kMaxVolume);
        mixer_.log.push_back("set " + std::to_string(type_) + " " + std::to_string(v.left) + " " +
                             std::to_string(v.right));
        mixer_.line(type_).volume = v;
    }

private:
    SimMixer& mixer_;
    int type_;
};

}  // namespace

std::unique_ptr<MixerLine> SimMixer::openLine(int componentType) {
    // line() creates a missing entry with full volume and opens set, so a type the test never
    // touched opens.
    if (!line(componentType).opens) {
        log.push_back("open " + std::to_string(componentType) + " failed");
        return nullptr;
    }
    log.push_back("open " + std::to_string(componentType));
    return std::make_unique<SimMixerLine>(*this, componentType);
}

std::vector<std::string> SimMixer::sets() const {
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (entry.rfind("set ", 0) == 0) out.push_back(entry);
    return out;
}

SimPlatform::SimPlatform(std::vector<std::string> midiDevicesList) : midiDevices(clock, std::move(midiDevicesList)) {
    // Registered for as long as the platform lives; the destructor unregisters it.
    ui.addObserver(this);
}

SimPlatform::~SimPlatform() { ui.removeObserver(this); }

void SimPlatform::advance(std::int64_t ms) {
    // Example: at 0 ms with ticks due at 40 and 80, advance(100) sets the clock to 40 and runs
    // that tick, then does the same at 80, then ends at 100. A timer re-armed within the target
    // runs again in the same call.
    const std::int64_t target = clock.nowUs() + ms * 1000;
    for (;;) {
        auto due = timers.nextDueUs();
        if (!due || *due > target) break;
        // The clock never moves back when a tick is already overdue.
        if (*due > clock.nowUs()) clock.set(*due);
        timers.runDue();
    }
    clock.set(target);
}

void SimPlatform::runModal(Control& window) {
    if (onModal) onModal(window);
}

void SimPlatform::controlChanged(Control& c, Property p) {
    // Only a window turning visible is reported as shown, and holdWindowShown leaves even that to
    // the test.
    if (p == Property::Visible && c.kind() == ControlKind::Window && c.visible() && !holdWindowShown)
        ui.windowShown(c.id());
}

std::string SimSongAudio::describe(const SongPerformance& song) {
    std::string text = "program " + std::to_string(song.program) + "\n";
    for (const SongPerformance::Event& e : song.events)
        text += (e.on ? "on " : "off ") + std::to_string(e.note) + " @" + std::to_string(e.ms) + "\n";
    return text + "end " + std::to_string(song.endMs) + "\n";
}

files::WriteResult SimSongAudio::write(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                                       const std::function<bool(double)>& progress) {
    // The handler is copied under the lock and called outside it, so it can call requests()
    // without blocking on the non-recursive mutex.
    Answer handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({song, kind, path});
        handler = answer;
    }
    if (handler) return handler(song, kind, path, progress);
    // A false from the first progress call stops the save before any file is written. The result
    // of the final call is ignored.
    if (!progress(0.0)) return {false, {}};
    files::WriteResult written = files::writeFileAtomic(path, describe(song));
    if (written.ok) progress(1.0);
    return written;
}

std::vector<SimSongAudio::Request> SimSongAudio::requests() const {
    // Returns a copy taken under the lock, because a save may be adding to it from its worker
    // thread.
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace varnel::sim
