#pragma once

#include <QColor>
#include <QDateTime>
#include <QWidget>

#include "voiceid/VoiceEmbedding.h"

class QLabel;
class QMenu;
class QToolButton;

// One enrolled voice on the Voice settings page: a colour button with the fourteen palette colours in a menu (the
// stored index checked), the name with an optional notice beside it (a voice that must be enrolled again),
// "Enrolled <time> ago (N clips)" and a delete button. The row only reports what the user chose; the page changes
// the store and rebuilds its rows.
//
// Thread rule: GUI thread only.
class SpeakerProfileRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDotSize = 16;
    static constexpr int kMenuDotSize = 10;
    static inline const QColor kUnsetGray { 142, 142, 147 };

    /// An empty `notice` shows none.
    SpeakerProfileRow(
        const VoiceEmbedding& voice, const QDateTime& now, const QString& notice = {}, QWidget* parent = nullptr);

    const QString& userID() const { return m_userID; }
    /// The palette entry of the stored index (its positive remainder mod 14), gray when no colour is stored.
    QColor dotColor() const { return m_dotColor; }
    /// Rewrites the enrolment line for `now`.
    void refresh(const QDateTime& now);

    /// "Enrolled " + elapsedText + " ago (" + the clip count + " clip" or " clips" + ")".
    static QString enrolledText(const QDateTime& enrolledAt, qint64 clipCount, const QDateTime& now);
    /// The time from `from` to `to` in its largest whole unit: "1 second", "3 minutes", "2 hours", "5 days",
    /// "2 weeks", "4 months", "1 year"; a time in the future counts as 0 seconds.
    static QString elapsedText(const QDateTime& from, const QDateTime& to);

    // The parts, for tests.
    QToolButton* colorButton() const { return m_color; }
    QMenu* colorMenu() const { return m_menu; }
    QLabel* nameLabel() const { return m_name; }
    /// None when the row has no notice.
    QLabel* noticeLabel() const { return m_notice; }
    QLabel* detailLabel() const { return m_detail; }
    QToolButton* deleteButton() const { return m_delete; }

signals:
    void colorChosen(int index);
    void deleteRequested();

private:
    QString m_userID;
    QDateTime m_enrolledAt;
    qint64 m_clipCount = 0;
    QColor m_dotColor;
    QToolButton* m_color = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_detail = nullptr;
    QToolButton* m_delete = nullptr;
};
