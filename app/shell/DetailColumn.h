#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

class AppState;
class BlockNoteDocument;
class InDocumentSearch;
class MeetingRecorderController;
class QVBoxLayout;
class RecorderHolder;
struct SavedMeeting;

// The column beside the sidebar, top to bottom: the live banner while a recording runs, the banner back to the
// search results and a line under it while a search query is kept off the results screen, then the screen of
// AppState::activeScreen. A screen is built anew only when its identity changes (another screen, another meeting,
// another highlighted entry, another open note); a screen whose factory is empty shows a plain placeholder.
//
// Thread rule: GUI thread only. The state, the holder and the find bar's state outlive the column.
class DetailColumn : public QWidget
{
    Q_OBJECT

public:
    // No news reaches the home screen yet, so it shows its empty state rather than rows of empty cards.
    static constexpr int kHomeCardCount = 0;
    static constexpr QSize kMinimumScreenSize { 500, 400 };

    struct Services
    {
        AppState& appState;
        RecorderHolder& recorder;
        InDocumentSearch& inDocSearch;
    };

    /// Each makes a new widget for the parent it is given, which then owns it.
    struct Views
    {
        /// Made when a recording starts, deleted when it stops; empty: no banner.
        std::function<QWidget*(MeetingRecorderController&, QWidget* parent)> liveBanner;
        /// The two meeting screens; `highlightEntryID` none for the plain one.
        std::function<QWidget*(const SavedMeeting&, const std::optional<QUuid>& highlightEntryID, QWidget* parent)>
            meetingDetail;
        /// The editor screen of the open note; made again when another note opens.
        std::function<QWidget*(BlockNoteDocument&, QWidget* parent)> editor;
        /// The find bar over the editor screen (`host`).
        std::function<QWidget*(QWidget* host)> findBar;
        std::function<QWidget*(QWidget* parent)> searchResults;
        /// The banner back to the results, for `query`.
        std::function<QWidget*(const QString& query, QWidget* parent)> backToSearchBanner;
    };

    DetailColumn(Services services, Views views, QWidget* parent);

    /// The current screen; the live banner and the back banner, when shown.
    QWidget* currentScreen() const { return m_screen; }
    QWidget* liveBanner() const { return m_liveBanner; }
    QWidget* backToSearchBanner() const { return m_backBanner; }

    /// Brings the banners and the screen up to the state (they follow its changes from then on by themselves).
    void refresh();

private:
    void showActiveScreen();
    QString screenIdentity() const;
    QWidget* makeScreen();
    void showBackBanner();
    void showLiveBanner();

    Services m_services;
    Views m_views;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_liveBanner;
    QPointer<QWidget> m_backBanner;
    QPointer<QWidget> m_backLine;
    QPointer<QWidget> m_screen;
    QString m_screenIdentity;
};
