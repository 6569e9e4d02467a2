/*
 * Draws the playback level on 音波画板 at each 时钟4 tick from a short history of levels, and switches
 * which of the two boards shows.
 */
#include "playback/level_display.h"

namespace varnel::playback {

void levelTick(App& app) {
    GlobalState& g = app.g;
    // The level is a note number halved and lowered by 10, so note 60 gives a y of 20.
    const int sample = g.playbackLevel / 2 - 10;
    Control& board = app.main("音波画板");
    board.clearCanvas();
    if (g.levelHistory.size() >= kLevelBars) g.levelHistory.resize(kLevelBars);
    const int height = board.geometry().height;
    for (std::size_t i = 1; i <= g.levelHistory.size(); ++i) {
        const int x = 10 * static_cast<int>(i);
        board.drawLine(x, g.levelHistory[i - 1], x - 8, height);
    }
    // Added after drawing, so a level shows from the next tick on; the history can hold 17 until
    // the next trim.
    g.levelHistory.insert(g.levelHistory.begin(), sample);
}

void showWaveBoard(App& app) {
    app.main("音值画板").setVisible(false);
    app.main("音波画板").setVisible(true);
}

void showValueBoard(App& app) {
    app.main("音值画板").setVisible(true);
    app.main("音波画板").setVisible(false);
}

}  // namespace varnel::playback
