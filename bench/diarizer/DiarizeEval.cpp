// Evaluation of the diarization engine on synthetic and real-voice meetings (not a test; run by hand):
//   diarize-eval --mode offline|streaming|windowed WAV RTTM   one diarizer over one meeting
//   diarize-eval --generate DIR [--meetings N] [--seconds S] [--seed K]   meetings with their reference RTTM
//   diarize-eval --suite [--real DIR] [--only synthetic|real] [--modes offline,streaming,windowed]
//       [--meetings N] [--seconds S] [--seed K] [--revise-every S] [--no-final-revision]
//       every diarizer on the synthetic and the real-voice set: DER, speaker counts, embedding EER, RTF (the
//       windowed live mode re-clustering every S seconds, 0: never, and once more at the end unless told not to)
//   diarize-eval --make-real CLIPDIR DIR [--family klettres|prompts] [--seed K]   a real-voice set (make-real-voices
//       and make-prompt-voices run it; another seed gives other meetings of the same plans, to check a choice on)
//   diarize-eval --fit MODELFILE [--builtin CPPFILE]           fits the embedding model on the training voices
//   diarize-eval --fit-real MODELFILE --train CLIPDIR [--with-synthetic] [--narrowband-copies]
//       [--cross-calibrate K | --calibrate-at-eer]
//       [--bands-below HZ] [--builtin CPPFILE] [--about "LINE|LINE"]   fits it on recorded speakers, calibrated
//       from their enrolment curve
//   diarize-eval --voice-figures CLIPDIR|synthetic [--narrowband]   pair and enrolment figures of the embedding
//       on a speaker set (through a 4 kHz channel with --narrowband)
//   diarize-eval --voice-report CLIPDIR   the pitch of each speaker's clips
//   diarize-eval --streaming-cost MINUTES   processor time and longest call of each live mode over one long
//       synthetic meeting
//   diarize-eval --make-naming-fixture CLIPDIR DIR ENROLLED OTHER OTHER   the recordings of the enrolled-voice
//       end-to-end test (tests/data/Diarizer/SOURCES)
//   --model MODELFILE (any mode) runs the engine with that model in place of the built-in one; --similarity T
//   sets the match threshold that the windowed mode's speaker distance (1 - T) follows (0.65 by default)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <Eigen/Dense>

#include "Embedding.h"
#include "EnrolledNaming.h"
#include "Meetings.h"
#include "OfflineDiarizer.h"
#include "RealMeetings.h"
#include "SampleRate.h"
#include "Scoring.h"
#include "StreamingDiarizer.h"
#include "VoiceFigures.h"
#include "WindowedDiarizer.h"
#include "detail/Audio.h"
#include "detail/EmbeddingModel.h"
#include "detail/Pipeline.h"

using namespace diarbench;

namespace
{

constexpr double kCollar = 0.25;

struct Run
{
    std::vector<ReferenceTurn> turns;
    double seconds = 0.0;
};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string g_modelFile;

diarizer::DiarizerModels models()
{
    auto loaded = diarizer::loadDiarizerModels(g_modelFile);
    if (!loaded) {
        std::fprintf(stderr, "models: %s\n", loaded.error().description().c_str());
        std::exit(1);
    }
    return loaded.value();
}

Run runOffline(const std::vector<float>& samples)
{
    diarizer::OfflineDiarizer offline;
    offline.initialize(models());
    Run run;
    const double started = now();
    auto result = offline.process(samples, kStreamSampleRate);
    run.seconds = now() - started;
    if (result) {
        for (const auto& s : result->segments)
            run.turns.push_back({ s.speakerId, s.start, s.end });
    }
    return run;
}

// The similarity whose complement is the windowed mode's speaker distance: the embedding's calibrated point, as the
// live manager uses it whatever the voice match threshold is; --similarity changes it to try other points.
float g_similarity = 0.65f;
double g_reviseEvery = diarizer::kLiveWindowedReviseSeconds; // --revise-every S; 0: no re-clustering
bool g_reviseAtEnd = true; // the windowed live mode's last re-clustering at stop (--no-final-revision: none)

// Each turn lying mostly inside a revision takes its speaker, as the merge engine's relabel does.
void reviseTurns(std::vector<ReferenceTurn>& turns, const std::vector<diarizer::SpeakerRevision>& revisions)
{
    for (const auto& revision : revisions) {
        for (auto& turn : turns) {
            const double inside = std::min(turn.end, revision.end) - std::max(turn.start, revision.start);
            if (2 * inside > turn.end - turn.start)
                turn.speaker = revision.speakerId;
        }
    }
}

// As the live manager drives it: 10 s windows every 5 s, the speaker manager at distance 0.35; each stretch
// of audio is scored once (the middle 5 s of a window; the first and last windows reach their ends), with the
// names as the re-clustering's revisions left them.
Run runWindowed(const std::vector<float>& samples)
{
    diarizer::WindowedDiarizerConfig config;
    config.reviseEverySeconds = g_reviseEvery;
    diarizer::WindowedDiarizer windowed(config);
    windowed.initialize(models());
    windowed.speakerManager().setSpeakerThreshold(1.0f - g_similarity);
    Run run;
    const std::size_t window = 10 * kStreamSampleRate;
    const std::size_t step = 80000;
    const double started = now();
    for (std::size_t offset = 0; offset + window <= samples.size(); offset += step) {
        const double t0 = double(offset) / kStreamSampleRate;
        auto result = windowed.diarize(std::span(samples).subspan(offset, window), kStreamSampleRate, t0);
        if (!result)
            continue;
        const bool first = offset == 0;
        const bool last = offset + step + window > samples.size();
        const double from = first ? t0 : t0 + 2.5;
        const double to = last ? t0 + 10.0 : t0 + 7.5;
        for (const auto& s : result->segments) {
            const double a = std::max<double>(s.start, from);
            const double b = std::min<double>(s.end, to);
            if (b > a)
                run.turns.push_back({ s.speakerId, a, b });
        }
        reviseTurns(run.turns, result->revisions);
    }
    if (g_reviseAtEnd)
        reviseTurns(run.turns, windowed.reviseAtEnd());
    run.seconds = now() - started;
    return run;
}

// As the live manager's streaming path turns chunks into segments: frames above 0.5, runs of 0.3 s or more; the
// re-clustering's revisions relabel the frames reported before, so the figures are of the labels at the end.
Run runStreaming(const std::vector<float>& samples)
{
    diarizer::StreamingDiarizer streaming;
    streaming.initialize(models());
    const double frame = streaming.frameDurationSeconds();
    Run run;
    std::vector<int> slotOf; // per output frame: the slot of a kept run, or -1
    const double started = now();
    for (std::size_t offset = 0; offset < samples.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - offset);
        auto result = streaming.process(std::span(samples).subspan(offset, count));
        if (!result || !result.value())
            continue;
        const diarizer::ChunkResult& chunk = *result.value();
        slotOf.resize(std::size_t(chunk.startFrame + chunk.frameCount), -1);
        for (int k = 0; k < diarizer::kStreamingSlots; ++k) {
            int runStart = -1;
            for (int f = 0; f <= chunk.frameCount; ++f) {
                const bool active = f < chunk.frameCount && chunk.probability(f, k) > 0.5f;
                if (active && runStart < 0)
                    runStart = f;
                if (!active && runStart >= 0) {
                    if (double(f - runStart) * frame >= 0.3) {
                        for (int g = runStart; g < f; ++g)
                            slotOf[std::size_t(chunk.startFrame + g)] = k;
                    }
                    runStart = -1;
                }
            }
        }
        for (const diarizer::SlotRevision& revision : chunk.revisions) {
            for (std::int64_t f = revision.startFrame;
                 f < revision.startFrame + revision.frameCount && f < std::int64_t(slotOf.size()); ++f) {
                if (slotOf[std::size_t(f)] >= 0)
                    slotOf[std::size_t(f)] = revision.slot;
            }
        }
    }
    run.seconds = now() - started;
    for (std::size_t f = 0; f < slotOf.size();) {
        std::size_t g = f;
        while (g < slotOf.size() && slotOf[g] == slotOf[f])
            ++g;
        if (slotOf[f] >= 0)
            run.turns.push_back({ "Speaker" + std::to_string(slotOf[f] + 1), double(f) * frame, double(g) * frame });
        f = g;
    }
    return run;
}

Run runMode(const std::string& mode, const std::vector<float>& samples)
{
    if (mode == "offline")
        return runOffline(samples);
    if (mode == "windowed")
        return runWindowed(samples);
    return runStreaming(samples);
}

std::string verdict(const DerFigures& f, double rtf)
{
    char line[200];
    std::snprintf(line, sizeof line, "DER %.1f%% (collar 0.25 s), speakers found %d of %d, RTF %.4f", 100.0 * f.der(),
        f.hypothesisSpeakers, f.referenceSpeakers, rtf);
    return line;
}

unsigned g_seed = 20261215;

std::vector<Meeting> makeMeetings(int count, double seconds, std::vector<std::vector<std::string>>* names = nullptr)
{
    const std::vector<testspeech::Voice> pool = evaluationVoices();
    std::mt19937 random(g_seed);
    std::vector<Meeting> meetings;
    for (int m = 0; m < count; ++m) {
        const std::size_t speakers = std::size_t(2 + m % 3);
        std::vector<testspeech::Voice> voices;
        // One espeak-ng variant sets the timbre: two voices of one variant in two accents are one person
        // speaking two ways, so a meeting never holds the same variant twice.
        std::set<std::string> timbres;
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        while (voices.size() < speakers) {
            const std::size_t i = pick(random);
            const std::string& name = pool[i].name;
            if (timbres.insert(name.substr(name.find('+') + 1)).second)
                voices.push_back(pool[i]);
        }
        if (names) {
            names->emplace_back();
            for (const auto& v : voices)
                names->back().push_back(v.key());
        }
        meetings.push_back(makeMeeting(voices, seconds, random));
    }
    return meetings;
}

// The streaming mode over one long synthetic meeting (the suite's meetings one after another until `minutes`):
// its processor time as a share of one core, and the longest single call, re-clustering included.
int streamingCost(double minutes)
{
    std::vector<float> samples;
    const std::vector<Meeting> meetings = makeMeetings(5, 140.0);
    while (double(samples.size()) < minutes * 60.0 * kStreamSampleRate) {
        for (const Meeting& meeting : meetings)
            samples.insert(samples.end(), meeting.samples.begin(), meeting.samples.end());
    }
    samples.resize(std::size_t(minutes * 60.0 * kStreamSampleRate));
    diarizer::StreamingDiarizer streaming;
    streaming.initialize(models());
    auto cpu = [] {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    double total = 0.0;
    double longest = 0.0;
    double longestAt = 0.0;
    double lastQuarterLongest = 0.0;
    std::size_t revisions = 0;
    for (std::size_t offset = 0; offset < samples.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - offset);
        const double t0 = cpu();
        auto result = streaming.process(std::span(samples).subspan(offset, count));
        const double spent = cpu() - t0;
        total += spent;
        if (spent > longest) {
            longest = spent;
            longestAt = double(offset) / kStreamSampleRate;
        }
        if (offset * 4 >= samples.size() * 3)
            lastQuarterLongest = std::max(lastQuarterLongest, spent);
        if (result && result.value())
            revisions += result.value()->revisions.size();
    }
    const double audio = double(samples.size()) / kStreamSampleRate;
    std::printf("streaming over %.0f min of synthetic meeting: %.1f s of processor time, %.4f of one core; longest "
                "call %.1f ms (at %.0f s), longest in the last quarter %.1f ms; %zu revisions\n",
        minutes, total, total / audio, 1000.0 * longest, longestAt, 1000.0 * lastQuarterLongest, revisions);

    // The windowed mode as the live manager drives it: a 10 s window every 5 s, re-clustering at its live cadence
    // and once more at the end.
    diarizer::WindowedDiarizerConfig config;
    config.reviseEverySeconds = diarizer::kLiveWindowedReviseSeconds;
    diarizer::WindowedDiarizer windowed(config);
    windowed.initialize(models());
    windowed.speakerManager().setSpeakerThreshold(1.0f - g_similarity);
    total = 0.0;
    longest = 0.0;
    longestAt = 0.0;
    lastQuarterLongest = 0.0;
    revisions = 0;
    double longestRevising = 0.0; // of the calls that re-clustered
    double nextRevision = 0.0;
    const std::size_t window = 10 * kStreamSampleRate;
    for (std::size_t offset = 0; offset + window <= samples.size(); offset += window / 2) {
        const double t0 = cpu();
        auto result = windowed.diarize(
            std::span(samples).subspan(offset, window), kStreamSampleRate, double(offset) / kStreamSampleRate);
        const double spent = cpu() - t0;
        total += spent;
        if (spent > longest) {
            longest = spent;
            longestAt = double(offset) / kStreamSampleRate;
        }
        if (offset * 4 >= samples.size() * 3)
            lastQuarterLongest = std::max(lastQuarterLongest, spent);
        const double end = double(offset + window) / kStreamSampleRate;
        if (end >= nextRevision) {
            longestRevising = std::max(longestRevising, spent);
            nextRevision = end + config.reviseEverySeconds;
        }
        if (result)
            revisions += result->revisions.size();
    }
    const double t0 = cpu();
    revisions += windowed.reviseAtEnd().size();
    const double last = cpu() - t0;
    total += last;
    std::printf("windowed over %.0f min of synthetic meeting: %.1f s of processor time, %.4f of one core; longest "
                "call %.1f ms (at %.0f s), longest in the last quarter %.1f ms, longest of the calls that "
                "re-clustered %.1f ms, the last re-clustering at stop %.1f ms; %zu revisions\n",
        minutes, total, total / audio, 1000.0 * longest, longestAt, 1000.0 * lastQuarterLongest,
        1000.0 * longestRevising, 1000.0 * last, revisions);
    return 0;
}

// Embeddings of disjoint stretches of each voice, as the embedding extractor gives them.
void embeddingFigures(const char* set, const std::vector<std::vector<float>>& speech, double seconds)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models());
    std::vector<std::pair<std::size_t, std::vector<float>>> items;
    for (std::size_t v = 0; v < speech.size(); ++v) {
        const std::size_t length = std::size_t(seconds * kStreamSampleRate);
        for (std::size_t offset = 0; offset + length <= speech[v].size() && offset / length < 6; offset += length) {
            auto result = extractor.diarize(std::span(speech[v]).subspan(offset, length), kStreamSampleRate, 0.0);
            if (!result || result->segments.empty())
                continue;
            std::map<std::string, double> spoken;
            for (const auto& s : result->segments)
                spoken[s.speakerId] += s.end - s.start;
            auto best = std::max_element(
                spoken.begin(), spoken.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            items.push_back({ v, result->speakerDatabase->at(best->first) });
        }
    }
    std::vector<float> targets;
    std::vector<float> impostors;
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const float s = diarizer::cosineSimilarity(items[i].second, items[j].second);
            (items[i].first == items[j].first ? targets : impostors).push_back(s);
        }
    }
    float threshold = 0.0f;
    const double eer = equalErrorRate(targets, impostors, &threshold);
    std::printf("%-9s embedding %.1f s: EER %.1f%% at similarity %.3f; %zu same-voice and %zu different-voice "
                "pairs; at 0.65: %.1f%% of pairs on the right side (same %.1f%% at or above, different %.1f%% "
                "below)\n",
        set, seconds, 100.0 * eer, threshold, targets.size(), impostors.size(),
        100.0 * correctShare(targets, impostors, 0.65f), 100.0 * correctShare(targets, {}, 0.65f),
        100.0 * correctShare({}, impostors, 0.65f));
    std::fflush(stdout);
}

std::vector<std::vector<float>> syntheticVoiceSpeech(double seconds)
{
    const std::vector<testspeech::Voice> pool = evaluationVoices();
    std::mt19937 random(7);
    std::vector<std::vector<float>> speech;
    for (const auto& voice : pool)
        speech.push_back(speechOf(voice, 8.0 * seconds, random));
    return speech;
}

// Every diarizer over one set: per meeting and overall DER, speaker counts found against the truth, RTF.
std::string g_modes = "offline,streaming,windowed";

void evaluateSet(const char* set, const std::vector<NamedMeeting>& meetings)
{
    for (const std::string mode : { "offline", "streaming", "windowed" }) {
        if (g_modes.find(mode) == std::string::npos)
            continue;
        double totalError = 0.0;
        double totalSpeech = 0.0;
        double totalSeconds = 0.0;
        double totalAudio = 0.0;
        int exact = 0;
        int withinOne = 0;
        for (const NamedMeeting& named : meetings) {
            const Meeting& meeting = named.meeting;
            const Run run = runMode(mode, meeting.samples);
            const DerFigures f = scoreDer(meeting.turns, run.turns, kCollar);
            const double audio = double(meeting.samples.size()) / kStreamSampleRate;
            std::string joined;
            for (const auto& n : named.speakers)
                joined += (joined.empty() ? "" : " ") + n;
            std::printf("%-9s %-9s %s (%.0f s, %s): miss %.1f%% fa %.1f%% conf %.1f%%; %s\n", set, mode.c_str(),
                named.name.c_str(), audio, joined.c_str(), 100.0 * f.missed / f.scoredSpeech,
                100.0 * f.falseAlarm / f.scoredSpeech, 100.0 * f.confusion / f.scoredSpeech,
                verdict(f, run.seconds / audio).c_str());
            totalError += f.missed + f.falseAlarm + f.confusion;
            totalSpeech += f.scoredSpeech;
            totalSeconds += run.seconds;
            totalAudio += audio;
            exact += f.hypothesisSpeakers == f.referenceSpeakers ? 1 : 0;
            withinOne += std::abs(f.hypothesisSpeakers - f.referenceSpeakers) <= 1 ? 1 : 0;
        }
        std::printf("%-9s %-9s overall: DER %.1f%% (collar 0.25 s), speaker count exact in %d of %zu, within one in "
                    "%d of %zu, RTF %.4f\n",
            set, mode.c_str(), 100.0 * totalError / totalSpeech, exact, meetings.size(), withinOne, meetings.size(),
            totalSeconds / totalAudio);
        std::fflush(stdout);
    }
}

// The real-voice set that bench/diarizer/make-real-voices wrote: its meetings and its speakers' speech.
bool loadRealSet(
    const std::string& folder, std::vector<NamedMeeting>& meetings, std::vector<std::vector<float>>& voices)
{
    for (int m = 1;; ++m) {
        const std::string name = "meeting-" + std::to_string(m);
        const std::string wav = folder + "/" + name + ".wav";
        if (!std::filesystem::exists(wav))
            break;
        auto samples = diarizer::detail::readWav(wav);
        if (!samples)
            return false;
        NamedMeeting named;
        named.name = name;
        named.meeting.samples = std::move(samples).value();
        named.meeting.turns = readRttm(folder + "/" + name + ".rttm");
        std::set<std::string> speakers;
        for (const auto& t : named.meeting.turns) {
            if (speakers.insert(t.speaker).second)
                named.speakers.push_back(t.speaker);
        }
        meetings.push_back(std::move(named));
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/voices", error))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto samples = diarizer::detail::readWav(file);
        if (samples)
            voices.push_back(std::move(samples).value());
    }
    return !meetings.empty();
}

int suite(int count, double seconds, const std::string& realFolder, const std::string& only)
{
    if (only != "real") {
        std::vector<std::vector<std::string>> names;
        const std::vector<Meeting> meetings = makeMeetings(count, seconds, &names);
        std::vector<NamedMeeting> named;
        for (std::size_t m = 0; m < meetings.size(); ++m)
            named.push_back({ "meeting-" + std::to_string(m + 1), meetings[m], names[m] });
        evaluateSet("synthetic", named);
        embeddingFigures("synthetic", syntheticVoiceSpeech(1.5), 1.5);
        embeddingFigures("synthetic", syntheticVoiceSpeech(3.0), 3.0);
    }
    if (only != "synthetic") {
        std::vector<NamedMeeting> meetings;
        std::vector<std::vector<float>> voices;
        if (realFolder.empty() || !loadRealSet(realFolder, meetings, voices)) {
            std::printf("real      not evaluated: build the set with bench/diarizer/make-real-voices and pass "
                        "--real DIR\n");
            return only == "real" ? 1 : 0;
        }
        evaluateSet("real", meetings);
        embeddingFigures("real", voices, 1.5);
        embeddingFigures("real", voices, 3.0);
    }
    return 0;
}

// The real-voice meetings from a folder of speaker clip folders (what make-real-voices prepares).
int makeReal(const std::string& clipFolder, const std::string& folder, const std::string& family, unsigned seed)
{
    if (family != "klettres" && family != "prompts") {
        std::fprintf(stderr, "unknown family %s\n", family.c_str());
        return 2;
    }
    const std::vector<RealVoice> voices = loadRealVoices(clipFolder);
    const std::vector<NamedMeeting> meetings
        = makeRealMeetings(voices, family == "prompts" ? RealFamily::Prompts : RealFamily::Klettres, seed);
    if (meetings.empty())
        return 1;
    std::filesystem::create_directories(folder + "/voices");
    for (const NamedMeeting& named : meetings) {
        if (!testspeech::writeWav(folder + "/" + named.name + ".wav", named.meeting.samples)
            || !writeRttm(folder + "/" + named.name + ".rttm", named.name, named.meeting.turns))
            return 1;
        double speech = 0.0;
        for (const auto& t : named.meeting.turns)
            speech += t.end - t.start;
        std::printf("%s/%s.wav: %.0f s, %zu turns, %.0f s of speech\n", folder.c_str(), named.name.c_str(),
            double(named.meeting.samples.size()) / kStreamSampleRate, named.meeting.turns.size(), speech);
    }
    for (const RealVoice& voice : voices) {
        if (!testspeech::writeWav(folder + "/voices/" + voice.name + ".wav", joinedClips(voice)))
            return 1;
    }
    return 0;
}

// The enrolled-voice end-to-end test's recordings: DIR/enrolled-voice.wav, the enrolled speaker's three enrolment
// clips of about 10 s, each in a 10 s stretch of its own; DIR/enrolled-meeting.wav and .rttm, a minute of that
// speaker (from the clips after the enrolment's) and the two others taking turns, the reference turns' speakers
// named "enrolled", "other-1" and "other-2".
int makeNamingFixture(const std::string& clipFolder, const std::string& folder, const std::vector<std::string>& names)
{
    const std::vector<LabelledSpeaker> speakers = clipFolderSpeakers(clipFolder);
    std::vector<const LabelledSpeaker*> voices;
    for (const std::string& name : names) {
        auto it
            = std::find_if(speakers.begin(), speakers.end(), [&](const LabelledSpeaker& s) { return s.name == name; });
        if (it == speakers.end()) {
            std::fprintf(stderr, "%s: no speaker %s\n", clipFolder.c_str(), name.c_str());
            return 1;
        }
        voices.push_back(&*it);
    }
    std::size_t next = 0;
    std::vector<float> enrolment;
    const std::vector<std::vector<float>> clips = enrolmentClips(voices[0]->recordings, next);
    if (next >= voices[0]->recordings.size()) {
        std::fprintf(stderr, "%s: no clips of %s left after the enrolment\n", clipFolder.c_str(), names[0].c_str());
        return 1;
    }
    for (std::vector<float> clip : clips) {
        clip.resize(10 * kStreamSampleRate, 0.0f);
        enrolment.insert(enrolment.end(), clip.begin(), clip.end());
    }
    const NamingMeeting meeting = namingMeeting(voices, next, 62, 60.0);
    // The turns name the speakers by their part: the one enrolled and the others.
    std::vector<ReferenceTurn> turns;
    for (const NamingTurn& t : meeting.turns)
        turns.push_back(
            { t.voice == 0 ? std::string("enrolled") : "other-" + std::to_string(t.voice), t.start, t.end });
    std::filesystem::create_directories(folder);
    if (!testspeech::writeWav(folder + "/enrolled-voice.wav", withNoiseFloor(enrolment, 61))
        || !testspeech::writeWav(folder + "/enrolled-meeting.wav", meeting.samples)
        || !writeRttm(folder + "/enrolled-meeting.rttm", "enrolled-meeting", turns))
        return 1;
    std::printf(
        "%s: %zu turns, %.0f s\n", folder.c_str(), turns.size(), double(meeting.samples.size()) / kStreamSampleRate);
    return 0;
}

int generate(const std::string& folder, int count, double seconds)
{
    std::filesystem::create_directories(folder);
    const std::vector<Meeting> meetings = makeMeetings(count, seconds);
    for (std::size_t m = 0; m < meetings.size(); ++m) {
        const std::string name = "meeting-" + std::to_string(m + 1);
        if (!testspeech::writeWav(folder + "/" + name + ".wav", meetings[m].samples)
            || !writeRttm(folder + "/" + name + ".rttm", name, meetings[m].turns))
            return 1;
        std::printf("%s/%s.wav\n", folder.c_str(), name.c_str());
    }
    return 0;
}

// The embedding fitted on a minute of speech of each synthetic training voice (fitEmbedding).
int fit(const std::string& modelFile, const std::string& builtinFile)
{
    using namespace diarizer::detail;
    const std::vector<testspeech::Voice> voices = trainingVoices();
    std::mt19937 random(11);
    std::vector<LabelledSpeaker> speakers;
    for (const testspeech::Voice& voice : voices)
        speakers.push_back({ voice.name, { speechOf(voice, 60.0, random) } });
    FitSummary summary;
    const EmbeddingModel model = fitEmbedding(speakers, FitOptions {}, summary);
    std::fprintf(stderr,
        "\nfit: %zu stretches, %d voices, %lld dims; training 3 s EER %.1f%% at cosine %.3f; a = %.4f\n",
        summary.stretches, summary.classes, summary.dimensions, 100.0 * summary.trainingEer, summary.eerCosine,
        model.calibration);
    const std::string text = formatModels(model);
    std::ofstream(modelFile) << text;
    if (!builtinFile.empty()) {
        std::ofstream out(builtinFile);
        out << "// Generated by bench/diarizer (diarize-eval --fit); do not edit by hand.\n#include "
               "\"EmbeddingModel.h\"\n\nnamespace diarizer::detail {\n\nconst char* builtinModelText()\n{\n    "
               "return R\"MODEL("
            << text << ")MODEL\";\n}\n\n} // namespace diarizer::detail\n";
    }
    return 0;
}

std::string option(int argc, char** argv, const char* name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}

bool flag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

void writeModel(const diarizer::detail::EmbeddingModel& model, const std::string& modelFile,
    const std::string& builtinFile, const std::string& howMade)
{
    const std::string text = diarizer::detail::formatModels(model);
    std::ofstream(modelFile) << text;
    if (!builtinFile.empty()) {
        std::ofstream out(builtinFile);
        out << "// Generated by bench/diarizer; do not edit by hand.\n"
            << howMade
            << "#include \"EmbeddingModel.h\"\n\nnamespace diarizer::detail {\n\nconst char* builtinModelText()\n{\n   "
               " "
               "return R\"MODEL("
            << text << ")MODEL\";\n}\n\n} // namespace diarizer::detail\n";
    }
}

// The evaluation voices of the synthetic set as labelled speakers: 90 s each, cut into 3 s clips.
std::vector<LabelledSpeaker> syntheticSpeakers()
{
    std::vector<LabelledSpeaker> speakers;
    std::mt19937 random(7);
    for (const auto& voice : evaluationVoices()) {
        const std::vector<float> speech = speechOf(voice, 90.0, random);
        LabelledSpeaker speaker { voice.key(), {} };
        for (std::size_t offset = 0; offset < speech.size(); offset += 3 * kStreamSampleRate)
            speaker.recordings.emplace_back(speech.begin() + std::ptrdiff_t(offset),
                speech.begin() + std::ptrdiff_t(std::min(speech.size(), offset + 3 * kStreamSampleRate)));
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

void printPairs(const char* set, const PairFigures& f, double seconds)
{
    std::printf("%-9s pairs %.1f s: EER %.1f%% at %.3f; at 0.65 %.1f%% of pairs right (same %.1f%% at or above, "
                "different %.1f%% below); same %.3f..%.3f (5th pct %.3f), different %.3f..%.3f (95th pct %.3f); "
                "%zu same, %zu different pairs; %zu of 256 values non-zero\n",
        set, seconds, 100.0 * f.eer, f.eerThreshold, 100.0 * f.correctAtThreshold, 100.0 * f.sameAbove,
        100.0 * f.differentBelow, f.sameLow, f.sameHigh, f.sameP5, f.differentLow, f.differentHigh, f.differentP95,
        f.same, f.different, f.nonZero);
}

void printEnrolment(const char* set, const EnrolmentFigures& f)
{
    std::printf("%-9s enrolment (3 clips of about 10 s; segments 2-8 s; %zu enrolled, %zu unenrolled probes):\n", set,
        f.enrolledSegments, f.unenrolledSegments);
    const bool normalised = !f.curve.empty() && f.curve.back().threshold > 1.5f;
    const std::vector<float> cosines { 0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f, 0.80f, 0.85f, 0.90f, 0.95f };
    const std::vector<float> normalisedPoints { 0.0f, 1.0f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 5.0f, 6.0f, 8.0f };
    for (float t : normalised ? normalisedPoints : cosines) {
        const EnrolmentPoint p = f.at(t);
        std::printf("%-9s   at %.2f: unenrolled named %.1f%%, enrolled found %.1f%% (named wrongly %.1f%%)\n", set,
            p.threshold, 100.0 * p.falseNamed, 100.0 * p.found, 100.0 * p.wrongNamed);
    }
    const EnrolmentPoint op = f.at(f.operatingPoint);
    std::printf("%-9s   operating point (lowest threshold naming at most 2%% of unenrolled segments): %.2f, "
                "found %.1f%% there\n",
        set, f.operatingPoint, 100.0 * op.found);
    for (auto it = f.curve.rbegin(); it != f.curve.rend(); ++it) {
        if (it->found >= 0.9) {
            std::printf("%-9s   highest threshold finding 90%%: %.2f, unenrolled named %.1f%% there\n", set,
                it->threshold, 100.0 * it->falseNamed);
            break;
        }
    }
    std::fflush(stdout);
}

std::vector<LabelledSpeaker> narrowbandSpeakers(const std::vector<LabelledSpeaker>& speakers)
{
    std::vector<LabelledSpeaker> out;
    for (const LabelledSpeaker& s : speakers) {
        out.push_back({ s.name, {} });
        for (const auto& r : s.recordings)
            out.back().recordings.push_back(narrowband(r));
    }
    return out;
}

// The cohort of --cohort: clip folders (comma-separated) or "synthetic", each also through a 4 kHz channel with
// --cohort-narrowband.
std::vector<std::vector<float>> cohortOf(const std::string& folders, bool narrowbandToo, std::size_t perSpeaker)
{
    std::vector<std::vector<float>> cohort;
    std::size_t from = 0;
    while (from < folders.size()) {
        std::size_t comma = folders.find(',', from);
        if (comma == std::string::npos)
            comma = folders.size();
        const std::string folder = folders.substr(from, comma - from);
        from = comma + 1;
        std::vector<LabelledSpeaker> speakers
            = folder == "synthetic" ? syntheticSpeakers() : clipFolderSpeakers(folder);
        auto add = [&](const std::vector<LabelledSpeaker>& set) {
            auto e = cohortEmbeddings(models(), set, perSpeaker);
            cohort.insert(cohort.end(), e.begin(), e.end());
        };
        add(speakers);
        if (narrowbandToo)
            add(narrowbandSpeakers(speakers));
    }
    return cohort;
}

// The live naming of one enrolled voice among two or three others, by the threshold alone and with the stream's
// speakers as the cohort, in both live modes.
void printNaming(const char* set, const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers)
{
    const std::vector<float> thresholds { 0.65f, 0.80f, 0.85f, 0.90f, 0.95f };
    const std::vector<float> margins { 0.0f, 0.02f, 0.05f, 0.10f, 0.15f };
    for (const std::string mode : { "streaming", "windowed" }) {
        const NamingFigures f = liveNamingFigures(models, speakers, mode, thresholds, margins);
        std::printf("%-9s naming %-9s %zu meetings of one enrolled voice and two or three others (%zu turns of the "
                    "enrolled voice, %zu of others):\n",
            set, mode.c_str(), f.meetings, f.enrolledTurns, f.otherTurns);
        for (const NamingPoint& p : f.points) {
            char rule[64];
            if (p.margin < kSpeakerManagerNaming - 0.5f)
                std::snprintf(rule, sizeof rule, "speaker manager at %.2f", p.threshold);
            else if (p.margin < kSpeakerManagerNaming + 5.0f)
                std::snprintf(rule, sizeof rule, "speaker manager, margin %.2f", p.margin - kSpeakerManagerNaming);
            else if (p.margin < 0.0f)
                std::snprintf(rule, sizeof rule, "threshold %.2f alone", p.threshold);
            else
                std::snprintf(rule, sizeof rule, "threshold %.2f, margin %.2f", p.threshold, p.margin);
            std::printf("%-9s naming %-9s %-28s: others named in %5.1f%% of their turns, the enrolled voice found in "
                        "%5.1f%%%s\n",
                set, mode.c_str(), rule, 100.0 * p.falseNamed, 100.0 * p.found,
                std::abs(p.margin - (mode == "windowed" ? kSpeakerManagerNaming : 0.0f) - diarizer::kEnrolledNameMargin)
                            < 1e-4f
                        && std::abs(p.threshold - 0.90f) < 1e-4f
                    ? "   <- the program's rule"
                    : "");
        }
        std::fflush(stdout);
    }
}

int voiceFigures(const std::string& folder, bool throughTelephone, const std::string& cohortFolders,
    bool cohortNarrowband, std::size_t top)
{
    std::vector<LabelledSpeaker> speakers = folder == "synthetic" ? syntheticSpeakers() : clipFolderSpeakers(folder);
    if (throughTelephone)
        speakers = narrowbandSpeakers(speakers);
    if (speakers.size() < 2) {
        std::fprintf(stderr, "%s: fewer than two speakers\n", folder.c_str());
        return 1;
    }
    const diarizer::DiarizerModels loaded = models();
    const char* set = folder == "synthetic" ? "synthetic" : "real";
    printPairs(set, pairFigures(loaded, speakers, 3.0, 0.65f), 3.0);
    printPairs(set, pairFigures(loaded, speakers, 1.5, 0.65f), 1.5);
    printEnrolment(set, enrolmentFigures(loaded, speakers));
    if (!cohortFolders.empty()) {
        const auto cohort = cohortOf(cohortFolders, cohortNarrowband, 20);
        std::printf("cohort of %zu segments, top %zu:\n", cohort.size(), top);
        printEnrolment(set, normalisedEnrolmentFigures(loaded, speakers, cohort, top));
    }
    printNaming(set, loaded, speakers);
    return 0;
}

// The model fitted on recorded speakers (each speaker's clips one after another over the meetings' noise
// floor), its calibration then moved until the enrolment curve of the same speakers names at most 2% of
// unenrolled segments at 0.65.
int fitReal(const std::string& modelFile, const std::string& trainFolder, bool withSynthetic, const FitOptions& options,
    int folds, const std::string& builtinFile, const std::string& about)
{
    const std::vector<LabelledSpeaker> training = clipFolderSpeakers(trainFolder);
    if (training.size() < 2) {
        std::fprintf(stderr, "--train %s: fewer than two speakers\n", trainFolder.c_str());
        return 1;
    }
    std::vector<LabelledSpeaker> fitting;
    for (std::size_t v = 0; v < training.size(); ++v)
        fitting.push_back({ training[v].name,
            { withNoiseFloor(joinedClips(RealVoice { training[v].name, training[v].recordings }), unsigned(v)) } });
    if (withSynthetic) {
        std::mt19937 random(11);
        for (const auto& voice : trainingVoices())
            fitting.push_back({ voice.key(), { speechOf(voice, 60.0, random) } });
    }
    FitSummary summary;
    diarizer::detail::EmbeddingModel model = fitEmbedding(fitting, options, summary);
    std::fprintf(stderr,
        "\nfit: %zu stretches, %d voices, %lld dims; training 3 s EER %.1f%% at cosine %.3f; a = %.4f\n",
        summary.stretches, summary.classes, summary.dimensions, 100.0 * summary.trainingEer, summary.eerCosine,
        model.calibration);
    // With narrowband copies the model is meant for telephone channels too: the stricter of the two operating
    // points (the training speakers as recorded and through a 4 kHz channel) sets the calibration.
    const std::vector<LabelledSpeaker> trainingNarrow
        = options.narrowbandCopies ? narrowbandSpeakers(training) : std::vector<LabelledSpeaker>();
    auto operatingPoint = [&](const diarizer::detail::EmbeddingModel& m, const std::vector<std::size_t>& speakers) {
        std::vector<LabelledSpeaker> wide;
        std::vector<LabelledSpeaker> narrow;
        for (std::size_t v : speakers) {
            wide.push_back(training[v]);
            if (!trainingNarrow.empty())
                narrow.push_back(trainingNarrow[v]);
        }
        float point = enrolmentFigures(modelsWith(m), wide).operatingPoint;
        if (!narrow.empty())
            point = std::max(point, enrolmentFigures(modelsWith(m), narrow).operatingPoint);
        return point;
    };
    if (folds < 0) {
        // Calibration left at the 3 s equal-error point of the training stretches (as the synthetic fit does):
        // the match threshold then follows from the enrolment curve.
    } else if (folds > 1) {
        // The operating point of speakers the fit has not seen: each fold of the training speakers against a
        // model fitted without it, on the raw cosine (calibration 1); their mean sets the calibration.
        double sum = 0.0;
        for (int k = 0; k < folds; ++k) {
            std::vector<LabelledSpeaker> rest;
            std::vector<std::size_t> held;
            for (std::size_t v = 0; v < fitting.size(); ++v) {
                if (v < training.size() && int(v) % folds == k)
                    held.push_back(v);
                else
                    rest.push_back(fitting[v]);
            }
            FitSummary foldSummary;
            diarizer::detail::EmbeddingModel foldModel = fitEmbedding(rest, options, foldSummary);
            foldModel.calibration = 1.0f;
            const float point = operatingPoint(foldModel, held);
            std::fprintf(stderr, "\nfit: fold %d (%zu speakers held out): operating point at cosine %.2f\n", k + 1,
                held.size(), point);
            sum += point;
        }
        const double cosine = sum / folds;
        model.calibration = std::clamp(float(0.35 / std::max(0.02, 1.0 - cosine)), 0.05f, 1.0f);
        std::fprintf(
            stderr, "fit: cross-validated operating point at cosine %.3f; a = %.4f\n", cosine, model.calibration);
    } else {
        std::vector<std::size_t> all(training.size());
        for (std::size_t v = 0; v < all.size(); ++v)
            all[v] = v;
        for (int round = 0; round < 4; ++round) {
            const float point = operatingPoint(model, all);
            std::fprintf(stderr, "fit: a = %.4f puts the training operating point at %.2f\n", model.calibration, point);
            if (std::abs(point - 0.65f) < 0.015f)
                break;
            // A similarity s sits a(1 - c) under 1: scale a so that the operating point moves onto 0.65.
            model.calibration = std::clamp(model.calibration * 0.35f / std::max(0.02f, 1.0f - point), 0.05f, 1.0f);
        }
    }
    const EnrolmentFigures enrolment = enrolmentFigures(modelsWith(model), training);
    const EnrolmentFigures enrolmentNarrow
        = trainingNarrow.empty() ? EnrolmentFigures() : enrolmentFigures(modelsWith(model), trainingNarrow);
    printPairs("training", pairFigures(modelsWith(model), training, 3.0, 0.65f), 3.0);
    printEnrolment("training", enrolment);
    if (!trainingNarrow.empty()) {
        printPairs("train-4k", pairFigures(modelsWith(model), trainingNarrow, 3.0, 0.65f), 3.0);
        printEnrolment("train-4k", enrolmentNarrow);
    }
    std::string made = "// Made with: diarize-eval --fit-real MODELFILE --train " + trainFolder;
    made += withSynthetic ? " --with-synthetic" : "";
    made += options.narrowbandCopies ? " --narrowband-copies" : "";
    if (options.bandsBelowHz < 1e8)
        made += " --bands-below " + std::to_string(int(options.bandsBelowHz));
    made += folds < 0 ? " --calibrate-at-eer" : (folds > 1 ? " --cross-calibrate " + std::to_string(folds) : "");
    made += " --builtin THISFILE --about ...\n";
    char how[200];
    std::snprintf(how, sizeof how, "// (%d voices, %lld dimensions; training 3 s EER %.1f%%, calibration a = %.4f)\n",
        summary.classes, summary.dimensions, 100.0 * summary.trainingEer, model.calibration);
    std::string comment = made + how;
    // --about adds lines of its own (where the speakers came from), one per "|".
    std::size_t from = 0;
    while (from < about.size()) {
        const std::size_t bar = std::min(about.find('|', from), about.size());
        comment += "// " + about.substr(from, bar - from) + "\n";
        from = bar + 1;
    }
    writeModel(model, modelFile, builtinFile, comment);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!testspeech::espeakAvailable()) {
        std::fprintf(stderr, "diarize-eval needs espeak-ng and sox (scripts/setup installs them)\n");
        return 1;
    }
    const int count = std::stoi(option(argc, argv, "--meetings", "5"));
    const double seconds = std::stod(option(argc, argv, "--seconds", "130"));
    g_modes = option(argc, argv, "--modes", g_modes);
    g_seed = unsigned(std::stoul(option(argc, argv, "--seed", std::to_string(g_seed))));
    g_modelFile = option(argc, argv, "--model", "");
    g_similarity = std::stof(option(argc, argv, "--similarity", "0.65"));
    g_reviseAtEnd = !flag(argc, argv, "--no-final-revision");
    g_reviseEvery = std::stod(option(argc, argv, "--revise-every", std::to_string(g_reviseEvery)));
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0)
        return generate(argv[2], count, seconds);
    if (argc >= 2 && std::strcmp(argv[1], "--suite") == 0)
        return suite(count, seconds, option(argc, argv, "--real", ""), option(argc, argv, "--only", ""));
    if (argc >= 4 && std::strcmp(argv[1], "--make-real") == 0)
        return makeReal(argv[2], argv[3], option(argc, argv, "--family", "klettres"),
            unsigned(std::stoul(option(argc, argv, "--seed", std::to_string(diarbench::kRealMeetingsSeed)))));
    if (argc >= 3 && std::strcmp(argv[1], "--fit-real") == 0) {
        FitOptions options;
        options.narrowbandCopies = flag(argc, argv, "--narrowband-copies");
        options.bandsBelowHz = std::stod(option(argc, argv, "--bands-below", "1e9"));
        return fitReal(argv[2], option(argc, argv, "--train", ""), flag(argc, argv, "--with-synthetic"), options,
            flag(argc, argv, "--calibrate-at-eer") ? -1 : std::stoi(option(argc, argv, "--cross-calibrate", "0")),
            option(argc, argv, "--builtin", ""), option(argc, argv, "--about", ""));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--streaming-cost") == 0)
        return streamingCost(std::stod(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "--voice-figures") == 0)
        return voiceFigures(argv[2], flag(argc, argv, "--narrowband"), option(argc, argv, "--cohort", ""),
            flag(argc, argv, "--cohort-narrowband"), std::stoul(option(argc, argv, "--top", "100")));
    if (argc >= 7 && std::strcmp(argv[1], "--make-naming-fixture") == 0)
        return makeNamingFixture(argv[2], argv[3], { argv[4], argv[5], argv[6] });
    if (argc >= 3 && std::strcmp(argv[1], "--voice-report") == 0) {
        voiceReport(clipFolderSpeakers(argv[2]));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--fit") == 0)
        return fit(argv[2], option(argc, argv, "--builtin", ""));
    if (argc >= 5 && std::strcmp(argv[1], "--mode") == 0) {
        const std::string mode = argv[2];
        if (mode != "offline" && mode != "streaming" && mode != "windowed") {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        auto samples = diarizer::detail::readWav(argv[3]);
        if (!samples) {
            std::fprintf(stderr, "%s\n", samples.error().description().c_str());
            return 1;
        }
        const std::vector<ReferenceTurn> reference = readRttm(argv[4]);
        const Run run = runMode(mode, samples.value());
        const DerFigures f = scoreDer(reference, run.turns, kCollar);
        std::printf("%s\n", verdict(f, run.seconds / (double(samples->size()) / kStreamSampleRate)).c_str());
        return 0;
    }
    std::fprintf(stderr,
        "usage: diarize-eval --mode offline|streaming|windowed WAV RTTM | --generate DIR | --suite [--real DIR] | "
        "--make-real CLIPDIR DIR [--seed K] | "
        "--fit MODELFILE [--builtin CPPFILE] | --fit-real MODELFILE --train CLIPDIR | --voice-figures CLIPDIR | "
        "--voice-report CLIPDIR [--model MODELFILE]\n");
    return 2;
}
