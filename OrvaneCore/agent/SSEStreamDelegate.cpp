#include "agent/SSEStreamDelegate.h"

#include <algorithm>

#include <QStringDecoder>
#include <QStringList>

SSEStreamDelegate::SSEStreamDelegate(
    std::function<void(const ZarvoSSEEvent&)> onEvent, std::function<void()> onFinish, qsizetype maxPendingBytes)
    : m_onEvent(std::move(onEvent))
    , m_onFinish(std::move(onFinish))
    , m_maxPendingBytes(maxPendingBytes)
{ }

bool SSEStreamDelegate::didReceive(QByteArrayView chunk)
{
    if (m_finished)
        return false;
    m_buffer.append(chunk);
    // LF never occurs inside a multi-byte UTF-8 sequence, so blocks can be cut on bytes and decoded whole.
    qsizetype start = 0;
    while (!m_finished) {
        const qsizetype end = m_buffer.indexOf("\n\n", m_scanFrom);
        if (end < 0) {
            // The bytes before the last one hold no pair: the next chunk's search starts there, so a block that
            // arrives in many small chunks is read once.
            m_scanFrom = std::max(start, m_buffer.size() - 1);
            break;
        }
        if (end - start > m_maxPendingBytes)
            return failTooLarge();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString block = decoder.decode(QByteArrayView(m_buffer).sliced(start, end - start));
        start = end + 2;
        m_scanFrom = start;
        if (!decoder.hasError())
            processBlock(block);
    }
    if (m_finished)
        return false;
    m_buffer.remove(0, start);
    m_scanFrom -= start;
    if (m_buffer.size() > m_maxPendingBytes)
        return failTooLarge();
    return true;
}

bool SSEStreamDelegate::failTooLarge()
{
    m_buffer.clear();
    m_scanFrom = 0;
    m_endedWithOwnError = true;
    m_onEvent(
        ZarvoSSEEvent::error(QStringLiteral("SSE stream error: an event passed %1 bytes").arg(m_maxPendingBytes)));
    didComplete(std::nullopt);
    return false;
}

void SSEStreamDelegate::didComplete(const std::optional<QString>& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_buffer.clear();
    m_scanFrom = 0;
    if (error) {
        m_endedWithOwnError = true;
        m_onEvent(ZarvoSSEEvent::error(QStringLiteral("SSE connection lost: ") + *error));
    }
    m_onFinish();
}

void SSEStreamDelegate::processBlock(const QString& block)
{
    QStringList dataLines;
    for (const QString& line : block.split(u'\n')) {
        if (line.startsWith(QLatin1StringView("event:")))
            continue;
        if (line.startsWith(QLatin1StringView("data:"))) {
            QStringView value = QStringView(line).sliced(5);
            while (value.startsWith(u' '))
                value = value.sliced(1);
            while (value.endsWith(u' '))
                value.chop(1);
            dataLines.append(value.toString());
            continue;
        }
        // A comment line drops the whole block, data lines already read included.
        if (line.startsWith(u':'))
            return;
    }
    if (dataLines.isEmpty())
        return;
    if (auto event = ZarvoSSEEvent::parse(dataLines.join(u'\n')))
        m_onEvent(*event);
}
