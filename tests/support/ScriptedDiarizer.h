#pragma once

#include <functional>
#include <future>
#include <optional>
#include <vector>

#include <QString>

#include "refinement/OfflineSpeakerDiarizer.h"

// What an offline diarizer does when a test runs it.
struct DiarizerScript
{
    using Turns = std::vector<diarizer::SpeakerSegment>;

    std::optional<QString> prepareFailure; // when set, loading the models fails with it
    Turns turns; // every file's speaker turns, unless turnsOf is set
    std::function<Expected<Turns, QString>(const QString& wavPath)> turnsOf; // a file's own turns or failure
    std::shared_future<void> held; // when valid, each diarization waits for it
};

// An offline diarizer that follows its script.
class ScriptedDiarizer final : public OfflineSpeakerDiarizer
{
public:
    explicit ScriptedDiarizer(DiarizerScript script)
        : m_script(std::move(script))
    { }
    Expected<void, QString> prepareModels() override
    {
        if (m_script.prepareFailure)
            return makeUnexpected(*m_script.prepareFailure);
        return {};
    }
    Expected<diarizer::DiarizationResult, QString> process(const QString& wavPath) override
    {
        if (m_script.held.valid())
            m_script.held.wait();
        if (!m_script.turnsOf)
            return diarizer::DiarizationResult { m_script.turns, std::nullopt };
        auto turns = m_script.turnsOf(wavPath);
        if (!turns)
            return makeUnexpected(turns.error());
        return diarizer::DiarizationResult { std::move(*turns), std::nullopt };
    }

private:
    DiarizerScript m_script;
};
