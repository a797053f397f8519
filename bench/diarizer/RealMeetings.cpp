/*
 * Turns folders of recorded clips into conversations with known speaker times, following fixed
 * plans of speakers, levels and lengths. Loading trims each recording, cuts long ones into pieces
 * and scales each speaker to a common speech level, so that the decibel gains of a plan alone set
 * how far speakers lie apart. makeRealMeetings then deals clips from one shuffled deck per speaker
 * and mixes them turn by turn into a buffer. A single generator serves all meetings of a call, so
 * a change to one plan also alters the meetings after it.
 */
#include "RealMeetings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "SampleRate.h"
#include "detail/Audio.h"

namespace diarbench
{

namespace
{

// Ten milliseconds only at 16 kHz; the run lengths and margins counted in frames below rest on
// that.
constexpr std::size_t kLevelFrame = 160; // 10 ms
constexpr float kSpeechRms = 0.08f; // about -22 dBFS before the meeting's own level differences

// One meeting to build. The names must match the clip folders' names, and gainsDb needs one entry
// per speaker in the same order, as both are read with the same index.
struct Plan
{
    std::vector<std::string> speakers;
    std::vector<double> gainsDb;
    double seconds = 0.0;
    double silenceAt = -1.0; ///< where a 20 s silence starts; negative for none
};

// Klettres readers: same-sex pairs in 1, 2 and 6; levels up to 12 dB apart; the 20 s silence in meeting 3.
const std::vector<Plan>& klettresPlans()
{
    // Static, so the returned reference stays valid. A fourth value in a row is the start of the
    // silence; rows without it keep -1.
    static const std::vector<Plan> list = {
        { { "ml-m", "hu-m" }, { 0.0, -6.0 }, 75.0 },
        { { "uk-f", "es-f" }, { 0.0, -12.0 }, 70.0 },
        { { "ru-f", "nds-m", "cs-f" }, { 0.0, -4.0, -9.0 }, 100.0, 40.0 },
        { { "engb-f", "ml-m", "it-f", "de-m" }, { -3.0, 0.0, -12.0, -6.0 }, 120.0 },
        { { "uk-f", "hu-m", "es-f", "en-m", "ar-f" }, { 0.0, -5.0, -10.0, -2.0, -7.0 }, 160.0 },
        { { "ru-f", "engb-f", "de-f", "nds-m" }, { 0.0, -8.0, -3.0, -12.0 }, 110.0 },
    };
    return list;
}

// Telephony prompt speakers (six women, one man), the same shapes: same-sex pairs in 2 (one language) and 6,
// levels up to 12 dB apart, the 20 s silence in meeting 3.
const std::vector<Plan>& promptPlans()
{
    static const std::vector<Plan> list = {
        { { "allison-f", "carlo-m" }, { 0.0, -6.0 }, 75.0 },
        { { "june-f", "armelle-f" }, { 0.0, -12.0 }, 70.0 },
        { { "ivr-ru-f", "carlo-m", "july-f" }, { 0.0, -4.0, -9.0 }, 100.0, 40.0 },
        { { "paola-f", "allison-f", "carlo-m", "armelle-f" }, { -3.0, 0.0, -12.0, -6.0 }, 120.0 },
        { { "june-f", "carlo-m", "ivr-ru-f", "july-f", "paola-f" }, { 0.0, -5.0, -10.0, -2.0, -7.0 }, 160.0 },
        { { "allison-f", "ivr-ru-f", "paola-f", "july-f" }, { 0.0, -8.0, -3.0, -12.0 }, 110.0 },
    };
    return list;
}

// Mean power in dB, where a full-scale constant signal gives 0. The small term keeps the logarithm
// finite: digital silence, or no samples at all, comes out as -120.
double levelDb(const float* x, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(std::max<std::size_t>(n, 1)) + 1e-12);
}

// The clip from the first to the last run of 50 ms or more above its speech threshold (30 dB under its
// loudest frame, and at least 12 dB over its noise floor), with 30 ms either side: the recordings hold room
// noise, breaths and clicks around the spoken letter.
std::vector<float> trimmed(const std::vector<float>& clip)
{
    const std::size_t frames = clip.size() / kLevelFrame;
    if (frames == 0)
        return {};
    std::vector<double> level(frames);
    for (std::size_t f = 0; f < frames; ++f)
        level[f] = levelDb(clip.data() + f * kLevelFrame, kLevelFrame);
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double peak = sorted.back();
    // A fifth of the way up the sorted levels, so the noise estimate does not hang on one
    // unusually quiet frame.
    const double floor = sorted[sorted.size() / 5];
    // With a peak of -20 and a floor of -60 the threshold is max(-50, -48) = -48; with a floor of
    // -70 the peak rule wins at -50. If the loudest frame is less than 12 dB over the floor, no
    // frame passes and the result is empty.
    const double threshold = std::max(peak - 30.0, floor + 12.0);
    // Start values that cannot both hold once a run is found, so first >= last later means there
    // was none.
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t f = 0; f < frames;) {
        std::size_t g = f;
        while (g < frames && level[g] >= threshold)
            ++g;
        // Five frames are the 50 ms. Shorter bursts do not move the edges, though one lying
        // between two long runs stays in the clip.
        if (g - f >= 5) {
            first = std::min(first, f);
            last = g;
        }
        // Jumps past the run just measured, or one frame ahead if there was none; without that
        // step the loop would stand still on a quiet frame.
        f = g > f ? g : f + 1;
    }
    if (first >= last)
        return {};
    // Tests before subtracting, because the unsigned index would wrap. A run over frames 10 to 40
    // has first 10 and last 41, so samples 1120 up to 7040 are kept.
    const std::size_t from = first >= 3 ? (first - 3) * kLevelFrame : 0;
    const std::size_t to = std::min(clip.size(), (last + 3) * kLevelFrame);
    return std::vector<float>(clip.begin() + std::ptrdiff_t(from), clip.begin() + std::ptrdiff_t(to));
}

// A recording longer than 8 s (a telephone prompt may run to a minute) cut at its quietest 10 ms between 3 and
// 8 s, again and again: a turn of the meetings is never one long prompt.
std::vector<std::vector<float>> pieces(std::vector<float> clip)
{
    // Taken by value, as the loop eats the clip from the front. A 10 s clip whose quietest frame
    // lies at 5.2 s becomes pieces of 5.2 and 4.8 s. The rest after the last cut may be very
    // short, and an empty clip comes back as one empty piece; the caller filters both by length.
    constexpr std::size_t kLongest = 8 * kStreamSampleRate;
    std::vector<std::vector<float>> out;
    while (clip.size() > kLongest) {
        std::size_t cut = 3 * kStreamSampleRate;
        double quietest = 1e9;
        for (std::size_t at = 3 * kStreamSampleRate; at + kLevelFrame <= kLongest; at += kLevelFrame) {
            const double level = levelDb(clip.data() + at, kLevelFrame);
            // The strict comparison keeps the earliest of equally quiet frames.
            if (level < quietest) {
                quietest = level;
                cut = at;
            }
        }
        out.emplace_back(clip.begin(), clip.begin() + std::ptrdiff_t(cut));
        clip.erase(clip.begin(), clip.begin() + std::ptrdiff_t(cut));
    }
    out.push_back(std::move(clip));
    return out;
}

// Mean power of the frames within 20 dB of each clip's loudest: the level of the speech itself.
double speechPower(const std::vector<std::vector<float>>& clips)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& clip : clips) {
        const std::size_t frames = clip.size() / kLevelFrame;
        // Lies below the -120 that levelDb can return, so the first frame replaces it. The peak is
        // taken per clip, so a quiet clip still contributes its own speech frames.
        double peak = -200.0;
        for (std::size_t f = 0; f < frames; ++f)
            peak = std::max(peak, levelDb(clip.data() + f * kLevelFrame, kLevelFrame));
        for (std::size_t f = 0; f < frames; ++f) {
            if (levelDb(clip.data() + f * kLevelFrame, kLevelFrame) >= peak - 20.0) {
                for (std::size_t i = 0; i < kLevelFrame; ++i)
                    sum += double(clip[f * kLevelFrame + i]) * clip[f * kLevelFrame + i];
                count += kLevelFrame;
            }
        }
    }
    // Zero also stands for "nothing to measure", which makes the loader drop the speaker before it
    // would divide by it.
    return count > 0 ? sum / double(count) : 0.0;
}

// Hands out a speaker's clips in a shuffled order, reshuffling when all have been used.
class ClipDeck
{
public:
    // Keeps pointers only: the voice and the generator must outlive the deck, and the voice needs
    // at least one clip.
    ClipDeck(const RealVoice& voice, std::mt19937& random)
        : m_voice(&voice)
        , m_random(&random)
    { }

    const std::vector<float>& next()
    {
        // True on the first call too, as the order starts empty. After a reshuffle the clip dealt
        // last may come up again at once.
        if (m_position >= m_order.size()) {
            m_order.resize(m_voice->clips.size());
            for (std::size_t i = 0; i < m_order.size(); ++i)
                m_order[i] = i;
            std::shuffle(m_order.begin(), m_order.end(), *m_random);
            m_position = 0;
        }
        return m_voice->clips[m_order[m_position++]];
    }
    // Shows the clip that the following next() will deal, by dealing it and stepping back. It may
    // reshuffle and so draw from the generator.
    const std::vector<float>& peek()
    {
        const std::vector<float>& clip = next();
        --m_position;
        return clip;
    }

private:
    const RealVoice* m_voice;
    std::mt19937* m_random;
    std::vector<std::size_t> m_order;
    std::size_t m_position = 0;
};

} // namespace

std::vector<RealVoice> loadRealVoices(const std::string& clipFolder)
{
    std::vector<RealVoice> voices;
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // With the error code, a missing folder gives no entries and thus an empty result instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(clipFolder, error)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting folders and files fixes the clip indices, without
    // which the same seed could deal different clips on another machine.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".wav")
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        RealVoice voice;
        voice.name = folder.filename().string();
        for (const auto& file : files) {
            auto samples = diarizer::detail::readWav(file);
            if (!samples)
                continue;
            for (std::vector<float>& clip : pieces(trimmed(samples.value()))) {
                // Drops pieces under 40 ms, including the empty ones left by a recording without
                // speech.
                if (clip.size() >= 4 * kLevelFrame)
                    voice.clips.push_back(std::move(clip));
            }
        }
        const double power = speechPower(voice.clips);
        if (voice.clips.empty() || power <= 0.0)
            continue;
        // One gain for the whole speaker, so differences between that speaker's clips remain. A
        // measured level of 0.02 gives 0.08 / 0.02 = 4.
        const float gain = kSpeechRms / float(std::sqrt(power));
        for (auto& clip : voice.clips) {
            for (float& s : clip)
                s *= gain;
        }
        voices.push_back(std::move(voice));
    }
    return voices;
}

std::vector<float> joinedClips(const RealVoice& voice)
{
    std::vector<float> out;
    for (const auto& clip : voice.clips) {
        // Pauses of 0.2 s go between clips only, not before the first or after the last.
        if (!out.empty())
            out.insert(out.end(), std::size_t(0.2 * kStreamSampleRate), 0.0f);
        out.insert(out.end(), clip.begin(), clip.end());
    }
    return out;
}

std::vector<NamedMeeting> makeRealMeetings(const std::vector<RealVoice>& voices, RealFamily family, unsigned seed)
{
    const std::vector<Plan>& plans = family == RealFamily::Prompts ? promptPlans() : klettresPlans();
    std::vector<NamedMeeting> meetings;
    // The generator's sequence is fixed by the standard, but the distributions and the shuffle are
    // not, so one seed may give other meetings with another standard library.
    std::mt19937 random(seed);
    for (std::size_t p = 0; p < plans.size(); ++p) {
        const Plan& plan = plans[p];
        std::vector<ClipDeck> decks;
        std::vector<float> gains;
        for (std::size_t s = 0; s < plan.speakers.size(); ++s) {
            auto it = std::find_if(
                voices.begin(), voices.end(), [&](const RealVoice& v) { return v.name == plan.speakers[s]; });
            // One missing speaker discards the meetings already built too, so the caller gets the
            // full set or nothing.
            if (it == voices.end()) {
                std::fprintf(stderr, "real voices: no clips of speaker %s\n", plan.speakers[s].c_str());
                return {};
            }
            decks.emplace_back(*it, random);
            // Decibels to an amplitude factor: -6 gives about 0.50, -12 about 0.25.
            gains.push_back(float(std::pow(10.0, plan.gainsDb[s] / 20.0)));
        }
        NamedMeeting named;
        named.name = "meeting-" + std::to_string(p + 1);
        named.speakers = plan.speakers;
        Meeting& meeting = named.meeting;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<std::size_t> who(0, plan.speakers.size() - 1);
        std::size_t previous = plan.speakers.size();
        double cursor = 0.5;
        // Plans without a silence count as already done, which switches off the check below.
        bool silenced = plan.silenceAt < 0.0;
        while (cursor < plan.seconds) {
            std::size_t speaker = who(random);
            // Steps on by 1 to n - 1 places, which cannot land on the same speaker again: of
            // three, speaker 1 goes to 2 or 0. The max avoids a division by zero in a plan with
            // one speaker.
            if (speaker == previous)
                speaker = (speaker + 1 + who(random) % std::max<std::size_t>(1, plan.speakers.size() - 1))
                    % plan.speakers.size();
            // Conversation leans short: four turns in ten are 0.5 to 2.5 s, the others 2.5 to 8 s.
            const double wanted = unit(random) < 0.4 ? 0.5 + 2.0 * unit(random) : 2.5 + 5.5 * unit(random);
            // A copy, since the turn grows and the stored clip must not. The first clip is taken
            // whatever its length, so a turn is never empty but may exceed the wanted length.
            std::vector<float> turn = decks[speaker].next();
            for (;;) {
                const std::size_t pause = std::size_t((0.1 + 0.2 * unit(random)) * kStreamSampleRate);
                const std::vector<float>& more = decks[speaker].peek();
                // Adds a clip only if it fits along with its pause. With 3 s wanted, 1.2 + 0.2 +
                // 1.0 = 2.4 is accepted, and a further 0.2 + 0.9 would make 3.5 and stops. The
                // rejected clip stays on the deck for the speaker's next turn.
                if (double(turn.size() + pause + more.size()) / kStreamSampleRate > wanted)
                    break;
                turn.insert(turn.end(), pause, 0.0f);
                const std::vector<float>& taken = decks[speaker].next();
                turn.insert(turn.end(), taken.begin(), taken.end());
            }
            double start = cursor + 0.2 + 1.0 * unit(random);
            if (previous != plan.speakers.size() && unit(random) < 0.08)
                start = std::max(0.0, cursor - 0.2 - 0.3 * unit(random)); // talks over the end of the last turn
            // The first turn due at or after the mark is moved, once, to 20 s after the latest
            // end, replacing even an overlap. With the mark at 40, a cursor of 39.5 and a start of
            // 40.1, speech resumes at 59.5.
            if (!silenced && start >= plan.silenceAt) {
                start = cursor + 20.0;
                silenced = true;
            }
            const std::size_t offset = std::size_t(start * kStreamSampleRate);
            if (meeting.samples.size() < offset + turn.size())
                meeting.samples.resize(offset + turn.size(), 0.0f);
            // Sums onto what is there, so an overlap holds both voices, each at its own gain.
            for (std::size_t i = 0; i < turn.size(); ++i)
                meeting.samples[offset + i] += gains[speaker] * turn[i];
            const double end = start + double(turn.size()) / kStreamSampleRate;
            meeting.turns.push_back({ plan.speakers[speaker], start, end });
            // A short turn can end inside the one it talks over: from 11.6 to 11.9 with the cursor
            // at 12.0, the cursor stays at 12.0.
            cursor = std::max(cursor, end);
            previous = speaker;
        }
        meeting.samples.resize(meeting.samples.size() + 8000, 0.0f);
        // A faint noise floor, as any real channel has.
        std::normal_distribution<float> noise(0.0f, 0.0005f);
        for (float& s : meeting.samples)
            s += noise(random);
        // The reference meeting points into named, so the tail and noise must be in place before
        // this move.
        meetings.push_back(std::move(named));
    }
    return meetings;
}

} // namespace diarbench
