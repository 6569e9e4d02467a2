// Save and Open: the recorded song as a song file or a MIDI file, and the choice of the
// file that Play plays.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"

namespace varnel::songs {

// The song and MIDI kinds (what the name decides: a song file, or a MIDI file for .mid and
// .midi).
inline constexpr const char* kSongFilter = "MIDI文本文件|*.txt|*.mid|*.mid";
// Opening: everything the keyboard opens first, then each kind, then every file.
inline constexpr const char* kOpenFilter =
    "歌曲和MIDI文件|*.txt;*.mid;*.midi|MIDI文本文件|*.txt|MIDI文件|*.mid;*.midi|所有文件|*";
// Saving: the song and MIDI kinds, and sound files, whose kind the name's extension decides
// as well.
inline constexpr const char* kSaveFilter =
    "MIDI文本文件|*.txt|*.mid|*.mid|WAV声音文件|*.wav|FLAC声音文件|*.flac|Ogg Vorbis声音文件|*.ogg";
inline constexpr const char* kSavedMessage = "保存文件成功";

// The upper-case extension of a path's file name (the text after its last "."), empty
// when the name has none. Folders with dots in their names do not count.
std::string fileExtension(std::string_view path);
// "MID" or "MIDI" in any case.
bool isMidiFileName(std::string_view path);

void saveClicked(App& app);
void openClicked(App& app);

void attachSaveOpenHandlers(App& app);

}  // namespace varnel::songs
