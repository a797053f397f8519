#pragma once

class QThreadPool;

// The thread pool for the program's background work: sound-server probes, device lists, model loads, whole-file
// recognition, compression, unpacking.
//
// The rule, one for the whole program:
// - Project code never runs work on QThreadPool::globalInstance() (a QtConcurrent::run without a pool). Qt's
//   raster engine splits large fills over it and waits for them on the GUI thread, so work that holds every thread
//   of the global pool (two on a two-core machine) stalls painting until it ends. The global pool is Qt's.
// - A one-shot job goes here.
// - A private QThreadPool only where the reason is written next to it, and only for one of two reasons: a single
//   worker whose jobs must run one after another (maxThreadCount 1), or an owner whose destructor must wait for
//   exactly its own jobs because they use it (this pool cannot be waited for in part).
//
// Thread rule: any thread. The pool lives until the program ends; the composition root waits for it after the
// event loop.
QThreadPool& backgroundPool();
