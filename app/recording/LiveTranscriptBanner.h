#pragma once

#include <functional>

#include <QList>
#include <QStringList>
#include <QWidget>

#include "transcript/TaggedSegment.h"

class Clock;
class LiveTranscriptModel;
class MeetingRecorderController;
class QAbstractButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVariantAnimation;
class QLabel;
class QListView;
class QStackedWidget;
class QTimer;
class QToolButton;
class SpeakerColorPalette;
class WaveformBarView;

// The strip over the detail column while a meeting records. Expanded: a 120 px list of the live transcript (newest
// at the bottom, following new segments until the user scrolls by hand; a jump button then brings it back) over a
// thin handle that folds it. Collapsed: a 24 px bar with the live waveform at 0.6, a red dot, the running duration
// while recording and a chevron; a click opens it again.
//
// It opens expanded and folds itself 15 s after it is made or a recording starts, unless the user has opened the
// bar by hand since; while the pointer rests on it, the fold waits (in 0.2 s steps) until the pointer leaves.
// Deleting the banner cancels the pending fold. It only displays: it never changes the recording.
//
// Over both forms, a notice with a warning mark tells what the recording may be missing: the controller's error
// (a failure met while recording) and the engine's warning about the meeting audio, each on its own line, wrapped
// to the width. Without either it takes no room.
//
// Thread rule: GUI thread only. What the Source reads and the clock outlive the banner.
class LiveTranscriptBanner : public QWidget
{
    Q_OBJECT

public:
    /// What the banner reads; refresh() must be called on every change.
    struct Source
    {
        std::function<bool()> isRecording;
        std::function<QList<TaggedSegment>()> segments;
        std::function<QString()> formattedDuration;
        /// A label's colour among the speakers shown, in the order they first appear, on the rows' backdrop.
        std::function<QColor(const QString& speaker, const QStringList& shown, const QColor& backdrop)> speakerColor;
        /// The louder of the two streams, 0 to 1; read on every refresh (empty: silence).
        std::function<float()> level;
        /// A failure met while recording and why the meeting audio may be missing; empty text or function: none.
        std::function<QString()> errorMessage = {};
        std::function<QString()> meetingAudioWarning = {};
    };

    static constexpr int kExpandedHeight = 120;
    static constexpr int kCollapsedBarHeight = 24;
    static constexpr int kHandleHeight = 14;
    static constexpr int kNearEnd = 20;
    static constexpr int kNoticeMarkSize = 12;
    static constexpr double kNoticeWashAlpha = 0.15;
    static constexpr std::chrono::milliseconds kFoldDelay { 15000 };
    static constexpr std::chrono::milliseconds kHoverStep { 200 };
    /// Folding and opening (ease-in-out), following the newest row (ease-out), the jump button's fade.
    static constexpr std::chrono::milliseconds kFoldDuration { 200 };
    static constexpr std::chrono::milliseconds kScrollDuration { 150 };
    static constexpr std::chrono::milliseconds kFadeDuration { 200 };

    LiveTranscriptBanner(Source source, Clock& clock, QWidget* parent = nullptr);
    /// The banner on `controller`, following its published changes, coloured by `palette`.
    static LiveTranscriptBanner* make(
        MeetingRecorderController& controller, const SpeakerColorPalette& palette, Clock& clock, QWidget* parent);

    bool isExpanded() const { return m_isExpanded; }
    bool userDidManuallyExpand() const { return m_userDidManuallyExpand; }
    bool isFollowing() const { return m_autoScroll; }
    /// The automatic fold is still to come (its 15 s, or its wait for the pointer to leave).
    bool isFoldPending() const;
    bool isWaitingForPointer() const;

    // The parts, for tests.
    LiveTranscriptModel* model() const { return m_model; }
    QListView* listView() const { return m_list; }
    QWidget* waitingRow() const { return m_waiting; }
    QToolButton* jumpButton() const { return m_jump; }
    QAbstractButton* collapseHandle() const { return m_handle; }
    QAbstractButton* collapsedBar() const { return m_bar; }
    QLabel* durationLabel() const { return m_duration; }
    WaveformBarView* waveform() const { return m_wave; }
    QWidget* notice() const { return m_notice; }
    QLabel* noticeText() const { return m_noticeText; }

public slots:
    void refresh();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The parts, built once by the constructor in this order.
    QWidget* buildNotice();
    QWidget* buildStage();
    void buildExpandedForm();
    QWidget* buildWaitingRow();
    QListView* buildList();
    void buildJumpButton();
    QAbstractButton* buildHandle();
    void buildCollapsedBar();

    void setExpanded(bool expanded);
    void startFoldTimer();
    void cancelFoldTimer();
    void onFoldDue();
    void onHoverStep();
    void userScrolled();
    void onScrollPosition();
    void scrollToNewest();
    void placeJumpButton();
    void fadeJumpButton(bool shown);
    void showForm();
    void placeForms();

    Source m_source;
    Clock& m_clock;
    bool m_isExpanded = true;
    bool m_userDidManuallyExpand = false;
    bool m_isHovering = false;
    bool m_autoScroll = true;
    bool m_nearEnd = true;
    bool m_wasRecording;
    bool m_jumpShown = false;
    /// How far the expanded form shows: 1 expanded, 0 collapsed, in between while one gives way to the other.
    double m_formShown = 1;

    QTimer* m_fold;
    QTimer* m_hoverWait;
    LiveTranscriptModel* m_model;
    QStringList m_shownSpeakers; // of the segments shown, in the order they first appear
    QVariantAnimation* m_formAnimation;
    QVariantAnimation* m_scrollAnimation;
    QPropertyAnimation* m_jumpFade = nullptr;
    QGraphicsOpacityEffect* m_jumpOpacity = nullptr;
    QGraphicsOpacityEffect* m_expandedOpacity = nullptr;
    QGraphicsOpacityEffect* m_barOpacity = nullptr;
    QWidget* m_stage = nullptr;
    QWidget* m_expanded = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_waiting = nullptr;
    QListView* m_list = nullptr;
    QToolButton* m_jump = nullptr;
    QAbstractButton* m_handle = nullptr;
    QAbstractButton* m_bar = nullptr;
    QLabel* m_duration = nullptr;
    WaveformBarView* m_wave = nullptr;
    QWidget* m_notice = nullptr;
    QLabel* m_noticeText = nullptr;
};
