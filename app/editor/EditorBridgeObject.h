#pragma once

#include <QObject>
#include <QVariant>

// The page's end of the web channel, published as "editorBridge": every body the page posts comes out as
// messagePosted, unread (BridgeMessageFromJS reads it).
//
// Thread rule: GUI thread.
class EditorBridgeObject : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void postMessage(const QVariant& body) { emit messagePosted(body); }

signals:
    void messagePosted(const QVariant& body);
};
