#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QList>

#include "transcript/TranscriptEntry.h"
#include "voiceid/VoiceEmbedding.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class SpeakerSwatch;

// The window-modal sheet "Enroll New Speaker" for one segment: "From segment" with the start of its text, a
// "Speaker Name" field, the 14 palette swatches in 7 columns (those of enrolled voices faded and inert, the chosen
// one ringed, none chosen allowed), "Cancel" (Escape) and "Enroll" (Return), disabled while the name is blank.
//
// Thread rule: GUI thread only.
class EnrollSpeakerSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kColumns = 7;
    static constexpr int kPreviewLength = 60;

    EnrollSpeakerSheet(const TranscriptEntry& entry, const QList<VoiceEmbedding>& enrolledVoices,
        std::function<void(const QString& name, std::optional<qint64> colorIndex)> onEnroll, QWidget* parent = nullptr);

    /// "From segment: \"" + the first 60 grapheme clusters of `text` + "...\"".
    static QString fromSegmentText(const QString& text);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* enrollButton() const { return m_enroll; }
    QLabel* fromSegmentLabel() const { return m_from; }
    const QList<SpeakerSwatch*>& swatches() const { return m_swatches; }
    std::optional<qint64> colorIndex() const;

    void accept() override;

private:
    std::function<void(const QString&, std::optional<qint64>)> m_onEnroll;
    QLabel* m_from;
    QLineEdit* m_name;
    QPushButton* m_enroll;
    QList<SpeakerSwatch*> m_swatches;
};
