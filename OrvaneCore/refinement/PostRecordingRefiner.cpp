#include "refinement/PostRecordingRefiner.h"

#include <algorithm>
#include <future>
#include <set>

#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QThread>
#include <QtConcurrent>

#include "base/BackgroundPool.h"
#include "base/Logging.h"
#include "refinement/RecordingCompressor.h"
#include "refinement/RefinedSpeakerMapping.h"
#include "refinement/RefinedTranscriptAssembly.h"
#include "refinement/RefinementProgress.h"
#include "speech/SpeechRecognizer.h"
#include "voiceid/VoiceID.h"

namespace
{

struct StreamFile
{
    QString path;
    StreamType stream;
    QString name;
};

// Progress belongs to the GUI thread: from the worker every write is a queued call, so the writes arrive in
// order and before the refinement's future reports its end (which is queued after them).
void publish(const RefinementProgress::State& state)
{
    RefinementProgress& progress = RefinementProgress::shared();
    if (QThread::currentThread() == progress.thread()) {
        progress.setState(state);
        return;
    }
    QMetaObject::invokeMethod(
        &progress, [&progress, state] { progress.setState(state); }, Qt::QueuedConnection);
}

QList<StreamFile> streamFiles(const std::optional<QString>& localWavPath, const std::optional<QString>& remoteWavPath)
{
    QList<StreamFile> files;
    for (const auto& [path, stream] :
        { std::pair { localWavPath, StreamType::Mic }, std::pair { remoteWavPath, StreamType::Meeting } }) {
        if (path && QFileInfo(*path).isFile())
            files.append({ *path, stream, rawValue(stream) });
    }
    return files;
}

// The distinct speaker identifiers of a result, in ascending text order ("10" before "2").
QStringList speakerList(const DiarizationResult& result)
{
    std::set<QString> speakers;
    for (const diarizer::SpeakerSegment& segment : result.segments)
        speakers.insert(QString::fromStdString(segment.speakerId));
    return QStringList(speakers.begin(), speakers.end());
}

QMap<QString, QString> speakerMapping(const QList<TaggedSegment>& live, const QList<DiarizationResult>& results)
{
    if (!VoiceID::hasShared())
        return RefinedSpeakerMapping::mapOfflineSpeakers(live, results, {}, kDefaultVoiceSimilarityThreshold);
    return RefinedSpeakerMapping::mapOfflineSpeakers(live, results);
}

// Each file's speakers; a file whose diarization fails is left out.
QList<DiarizationResult> diarizeFiles(OfflineSpeakerDiarizer& diarizer, const QList<StreamFile>& files)
{
    const int total = int(files.size());
    QList<DiarizationResult> diarizations;
    for (int i = 0; i < total; ++i) {
        const StreamFile& file = files.at(i);
        publish(RefinementProgress::State::diarizing(file.name, i + 1, total));
        qCInfo(lcRefiner, "[REFINE] Diarizing %s audio...", qUtf8Printable(file.name));
        auto result = diarizer.process(file.path);
        if (!result) {
            qCCritical(lcRefiner, "[REFINE] %s diarization failed: %s", qUtf8Printable(file.name),
                qUtf8Printable(result.error()));
            continue;
        }
        diarizations.append(DiarizationResult::from(file.stream, result.value()));
        const DiarizationResult& record = diarizations.constLast();
        const QStringList speakers = speakerList(record);
        qCInfo(lcRefiner, "[REFINE] %s diarization: %ld segments, %ld speakers: %s", qUtf8Printable(file.name),
            long(record.segments.size()), long(speakers.size()), qUtf8Printable(speakers.join(QStringLiteral(", "))));
    }
    return diarizations;
}

// Each file's offline words; a file whose transcription fails is left out.
template <typename Transcribe>
QList<TranscriptionResult> transcribeFiles(const QList<StreamFile>& files, const Transcribe& transcribe)
{
    // Recognition is nearly all of the refinement's time, and one decoder keeps one core busy: the second file is
    // decoded beside the first, on a thread of its own. Progress and log lines still follow the files' order.
    const int total = int(files.size());
    std::vector<std::future<Expected<QList<WordTiming>, RefinementError>>> decoding;
    for (int i = 1; i < total; ++i)
        decoding.push_back(
            std::async(std::launch::async, [&transcribe, path = files.at(i).path] { return transcribe(path); }));
    QList<TranscriptionResult> transcriptions;
    for (int i = 0; i < total; ++i) {
        const StreamFile& file = files.at(i);
        publish(RefinementProgress::State::transcribing(file.name, i + 1, total));
        qCInfo(lcRefiner, "[REFINE] Transcribing %s audio...", qUtf8Printable(file.name));
        auto words = i == 0 ? transcribe(file.path) : decoding.at(i - 1).get();
        if (!words) {
            qCCritical(lcRefiner, "[REFINE] %s transcription failed: %s", qUtf8Printable(file.name),
                qUtf8Printable(words.error().description()));
            continue;
        }
        transcriptions.append({ file.stream, std::move(words.value()) });
        qCInfo(lcRefiner, "[REFINE] %s transcription: %ld words", qUtf8Printable(file.name),
            long(transcriptions.constLast().words.size()));
    }
    return transcriptions;
}

// The offline words of each stream under its offline speakers, mapped to the live speakers' names, with the live
// segments of the streams that gave no offline words.
QList<TaggedSegment> refinedTranscript(const QList<TaggedSegment>& liveSegments,
    const QList<DiarizationResult>& diarizations, const QList<TranscriptionResult>& transcriptions)
{
    const QMap<QString, QString> mapping = speakerMapping(liveSegments, diarizations);

    QList<TaggedSegment> built;
    QList<StreamType> refinedStreams;
    for (const TranscriptionResult& transcription : transcriptions) {
        if (transcription.words.isEmpty())
            continue;
        const auto diarization = std::find_if(diarizations.begin(), diarizations.end(),
            [&](const DiarizationResult& result) { return result.stream == transcription.stream; });
        built.append(RefinedTranscriptAssembly::buildRefinedSegments(transcription.words,
            diarization == diarizations.end() ? std::vector<diarizer::SpeakerSegment> {} : diarization->segments,
            transcription.stream, mapping));
        refinedStreams.append(transcription.stream);
    }
    std::stable_sort(
        built.begin(), built.end(), [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    QList<TaggedSegment> refined = RefinedTranscriptAssembly::collapseAdjacentSegments(built);

    // A stream that gave no offline words (its file missing, its transcription failed or empty) keeps its live
    // segments, placed among the refined ones by start.
    QList<TaggedSegment> kept;
    for (const TaggedSegment& segment : liveSegments) {
        if (!refinedStreams.contains(segment.stream))
            kept.append(segment);
    }
    if (!kept.isEmpty()) {
        qCInfo(lcRefiner, "[REFINE] Keeping %ld live segments of streams without offline words", long(kept.size()));
        refined.append(kept);
        std::stable_sort(refined.begin(), refined.end(),
            [](const TaggedSegment& a, const TaggedSegment& b) { return a.start < b.start; });
    }
    qCInfo(lcRefiner, "[REFINE] Transcript built: %ld segments (%ld before collapse, was %ld live segments)",
        long(refined.size()), long(built.size() + kept.size()),
        long(TaggedSegment::substantialFinalCount(liveSegments)));
    return refined;
}

} // namespace

PostRecordingRefiner::PostRecordingRefiner(Services services)
    : m_services(std::move(services))
{ }

QString PostRecordingRefiner::defaultLocale()
{
    return QLocale::system().name();
}

QFuture<PostRecordingRefiner::RefineResult> PostRecordingRefiner::refine(const std::optional<QString>& localWavPath,
    const std::optional<QString>& remoteWavPath, const QList<TaggedSegment>& liveSegments) const
{
    // The worker keeps its own copy: the caller's refiner may go before the work ends.
    return QtConcurrent::run(&backgroundPool(), [refiner = *this, localWavPath, remoteWavPath, liveSegments] {
        return refiner.refineNow(localWavPath, remoteWavPath, liveSegments);
    });
}

QFuture<void> PostRecordingRefiner::convertWAVsToOpus(const QString& folder) const
{
    return RecordingCompressor::convertWAVsToOpus(folder);
}

PostRecordingRefiner::RefineResult PostRecordingRefiner::refineNow(const std::optional<QString>& localWavPath,
    const std::optional<QString>& remoteWavPath, const QList<TaggedSegment>& liveSegments) const
{
    qCInfo(lcRefiner, "[REFINE] Starting full offline refinement");
    const QList<StreamFile> files = streamFiles(localWavPath, remoteWavPath);
    if (files.isEmpty()) {
        qCCritical(lcRefiner, "[REFINE] No WAV files found; returning live transcript unchanged");
        return Outcome { liveSegments, false };
    }
    publish(RefinementProgress::State::preparingModels());

    std::unique_ptr<OfflineSpeakerDiarizer> diarizer = m_services.makeDiarizer();
    qCInfo(lcRefiner, "[REFINE] Preparing offline diarizer models...");
    if (auto prepared = diarizer->prepareModels(); !prepared)
        return makeUnexpected(RefinementError::models(prepared.error()));
    qCInfo(lcRefiner, "[REFINE] Offline diarizer models ready");

    const QList<DiarizationResult> diarizations = diarizeFiles(*diarizer, files);
    const QList<TranscriptionResult> transcriptions
        = transcribeFiles(files, [this](const QString& path) { return transcribe(path); });
    const bool anyWords = std::any_of(transcriptions.begin(), transcriptions.end(),
        [](const TranscriptionResult& result) { return !result.words.isEmpty(); });
    if (diarizations.isEmpty() || !anyWords) {
        // Without offline words there is nothing better than the live transcript: keep it as it stands.
        qCCritical(lcRefiner, "[REFINE] Insufficient offline results; returning live transcript unchanged");
        publish(RefinementProgress::State::idle());
        return Outcome { liveSegments, false };
    }
    publish(RefinementProgress::State::buildingTranscript());
    return Outcome { refinedTranscript(liveSegments, diarizations, transcriptions), true };
}

Expected<QList<WordTiming>, RefinementError> PostRecordingRefiner::transcribe(const QString& wavPath) const
{
    const std::optional<QString> locale = m_services.recognizer.supportedLocale(m_services.currentLocale());
    if (!locale)
        return makeUnexpected(RefinementError::unsupportedLocale());
    auto results = m_services.recognizer.transcribeFileThoroughly(wavPath, *locale);
    if (!results)
        return makeUnexpected(RefinementError::transcription(results.error().description()));
    return RefinedTranscriptAssembly::collectOfflineWords(results.value());
}
