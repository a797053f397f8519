#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;
class RecordingFailureNotice;

// The strip under the toolbar that shows what a recording failed on (RecordingFailureNotice): on the warning
// colour's wash, each failure in a paragraph of its own, wrapped to the window's width so that nothing is cut off, and
// selectable, so that a folder it names can be copied. It shows while the notice has lines; its dismiss button
// clears them.
//
// Thread rule: GUI thread only. The notice outlives the banner.
class RecordingFailureBanner : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kWashAlpha = 0.25;
    static constexpr int kMarkSize = 14;
    static constexpr int kParagraphSpacing = 6;

    explicit RecordingFailureBanner(RecordingFailureNotice& notice, QWidget* parent = nullptr);

    // For the tests.
    /// One label a failure, oldest first.
    const QList<QLabel*>& paragraphs() const { return m_paragraphs; }
    QToolButton* dismissButton() const { return m_dismiss; }

private:
    void showNotice();

    RecordingFailureNotice& m_notice;
    QVBoxLayout* m_column;
    QList<QLabel*> m_paragraphs;
    QToolButton* m_dismiss;
};
