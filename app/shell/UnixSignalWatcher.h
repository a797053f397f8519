#pragma once

#include <initializer_list>

#include <QObject>
#include <QSocketNotifier>

#include "base/UniqueFd.h"

// Turns SIGINT and SIGTERM into a signal of the event loop, so that a termination runs the same orderly quit as
// "Quit Orvane". The handler only writes the signal's number to a pipe (async-signal-safe); the read end wakes the
// GUI thread. One watcher per process.
//
// Thread rule: GUI thread only; the handler runs on whichever thread the system picks and touches only the pipe.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

signals:
    void received(int signalNumber);

private:
    void readSignals();

    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_signals;
};
