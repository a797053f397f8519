#pragma once

#include <chrono>
#include <functional>
#include <map>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "Expected.h"

class Clock;
class QTimer;
class QWebEnginePage;

// Asynchronous functions run in an editor page. Qt 6.4 runs scripts but neither has asynchronous script functions
// nor awaits a promise, so the call starts the function in the page and the page posts its outcome, {id, ok,
// value or error}, to this object, published on the page's web channel as kChannelName (never the editor's
// message bridge, whose messages the page's user input can also cause).
//
// Every call ends exactly once: with the value, the error the function threw, or a failure when the page's main
// frame navigates again, its render process ends, the page is destroyed or kTimeout passes. A completion whose
// context is gone is dropped.
//
// Made by the view of the page as the page's child. Thread rule: GUI thread only.
class PageAsyncCall : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTimeout { 10000 };
    static constexpr const char* kChannelName = "orvaneAsyncCall";
    using Result = Expected<QVariant, QString>;
    using Completion = std::function<void(const Result&)>;

    PageAsyncCall(QWebEnginePage& page, Clock& clock);
    ~PageAsyncCall() override;

    QWebEnginePage* page() const { return m_page; }

    /// Runs `body` as the body of an async function whose parameters are the names in `arguments`, given their
    /// values (as JSON); `completion` gets the awaited value (null for undefined) or the thrown error's message.
    void call(const QString& body, const QVariantMap& arguments, QObject* context, Completion completion);
    /// Calls not ended yet.
    int pendingCount() const { return int(m_pending.size()); }

    /// The page's answer to one call (published to the page only).
    Q_INVOKABLE void postMessage(const QVariant& body);

    static QString reloadedText();
    static QString processEndedText();
    static QString closedText();
    static QString timedOutText();
    static QString notRunText();

private:
    struct Pending
    {
        QPointer<QObject> context;
        Completion completion;
        QTimer* timer = nullptr;
    };

    void finish(qint64 id, const Result& result);
    void failAll(const QString& reason);

    QWebEnginePage* m_page;
    Clock& m_clock;
    qint64 m_nextId = 1;
    std::map<qint64, Pending> m_pending;
};
