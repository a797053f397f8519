#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "editor/PageAsyncCall.h"

class Clock;
class EditorPage;

// An editor page made for conversions alone, for when no editor is on screen to lend its own: the embedded page
// loaded into a page of its own that no view shows and that never gets a document. It is usable once the page's
// ready message arrives (its conversion functions are installed by then); a page that does not load, does not
// say ready within PageAsyncCall::kTimeout, or whose renderer ends, fails with the reason.
//
// Thread rule: GUI thread only.
class ExportPage : public QObject
{
    Q_OBJECT

public:
    explicit ExportPage(Clock& clock, QObject* parent = nullptr);
    ~ExportPage() override;

    bool isReady() const { return m_ready; }
    /// The page's asynchronous calls; usable once ready.
    PageAsyncCall* calls() const { return m_calls; }

    /// Why a page cannot be made here: the embedded page is missing.
    static QString missingPageText();
    static QString notLoadedText();

signals:
    void ready();
    void failed(const QString& reason);

private:
    void fail(const QString& reason);

    EditorPage* m_page = nullptr;
    QPointer<PageAsyncCall> m_calls;
    QTimer m_readyBound;
    bool m_ready = false;
    bool m_failed = false;
};
