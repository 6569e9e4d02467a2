/*
 * Drives 保存 and 打开. askFileName runs the file dialog and keeps the chosen name as 通用对话框1's
 * caption, which openClicked reads to set playSource. Saving picks a writer by the chosen name's
 * extension: a sound kind goes to the playback exporter, .mid or .midi to exportMidiFile, and
 * anything else to a song file. The MIDI and song file writes report in a message box.
 */
#include "songs/save_open.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"
#include "playback/audio_export.h"
#include "songs/midi_export.h"
#include "songs/notation.h"

namespace varnel::songs {

std::string fileExtension(std::string_view path) {
    // Both separators are searched, so "a.b/song" and "a.b\song" have no extension. "Song.Mid"
    // gives "MID", and "song." gives an empty extension.
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

bool isMidiFileName(std::string_view path) {
    const std::string ext = fileExtension(path);
    return ext == "MID" || ext == "MIDI";
}

namespace {

// Shows 通用对话框1; a chosen name becomes its file name.
std::optional<std::string> askFileName(App& app, FileDialogRequest::Kind kind, const char* title) {
    Control& dialog = app.main("通用对话框1");
    FileDialogRequest request;
    request.kind = kind;
    request.title = title;
    request.filter = kind == FileDialogRequest::Kind::Open ? kOpenFilter : kSaveFilter;
    // The dialog opens at the name chosen last.
    request.fileName = dialog.caption();
    auto chosen = app.sys.dialogs.fileDialog(request);
    if (chosen) dialog.setCaption(*chosen);
    return chosen;
}

}  // namespace

void saveClicked(App& app) {
    GlobalState& g = app.g;
    if (g.songText.empty()) return;
    const auto chosen = askFileName(app, FileDialogRequest::Kind::Save, "保存");
    if (!chosen) return;

    // A sound file is played into on a worker thread; it says itself how that went.
    if (const auto sound = playback::soundFileKind(*chosen)) {
        // "p@2" follows the space that closeRecordedNote ends each note with, making a final rest
        // token. In a MIDI file it writes nothing, since only note tokens become records.
        playback::saveSongAsSound(app, g.songText + "p@2", *chosen, *sound);
        return;
    }
    const int instrument = app.midi().midiGetInstrument();
    const files::WriteResult written = isMidiFileName(*chosen)
                                           ? exportMidiFile(g.songText + "p@2", *chosen)
                                           : files::writeFileAtomic(*chosen, songFileBytes(instrument, g.songText));
    if (written.ok) {
        app.sys.dialogs.messageBox(kSavedMessage, MessageIcon::Information);
    } else {
        app.sys.dialogs.messageBox("无法保存文件“" + *chosen + "”：" + written.error + "\n原来的文件没有改变。",
                                   MessageIcon::Error);
    }
}

void openClicked(App& app) {
    GlobalState& g = app.g;
    if (askFileName(app, FileDialogRequest::Kind::Open, "打开")) g.songText.clear();
    // This also runs after a cancel: playSource then follows the name chosen before, 1 for a MIDI
    // name and 2 for any other.
    g.playSource = isMidiFileName(app.main("通用对话框1").caption()) ? 1 : 2;
}

void attachSaveOpenHandlers(App& app) {
    app.main("保存").onClick = [&app](Control&) { saveClicked(app); };
    app.main("打开").onClick = [&app](Control&) { openClicked(app); };
}

}  // namespace varnel::songs
