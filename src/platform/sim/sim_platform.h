// The virtual-time platform: the same subsystems and handlers as the real program, with
// a clock that moves only when a test says so, a MIDI output that records every message
// with its time, and dialogs that answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/media_player.h"
#include "platform/midi_backend.h"
#include "platform/midi_output.h"
#include "platform/mixer.h"
#include "platform/services.h"
#include "platform/sim/sim_midi_input.h"
#include "platform/sim/sim_picture_checker.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_tray.h"
#include "platform/song_audio.h"
#include "platform/timer_scheduler.h"
#include "platform/window_model.h"
#include "platform/zlib/gzip_archive.h"

namespace varnel::sim {

class VirtualClock final : public Clock {
public:
    std::int64_t nowUs() const override { return nowUs_; }
    void set(std::int64_t us) { nowUs_ = us; }

private:
    std::int64_t nowUs_ = 0;
};

struct MidiEvent {
    enum class Kind { Open, Close, Program, NoteOn, NoteOff, Control, PitchBend, ChannelPressure, KeyPressure } kind;
    std::int64_t timeMs;
    int value = 0;     // device (Open), program (Program), note, controller, bend or pressure
    int velocity = 0;  // NoteOn; a controller's or a key pressure's value
    bool operator==(const MidiEvent&) const = default;
};

// Devices that record what they are sent. Device names are given by the test.
class RecordingMidiBackend final : public MidiBackend {
public:
    explicit RecordingMidiBackend(const Clock& clock, std::vector<std::string> devices = {"Test synthesizer"})
        : clock_(clock), devices_(std::move(devices)) {}

    int deviceCount() override { return static_cast<int>(devices_.size()); }
    std::string deviceName(int i) override;
    bool open(int index) override;
    void close() override;
    void programChange(std::uint8_t channel, std::uint8_t program) override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t channel, std::uint8_t note) override;
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) override;
    void pitchBend(std::uint8_t channel, std::uint16_t value) override;
    void channelPressure(std::uint8_t channel, std::uint8_t value) override;
    void keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) override;
    void setDueTime(std::optional<std::int64_t> dueUs) override { dueUs_ = dueUs; }

    std::vector<std::string>& devices() { return devices_; }
    // What is not a note nor a program, as "cc 7=100", "bend 8192", "pressure 5", "key pressure 60=5".
    std::vector<std::string> controlLog() const;
    const std::vector<MidiEvent>& events() const { return events_; }
    void clearEvents() { events_.clear(); }
    // Note events only, as "on 60 @0" / "off 60 @240", the easiest form to compare.
    std::vector<std::string> noteLog() const;
    // Notes that have had a note-on and no note-off since.
    std::vector<int> soundingNotes() const;
    // Note events with the due time they were sent with: "on 60 due 50" (ms), "off 60 now".
    const std::vector<std::string>& dueLog() const { return dueLog_; }
    int openDevice() const { return openDevice_; }
    int program() const { return program_; }

private:
    std::int64_t nowMs() const { return clock_.nowMs(); }
    const Clock& clock_;
    std::vector<std::string> devices_;
    std::vector<MidiEvent> events_;
    std::vector<std::string> dueLog_;
    std::optional<std::int64_t> dueUs_;
    void logDue(const char* what, int note);
    int openDevice_ = -1;
    int program_ = -1;
};

struct ShownMessage {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
    std::string title;
};

struct NumberRequest {
    std::string prompt, title;
    int initial;
};

// Answers dialogs from queues filled by the test; an empty queue answers OK / Cancel.
class ScriptedDialogs final : public Dialogs {
public:
    // A dialog takes the pointer from the model's controls, as a real one does.
    explicit ScriptedDialogs(WindowModel& model) : model_(model) {}
    MessageResult messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                             const std::string& title) override;
    std::optional<std::string> fileDialog(const FileDialogRequest& request) override;
    std::optional<int> inputNumber(const std::string& prompt, const std::string& title, int initial) override;

    std::deque<MessageResult> messageAnswers;
    std::deque<std::optional<std::string>> fileAnswers;  // nullopt = Cancel
    std::deque<std::optional<int>> numberAnswers;
    std::vector<ShownMessage> messages;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<NumberRequest> numberRequests;

private:
    WindowModel& model_;
};

// A media player whose position runs with the virtual clock (one unit per ms) while it
// plays. It opens files that start with "MThd"; its length is set by the test.
class SimMediaPlayer final : public MediaPlayer {
public:
    explicit SimMediaPlayer(const Clock& clock) : clock_(clock) {}
    bool mediaOpen(const std::string& path, std::string& error) override;
    void mediaPlay() override;
    void mediaPause() override;
    void mediaStop() override;
    void mediaClose() override;
    long mediaLength() override { return open_ ? length : 0; }
    long mediaPosition() override;

    long length = 1000;
    std::vector<std::string> calls;  // "open <path>", "play", "pause", "stop", "close"
    bool playing() const { return playing_; }
    bool isOpen() const { return open_; }

private:
    const Clock& clock_;
    bool open_ = false, playing_ = false;
    long position_ = 0;
    std::int64_t startedMs_ = 0;
};

// A mixer whose lines hold what the test gives them. Every use is logged, as "open 4",
// "read 4", "set 4 1489 1489", "release 4" or "open 4100 failed", so a test can tell a
// read from a change.
class SimMixer final : public Mixer {
public:
    struct Line {
        MixerVolume volume{MixerLine::kMaxVolume, MixerLine::kMaxVolume};
        bool opens = true;
    };
    std::unique_ptr<MixerLine> openLine(int componentType) override;

    Line& line(int componentType) { return lines_[componentType]; }
    MixerVolume volume(int componentType) { return lines_[componentType].volume; }
    // The log entries that set a volume.
    std::vector<std::string> sets() const;
    std::vector<std::string> log;
    int openLines = 0;  // lines opened and not yet released

private:
    std::map<int, Line> lines_;
};

// Sound files without a synthesizer: every request is kept, and `answer` (set before a
// save starts; it runs on the save's worker thread) decides what happens. Without one, the
// file holds the performance as text ("program 4", "on 60 @50", ..., "end 1250"), written
// atomically, with progress told at the start and the end.
class SimSongAudio final : public SongAudio {
public:
    using Answer = std::function<files::WriteResult(const SongPerformance&, SoundFileKind, const std::string& path,
                                                    const std::function<bool(double)>& progress)>;
    struct Request {
        SongPerformance song;
        SoundFileKind kind;
        std::string path;
    };
    files::WriteResult write(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                             const std::function<bool(double)>& progress) override;
    std::vector<Request> requests() const;
    static std::string describe(const SongPerformance& song);

    Answer answer;

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// The model, its timers on the virtual clock, a recording MIDI output and scripted
// dialogs, ready to host an App.
// The services a test or benchmark on a real front end keeps out of the real world: the
// media player, the mixer, the programs it would start, its scratch folder and calendar.
struct StandIns {
    explicit StandIns(const Clock& clock) : media(clock) {}
    SimMediaPlayer media;
    SimMixer mixer;
    SimProcessRunner processes;
    gzip::GzipArchive archive;
    SimTempFolder tempFolder;
    SimCalendar calendar;
    SimSongAudio songAudio;
    NoMidiInput midiInput;

    // An App's services: the front end's window model, clock, dialogs, pictures, tray,
    // desktop and user-interface thread, the given MIDI output, and these stand-ins.
    template <class FrontEnd>
    Services with(FrontEnd& front, MidiOutput& midi) {
        return Services{front.ui,           front.clock, midi,           front.dialogs, media,
                        front.pictureCheck, front.tray,  front.desktop,  processes,     archive,
                        tempFolder,         calendar,    front.uiThread, mixer,         songAudio,
                        midiInput};
    }
};

class SimPlatform final : public ModelObserver {
public:
    explicit SimPlatform(std::vector<std::string> midiDevices = {"Test synthesizer"});
    ~SimPlatform() override;

    // Moves the virtual clock forward, running every timer tick that falls due on the way
    // at its due time.
    void advance(std::int64_t ms);
    std::int64_t nowMs() const { return clock.nowMs(); }

    // Runs for a modal window when it is shown; without one the window stays open and
    // the test drives it after the call returns.
    std::function<void(Control& window)> onModal;
    void runModal(Control& window) override;
    void focusRequested(Control& c) override { focused = c.id(); }
    // A window made visible is on the screen at once, unless the test holds that back (and
    // says when with ui.windowShown).
    void controlChanged(Control& c, Property p) override;
    bool holdWindowShown = false;

    // Every service of this platform for an App, with `out` as its MIDI output.
    Services services(MidiOutput& out) {
        return Services{ui,        clock,   out,        dialogs,  media,    pictures, tray,     desktop,
                        processes, archive, tempFolder, calendar, uiThread, mixer,    songAudio,
                        midiInput};
    }
    Services services() { return services(midi); }

    WindowModel ui;
    VirtualClock clock;
    TimerScheduler timers{ui, clock};
    RecordingMidiBackend midiDevices;
    MidiOutput midi{midiDevices};
    ScriptedDialogs dialogs{ui};
    SimMediaPlayer media{clock};
    SimPictureChecker pictures;
    SimTray tray;
    SimDesktop desktop;
    SimProcessRunner processes;
    gzip::GzipArchive archive;
    SimTempFolder tempFolder;
    SimCalendar calendar;
    SimUiThread uiThread;
    SimMixer mixer;
    SimSongAudio songAudio;
    SimMidiInput midiInput{uiThread, clock};
    ControlId focused = kNoControl;
};

}  // namespace varnel::sim
