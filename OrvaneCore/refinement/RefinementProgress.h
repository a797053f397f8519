#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QVariant>

#include "base/SharedInstance.h"

// How far the post-recording work on a saved meeting has got: only the current state, no history. The refiner,
// the compression step and the recording controller write it; the status footer and the meeting screen observe
// it through stateChanged.
//
// Thread rule: GUI thread only, reads and writes alike; work on other threads posts its writes to the GUI thread.
class RefinementProgress : public QObject, public SharedInstance<RefinementProgress>
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY stateChanged)
    Q_PROPERTY(QVariant fraction READ fractionValue NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)

public:
    class State
    {
    public:
        enum class Kind {
            Idle,
            PreparingModels,
            Diarizing,
            Transcribing,
            BuildingTranscript,
            CompressingAudio,
            Complete,
            Failed
        };

        static State idle() { return State(Kind::Idle); }
        static State preparingModels() { return State(Kind::PreparingModels); }
        /// `name` is the stream's raw value ("Local", "Remote"); `current` counts from 1.
        static State diarizing(const QString& name, int current, int total);
        static State transcribing(const QString& name, int current, int total);
        static State buildingTranscript() { return State(Kind::BuildingTranscript); }
        static State compressingAudio() { return State(Kind::CompressingAudio); }
        static State complete(int segments, int original);
        static State failed(const QString& message);

        Kind kind() const { return m_kind; }
        /// Diarizing and Transcribing: the stream's name; Failed: the message; otherwise empty.
        const QString& text() const { return m_text; }
        /// Diarizing and Transcribing: current and total; Complete: segments and original; otherwise 0.
        int first() const { return m_first; }
        int second() const { return m_second; }

        bool operator==(const State&) const = default;

    private:
        explicit State(Kind kind, QString text = {}, int first = 0, int second = 0)
            : m_kind(kind)
            , m_text(std::move(text))
            , m_first(first)
            , m_second(second)
        { }

        Kind m_kind = Kind::Idle;
        QString m_text;
        int m_first = 0;
        int m_second = 0;
    };

    explicit RefinementProgress(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    /// Replaces the state and tells observers, also when the new state equals the old one.
    void setState(const State& state);

    /// True while work runs: preparing models, diarizing, transcribing, building the transcript, compressing.
    bool isActive() const;
    /// 0 to 1; none for idle, preparing models, failed, and a stream count below 1.
    std::optional<double> fraction() const;
    /// fraction() for observers that read properties: a double, or an invalid QVariant for none.
    QVariant fractionValue() const;
    /// The text the status footer shows; empty for idle.
    QString statusText() const;

signals:
    void stateChanged();

private:
    State m_state = State::idle();
};
