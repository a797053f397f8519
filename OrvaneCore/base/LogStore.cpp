#include "base/LogStore.h"

#include <mutex>

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

namespace
{

struct LevelInfo
{
    LogStore::Level level;
    const char16_t* raw;
    const char16_t* icon;
};

constexpr LevelInfo kLevels[] = {
    { LogStore::Level::Debug, u"DEBUG", u"tools-report-bug" },
    { LogStore::Level::Info, u"INFO", u"dialog-information" },
    { LogStore::Level::Warning, u"WARN", u"dialog-warning" },
    { LogStore::Level::Error, u"ERROR", u"dialog-error" },
};

struct CategoryInfo
{
    LogStore::Category category;
    const char16_t* raw;
};

constexpr CategoryInfo kCategories[] = {
    { LogStore::Category::Audio, u"Audio" },
    { LogStore::Category::Recording, u"Recording" },
    { LogStore::Category::VoiceEnrollment, u"VoiceEnrollment" },
    { LogStore::Category::VoiceID, u"VoiceID" },
    { LogStore::Category::Pipeline, u"Pipeline" },
    { LogStore::Category::Diarization, u"Diarization" },
    { LogStore::Category::App, u"App" },
    { LogStore::Category::Meeting, u"Meeting" },
};

// The logs made before the application object existed, waiting for its constructor to hand them to the GUI thread.
// Never destroyed, like the shared log: a log may be destroyed while static objects are torn down.
struct WaitingLogs
{
    std::mutex mutex;
    QList<LogStore*> logs;
};

WaitingLogs& waitingLogs()
{
    static auto* waiting = new WaitingLogs;
    return *waiting;
}

} // namespace

QString LogStore::Entry::formattedTimestamp() const
{
    return QLocale::system().toString(timestamp.toLocalTime().time(), QStringLiteral("HH:mm:ss.zzz"));
}

const QList<LogStore::Level>& LogStore::allLevels()
{
    static const QList<Level> levels = { Level::Debug, Level::Info, Level::Warning, Level::Error };
    return levels;
}

const QList<LogStore::Category>& LogStore::allCategories()
{
    static const QList<Category> categories = [] {
        QList<Category> list;
        for (const auto& info : kCategories)
            list.append(info.category);
        return list;
    }();
    return categories;
}

QString LogStore::rawValue(Level level)
{
    return QString::fromUtf16(kLevels[static_cast<int>(level)].raw);
}

QString LogStore::rawValue(Category category)
{
    return QString::fromUtf16(kCategories[static_cast<int>(category)].raw);
}

QString LogStore::iconName(Level level)
{
    return QString::fromUtf16(kLevels[static_cast<int>(level)].icon);
}

std::optional<LogStore::Level> LogStore::levelFromRawValue(const QString& raw)
{
    for (const auto& info : kLevels) {
        if (raw == QStringView(info.raw))
            return info.level;
    }
    return std::nullopt;
}

std::optional<LogStore::Category> LogStore::categoryFromRawValue(const QString& raw)
{
    for (const auto& info : kCategories) {
        if (raw == QStringView(info.raw))
            return info.category;
    }
    return std::nullopt;
}

LogStore::LogStore(QObject* parent)
    : QObject(parent)
{
    if (parent)
        return; // lives where its parent lives
    if (auto* app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
        return;
    }
    // No GUI thread yet. Belonging to no thread, the log can be taken over by the GUI thread later (Qt lets a thread
    // take only objects that belong to it or to none): the application object's constructor does that.
    moveToThread(nullptr);
    {
        std::lock_guard lock(waitingLogs().mutex);
        waitingLogs().logs.append(this);
    }
    static std::once_flag adoptionRegistered;
    std::call_once(adoptionRegistered, [] { qAddPreRoutine(&LogStore::adoptWaitingLogs); });
    // An application object made meanwhile may have run its adoption before this log was waiting.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &LogStore::adoptWaitingLogs, Qt::QueuedConnection);
}

LogStore::~LogStore()
{
    {
        std::lock_guard lock(waitingLogs().mutex);
        waitingLogs().logs.removeOne(this);
    }
    drain();
}

void LogStore::adoptWaitingLogs()
{
    // Runs in the application object's constructor, on the thread that makes it; a call from elsewhere is passed on.
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, &LogStore::adoptWaitingLogs, Qt::QueuedConnection);
        return;
    }
    std::lock_guard lock(waitingLogs().mutex);
    for (LogStore* log : std::as_const(waitingLogs().logs)) {
        log->moveToThread(QThread::currentThread());
        // What was logged before the application object existed is appended once its event loop runs.
        if (!log->m_drainScheduled.exchange(true, std::memory_order_acq_rel))
            QMetaObject::invokeMethod(log, &LogStore::drain, Qt::QueuedConnection);
    }
    waitingLogs().logs.clear();
}

void LogStore::log(const QString& message, Category category, Level level)
{
    m_queue.push(Entry { QUuid::createUuid(), QDateTime::currentDateTime(), level, category, message });
    scheduleDrain();
}

void LogStore::scheduleDrain()
{
    if (m_drainScheduled.exchange(true, std::memory_order_acq_rel))
        return;
    if (!QCoreApplication::instance()) {
        // No event loop yet: the entries wait until the GUI thread next reads the log or another entry comes.
        m_drainScheduled.store(false, std::memory_order_release);
        return;
    }
    QMetaObject::invokeMethod(this, &LogStore::drain, Qt::QueuedConnection);
}

void LogStore::drain()
{
    m_drainScheduled.store(false, std::memory_order_release);
    bool appended = false;
    while (auto entry = m_queue.tryPop()) {
        m_entries.append(std::move(*entry));
        appended = true;
    }
    if (!appended)
        return;
    if (m_entries.size() > kMaxEntries)
        m_entries.remove(0, m_entries.size() - kMaxEntries);
    emit entriesChanged();
}

const QList<LogStore::Entry>& LogStore::entries()
{
    if (QThread::currentThread() == thread() && !m_drainScheduled.load())
        drain();
    return m_entries;
}

void LogStore::setFilterLevel(std::optional<Level> level)
{
    if (m_filterLevel == level)
        return;
    m_filterLevel = level;
    emit filterLevelChanged();
}

void LogStore::setFilterCategory(std::optional<Category> category)
{
    if (m_filterCategory == category)
        return;
    m_filterCategory = category;
    emit filterCategoryChanged();
}

void LogStore::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged();
}

QList<LogStore::Entry> LogStore::filteredEntries()
{
    QList<Entry> result;
    for (const Entry& entry : entries()) {
        if (passesFilters(entry))
            result.append(entry);
    }
    return result;
}

bool LogStore::passesFilters(const Entry& entry) const
{
    if (m_filterLevel && entry.level != *m_filterLevel)
        return false;
    if (m_filterCategory && entry.category != *m_filterCategory)
        return false;
    return m_searchText.isEmpty() || entry.message.contains(m_searchText, Qt::CaseInsensitive);
}

QString LogStore::exportText()
{
    QStringList lines;
    for (const Entry& entry : filteredEntries()) {
        lines.append(u'[' + entry.formattedTimestamp() + u"] [" + rawValue(entry.level) + u"] ["
            + rawValue(entry.category) + u"] " + entry.message);
    }
    return lines.join(u'\n');
}

void LogStore::clear()
{
    entries();
    if (m_entries.isEmpty())
        return;
    m_entries.clear();
    emit entriesChanged();
}
