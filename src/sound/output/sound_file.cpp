/*
 * Writes stereo sound files through the run-time-loaded libsndfile into a descriptor the caller
 * opened. The constructor checks the library and the format, opens the file and sets clipping (and
 * Vorbis quality). Each `write` appends interleaved frames, and `finish` closes the file and
 * reports. Once `error_` is set, `ok()` stays false and later writes return at once.
 */
#include "sound/output/sound_file.h"

#include <sndfile.h>

#include <cerrno>

#include "sound/output/sndfile_library.h"

namespace varnel::sound {

namespace {

// An unknown kind gives 0, which sf_format_check then refuses.
int formatOf(SoundFileKind kind) {
    switch (kind) {
        case SoundFileKind::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SoundFileKind::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case SoundFileKind::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

// A failed write leaves the system's reason in errno when it came from the disk.
std::string writeError(SNDFILE* file) {
    if (errno != 0) return files::writeProblem(errno);
    return std::string("声音文件无法写入（") + sf_strerror(file) + "）";
}

}  // namespace

SoundFileWriter::SoundFileWriter(int fd, SoundFileKind kind, int sampleRate) {
    if (!sndfileAvailable()) {
        error_ = std::string("声音文件无法写入：缺少程序库 ") + kSndfileLibrary;
        return;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = formatOf(kind);
    if (!sf_format_check(&info)) {
        error_ = "这个版本的 libsndfile 写不了这种声音文件";
        return;
    }
    // Cleared first, so a nonzero errno in writeError can only come from this open.
    errno = 0;
    // SF_FALSE keeps sf_close from closing `fd`, which stays the caller's.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        error_ = writeError(nullptr);
        return;
    }
    // Floats beyond full scale are clipped rather than wrapped round into loud clicks.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (kind == SoundFileKind::OggVorbis) {
        // 0.6: about 190 kbit/s for stereo at 48 kHz, clear for a keyboard's sound.
        double quality = 0.6;
        sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
}

SoundFileWriter::~SoundFileWriter() {
    if (file_) sf_close(file_);
}

bool SoundFileWriter::write(const float* interleaved, long frames) {
    if (!ok()) return false;
    errno = 0;
    // A short count counts as failure: 100 of 1024 frames written sets error_.
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        error_ = writeError(file_);
        return false;
    }
    return true;
}

bool SoundFileWriter::finish() {
    if (!file_) return false;
    errno = 0;
    const int result = sf_close(file_);
    // Cleared before checking the result, so the destructor never closes it a second time; an
    // earlier write error is kept and makes this return false.
    file_ = nullptr;
    if (result != 0 && error_.empty())
        error_ = errno != 0 ? files::writeProblem(errno)
                            : std::string("声音文件无法完成（") + sf_error_number(result) + "）";
    return error_.empty();
}

}  // namespace varnel::sound
