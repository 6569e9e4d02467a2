// Recording: the notes played from the PC keyboard or with the mouse become a song
// text, each duration counted in 100 ms ticks of 时钟3 and quantised into a symbol.
#pragma once

#include "app/app.h"

namespace varnel::songs {

inline constexpr int kRecordTickMs = 100;

// Click on 录音, after the click has flipped its pressed state.
void toggleRecording(App& app);
// Ends a recording (录音 un-pressed, or Stop): the open note is closed with the time up to
// now and 播放 is enabled.
void stopRecording(App& app);
// Tick of 时钟3.
void recordTick(App& app);
// A playable PC key went down (not an auto-repeat), after its note sounded.
void recordKeyDown(App& app, int note);
// Any key-up, after the key lookup and after the last note was stopped.
void recordKeyUp(App& app);
// Left button down on a key, after its note sounded.
void recordMouseDown(App& app, int note);
// Left button up on a key, after the last note was stopped.
void recordMouseUp(App& app);

// Ends the note of recordSlot: appends its symbol and a space to songText, and either
// empties its slot or keeps the symbol there.
void closeRecordedNote(App& app, bool clearSlot);

// Connects 录音 and 时钟3.
void attachRecordingHandlers(App& app);

}  // namespace varnel::songs
