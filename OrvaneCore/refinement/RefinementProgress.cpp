/*
 * Builds the state values of a refinement run and derives from the current one what observers
 * show: whether work runs, a fraction and a status line. Nothing derived is stored; the getters
 * switch on the state's kind when called, so a single stateChanged covers all three properties.
 * The two numbers in a state change meaning with its kind, so they make sense only together with
 * it.
 */
#include "refinement/RefinementProgress.h"

RefinementProgress::State RefinementProgress::State::diarizing(const QString& name, int current, int total)
{
    return State(Kind::Diarizing, name, current, total);
}

RefinementProgress::State RefinementProgress::State::transcribing(const QString& name, int current, int total)
{
    return State(Kind::Transcribing, name, current, total);
}

RefinementProgress::State RefinementProgress::State::complete(int segments, int original)
{
    // The text stays empty; first() then holds the new segment count and second() the earlier one,
    // the order statusText() relies on.
    return State(Kind::Complete, {}, segments, original);
}

RefinementProgress::State RefinementProgress::State::failed(const QString& message)
{
    return State(Kind::Failed, message);
}

RefinementProgress::RefinementProgress(QObject* parent)
    : QObject(parent)
{ }

void RefinementProgress::setState(const State& state)
{
    // Stored before the signal, so a directly connected slot that reads the properties sees the
    // new state.
    m_state = state;
    emit stateChanged();
}

bool RefinementProgress::isActive() const
{
    switch (m_state.kind()) {
    case State::Kind::PreparingModels:
    case State::Kind::Diarizing:
    case State::Kind::Transcribing:
    case State::Kind::BuildingTranscript:
    case State::Kind::CompressingAudio:
        return true;
    case State::Kind::Idle:
    case State::Kind::Complete:
    case State::Kind::Failed:
        return false;
    }
    // Reached only when the kind holds a value outside the enum; without a default label,
    // compilers can warn about a new kind that has no case.
    return false;
}

std::optional<double> RefinementProgress::fraction() const
{
    // Diarizing fills 0 to 0.4 and transcribing 0.4 to 0.8, each file an equal share; a file shows the share
    // before it, so the bar moves when a file starts.
    const int current = m_state.first();
    const int total = m_state.second();
    switch (m_state.kind()) {
    case State::Kind::Diarizing:
        // Keeps a zero total out of the division below.
        if (total < 1)
            return std::nullopt;
        // File 2 of 2 gives (2 - 1) * 0.4 / 2 = 0.2. Multiplying by 0.4 first makes the division
        // floating-point; (current - 1) / total alone would truncate to 0.
        return (current - 1) * 0.4 / total;
    case State::Kind::Transcribing:
        if (total < 1)
            return std::nullopt;
        // Offset by the share diarizing fills: file 1 of 2 gives 0.4, file 2 of 2 gives 0.6.
        return 0.4 + (current - 1) * 0.4 / total;
    case State::Kind::BuildingTranscript:
        return 0.8;
    case State::Kind::CompressingAudio:
        return 0.9;
    case State::Kind::Complete:
        return 1.0;
    case State::Kind::Idle:
    case State::Kind::PreparingModels:
    case State::Kind::Failed:
        return std::nullopt;
    }
    return std::nullopt;
}

QVariant RefinementProgress::fractionValue() const
{
    const std::optional<double> value = fraction();
    return value ? QVariant(*value) : QVariant();
}

QString RefinementProgress::statusText() const
{
    // For the verb "Diarizing", the name "Local" and 1 of 2, this gives "Diarizing Local audio
    // (1/2)...".
    const auto streamText = [this](const QString& verb) -> QString {
        return verb + QLatin1Char(' ') + m_state.text() + QStringLiteral(" audio (") + QString::number(m_state.first())
            + QLatin1Char('/') + QString::number(m_state.second()) + QStringLiteral(")...");
    };
    switch (m_state.kind()) {
    case State::Kind::Idle:
        return QString();
    case State::Kind::PreparingModels:
        return QStringLiteral("Preparing refinement models...");
    case State::Kind::Diarizing:
        return streamText(QStringLiteral("Diarizing"));
    case State::Kind::Transcribing:
        return streamText(QStringLiteral("Transcribing"));
    case State::Kind::BuildingTranscript:
        return QStringLiteral("Building refined transcript...");
    case State::Kind::CompressingAudio:
        return QStringLiteral("Compressing audio to Opus...");
    case State::Kind::Complete:
        return QStringLiteral("Refinement complete: ") + QString::number(m_state.first())
            + QStringLiteral(" segments (was ") + QString::number(m_state.second()) + QLatin1Char(')');
    case State::Kind::Failed:
        return QStringLiteral("Refinement failed: ") + m_state.text();
    }
    return QString();
}
