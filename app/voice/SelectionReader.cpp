#include "voice/SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>

std::optional<QString> SelectionReader::otherApplicationSelection(bool accessibilityGranted)
{
    if (!accessibilityGranted)
        return std::nullopt;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || clipboard->ownsSelection())
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
