#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
// Xlib's Display, kept opaque here so that its macros stay out of every includer.
struct _XDisplay;

// Whether a compositing manager runs on the X server's default screen: one owns the selection
// "_NET_WM_CM_S<screen>", the selection compositing managers take by convention. Without one, a window with an
// alpha channel shows its transparent pixels as black, and a widget's translucency shows what lies beneath it
// unsoftened; the views that draw glass draw solid backgrounds then.
//
// Changes are followed on a connection of its own through the XFIXES extension: a compositor started later (the
// selection taken) or stopped (its owner window destroyed, its client gone) is reported by compositingChanged().
// With no X display at all (a Wayland session, the offscreen platform) it counts as compositing: Wayland
// compositors always composite, and there is nothing of X11's to draw around.
//
// Thread rule: the thread that made it only (it reads its connection through a socket notifier there).
class X11CompositorWatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCompositing READ isCompositing NOTIFY compositingChanged)

public:
    /// Connects to `displayName` (":N"; empty for $DISPLAY); `watch` false makes a watcher of no display, which
    /// counts as compositing (for the platforms that are not X11).
    explicit X11CompositorWatcher(const QByteArray& displayName, bool watch = true, QObject* parent = nullptr);
    ~X11CompositorWatcher() override;

    /// Whether it follows an X server's compositing selection.
    bool isOpen() const { return m_display != nullptr; }
    bool isCompositing() const { return m_compositing; }

signals:
    void compositingChanged(bool isCompositing);

private:
    void readEvents();
    void update();
    bool ownerExists();

    _XDisplay* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    unsigned long m_selection = 0;
    int m_fixesEventBase = 0;
    bool m_compositing = true;
};
