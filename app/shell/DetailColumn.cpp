/*
 * Keeps a vertical layout in step with the application state: optional banners on top, one screen
 * below. Signals from the state and the recorder holder lead to three show methods, which compare
 * what is wanted with the widgets present and rebuild only what differs. Widgets come from the
 * factories in Views, or a built-in fallback, and leave through discard(). The constructor only
 * connects, so the column stays empty until refresh() or a first signal.
 */
#include "shell/DetailColumn.h"

#include <QFrame>
#include <QVBoxLayout>

#include "recording/MeetingRecorderController.h"
#include "search/InDocumentSearch.h"
#include "shell/HomeView.h"
#include "shell/RecorderHolder.h"
#include "state/AppState.h"

namespace
{
using Kind = AppState::DetailScreen::Kind;

// Takes a widget of the column out at once and deletes it later: it may be the one whose action (a click on a
// banner, a button of a screen) changed the state that removes it.
void discard(QVBoxLayout* layout, QPointer<QWidget>& widget)
{
    // An empty slot is left alone, so callers need not check first.
    if (!widget)
        return;
    layout->removeWidget(widget);
    // Out of the layout it would still be a visible child at its old place until the event loop
    // deletes it.
    widget->hide();
    widget->deleteLater();
    // The caller's own pointer is cleared, so it can take a replacement while the old widget still
    // awaits deletion.
    widget = nullptr;
}

QWidget* plainPlaceholder(const QString& name, QWidget* parent)
{
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(name);
    return placeholder;
}
} // namespace

DetailColumn::DetailColumn(Services services, Views views, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_views(std::move(views))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    AppState& state = m_services.appState;
    connect(&state, &AppState::activeScreenChanged, this, &DetailColumn::showActiveScreen);
    // The editor's identity comes from the open document, so a change of note matters even while
    // the screen kind stays Editor.
    connect(&state, &AppState::currentDocumentChanged, this, &DetailColumn::showActiveScreen);
    connect(&state, &AppState::lastSearchQueryChanged, this, &DetailColumn::showBackBanner);
    connect(&m_services.recorder, &RecorderHolder::changed, this, &DetailColumn::showLiveBanner);
}

void DetailColumn::refresh()
{
    showLiveBanner();
    showBackBanner();
    showActiveScreen();
}

// The key that decides whether a screen is kept or rebuilt. A meeting with id M gives "meeting:M"
// plain and "meeting:M-" plus the entry's UUID when highlighted, so moving between the two
// rebuilds. Both kinds need `meeting` to be set.
QString DetailColumn::screenIdentity() const
{
    const AppState::DetailScreen& screen = m_services.appState.activeScreen();
    switch (screen.kind) {
    case Kind::MeetingDetail:
        return QStringLiteral("meeting:") + screen.meeting->id;
    case Kind::MeetingDetailHighlight:
        return QStringLiteral("meeting:") + screen.meeting->id + u'-'
            + screen.highlightEntryID.value_or(QUuid()).toString(QUuid::WithoutBraces);
    case Kind::Editor:
        // The document's address stands for the open note, so changes within the same document
        // object keep its editor.
        return QStringLiteral("editor:%1").arg(quintptr(&m_services.appState.currentDocument()));
    case Kind::SearchResults:
        return QStringLiteral("searchResults");
    case Kind::Home:
    case Kind::MeetingRecorder:
        break;
    }
    return QStringLiteral("home");
}

QWidget* DetailColumn::makeScreen()
{
    const AppState::DetailScreen& screen = m_services.appState.activeScreen();
    switch (screen.kind) {
    case Kind::MeetingDetail:
    case Kind::MeetingDetailHighlight:
        if (m_views.meetingDetail)
            return m_views.meetingDetail(*screen.meeting, screen.highlightEntryID, this);
        return plainPlaceholder(QStringLiteral("meetingDetailPlaceholder"), this);
    case Kind::Editor:
        if (m_views.editor) {
            QWidget* editor = m_views.editor(m_services.appState.currentDocument(), this);
            // Only a real editor gets a find bar; the placeholder has nothing to search.
            if (m_views.findBar)
                m_views.findBar(editor);
            return editor;
        }
        return plainPlaceholder(QStringLiteral("editorPlaceholder"), this);
    case Kind::SearchResults:
        if (m_views.searchResults)
            return m_views.searchResults(this);
        return plainPlaceholder(QStringLiteral("searchResultsPlaceholder"), this);
    case Kind::Home:
    case Kind::MeetingRecorder:
        break;
    }
    return new HomeView(kHomeCardCount, this);
}

void DetailColumn::showActiveScreen()
{
    AppState& state = m_services.appState;
    if (state.activeScreen().kind == Kind::MeetingRecorder) {
        // Never stays on screen: it turns into home at once (which shows it, through the change signal).
        state.saveCurrentDocument();
        // Cleared before the switch, so home does not come up with a back banner that would go
        // again at once.
        state.setLastSearchQuery(std::nullopt);
        state.setActiveScreen(AppState::DetailScreen::home());
        return;
    }
    // The banner depends on the screen kind as well as the query: going from the results to a
    // meeting must bring it up though the query stays the same.
    showBackBanner();
    const QString identity = screenIdentity();
    if (m_screen && identity == m_screenIdentity)
        return;
    // Another note or meeting, however it was opened: the find bar's query and count were the old screen's.
    if (m_screen)
        m_services.inDocSearch.dismiss();
    discard(m_layout, m_screen);
    m_screenIdentity = identity;
    m_screen = makeScreen();
    // The minimum is raised per side and not lowered: a screen asking for 600 x 300 ends up with
    // 600 x 400.
    m_screen->setMinimumSize(m_screen->minimumSize().expandedTo(kMinimumScreenSize));
    m_layout->addWidget(m_screen, 1);
}

void DetailColumn::showBackBanner()
{
    const AppState& state = m_services.appState;
    const bool wanted = state.lastSearchQuery() && state.activeScreen().kind != Kind::SearchResults;
    if (!wanted) {
        discard(m_layout, m_backBanner);
        discard(m_layout, m_backLine);
        return;
    }
    // This also runs on screen changes, so a banner already made for the same query stays; the
    // property records which query that was.
    if (m_backBanner && m_backBanner->property("query").toString() == *state.lastSearchQuery())
        return;
    discard(m_layout, m_backBanner);
    discard(m_layout, m_backLine);
    if (m_views.backToSearchBanner)
        m_backBanner = m_views.backToSearchBanner(*state.lastSearchQuery(), this);
    else
        m_backBanner = plainPlaceholder(QStringLiteral("backToSearchPlaceholder"), this);
    m_backBanner->setProperty("query", *state.lastSearchQuery());
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    m_backLine = line;
    // Below the live banner (when there is one), above the screen.
    const int at = m_liveBanner ? 1 : 0;
    // With a live banner at 0, the back banner goes to 1 and its line to 2; without one, to 0 and
    // 1.
    m_layout->insertWidget(at, m_backBanner);
    m_layout->insertWidget(at + 1, m_backLine);
}

void DetailColumn::showLiveBanner()
{
    MeetingRecorderController* recorder = m_services.recorder.recorder();
    const bool wanted = recorder && recorder->isRecording();
    if (!wanted) {
        discard(m_layout, m_liveBanner);
        return;
    }
    if (m_liveBanner || !m_views.liveBanner)
        return;
    m_liveBanner = m_views.liveBanner(*recorder, this);
    // Index 0 pushes down a back banner that is already there, so the order holds whichever came
    // first.
    m_layout->insertWidget(0, m_liveBanner);
}
