/*
 * Keeps one ingest service per folder with a count of its holders. The end of a holder and a state
 * change of the service both lead to dropIfUnused(), so whichever comes last, the final holder or
 * the run, releases it.
 */
#include "agent/MeetingIngestServicePool.h"

#include <QDir>

#include "agent/MeetingIngestService.h"

MeetingIngestServicePool::MeetingIngestServicePool(
    StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_chat(service)
    , m_keys(keys)
    , m_clock(clock)
{ }

MeetingIngestServicePool::~MeetingIngestServicePool() = default;

MeetingIngestService* MeetingIngestServicePool::service(const SavedMeeting& meeting, QObject* holder)
{
    // Cleaned so that "/m/a/" and "/m//a" find the same service.
    const QString folder = QDir::cleanPath(meeting.folderPath());
    Held& held = m_services[folder];
    if (!held.service) {
        held.service = new MeetingIngestService(m_chat, m_keys, m_clock, this);
        connect(held.service, &MeetingIngestService::stateChanged, this, [this, folder] { dropIfUnused(folder); });
    }
    ++held.holders;
    // Every call adds one holder and one connection, so an object that asks twice also gives back
    // two.
    connect(holder, &QObject::destroyed, this, [this, folder] {
        const auto found = m_services.find(folder);
        if (found == m_services.end())
            return;
        --found->holders;
        dropIfUnused(folder);
    });
    return held.service;
}

void MeetingIngestServicePool::dropIfUnused(const QString& folder)
{
    const auto found = m_services.find(folder);
    if (found == m_services.end() || found->holders > 0 || found->service->isRunUnderWay())
        return;
    // Possibly inside the service's own callback: it goes from the event loop.
    found->service->deleteLater();
    // Erased at once, so a request made before the deferred deletion gets a new service.
    m_services.erase(found);
}
