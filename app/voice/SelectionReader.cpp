#include "voice/SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>
#include <QThread>

#include "X11FocusedSelection.h"
#include "base/Logging.h"

void SelectionReader::ThreadStopper::operator()(QThread* thread) const
{
    thread->quit();
    thread->wait(); // the reader's thread waits for nothing but the X server and, bounded, a selection's owner
    delete thread;
}

SelectionReader::SelectionReader()
{
    if (QGuiApplication::platformName() != u"xcb") {
        m_ready = QtFuture::makeReadyFuture();
        return;
    }
    m_thread.reset(new QThread);
    m_thread->setObjectName(QStringLiteral("app.orvane.Orvane.selection"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    auto started = std::make_shared<QPromise<void>>();
    started->start();
    m_ready = started->future();
    QMetaObject::invokeMethod(
        m_context,
        [this, started, display = qgetenv("DISPLAY")] {
            m_focus = new X11FocusedSelection(display);
            started->finish();
        },
        Qt::QueuedConnection);
}

SelectionReader::~SelectionReader()
{
    if (!m_thread)
        return;
    // Queued after every read still waiting, so the connection closes last, on its own thread.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_focus;
            m_focus = nullptr;
        },
        Qt::QueuedConnection);
    m_thread.reset();
    // A quitting thread may leave that job undone; it has ended, so the connection closes here then.
    delete m_focus;
    delete m_context;
}

QFuture<std::optional<QString>> SelectionReader::otherApplicationSelection(bool accessibilityGranted)
{
    using Text = std::optional<QString>;
    if (!accessibilityGranted || !m_thread)
        return QtFuture::makeReadyFuture(Text());
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Orvane's own selection (known here without asking anyone) is not another application's.
    if (!clipboard->supportsSelection() || clipboard->ownsSelection())
        return QtFuture::makeReadyFuture(Text());
    auto answer = std::make_shared<QPromise<Text>>();
    answer->start();
    QFuture<Text> future = answer->future();
    QMetaObject::invokeMethod(
        m_context,
        [this, answer] {
            Text text;
            // Asked at every press: it also brings the focus changes since the last one up to date.
            if (m_focus && m_focus->isOpen()) {
                const X11FocusedSelection::Reading reading = m_focus->read();
                if (reading.verdict == X11FocusedSelection::Verdict::fresh)
                    text = reading.text;
                else
                    qCInfo(lcVoiceCommand).noquote()
                        << QStringLiteral("The selection in another application is not used: %1")
                               .arg(X11FocusedSelection::describe(reading.verdict));
            }
            answer->addResult(text);
            answer->finish();
        },
        Qt::QueuedConnection);
    return future;
}
