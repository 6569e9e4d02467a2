#include "app/startup.h"

#include "app/main_window_layout.h"
#include "app/picture_catalog.h"
#include "keyboard/instruments.h"
#include "keyboard/key_tables.h"
#include "keyboard/on_screen_keyboard.h"
#include "keyboard/playing.h"
#include "keyboard/sound.h"
#include "playback/playback_control.h"
#include "songs/recording.h"
#include "songs/save_open.h"
#include "volume/volume_knobs.h"

namespace varnel {

void createMainWindowAndHandlers(App& app) {
    Control& w = createMainWindow(app.ui());
    app.mainWindow = w.id();
    keyboard::attachPlayingHandlers(app);
    keyboard::attachInstrumentHandlers(app);
    songs::attachRecordingHandlers(app);
    songs::attachSaveOpenHandlers(app);
    playback::attachPlaybackHandlers(app);
    volume::attachVolumeKnobHandlers(app);
}

void runStartUpSequence(App& app, const std::string& programDirectory) {
    GlobalState& g = app.g;

    // 1. Splash window: comes with the auxiliary windows.
    // 2-3. Tray icon, then mainWindow hidden: come with the tray icon.

    // 4. Outline: pure black lies outside the window.
    app.ui().find(app.mainWindow)->setShape(std::string(pictures::outline), Rgb{0, 0, 0});

    // 5. Key tables.
    keyboard::setUpKeyTables(g);

    // 6. Initial values.
    g.lastNote = 255;
    g.playSource = 2;
    g.transpose = 0;

    // 7. The default instrument button, matching the start-up instrument.
    app.main("效果1").setChecked(true);

    // 8. MIDI output.
    keyboard::setUpMidiOutput(app);

    // 9. Volume knobs, from the mixer's current volumes.
    volume::placeVolumeKnobs(app);

    // 10. The on-screen keyboard.
    keyboard::buildKeyboard(app);

    // 11. Where the settings live. Nothing reads them before this stage.
    g.configFilePath = programDirectory + "/config.ini";

    // 12. Picture frames: come with the frames.
    // 13. Greeting line: comes with the greeting.

    // Until the tray icon is there to show it, the window shows itself once it is ready.
    app.ui().find(app.mainWindow)->setVisible(true);
}

}  // namespace varnel
