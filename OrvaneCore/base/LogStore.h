#pragma once

#include <atomic>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "base/MpscQueue.h"
#include "base/SharedInstance.h"

// The in-app log of user-relevant events, shown in the "Debug Logs" window. It lives in memory only.
//
// Thread rule: log() may be called from any thread, also before the application object exists; it builds the
// entry on the caller's thread, queues it without a lock and returns. Entries are appended on the GUI thread in
// the order they were queued. Every other member belongs to the GUI thread. A log made before the application
// object exists belongs to no thread until the application object's constructor hands it to the GUI thread,
// whichever thread made it; what was logged meanwhile is appended then.
//
// The shared log (LogStore::shared()) is the first service the composition root makes and installs: on the
// program's first thread, before the application object (a QObject first made on a worker thread before that would
// make Qt take the worker for the main thread), and it is removed last, after every thread that logs has ended.
class LogStore : public QObject, public SharedInstance<LogStore>
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    enum class Level { Debug, Info, Warning, Error };
    enum class Category { Audio, Recording, VoiceEnrollment, VoiceID, Pipeline, Diarization, App, Meeting };

    struct Entry
    {
        QUuid id;
        QDateTime timestamp;
        Level level;
        Category category;
        QString message;

        /// The timestamp as "HH:mm:ss.SSS" in the user's locale and time zone.
        QString formattedTimestamp() const;
    };

    static constexpr int kMaxEntries = 5000;

    static const QList<Level>& allLevels();
    static const QList<Category>& allCategories();
    static QString rawValue(Level level);
    static QString rawValue(Category category);
    /// The freedesktop icon name shown beside a level in the level picker.
    static QString iconName(Level level);
    static std::optional<Level> levelFromRawValue(const QString& raw);
    static std::optional<Category> categoryFromRawValue(const QString& raw);

    explicit LogStore(QObject* parent = nullptr);
    ~LogStore() override;

    /// Adds an entry; returns at once. Any thread.
    void log(const QString& message, Category category, Level level);

    const QList<Entry>& entries();
    std::optional<Level> filterLevel() const { return m_filterLevel; }
    void setFilterLevel(std::optional<Level> level);
    std::optional<Category> filterCategory() const { return m_filterCategory; }
    void setFilterCategory(std::optional<Category> category);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    /// The entries that pass the level, category and search filters, oldest first.
    QList<Entry> filteredEntries();
    /// Whether `entry` passes the level, category and search filters.
    bool passesFilters(const Entry& entry) const;
    /// The filtered entries as lines "[HH:mm:ss.SSS] [LEVEL] [Category] message" joined by "\n".
    QString exportText();
    /// Removes every entry; the filters stay.
    void clear();

signals:
    void entriesChanged();
    void filterLevelChanged();
    void filterCategoryChanged();
    void searchTextChanged();

private:
    void scheduleDrain();
    void drain();
    static void adoptWaitingLogs();

    QList<Entry> m_entries;
    std::optional<Level> m_filterLevel;
    std::optional<Category> m_filterCategory;
    QString m_searchText;

    // Producers: log(), on any thread; consumer: drain(), on the GUI thread.
    MpscQueue<Entry> m_queue;
    std::atomic<bool> m_drainScheduled { false };
};
