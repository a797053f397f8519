#include "voice/SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>

#include "X11FocusedSelection.h"
#include "base/Logging.h"

SelectionReader::SelectionReader()
{
    if (QGuiApplication::platformName() == u"xcb")
        m_focus = std::make_unique<X11FocusedSelection>(qgetenv("DISPLAY"));
}

SelectionReader::~SelectionReader() = default;

std::optional<QString> SelectionReader::otherApplicationSelection(bool accessibilityGranted)
{
    if (!accessibilityGranted)
        return std::nullopt;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !m_focus)
        return std::nullopt;
    // Asked first at every press: it also brings the focus changes since the last one up to date.
    if (const X11FocusedSelection::Verdict verdict = m_focus->check(); verdict != X11FocusedSelection::Verdict::fresh) {
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral("The selection in another application is not used: %1")
                                                .arg(X11FocusedSelection::describe(verdict));
        return std::nullopt;
    }
    if (clipboard->ownsSelection())
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
