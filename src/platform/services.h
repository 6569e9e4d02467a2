// The platform services the subsystems call, wired once by main() (real adapters) or by
// a test (the virtual-time platform).
#pragma once

#include "platform/archive.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/media_player.h"
#include "platform/midi_input.h"
#include "platform/midi_output.h"
#include "platform/mixer.h"
#include "platform/picture_check.h"
#include "platform/process_runner.h"
#include "platform/song_audio.h"
#include "platform/temp_folder.h"
#include "platform/tray.h"
#include "platform/ui_thread.h"
#include "platform/window_model.h"

namespace varnel {

struct Services {
    WindowModel& ui;
    const Clock& clock;
    MidiOutput& midi;
    Dialogs& dialogs;
    MediaPlayer& media;
    const PictureChecker& pictures;
    Tray& tray;
    Desktop& desktop;
    // The registry tool: its editor, its archives, its scratch folder, the date it names
    // backups by, and the way its worker threads reach the window.
    ProcessRunner& processes;
    Archive& archive;
    TempFolder& tempFolder;
    const Calendar& calendar;
    UiThread& uiThread;
    // The system's audio mixer, for the volume knobs.
    Mixer& mixer;
    // Songs saved as sound files, by the built-in synthesizer; safe from any thread.
    SongAudio& songAudio;
    // The system's MIDI inputs: a hardware keyboard or another program playing into it.
    MidiInput& midiInput;
};

}  // namespace varnel
