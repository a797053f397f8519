#include "base/BackgroundPool.h"

#include <algorithm>

#include <QThread>
#include <QThreadPool>

QThreadPool& backgroundPool()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        // Blocking work waits rather than computes: a few threads more than cores keep one stuck probe from
        // holding up the next refresh.
        made->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return made;
    }();
    return *pool;
}
