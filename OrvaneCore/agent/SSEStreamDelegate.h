#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "agent/ZarvoSSEEvent.h"

// Cuts the bytes of one event stream into blocks (ended by two LF characters; CR is an ordinary character) and
// turns each block's "data:" lines into a ZarvoSSEEvent. Blocks are decoded as UTF-8 whole, so a character split
// across two chunks is read once; a block that is not valid UTF-8 is dropped. The search for a block's end resumes
// where the previous chunk left it, so each byte is looked at once however the stream is cut.
//
// Thread rule: not thread-safe; used by one stream on one thread.
class SSEStreamDelegate
{
public:
    /// The most bytes a block may hold, whole or still open; a server that never ends a block cannot grow memory.
    static constexpr qsizetype kDefaultMaxPendingBytes = 4 * 1024 * 1024;

    SSEStreamDelegate(std::function<void(const ZarvoSSEEvent&)> onEvent, std::function<void()> onFinish,
        qsizetype maxPendingBytes = kDefaultMaxPendingBytes);

    /// Takes one chunk of the reply; returns false (after an error event and the finish) when a whole block or the
    /// pending one passes the cap.
    bool didReceive(QByteArrayView chunk);
    /// Ends the stream: nothing more is parsed. With an error text, an error event "SSE connection lost: ..."
    /// comes first; a cancelled stream passes none. Text left in the buffer is dropped.
    void didComplete(const std::optional<QString>& error);
    /// Processes the text of one block; emits at most one event.
    void processBlock(const QString& block);

    bool isFinished() const { return m_finished; }
    /// Whether the stream ended with an error event of this side's own (a lost connection, a block over the cap),
    /// which is then the last event passed on.
    bool endedWithOwnError() const { return m_endedWithOwnError; }

private:
    /// Ends the stream with the error of a block over the cap.
    bool failTooLarge();

    std::function<void(const ZarvoSSEEvent&)> m_onEvent;
    std::function<void()> m_onFinish;
    QByteArray m_buffer;
    /// Where the search for the next LF LF in m_buffer starts.
    qsizetype m_scanFrom = 0;
    qsizetype m_maxPendingBytes;
    bool m_finished = false;
    bool m_endedWithOwnError = false;
};
