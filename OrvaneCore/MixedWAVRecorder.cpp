/*
 * Records audio to a 16 kHz WAV file. Ready samples, converted buffers and the mix of a microphone
 * and a meeting input all end in writeToFile(), which does nothing without an open file. The mixer
 * pairs its two inputs sample by sample and holds back whichever is ahead, up to a limit. start()
 * opens the file and resets this state; stop() writes what is still held, closes the file and
 * returns its path.
 */
#include "MixedWAVRecorder.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "Logging.h"

MixedWAVRecorder::MixedWAVRecorder(QString filenamePrefix, bool isMixer, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_filenamePrefix(std::move(filenamePrefix))
    , m_isMixer(isMixer)
{ }

MixedWAVRecorder::~MixedWAVRecorder() = default;

QString MixedWAVRecorder::recordingsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Orvane/Recordings";
}

Expected<void, FileError> MixedWAVRecorder::start()
{
    const QString folder = recordingsDirectory();
    if (auto made = FileOps::ensureFolder(folder, FileOps::Privacy::Private); !made)
        return makeUnexpected(made.error());

    const QString stem = m_filenamePrefix + u'_' + m_clock.now().toLocalTime().toString(u"yyyy-MM-dd_HH-mm-ss");
    std::optional<WAVFileWriter> file;
    // Tries stem.wav, then stem_2.wav and so on up to stem_1000.wav; any error other than a taken
    // name ends the search at once.
    for (int attempt = 1;; ++attempt) {
        const QString name
            = attempt == 1 ? QString(stem + u".wav") : QString(stem + u'_' + QString::number(attempt) + u".wav");
        auto created = WAVFileWriter::create(folder + u'/' + name);
        if (created) {
            file.emplace(std::move(created).value());
            break;
        }
        // Another recording started in the same second owns that name: take the next one.
        if (created.error().kind != FileError::Kind::Exists || attempt >= 1000)
            return makeUnexpected(created.error());
    }

    // The previous file is closed only now that the new one exists, so a failed start() leaves a
    // running recording as it was.
    if (m_audioFile)
        m_audioFile->close();
    m_outputURL = file->path();
    m_audioFile = std::move(file);
    m_totalFramesWritten = 0;
    m_isShutdown = false;
    m_micBuffer.clear();
    m_meetingBuffer.clear();
    m_micSkip = 0;
    m_meetingSkip = 0;
    // A new converter, so that audio held by the old one cannot leak into this file.
    m_converter = MeetingAudioConverter();
    qCInfo(lcWAVRecorder, "WAV recording started: %s (mixer: %s)", qUtf8Printable(QFileInfo(*m_outputURL).fileName()),
        m_isMixer ? "true" : "false");
    return {};
}

void MixedWAVRecorder::writeSamples(std::span<const float> samples)
{
    if (m_isShutdown || samples.empty() || !m_audioFile)
        return;
    writeToFile(samples);
}

void MixedWAVRecorder::writeMicSamples(std::span<const float> samples)
{
    if (m_isShutdown || samples.empty() || !m_audioFile)
        return;
    appendToMix(m_micBuffer, m_micSkip, samples);
}

void MixedWAVRecorder::writeMeetingSamples(std::span<const float> samples)
{
    if (m_isShutdown || samples.empty() || !m_audioFile)
        return;
    appendToMix(m_meetingBuffer, m_meetingSkip, samples);
}

void MixedWAVRecorder::appendToMix(std::vector<float>& own, qsizetype& ownSkip, std::span<const float> samples)
{
    // Drops the samples whose places were already written without this input. With a skip of 100,
    // a block of 160 loses its first 100 samples and adds 60.
    const qsizetype skipped = std::min<qsizetype>(ownSkip, qsizetype(samples.size()));
    ownSkip -= skipped;
    own.insert(own.end(), samples.begin() + skipped, samples.end());
    mixPendingSamples();
}

void MixedWAVRecorder::mixPendingSamples()
{
    // Only places that both inputs have reached can be mixed. Afterwards at least one buffer is
    // empty, so at most one input can be over the lag limit below.
    const size_t n = std::min(m_micBuffer.size(), m_meetingBuffer.size());
    if (n > 0) {
        std::vector<float> output(n);
        for (size_t i = 0; i < n; ++i)
            output[i] = std::max(-1.0f, std::min(1.0f, m_micBuffer[i] + m_meetingBuffer[i]));
        m_micBuffer.erase(m_micBuffer.begin(), m_micBuffer.begin() + qsizetype(n));
        m_meetingBuffer.erase(m_meetingBuffer.begin(), m_meetingBuffer.begin() + qsizetype(n));
        writeToFile(output);
    }
    if (qsizetype(m_micBuffer.size()) > kMaxMixerLagFrames)
        writeLeadAsUnmixed(m_micBuffer, m_meetingSkip);
    else if (qsizetype(m_meetingBuffer.size()) > kMaxMixerLagFrames)
        writeLeadAsUnmixed(m_meetingBuffer, m_micSkip);
}

// The other input is too far behind (or absent): its share of these places is silence.
void MixedWAVRecorder::writeLeadAsUnmixed(std::vector<float>& lead, qsizetype& otherSkip)
{
    writeToFile(lead);
    // Remembers how many places the other input missed; without this its late samples would be
    // mixed against later audio and the two would drift apart.
    otherSkip += qsizetype(lead.size());
    lead.clear();
}

void MixedWAVRecorder::write(const AudioBuffer& buffer)
{
    if (!m_audioFile)
        return;
    if (auto converted = m_converter.convertTo16kMono(buffer))
        writeToFile(converted->floatSamples());
}

void MixedWAVRecorder::writeToFile(std::span<const float> samples)
{
    if (!m_audioFile)
        return;
    if (auto written = m_audioFile->append(samples); !written) {
        // A failed write is logged and its samples are not counted, but the recording stays open
        // and later writes are still tried.
        qCCritical(lcWAVRecorder, "WAV write error: %s", qUtf8Printable(written.error().message));
        return;
    }
    m_totalFramesWritten += quint32(samples.size());
}

void MixedWAVRecorder::shutdown()
{
    // Only stops the sample inputs; the file stays open until stop() finishes it.
    m_isShutdown = true;
}

std::optional<QString> MixedWAVRecorder::stop()
{
    if (m_audioFile) {
        // The converter may still hold the end of the audio, which has to be written before the
        // file is closed.
        if (auto tail = m_converter.flush())
            writeToFile(tail->floatSamples());
    }
    if (m_isMixer) {
        // At most one of the two buffers still holds samples, the lead of the input that was
        // ahead, so it goes out unmixed and the order of these blocks does not matter.
        if (!m_micBuffer.empty()) {
            writeToFile(m_micBuffer);
            m_micBuffer.clear();
        }
        if (!m_meetingBuffer.empty()) {
            writeToFile(m_meetingBuffer);
            m_meetingBuffer.clear();
        }
    }
    // Copied before the reset below; without a recording it is empty, so a second stop() returns
    // nothing.
    const std::optional<QString> url = m_outputURL;
    const quint32 frames = m_totalFramesWritten;
    if (m_audioFile)
        m_audioFile->close();
    m_audioFile.reset();
    m_outputURL.reset();
    m_totalFramesWritten = 0;
    if (url) {
        qCInfo(lcWAVRecorder, "WAV recording stopped: %s (%ss)", qUtf8Printable(QFileInfo(*url).fileName()),
            qUtf8Printable(QString::number(double(frames) / 16000.0, 'f', 1)));
    }
    return url;
}
