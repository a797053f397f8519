/*
 * Keeps the open note, its file path and the active screen together. Opening a note or showing a
 * meeting first saves the current note under its path; a file that can be read then replaces
 * document, path and screen in that order, each step with its signal. When DocumentManager reports
 * a move or a removal, the path is rewritten or cleared, so the next save goes to the file's new
 * place or nowhere.
 */
#include "shell/AppState.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/FileOps.h"
#include "notes/DocumentManager.h"

namespace
{

// Note-file failures are one line on standard output, as the notes tree writes its own.
void printLine(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("[Orvane] ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether `path` is `item` or lies below it.
bool isAtOrBelow(const QString& path, const QString& item)
{
    // The slash keeps out a neighbour that begins alike: for the item /n/a, /n/a/x matches but
    // /n/ab does not. Only text is compared, so both paths must be in the same clean, absolute
    // form.
    return path == item || path.startsWith(item + u'/');
}

} // namespace

AppState::AppState(DocumentManager& documents, QObject* parent)
    : QObject(parent)
    , m_currentDocument(std::make_unique<BlockNoteDocument>())
{
    connect(&documents, &DocumentManager::itemMoved, this, &AppState::followMove);
    connect(&documents, &DocumentManager::itemRemoved, this, &AppState::followRemoval);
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

void AppState::setCurrentFileURL(const std::optional<QString>& path)
{
    if (m_currentFileURL == path)
        return;
    m_currentFileURL = path;
    emit currentFileURLChanged();
}

void AppState::saveCurrentDocument()
{
    if (!m_currentFileURL)
        return;
    const QString path = *m_currentFileURL;
    const auto bytes = m_currentDocument->file().toJSON();
    if (!bytes) {
        printLine(QStringLiteral("Failed to save document at %1: %2").arg(path, bytes.error().message));
        return;
    }
    if (auto written = FileOps::writeAtomically(path, *bytes); !written) {
        printLine(QStringLiteral("Failed to save document at %1: %2").arg(path, written.error().message));
        return;
    }
    // Reached only after a finished write; a failed one leaves the flag as it was.
    m_currentDocument->setHasUnsavedChanges(false);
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
        printLine(QStringLiteral("Failed to open document at ") + path);
}

void AppState::loadDocument(const QString& path)
{
    saveCurrentDocument();
    (void)readDocument(path);
}

bool AppState::readDocument(const QString& path)
{
    QFile file(path);
    // This failure and a failed decode both return before anything is replaced, so document, path
    // and screen stay.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    auto decoded = BlockNoteFile::fromJSON(file.readAll());
    if (!decoded)
        return false;
    // The old document goes after everyone was told of the new one, so an observer never holds a dangling one.
    std::unique_ptr<BlockNoteDocument> previous
        = std::exchange(m_currentDocument, std::make_unique<BlockNoteDocument>(std::move(*decoded)));
    // While this signal runs the path is still the former one; it is set just after.
    emit currentDocumentChanged();
    setCurrentFileURL(cleanAbsolute(path));
    setActiveScreen(DetailScreen::editor());
    previous.release()->deleteLater();
    return true;
}

void AppState::followMove(const QString& from, const QString& to)
{
    if (!m_currentFileURL || !isAtOrBelow(*m_currentFileURL, from))
        return;
    // With from /n/a, to /n/b and the open note /n/a/x, mid(4) leaves /x and the path becomes
    // /n/b/x; for the moved note itself it leaves nothing, which gives /n/b.
    setCurrentFileURL(to + m_currentFileURL->mid(from.size()));
}

void AppState::followRemoval(const QString& path)
{
    if (m_currentFileURL && isAtOrBelow(*m_currentFileURL, path))
        setCurrentFileURL(std::nullopt);
}
