// Songs played into sound files: the same sound as the built-in synthesizer makes, at the
// same frames, in each kind of file; failures leave the old file whole and say why.
#include "sound/synth/song_renderer.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "sound/synth/builtin_synth.h"
#include "synth/audio_analysis.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
using testing::estimatePitch;
using testing::peak;

constexpr int kRate = 48000;

struct Folder {
    Folder() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("varnel-render-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string operator/(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

struct Sound {
    int rate = 0, channels = 0, format = 0;
    std::vector<float> left, right;
};

Sound readSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    Sound s;
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames; ++i) {
        s.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
        s.right.push_back(frames[static_cast<std::size_t>(i * info.channels + 1)]);
    }
    return s;
}

std::string contents(const std::string& path) { return files::readWholeFile(path, 1 << 20).value_or("<missing>"); }

// 60, 64 and 67 one after another, legato as the song clock plays them (each note stops
// at the tick that starts the next), then the "p@2" rest: "60@4 64@4 67@4 p@2".
SongPerformance threeNotes(int program) {
    SongPerformance song;
    song.program = program;
    song.events = {{50, true, 60},   {290, false, 60}, {290, true, 64},
                   {530, false, 64}, {530, true, 67},  {770, false, 67}};
    song.endMs = 1250;
    return song;
}

files::WriteResult renderTo(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                            std::vector<double>* told = nullptr) {
    SongRenderer renderer{varnel::testing::withTestSoundFont()};
    return renderer.write(song, kind, path, [told](double done) {
        if (told) told->push_back(done);
        return true;
    });
}

// The built-in synthesizer, offline, given the same notes at the same frames: FluidSynth
// starts an event at the block of 64 frames after it, in both.
Sound builtInReference(const SongPerformance& song, std::size_t frames) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    if (song.program >= 0) synth.programChange(0, static_cast<std::uint8_t>(song.program));
    EXPECT_TRUE(synth.waitUntilReady(5s));
    Sound s;
    s.left.resize(frames);
    s.right.resize(frames);
    std::size_t at = 0;
    auto renderUntil = [&](std::size_t frame) {
        frame = std::min((frame + 63) / 64 * 64, frames);
        if (frame > at) synth.render(s.left.data() + at, s.right.data() + at, static_cast<int>(frame - at));
        at = std::max(at, frame);
    };
    for (const auto& e : song.events) {
        renderUntil(static_cast<std::size_t>(e.ms * kRate / 1000));
        if (e.on)
            synth.noteOn(0, e.note, 100);
        else
            synth.noteOff(0, e.note);
    }
    renderUntil(frames);
    return s;
}

TEST(SongRenderer, TheFileHoldsWhatTheBuiltInSynthesizerPlays) {
    Folder dir;
    // 效果1, 效果8, and none: the channel's default, a quieter piano.
    const struct {
        int program;
        float loudest;
    } cases[] = {{4, 0.05f}, {19, 0.05f}, {-1, 0.03f}};
    for (const auto& [program, loudest] : cases) {
        SCOPED_TRACE(program);
        const SongPerformance song = threeNotes(program);
        std::vector<double> told;
        const files::WriteResult r = renderTo(song, SoundFileKind::Wav, dir / "song.wav", &told);
        ASSERT_TRUE(r.ok) << r.error;
        const Sound wav = readSound(dir / "song.wav");
        EXPECT_EQ(wav.rate, kRate);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The song, then its tail until quiet: longer than the song, shorter than the tail's cap.
        EXPECT_GT(wav.left.size(), std::size_t{1250 * 48});
        EXPECT_LT(wav.left.size(), std::size_t{(1250 + SongRenderer::kMaxTailMs) * 48});
        EXPECT_LT(peak(wav.left, wav.left.size() - 4096), 2e-4f);
        // Sample for sample the built-in synthesizer's sound, to 16 bits: the notes, their
        // frames and the instrument, through the same settings.
        const Sound ref = builtInReference(song, wav.left.size());
        float worst = 0;
        for (std::size_t i = 0; i < wav.left.size(); ++i)
            worst = std::max({worst, std::abs(wav.left[i] - ref.left[i]), std::abs(wav.right[i] - ref.right[i])});
        EXPECT_LT(worst, 2.0f / 32768) << "differs from the built-in synthesizer by " << worst;
        EXPECT_GT(peak(wav.left), loudest);
        // And it is in tune: 60, 64, 67 in their times.
        const double expected[] = {261.63, 329.63, 392.00};
        const double windows[][2] = {{0.10, 0.28}, {0.34, 0.52}, {0.58, 0.76}};
        for (int n = 0; n < 3; ++n) {
            const std::vector<float> part(wav.left.begin() + static_cast<long>(windows[n][0] * kRate),
                                          wav.left.begin() + static_cast<long>(windows[n][1] * kRate));
            EXPECT_NEAR(estimatePitch(part, kRate), expected[n], expected[n] * 0.02) << n;
        }
        // Progress goes from 0 to 1, never back.
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), 0.0);
        EXPECT_EQ(told.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    }
}

TEST(SongRenderer, FlacHoldsTheSameSamplesAndOggVorbisTheSameSound) {
    Folder dir;
    const SongPerformance song = threeNotes(4);
    ASSERT_TRUE(renderTo(song, SoundFileKind::Wav, dir / "song.wav").ok);
    ASSERT_TRUE(renderTo(song, SoundFileKind::Flac, dir / "song.flac").ok);
    ASSERT_TRUE(renderTo(song, SoundFileKind::OggVorbis, dir / "song.ogg").ok);
    const Sound wav = readSound(dir / "song.wav");
    const Sound flac = readSound(dir / "song.flac");
    const Sound ogg = readSound(dir / "song.ogg");
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(ogg.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // The same 16-bit samples; libsndfile reads FLAC's back a step of 1/32768 apart at most.
    ASSERT_EQ(flac.left.size(), wav.left.size());
    float apart = 0;
    for (std::size_t i = 0; i < wav.left.size(); ++i)
        apart = std::max({apart, std::abs(flac.left[i] - wav.left[i]), std::abs(flac.right[i] - wav.right[i])});
    EXPECT_LE(apart, 1.0f / 32768);
    // Lossy, but in time: the same length, and what differs is far below the sound.
    ASSERT_EQ(ogg.left.size(), wav.left.size());
    double error = 0, signal = 0;
    for (std::size_t i = 0; i < wav.left.size(); ++i) {
        error += std::pow(double(ogg.left[i]) - wav.left[i], 2);
        signal += std::pow(double(wav.left[i]), 2);
    }
    EXPECT_LT(10 * std::log10(error / signal), -20.0) << "the Vorbis file strays from the sound";
    EXPECT_LT(std::filesystem::file_size(dir / "song.ogg"), std::filesystem::file_size(dir / "song.flac"));
}

TEST(SongRenderer, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
    Folder dir;
    const std::string target = dir / "song.wav";
    const std::string old(300'000, 'x');  // larger than the limit below: only new bytes count
    ASSERT_TRUE(files::writeFileAtomic(target, old).ok);

    // The disk is full, in effect, 64 KB into the new file.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const files::WriteResult r = renderTo(threeNotes(4), SoundFileKind::Wav, target);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "文件太大");
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no half file beside it
}

TEST(SongRenderer, NothingIsWrittenWithoutASoundFontOrWhenStopped) {
    Folder dir;
    const std::string target = dir / "song.flac";
    ASSERT_TRUE(files::writeFileAtomic(target, "the old song").ok);

    SoundSettings noFont;
    noFont.soundFont = dir / "missing.sf2";
    SongRenderer silent{noFont};
    const files::WriteResult missing =
        silent.write(threeNotes(4), SoundFileKind::Flac, target, [](double) { return true; });
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "内置合成器的音色库“" + (dir / "missing.sf2") + "”无法读取");

    SongRenderer renderer{varnel::testing::withTestSoundFont()};
    int calls = 0;
    const files::WriteResult stopped =
        renderer.write(threeNotes(4), SoundFileKind::Flac, target, [&calls](double) { return ++calls < 3; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, "");  // the caller stopped it: nothing went wrong

    EXPECT_EQ(contents(target), "the old song");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(SongRenderer, ASongTooLongForAWavFileIsRefusedBeforeAnythingIsWritten) {
    Folder dir;
    SongPerformance song;
    song.events = {{50, true, 60}, {7 * 3600 * 1000, false, 60}};
    song.endMs = 7 * 3600 * 1000 + 480;  // seven hours: 4.8 GB of 16-bit stereo at 48 kHz
    const files::WriteResult r = renderTo(song, SoundFileKind::Wav, dir / "long.wav");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("WAV 文件放不下"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("FLAC"), std::string::npos) << r.error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
}  // namespace varnel::sound
