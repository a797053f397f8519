/*
 * Adapts the engine's offline diarizer to the OfflineSpeakerDiarizer interface, passing its errors
 * on as text. One engine object lives as long as the adapter, so prepareModels() and later
 * process() calls work on the same instance.
 */
#include "refinement/OfflineSpeakerDiarizer.h"

#include <QFile>

#include "OfflineDiarizer.h"

namespace
{

class EngineOfflineDiarizer final : public OfflineSpeakerDiarizer
{
public:
    Expected<void, QString> prepareModels() override
    {
        if (auto prepared = m_diarizer.prepareModels(); !prepared)
            return makeUnexpected(QString::fromStdString(prepared.error().description()));
        return {};
    }

    Expected<diarizer::DiarizationResult, QString> process(const QString& wavPath) override
    {
        // encodeName() yields the path in the file system's own encoding, as WAVFileWriter does
        // when opening files.
        auto result = m_diarizer.process(std::filesystem::path(QFile::encodeName(wavPath).toStdString()));
        if (!result)
            return makeUnexpected(QString::fromStdString(result.error().description()));
        return std::move(result.value());
    }

private:
    diarizer::OfflineDiarizer m_diarizer;
};

} // namespace

std::unique_ptr<OfflineSpeakerDiarizer> OfflineSpeakerDiarizer::makeDefault()
{
    return std::make_unique<EngineOfflineDiarizer>();
}
