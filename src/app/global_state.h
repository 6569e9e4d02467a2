// The one record of process-wide state that the subsystems share. Every item has the
// value it starts with here; the start-up sequence sets the ones marked there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keyboard/input_notes.h"
#include "keyboard/sustain.h"
#include "platform/window_model.h"
#include "songs/notation.h"

namespace varnel {

struct GlobalState {
    // Playback through the media player (a MIDI file the import does not take).
    int mediaPaused = 0;
    int mediaPlaying = 0;

    // Playing from the PC keyboard.
    int keyFound = 0;
    std::vector<int> heldKeyCodes;  // copy of pcKeyCodes, set at start-up
    std::vector<int> keyDownFlags;  // one 0 per pcKeyCodes entry, set at start-up
    int keyAlreadyDown = 0;
    int currentNote = 0;
    // Space is held as the sustain pedal (keyboard/sustain_pedal).
    bool sustainPedalDown = false;

    // Key tables and the on-screen keyboard.
    std::vector<int> pcKeyCodes;     // set at start-up
    std::vector<int> pcKeyNotes;     // set at start-up
    std::vector<int> noteNumbers;    // set at start-up
    std::vector<int> blackKeyNotes;  // filled while the keyboard is built
    std::vector<ControlId> keyControls = std::vector<ControlId>(kKeyPositions + 1, kNoControl);  // 1-based
    ControlId litKey = kNoControl;
    int litKeyIsBlack = 0;
    // The keys show which PC key plays them and the note they sound (keyboard.ini).
    bool keyLabelsShown = false;
    bool litKeyDown = false;  // litKey is drawn pressed (not only remembered)

    // Sound.
    std::uint8_t lastNote = 255;  // set at start-up; 255 = none
    std::uint8_t transpose = 0;   // set at start-up
    // Notes sounded from the keys (PC keyboard or mouse) and not stopped since, so that
    // nothing keeps sounding once every key and the mouse button are up.
    std::vector<bool> liveNotes = std::vector<bool>(128, false);
    int mouseKeyHeld = 0;  // the mouse button holds an on-screen key
    // The note the song clock sounded last, 255 when none sounds. A mouse press during a
    // song takes lastNote over without stopping the song's note, so the clock keeps its own.
    std::uint8_t songNote = 255;
    // The identity of each device of 设备名组合框, item by item: the chosen device is opened
    // by it, since its position changes when devices are plugged in or out.
    std::vector<std::string> deviceIds;
    // What the MIDI inputs hold, and the sustain pedals that hold notes of keys let go.
    keyboard::InputNotes inputNotes;
    keyboard::Sustain sustain;

    // Recording.
    int recordingOn = 0;
    int recordSlot = 0;
    std::vector<std::string> recordDurations = std::vector<std::string>(kRecordSlots + 1);  // slot k = note k
    std::string songText;
    int noteClosedByKeyDown = 0;

    // Playback.
    int playSource = 2;  // set at start-up
    int playbackIndex = 0;
    songs::TokenList playbackTokens;
    int playbackLevel = 0;
    std::string staffText1, staffText2, staffText3, staffText4, staffText5;
    std::vector<int> levelHistory;
    std::string loadedSongText;
    int openFileNumber = 0;

    // Volume knobs.
    int knobDragging = 0;
    int knobDragOrigin = 0;

    // Decorations.
    std::string configFilePath;  // set at start-up
    std::uint8_t frameStyle = 0;

    // Registry tool.
    std::string backupFileName;

    // Settings window.
    int settingsShown = 0;

    static constexpr int kKeyPositions = 71;
    static constexpr int kRecordSlots = 255;
};

}  // namespace varnel
