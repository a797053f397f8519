#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "meetings/SavedMeeting.h"

class ApiKeyCache;
class Clock;
class MeetingIngestService;
class StreamingChatService;

// The application's meeting ingest services, one per meeting folder, so that a summary run belongs to the
// application rather than to the screen that started it: a screen asks for its meeting's service and holds it while
// it lives; a screen opened later on the same meeting gets the same service, with the run in progress or its
// outcome. A service is dropped once nothing holds it and no run is under way (its files are then the record).
//
// Made once by the composition root; it outlives every screen. Its services cancel their runs when it goes.
//
// Thread rule: GUI thread only.
class MeetingIngestServicePool : public QObject
{
    Q_OBJECT

public:
    MeetingIngestServicePool(StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent = nullptr);
    ~MeetingIngestServicePool() override;

    /// The service of `meeting`'s folder, made on the first call; kept while any `holder` lives or its run is under
    /// way.
    MeetingIngestService* service(const SavedMeeting& meeting, QObject* holder);
    /// How many services are kept.
    qsizetype size() const { return m_services.size(); }

private:
    struct Held
    {
        MeetingIngestService* service = nullptr;
        int holders = 0;
    };

    void dropIfUnused(const QString& folder);

    StreamingChatService& m_chat;
    ApiKeyCache& m_keys;
    Clock& m_clock;
    QHash<QString, Held> m_services; // cleaned folder path -> its service
};
