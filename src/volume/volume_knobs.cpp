/*
 * Places each volume knob from its mixer line's volume and turns pointer drags into mixer volumes.
 * A press records the pointer's y and captures the mouse, each move shifts the knob one pixel and
 * writes the matching volume to both channels, and a release ends the drag. Both knobs share the
 * drag state in app.g.
 */
#include "volume/volume_knobs.h"

#include <cmath>

namespace varnel::volume {

namespace {

void warn(App& app, const KnobSpec& knob) {
    app.sys.dialogs.messageBox(knob.openFailed, MessageIcon::Warning, MessageButtons::Ok);
}

void place(App& app, const KnobSpec& knob) {
    std::unique_ptr<MixerLine> line = app.sys.mixer.openLine(knob.line);
    if (!line) {
        warn(app, knob);  // the knob stays where the layout put it
        return;
    }
    const MixerVolume v = line->volume();
    line.reset();
    const double sum = static_cast<double>(v.left) + static_cast<double>(v.right);
    // At full master volume, 65535 per channel, 131070 / 2978.86 floors to 44, so the top is 116 -
    // 44 = 72, the highest a drag reaches.
    app.main(knob.name).setTop(kSilentTop - static_cast<int>(std::floor(sum / knob.placeDivisor)));
}

void pressed(App& app, Control& c) {
    app.g.knobDragOrigin = c.pointer().y;
    app.g.knobDragging = 1;
    app.ui().captureMouse(c.id());
}

void moved(App& app, const KnobSpec& knob, Control& c) {
    GlobalState& g = app.g;
    if (g.knobDragging == 0) return;
    const int y = c.pointer().y;
    // Below the knob's bottom edge the knob waits for the pointer to come back over it;
    // above its top edge it goes on climbing.
    if (y >= kKnobHeight) return;

    int top = c.geometry().top;
    // The direction is judged against the press point, not the last move, so the knob keeps
    // stepping while the pointer stays on one side of it.
    if (y < g.knobDragOrigin && top > kHighestTop)
        --top;
    else if (y > g.knobDragOrigin && top < kSilentTop)
        ++top;
    c.setTop(top);

    std::unique_ptr<MixerLine> line = app.sys.mixer.openLine(knob.line);
    if (!line) {
        warn(app, knob);
        return;
    }
    // For the master knob at the highest top, 44 pixels times 1489.43 rounds to 65535.
    const int v = static_cast<int>(std::lround((kSilentTop - top) * knob.dragFactor));
    line->setVolume({v, v});
}

void released(App& app) {
    app.g.knobDragging = 0;
    app.ui().releaseMouseCapture();
}

}  // namespace

void placeVolumeKnobs(App& app) {
    place(app, kMasterKnob);
    place(app, kSynthesizerKnob);
}

void attachVolumeKnobHandlers(App& app) {
    for (const KnobSpec* knob : {&kMasterKnob, &kSynthesizerKnob}) {
        Control& c = app.main(knob->name);
        // The handlers hold app by reference and knob by pointer into the constexpr specs, so app
        // must outlive these controls.
        c.onMouseDown = [&app](Control& k) { pressed(app, k); };
        c.onMouseMove = [&app, knob](Control& k) { moved(app, *knob, k); };
        c.onMouseUp = [&app](Control&) { released(app); };
    }
}

}  // namespace varnel::volume
