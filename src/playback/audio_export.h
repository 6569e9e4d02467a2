// The recorded song saved as sound: a WAV, FLAC or Ogg Vorbis file that sounds as 播放
// plays the song. The notes and their times come from the song clock's own rules
// (nextSongTick, the first tick, intervals counted from each tick's due time), the
// instrument is the one the song file would store, and the built-in synthesizer plays it
// into the file on a worker thread, much faster than real time, while the window stays
// playable. A save that takes longer than a moment shows its progress in a small window
// whose 取消 (or closing it) stops it; the file is written atomically, so a failed or
// stopped save leaves the old file as it was, and a failure is said, never a success.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "platform/song_audio.h"

namespace varnel::playback {

inline constexpr const char* kSoundSaveWindow = "soundSaveWindow";
inline constexpr const char* kSoundSaveTitle = "保存声音文件";
// How long a save runs before its progress window shows.
inline constexpr int kProgressDelayMs = 300;
inline constexpr int kProgressIntervalMs = 100;

// The kind of sound file a name asks for, by its extension in any case: WAV, FLAC, OGG or
// OGA (Ogg Vorbis); none for every other name.
std::optional<SoundFileKind> soundFileKind(std::string_view path);

// What 播放 sends to the output for `songText` (the text exactly as it is played, "p@2"
// and all), with `program` as the instrument.
SongPerformance performSong(std::string_view songText, int program);

// The save under way, kept by the App: a save still running when the program ends is
// stopped and waited for, and its unfinished file removed.
struct SoundSaveJob {
    SoundSaveJob() = default;
    SoundSaveJob(const SoundSaveJob&) = delete;
    SoundSaveJob& operator=(const SoundSaveJob&) = delete;
    ~SoundSaveJob() {
        stop.store(true);
        if (worker.joinable()) worker.join();
    }

    // Shared with the worker.
    std::atomic<bool> stop{false};
    std::atomic<int> permille{0};
    std::thread worker;
    // The user-interface thread's own.
    bool running = false;
    std::string path;
    ControlId window = kNoControl;
};

// Saves `songText` as `path`, a sound file of `kind`, with the current instrument. One save
// of sound runs at a time: asked for another meanwhile, the user is told to wait.
void saveSongAsSound(App& app, std::string songText, const std::string& path, SoundFileKind kind);

// Stops the save under way, if any; its old file stays as it was.
void stopSoundSave(App& app);

}  // namespace varnel::playback
