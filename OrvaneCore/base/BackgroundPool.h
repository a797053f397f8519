#pragma once

class QThreadPool;

// The thread pool for long or blocking background work: sound-server probes, device lists, whole-file
// recognition, compression, unpacking. Qt's raster engine splits large fills over QThreadPool::globalInstance()
// and waits for them on the GUI thread, so work that holds every thread of the global pool (two on a two-core
// machine) stalls painting until it ends. Such work goes here instead; short CPU jobs may stay on the global pool.
//
// Thread rule: any thread. The pool lives until the program ends; the composition root waits for it after the
// event loop.
QThreadPool& backgroundPool();
