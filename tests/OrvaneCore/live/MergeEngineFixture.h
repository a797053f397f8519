#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <ostream>

#include <QFuture>
#include <QList>
#include <QMap>
#include <QPromise>
#include <QStringList>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "base/Clock.h"
#include "diarization/DiarizationEmbeddingSource.h"
#include "diarization/DiarizationMode.h"
#include "live/MergeEngine.h"
#include "live/SpeakerRegistry.h"
#include "transcript/ASRSegment.h"
#include "transcript/TaggedSegment.h"
#include "voiceid/VoiceMatcher.h"

inline constexpr StreamType kLocal = StreamType::Mic;
inline constexpr StreamType kRemote = StreamType::Meeting;

// Vectors whose cosines come out exact in single precision: (1,0,0,0,0) against (17,10,3,1,1) is 17/20 = 0.85,
// against (2,4,2,1,0) it is 2/5 = 0.4; the last vector falls just short of 0.85.
inline const QList<float> kAxis { 1, 0, 0, 0, 0 };
inline const QList<float> kAt085 { 17, 10, 3, 1, 1 };
inline const QList<float> kAt040 { 2, 4, 2, 1, 0 };
inline const QList<float> kBelow085 { 17, 10, 3, 1, 1.1f };

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Enrolled voices for the engine: cosine matching against a fixed table, with a threshold of 0.65.
class FakeVoiceMatcher final : public VoiceMatcher
{
public:
    QMap<QString, QList<float>> voices;
    float threshold = 0.65f;

    bool hasEnrolledVoices() const override { return !voices.isEmpty(); }
    VoiceMatch bestMatch(const QList<float>& embedding) const override
    {
        VoiceMatch match;
        std::optional<QString> best;
        for (auto it = voices.cbegin(); it != voices.cend(); ++it) {
            const float similarity = cosineSimilarity(embedding, it.value());
            if (similarity > match.similarity) {
                match.similarity = similarity;
                best = it.key();
            }
        }
        if (best && match.similarity >= threshold)
            match.userID = best;
        return match;
    }
    QList<EnrolledVoice> allVoices() const override
    {
        QList<EnrolledVoice> all;
        for (auto it = voices.cbegin(); it != voices.cend(); ++it)
            all.append({ it.key(), it.value() });
        return all;
    }
};

// A diarization manager that answers extractions from a script: each call takes the next scripted embedding
// (empty when the script has run out), or stays pending when `holdReplies` is set.
class FakeEmbeddingSource final : public DiarizationEmbeddingSource
{
public:
    struct Call
    {
        double start;
        double end;
    };
    QList<Call> calls;
    std::deque<QList<float>> replies;
    bool holdReplies = false;
    std::deque<std::unique_ptr<QPromise<QList<float>>>> held;

    QFuture<QList<float>> extractEmbedding(double start, double end) override
    {
        calls.append({ start, end });
        auto promise = std::make_unique<QPromise<QList<float>>>();
        QFuture<QList<float>> future = promise->future();
        promise->start();
        if (holdReplies) {
            held.push_back(std::move(promise));
            return future;
        }
        QList<float> reply;
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        }
        promise->addResult(reply);
        promise->finish();
        return future;
    }

    /// Answers the oldest held extraction.
    void release(const QList<float>& embedding)
    {
        auto promise = std::move(held.front());
        held.pop_front();
        promise->addResult(embedding);
        promise->finish();
    }
};

// Records what the engine logs under its category, one line per message, and keeps it off the console.
class MergeLogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    MergeLogCapture();
    ~MergeLogCapture();

    QList<Line> lines() const;
    /// The messages containing `fragment`.
    QStringList matching(const QString& fragment) const;
    void clear();
};

inline TaggedSegment turn(
    StreamType stream, const QString& speaker, double start, double end, const QList<float>& embedding = {})
{
    return TaggedSegment { QUuid::createUuid(), stream, speaker, start, end, QString(), embedding, true, {} };
}

inline ASRSegment finalText(StreamType stream, const QString& text, double start, double end)
{
    return ASRSegment { stream, text, start, end, true, { WordTiming { text, start, end } } };
}

inline ASRSegment partialText(StreamType stream, const QString& text, double start, double end)
{
    return ASRSegment { stream, text, start, end, false, {} };
}

// A fresh engine per test, in the windowed mode unless a test switches, with the manual clock and fakes.
class MergeEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<MergeEngine>(clock, voices);
        engine->reset({});
        engine->registerDiarizationManager(micSource, StreamType::Mic);
        engine->registerDiarizationManager(meetingSource, StreamType::Meeting);
    }

    /// Starts a new recording in the mode.
    void startRecording(DiarizationMode mode)
    {
        engine->reset({ .mode = mode });
        engine->registerDiarizationManager(micSource, StreamType::Mic);
        engine->registerDiarizationManager(meetingSource, StreamType::Meeting);
    }

    /// "speaker: text" for each published row, in order.
    QStringList rows() const
    {
        QStringList out;
        for (const TaggedSegment& s : engine->mergedSegments())
            out.append(s.speaker + QStringLiteral(": ") + s.text);
        return out;
    }

    ManualClock clock;
    FakeVoiceMatcher voices;
    FakeEmbeddingSource micSource;
    FakeEmbeddingSource meetingSource;
    MergeLogCapture log;
    std::unique_ptr<MergeEngine> engine;
};
