// One enrolled wideband real voice among two others (tests/data/Diarizer/enrolled-*, see SOURCES there): the voice is
// enrolled in the real store, the meeting goes through a live diarization manager and the merge engine in both
// live modes, and through the refinement's offline diarizer and speaker naming. The two others are never named,
// live or refined; the enrolled voice is named in the refined transcript and in the windowed mode's live one.
// The streaming mode's live speakers of this meeting end as one speaker for all three people (its slots do not
// keep these voices apart, and the refinement merges what is left), so no name can rightly be given there.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "OfflineDiarizer.h"
#include "Wait.h"
#include "detail/Audio.h"
#include "diarization/DiarizationMode.h"
#include "diarization/RealtimeDiarizationManager.h"
#include "live/MergeEngine.h"
#include "refinement/DiarizationResult.h"
#include "refinement/RefinedSpeakerMapping.h"
#include "voiceid/VoiceID.h"

namespace
{

using namespace std::chrono_literals;

const QString kEnrolled = QStringLiteral("dana");
const std::string kEnrolledSpeaker = "enrolled"; // the reference turns' name of the enrolled voice

struct Turn
{
    std::string speaker;
    double start = 0;
    double end = 0;
};

std::vector<float> recording(const char* name)
{
    auto samples = diarizer::detail::readWav(std::string(ORVANE_TEST_DATA_DIR "/Diarizer/") + name);
    EXPECT_TRUE(samples.hasValue()) << name;
    return samples ? std::move(samples).value() : std::vector<float>();
}

std::vector<Turn> referenceTurns()
{
    std::vector<Turn> turns;
    std::ifstream in(ORVANE_TEST_DATA_DIR "/Diarizer/enrolled-meeting.rttm");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, file, channel, ortho, stype, speaker;
        double start = 0, duration = 0;
        if (fields >> type >> file >> channel >> start >> duration >> ortho >> stype >> speaker)
            turns.push_back({ speaker, start, start + duration });
    }
    return turns;
}

// How often each reference speaker's turns were shown under the enrolled name, and out of how many.
struct Tally
{
    int named = 0;
    int turns = 0;
};

template <typename T> T await(const QFuture<T>& future)
{
    EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, 120s));
    return future.result();
}

struct ModeCase
{
    DiarizationMode mode;
    bool namedLive; // whether the live transcript names the enrolled voice in most of its turns
};

class EnrolledVoiceEndToEnd : public testing::TestWithParam<ModeCase>
{
protected:
    void SetUp() override
    {
        meeting = recording("enrolled-meeting.ogg");
        turns = referenceTurns();
        ASSERT_FALSE(meeting.empty());
        ASSERT_GE(turns.size(), 12u);
        const std::vector<float> enrolment = recording("enrolled-voice.ogg");
        ASSERT_EQ(enrolment.size(), 30u * 16000u);
        ASSERT_TRUE(await(store.prepare()));
        QList<QList<float>> clips;
        for (int k = 0; k < 3; ++k)
            clips.append(QList<float>(enrolment.begin() + k * 160000, enrolment.begin() + (k + 1) * 160000));
        const auto enrolled = await(store.enroll(kEnrolled, clips, std::nullopt));
        ASSERT_TRUE(enrolled) << qPrintable(enrolled.error().description());
    }

    // Speaker by speaker, the turns whose text the rows show under the enrolled name: each turn's text is "wN".
    std::map<std::string, Tally> liveNaming(const QList<TaggedSegment>& rows) const
    {
        std::map<std::string, Tally> tally;
        std::vector<QString> shown(turns.size());
        for (const TaggedSegment& row : rows) {
            for (const QString& word : row.text.split(u' ', Qt::SkipEmptyParts)) {
                const int k = word.mid(1).toInt();
                if (k >= 1 && k <= int(turns.size()))
                    shown[std::size_t(k - 1)] = row.speaker;
            }
        }
        for (std::size_t k = 0; k < turns.size(); ++k) {
            Tally& t = tally[turns[k].speaker];
            t.turns += 1;
            t.named += shown[k] == kEnrolled ? 1 : 0;
        }
        return tally;
    }

    ManualClock clock;
    VoiceID store { clock, nullptr };
    std::vector<float> meeting;
    std::vector<Turn> turns;
};

TEST_P(EnrolledVoiceEndToEnd, TheOthersAreNeverNamedAndTheEnrolledVoiceIs)
{
    const DiarizationMode mode = GetParam().mode;
    MergeEngine merge(clock, store);
    merge.reset({ .mode = mode });
    RealtimeDiarizationManager manager(StreamType::Meeting, mode, merge, store);
    merge.registerDiarizationManager(manager, StreamType::Meeting);
    ASSERT_TRUE(await(manager.prewarm()).hasValue());
    manager.activate();
    std::thread capture([&] {
        for (std::size_t at = 0; at < meeting.size(); at += 1600)
            manager.processBuffer(
                std::span(meeting).subspan(at, std::min<std::size_t>(1600, meeting.size() - at)), double(at) / 16000.0);
    });
    capture.join();
    const QFuture<void> stopped = manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return stopped.isFinished(); }, 120s));
    testsupport::drainEvents();
    // The recogniser's text of each turn, as it would arrive at the end of the turn.
    for (std::size_t k = 0; k < turns.size(); ++k)
        merge.addASR(ASRSegment {
            StreamType::Meeting, QStringLiteral("w%1").arg(k + 1), turns[k].start, turns[k].end, true, {} });
    merge.mergePass();
    merge.flushUnattributed();

    const std::map<std::string, Tally> live = liveNaming(merge.mergedSegments());
    ASSERT_EQ(live.size(), 3u);
    for (const auto& [speaker, t] : live) {
        if (speaker == kEnrolledSpeaker) {
            if (GetParam().namedLive)
                EXPECT_GE(3 * t.named, 2 * t.turns) << "live: " << t.named << " of " << t.turns;
        } else {
            EXPECT_EQ(t.named, 0) << "live: " << speaker << " named in " << t.named << " of " << t.turns;
        }
    }

    // Refined: the offline speakers of the whole recording, named after the enrolled voices and the live rows.
    diarizer::OfflineDiarizer offline;
    offline.initialize(diarizer::loadDiarizerModels().value());
    auto result = offline.process(meeting, 16000);
    ASSERT_TRUE(result.hasValue());
    const DiarizationResult refined = DiarizationResult::from(StreamType::Meeting, result.value());
    const QMap<QString, QString> names = RefinedSpeakerMapping::mapOfflineSpeakers(
        merge.mergedSegments(), { refined }, store.allEnrolledVoices(), store.similarityThreshold());
    std::map<std::string, Tally> refinedTally;
    for (const Turn& turn : turns) {
        std::map<std::string, double> overlap;
        for (const diarizer::SpeakerSegment& s : refined.segments)
            overlap[s.speakerId]
                += std::max(0.0, std::min(turn.end, double(s.end)) - std::max(turn.start, double(s.start)));
        std::string best;
        for (const auto& [id, seconds] : overlap) {
            if (best.empty() || seconds > overlap[best])
                best = id;
        }
        Tally& t = refinedTally[turn.speaker];
        t.turns += 1;
        const QString label = RefinedSpeakerMapping::offlineLabel(StreamType::Meeting, QString::fromStdString(best));
        t.named += names.value(label) == kEnrolled ? 1 : 0;
    }
    for (const auto& [speaker, t] : refinedTally) {
        if (speaker == kEnrolledSpeaker) {
            EXPECT_GE(3 * t.named, 2 * t.turns) << "refined: " << t.named << " of " << t.turns;
        } else {
            EXPECT_EQ(t.named, 0) << "refined: " << speaker << " named in " << t.named << " of " << t.turns;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EnrolledVoiceEndToEnd,
    testing::Values(ModeCase { DiarizationMode::Streaming, false }, ModeCase { DiarizationMode::Windowed, true }),
    [](const testing::TestParamInfo<ModeCase>& info) { return rawValue(info.param.mode).toStdString(); });

} // namespace
