// The platform services the subsystems call, wired once by main() (real adapters) or by
// a test (the virtual-time platform).
#pragma once

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/media_player.h"
#include "platform/midi_output.h"
#include "platform/mixer.h"
#include "platform/picture_check.h"
#include "platform/tray.h"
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
    Mixer& mixer;
};

}  // namespace varnel
