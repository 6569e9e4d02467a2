#include "app/startup.h"

#include "app/main_window_layout.h"
#include "app/picture_catalog.h"
#include "decorations/greeting.h"
#include "decorations/picture_frames.h"
#include "keyboard/input_play.h"
#include "keyboard/instruments.h"
#include "keyboard/key_labels.h"
#include "keyboard/key_tables.h"
#include "keyboard/on_screen_keyboard.h"
#include "keyboard/playing.h"
#include "keyboard/sound.h"
#include "keyboard/sustain_pedal.h"
#include "platform/settings_location.h"
#include "platform/startup_trace.h"
#include "playback/playback_control.h"
#include "registry/registry_window.h"
#include "shell/auxiliary_windows.h"
#include "shell/tray_menu.h"
#include "songs/recording.h"
#include "songs/save_open.h"
#include "volume/volume_knobs.h"

namespace varnel {

void createMainWindowAndHandlers(App& app) {
    Control& w = createMainWindow(app.ui());
    startupMark("main window created");
    app.mainWindow = w.id();
    keyboard::attachPlayingHandlers(app);
    keyboard::attachInstrumentHandlers(app);
    keyboard::attachInputHandlers(app);
    songs::attachRecordingHandlers(app);
    songs::attachSaveOpenHandlers(app);
    playback::attachPlaybackHandlers(app);
    volume::attachVolumeKnobHandlers(app);
    decorations::attachPictureFrameHandlers(app);
    decorations::attachGreetingHandlers(app);
    shell::attachShellHandlers(app);
    registry::attachRegistryToolHandlers(app);
    keyboard::attachSustainPedal(app);
    startupMark("handlers attached");
}

void runStartUpSequence(App& app, const std::string& programDirectory) {
    GlobalState& g = app.g;
    app.programDirectory = programDirectory;

    // 1. The splash window; it closes itself.
    shell::showSplash(app);
    startupMark("stage: splash");

    // 2. The tray icon, the way back to a hidden window.
    shell::placeTrayIcon(app);
    startupMark("stage: tray icon");

    // 3. mainWindow hidden until the tray icon is clicked.
    shell::hideMainWindowAtStartUp(app);
    startupMark("stage: main window hidden");

    // 4. Outline: pure black lies outside the window.
    app.ui().find(app.mainWindow)->setShape(std::string(pictures::outline), Rgb{0, 0, 0});
    startupMark("stage: outline");

    // 5. Key tables.
    keyboard::setUpKeyTables(g);
    startupMark("stage: key tables");

    // 6. Initial values.
    g.lastNote = 255;
    g.playSource = 2;
    g.transpose = 0;

    // 7. The default instrument button, matching the start-up instrument.
    app.main("效果1").setChecked(true);
    startupMark("stage: default instrument button");

    // 8. MIDI output.
    keyboard::setUpMidiOutput(app);
    startupMark("stage: MIDI output");

    // 9. Volume knobs, from the mixer's current volumes.
    volume::placeVolumeKnobs(app);
    // Its warning box waits in an event loop where the tray works: 关闭 there ends the
    // program, and what is left of the sequence has no window to build on.
    if (!app.ui().isLive(app.mainWindow)) return;
    startupMark("stage: volume knobs");

    // 10. The on-screen keyboard.
    keyboard::buildKeyboard(app);
    startupMark("stage: on-screen keyboard");

    // 11. Where the settings live: beside the program when its folder is writable,
    // otherwise in the user's settings folder. Nothing reads them before this stage. A
    // config.ini beside a program whose folder is read-only is read where the user's own
    // has nothing.
    const std::string folder = app.settingsEnvironment ? settings::directory(programDirectory, *app.settingsEnvironment)
                                                       : settings::directory(programDirectory);
    g.configFilePath = folder + "/config.ini";
    app.configFallback = settings::ConfigFile::at(g.configFilePath, programDirectory + "/config.ini").fallback;
    // The key labels, when the user turned them on (they are the keyboard's own setting,
    // in keyboard.ini beside config.ini).
    keyboard::loadKeyLabels(app);
    startupMark("stage: settings file");

    // 12. Picture frames (a stored picture that cannot be shown is named in a message).
    decorations::loadPictureFrames(app);
    if (!app.ui().isLive(app.mainWindow)) return;
    startupMark("stage: picture frames");

    // 13. Greeting line.
    decorations::loadGreeting(app);
    startupMark("stage: greeting line");

    // A desktop without a tray could never show the window again: it starts shown there.
    shell::showMainWindowWithoutTray(app);
    startupMark("stage: start-up sequence done");

    // The MIDI inputs play from now on: the keys, the output and the recording are ready.
    app.sys.midiInput.start();
}

}  // namespace varnel
