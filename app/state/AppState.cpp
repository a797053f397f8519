#include "state/AppState.h"

#include "base/Clock.h"
#include "base/Logging.h"
#include "notes/DocumentManager.h"

AppState::AppState(DocumentManager& documents, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_notes(new NoteFileSession(clock, this))
{
    connect(&documents, &DocumentManager::itemMoved, m_notes, &NoteFileSession::followMove);
    connect(&documents, &DocumentManager::itemAboutToBeRemoved, m_notes, &NoteFileSession::saveBeforeRemoval);
    connect(&documents, &DocumentManager::itemRemoved, this, [this](const QString& path) {
        m_notes->followRemoval(path);
        leaveClosedNote();
    });
    // The tree watches only its root folder: a note the session makes (a conflict copy in a subfolder, say) is
    // listed by a refresh.
    connect(m_notes, &NoteFileSession::noteCreated, &documents, &DocumentManager::refresh);
    connect(m_notes, &NoteFileSession::documentReplaced, this, &AppState::currentDocumentChanged);
    connect(m_notes, &NoteFileSession::pathChanged, this, &AppState::currentFileURLChanged);
    // A note that vanished outside with nothing unsaved has closed.
    connect(m_notes, &NoteFileSession::noticeChanged, this, &AppState::leaveClosedNote);
}

AppState::~AppState() = default;

void AppState::setActiveScreen(const DetailScreen& screen)
{
    m_activeScreen = screen;
    emit activeScreenChanged();
}

void AppState::setLastSearchQuery(const std::optional<QString>& query)
{
    m_lastSearchQuery = query;
    emit lastSearchQueryChanged();
}

void AppState::saveCurrentDocument()
{
    (void)m_notes->save();
}

void AppState::showMeeting(const SavedMeeting& meeting)
{
    saveCurrentDocument();
    setLastSearchQuery(std::nullopt);
    setActiveScreen(DetailScreen::meetingDetail(meeting));
}

void AppState::openDocument(const QString& path)
{
    saveCurrentDocument();
    if (!readDocument(path))
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to open document at ") + path;
}

void AppState::loadDocument(const QString& path)
{
    saveCurrentDocument();
    (void)readDocument(path);
}

bool AppState::readDocument(const QString& path)
{
    // A note whose text could not be written stays open, in view; the session's notice says why.
    if (const auto opened = m_notes->open(path); !opened && opened.error() == NoteFileSession::OpenError::Unreadable)
        return false;
    setActiveScreen(DetailScreen::editor());
    return true;
}

void AppState::leaveClosedNote()
{
    // The editor never shows a note without a file unless it holds text the user has yet to place.
    if (m_activeScreen.kind == DetailScreen::Kind::Editor && !m_notes->path() && !m_notes->hasUnsavedText())
        setActiveScreen(DetailScreen::home());
}
