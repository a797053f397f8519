// Linked into the Qt test executables of a ThreadSanitizer build (ORVANE_TSAN) only.
//
// The system's Qt is not built with ThreadSanitizer, and its locks are futexes that ThreadSanitizer cannot see:
// every hand-off Qt orders between two threads (a posted event or queued call and its delivery, a future's
// result and the look at it, a thread pool's task and its run) would be reported as a race in the code on
// both sides. This file interposes the Qt entry points that hand something to another thread or look at what
// another thread handed over, and tells ThreadSanitizer about the ordering: each of them releases, and then
// acquires, one synchronisation object, and so does every event delivery. That is coarser than Qt's own
// ordering (one object where Qt has one lock per queue or future), so it can hide a race but never reports
// one that is not there. Two more orderings Qt keeps with its own atomics are given too: a thread's last event
// comes before the end of its wait() (released by a per-thread value Qt destroys as the thread finishes), and the
// functor of a queued call or of a connection, destroyed by whichever thread drops the last reference, is destroyed
// after its call returned (the posting thread's accesses inside the posting are not recorded, and the caller
// releases once the call returned, so data the functor shared with the poster may be dropped there afterwards).
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's memory until it
// execs, and ThreadSanitizer's clone interceptor, which models a fork, then undoes in the child the state the
// parent still needs: from the first QProcess on, the starting thread's locks and other intercepted calls are
// no longer seen (every lock it takes afterwards reads as no lock at all). This file drops CLONE_VM from such
// a call; the child then runs in a copy of the parent, as after vfork() under ThreadSanitizer, and the parent
// still waits until the child has exec'd or died.
//
// glibc keeps its time-zone state under a lock of its own, which ThreadSanitizer cannot see either. With TZ unset,
// each tzset() and mktime() frees the time-zone name it saved and saves it again (strdup): two threads asking for
// the local time (QDateTime::currentDateTime() calls tzset()) read as a race between one's free and the other's
// malloc. This file runs the time-zone calls Qt makes under a mutex ThreadSanitizer sees, taken around glibc's own
// lock: the order it gives is the one glibc's lock keeps.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QThreadStorage>
#include <QtCore/qnamespace.h>

// In the ThreadSanitizer run-time, not declared by its interface header here.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace
{

char g_handOff;

void handOff()
{
    __tsan_acquire(&g_handOff);
    __tsan_release(&g_handOff);
}

// The definition this file stands in front of (in Qt, or glibc through ThreadSanitizer).
template <typename Fn> Fn next(const char* mangled)
{
    void* found = dlsym(RTLD_NEXT, mangled);
    if (!found) {
        std::fprintf(stderr, "TsanQtSync: %s not found in the libraries behind this file\n", mangled);
        std::abort();
    }
    return reinterpret_cast<Fn>(found);
}

struct AcquireOnReturn
{
    ~AcquireOnReturn() { __tsan_acquire(&g_handOff); }
};

// Released when its thread finishes, before QThread::wait() on it returns.
struct ThreadEnd
{
    ~ThreadEnd() { __tsan_release(&g_handOff); }
};

QThreadStorage<ThreadEnd*>& threadEnds()
{
    static QThreadStorage<ThreadEnd*> ends;
    return ends;
}

bool handOffOnDelivery(void**)
{
    handOff();
    thread_local bool watched = false;
    if (!watched) {
        watched = true;
        threadEnds().setLocalData(new ThreadEnd);
    }
    return false; // the event is delivered as usual
}

const bool g_deliveryHooked = QInternal::registerCallback(QInternal::EventNotifyCallback, &handOffOnDelivery);

} // namespace

// glibc's clone(), as Qt's process start calls it (with its three optional arguments).
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list optional;
    va_start(optional, argument);
    auto* parentTid = va_arg(optional, pid_t*);
    void* tls = va_arg(optional, void*);
    auto* childTid = va_arg(optional, pid_t*);
    va_end(optional);
    static const auto real = next<int (*)(int (*)(void*), void*, int, void*, ...)>("clone");
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~CLONE_VM;
    return real(function, stack, flags, argument, parentTid, tls, childTid);
}

namespace
{

// Taken around every call below; each of them takes glibc's time-zone lock inside.
std::mutex g_timeZone;

} // namespace

extern "C" void tzset() noexcept
{
    static const auto real = next<void (*)()>("tzset");
    std::lock_guard lock(g_timeZone);
    real();
}

extern "C" time_t mktime(struct tm* local) noexcept
{
    static const auto real = next<time_t (*)(struct tm*)>("mktime");
    std::lock_guard lock(g_timeZone);
    return real(local);
}

extern "C" struct tm* localtime_r(const time_t* time, struct tm* local) noexcept
{
    static const auto real = next<struct tm* (*)(const time_t*, struct tm*)>("localtime_r");
    std::lock_guard lock(g_timeZone);
    return real(time, local);
}

extern "C" struct tm* gmtime_r(const time_t* time, struct tm* utc) noexcept
{
    static const auto real = next<struct tm* (*)(const time_t*, struct tm*)>("gmtime_r");
    std::lock_guard lock(g_timeZone);
    return real(time, utc);
}

// Each entry point keeps its mangled name; `this` is the first parameter of a member function, an enum is an
// int, and a std::function by value is passed as a pointer to the caller's copy. A pointer to a member function
// whose address is odd reads as a virtual one, so these stand-ins for member functions are aligned as the compiler
// aligns member functions (it does not for plain functions without -falign-functions, as at -O1).
#define ORVANE_TSAN_HAND_OFF(Ret, Name, Mangled, Params, Args)                                                         \
    extern "C" Ret Name Params __asm__(Mangled) __attribute__((aligned(16)));                                          \
    extern "C" Ret Name Params                                                                                         \
    {                                                                                                                  \
        static const auto real = next<Ret(*) Params>(Mangled);                                                         \
        handOff();                                                                                                     \
        AcquireOnReturn after;                                                                                         \
        return real Args;                                                                                              \
    }

// A posted call's or a connection's functor, wrapped: the calling thread releases once the call has returned, and
// the thread that destroys it acquires. The functor and what it holds (implicitly shared data too) may be dropped by
// another thread than the one that called it (the posting thread, inside the posting or after it; for a connection,
// a thread that destroys another receiver of the same sender and so frees the connections disconnected while a
// signal was being delivered), and the accesses during the call come before that.
class ReleasingSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit ReleasingSlot(QtPrivate::QSlotObjectBase* inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    { }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* me = static_cast<ReleasingSlot*>(self);
        switch (which) {
        case Destroy:
            // After the last call, whichever thread drops the last reference.
            __tsan_acquire(&g_handOff);
            me->m_inner->destroyIfLastRef();
            delete me;
            break;
        case Call:
            me->m_inner->call(receiver, args);
            __tsan_release(&g_handOff);
            break;
        case Compare:
            *ret = me->m_inner->compare(args);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_inner;
};

// Connections made with a function or functor. Qt counts the references to the functor with its own atomics: a
// connection disconnected inside its own call is freed later, under the sender's lock, by whichever thread cleans
// the sender's connections up next.
extern "C" QMetaObject::Connection orvaneTsanConnectImpl(const QObject* sender, void** signal, const QObject* receiver,
    void** slotPointer, QtPrivate::QSlotObjectBase* slot, int type, const int* types,
    const QMetaObject* senderMetaObject) __asm__("_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObject"
                                                 "BaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
extern "C" QMetaObject::Connection orvaneTsanConnectImpl(const QObject* sender, void** signal, const QObject* receiver,
    void** slotPointer, QtPrivate::QSlotObjectBase* slot, int type, const int* types,
    const QMetaObject* senderMetaObject)
{
    static const auto real = next<QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**,
        QtPrivate::QSlotObjectBase*, int, const int*, const QMetaObject*)>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    auto* releasing = slot ? new ReleasingSlot(slot) : nullptr;
    return real(sender, signal, receiver, slotPointer, releasing, type, types, senderMetaObject);
}

// Queued calls. Posted to another thread, the functor may be destroyed inside the posting when the receiver has
// already run it: that destruction comes after the call, through the functor's reference count in Qt.
extern "C" bool orvaneTsanInvokeMethodImpl(QObject* object, void* slot, int type, void* ret) __asm__(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
extern "C" bool orvaneTsanInvokeMethodImpl(QObject* object, void* slot, int type, void* ret)
{
    static const auto real = next<bool (*)(QObject*, void*, int, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool posted = type == Qt::QueuedConnection
        || (type == Qt::AutoConnection && object && object->thread() != QThread::currentThread());
    // Made before the hand-off, so the receiver sees it made.
    auto* releasing = posted ? new ReleasingSlot(static_cast<QtPrivate::QSlotObjectBase*>(slot)) : nullptr;
    handOff();
    AcquireOnReturn after;
    if (!posted)
        return real(object, slot, type, ret);
    __tsan_ignore_thread_begin();
    const bool result = real(object, releasing, type, ret);
    __tsan_ignore_thread_end();
    return result;
}

// Posted events, signals, deferred deletion, a thread's end.
ORVANE_TSAN_HAND_OFF(void, orvaneTsanPostEvent, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi",
    (void* receiver, void* event, int priority), (receiver, event, priority))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanActivate, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv",
    (void* sender, const void* meta, int index, void** argv), (sender, meta, index, argv))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanActivateIndex, "_ZN11QMetaObject8activateEP7QObjectiPPv",
    (void* sender, int index, void** argv), (sender, index, argv))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanActivateOffset, "_ZN11QMetaObject8activateEP7QObjectiiPPv",
    (void* sender, int offset, int index, void** argv), (sender, offset, index, argv))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanDeleteLater, "_ZN7QObject11deleteLaterEv", (void* object), (object))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanQuit, "_ZN7QThread4quitEv", (void* thread), (thread))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanExit, "_ZN7QThread4exitEi", (void* thread, int code), (thread, code))
ORVANE_TSAN_HAND_OFF(bool, orvaneTsanWait, "_ZN7QThread4waitE14QDeadlineTimer", (void* thread, QDeadlineTimer deadline),
    (thread, deadline))

// Thread pool tasks (QtConcurrent::run).
ORVANE_TSAN_HAND_OFF(void, orvaneTsanPoolStart, "_ZN11QThreadPool5startEP9QRunnablei",
    (void* pool, void* runnable, int priority), (pool, runnable, priority))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanPoolStartFunction, "_ZN11QThreadPool5startESt8functionIFvvEEi",
    (void* pool, void* function, int priority), (pool, function, priority))
ORVANE_TSAN_HAND_OFF(bool, orvaneTsanPoolTryStart, "_ZN11QThreadPool8tryStartEP9QRunnable",
    (void* pool, void* runnable), (pool, runnable))
ORVANE_TSAN_HAND_OFF(bool, orvaneTsanPoolTryStartFunction, "_ZN11QThreadPool8tryStartESt8functionIFvvEE",
    (void* pool, void* function), (pool, function))

// A future's state: reported by one thread, looked at or waited for by another.
ORVANE_TSAN_HAND_OFF(
    void, orvaneTsanReportStarted, "_ZN20QFutureInterfaceBase13reportStartedEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(
    void, orvaneTsanReportFinished, "_ZN20QFutureInterfaceBase14reportFinishedEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(
    void, orvaneTsanReportCanceled, "_ZN20QFutureInterfaceBase14reportCanceledEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanReportResultsReady, "_ZN20QFutureInterfaceBase18reportResultsReadyEii",
    (void* future, int begin, int end), (future, begin, end))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanCancel, "_ZN20QFutureInterfaceBase6cancelEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanCancelMode, "_ZN20QFutureInterfaceBase6cancelENS_10CancelModeE",
    (void* future, int mode), (future, mode))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanSetContinuation, "_ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EE",
    (void* future, void* continuation), (future, continuation))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanSetContinuationWith,
    "_ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate",
    (void* future, void* continuation, void* data), (future, continuation, data))
// A promise dropped on another thread than the one that set its continuation destroys that continuation there.
ORVANE_TSAN_HAND_OFF(
    void, orvaneTsanCleanContinuation, "_ZN20QFutureInterfaceBase17cleanContinuationEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(
    bool, orvaneTsanIsFinished, "_ZNK20QFutureInterfaceBase10isFinishedEv", (const void* future), (future))
ORVANE_TSAN_HAND_OFF(
    bool, orvaneTsanIsCanceled, "_ZNK20QFutureInterfaceBase10isCanceledEv", (const void* future), (future))
ORVANE_TSAN_HAND_OFF(
    void, orvaneTsanWaitForFinished, "_ZN20QFutureInterfaceBase15waitForFinishedEv", (void* future), (future))
ORVANE_TSAN_HAND_OFF(void, orvaneTsanWaitForResult, "_ZN20QFutureInterfaceBase13waitForResultEi",
    (void* future, int index), (future, index))
ORVANE_TSAN_HAND_OFF(bool, orvaneTsanRefT, "_ZNK20QFutureInterfaceBase4refTEv", (const void* future), (future))
ORVANE_TSAN_HAND_OFF(bool, orvaneTsanDerefT, "_ZNK20QFutureInterfaceBase6derefTEv", (const void* future), (future))
