/*
 * Renders a named symbol as a one-colour pixmap and shows it in a fixed-size label. The name is
 * looked up in a fixed table; if the icon theme has the matching icon, its shape is filled with
 * the colour, otherwise a simple shape is drawn. The theme setup runs once per process, before the
 * first theme lookup made here. Both ways of painting work in device pixels on a transparent
 * pixmap, and the device pixel ratio is applied only at the end.
 */
#include "widgets/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace
{

// Symbol names to freedesktop icon names; both lists are fixed.
const QHash<QString, QString>& iconNames()
{
    // Built on the first call and shared afterwards. Several symbols may share one icon, as
    // "waveform" and "mic.fill" do, so an icon name cannot be mapped back to one symbol.
    static const QHash<QString, QString> names {
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-default-symbolic") },
        { QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic") },
        { QStringLiteral("xmark.circle"), QStringLiteral("dialog-error-symbolic") },
        { QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic") },
        { QStringLiteral("waveform"), QStringLiteral("audio-input-microphone-symbolic") },
        { QStringLiteral("ant"), QStringLiteral("system-run-symbolic") },
        { QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic") },
        { QStringLiteral("rectangle.dashed.badge.record"), QStringLiteral("audio-speakers-symbolic") },
        { QStringLiteral("hand.raised.fill"), QStringLiteral("preferences-desktop-accessibility-symbolic") },
        { QStringLiteral("arrow.down.circle.fill"), QStringLiteral("folder-download-symbolic") },
        { QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic") },
        { QStringLiteral("xmark"), QStringLiteral("window-close-symbolic") },
        { QStringLiteral("waveform.circle.fill"), QStringLiteral("microphone-sensitivity-high-symbolic") },
        { QStringLiteral("mic.slash.fill"), QStringLiteral("microphone-disabled-symbolic") },
        { QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic") },
        { QStringLiteral("arrow.counterclockwise"), QStringLiteral("view-refresh-symbolic") },
        { QStringLiteral("plus"), QStringLiteral("list-add-symbolic") },
        { QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic") },
        { QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic") },
        { QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic") },
        { QStringLiteral("cpu"), QStringLiteral("computer-symbolic") },
        { QStringLiteral("brain"), QStringLiteral("dialog-information-symbolic") },
        { QStringLiteral("sparkles"), QStringLiteral("starred-symbolic") },
        { QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("chat-message-new-symbolic") },
        { QStringLiteral("stop.circle.fill"), QStringLiteral("media-playback-stop-symbolic") },
        { QStringLiteral("arrow.up.circle.fill"), QStringLiteral("go-up-symbolic") },
        { QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic") },
        { QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic") },
        { QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic") },
        { QStringLiteral("eye.slash"), QStringLiteral("view-conceal-symbolic") },
        { QStringLiteral("trash"), QStringLiteral("user-trash-symbolic") },
        { QStringLiteral("person.wave.2"), QStringLiteral("avatar-default-symbolic") },
        { QStringLiteral("mic.badge.plus"), QStringLiteral("audio-input-microphone-symbolic") },
        { QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic") },
        { QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("system-search-symbolic") },
        { QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic") },
        { QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic") },
        { QStringLiteral("text.cursor"), QStringLiteral("insert-text-symbolic") },
        { QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic") },
        { QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic") },
        { QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic") },
        { QStringLiteral("gobackward.10"), QStringLiteral("media-seek-backward-symbolic") },
        { QStringLiteral("goforward.10"), QStringLiteral("media-seek-forward-symbolic") },
        { QStringLiteral("forward.end.fill"), QStringLiteral("media-skip-forward-symbolic") },
        { QStringLiteral("house"), QStringLiteral("go-home-symbolic") },
        { QStringLiteral("folder"), QStringLiteral("folder-symbolic") },
        // The notes root, told apart from the folders inside it.
        { QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder-documents-symbolic") },
        { QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic") },
        { QStringLiteral("doc.richtext"), QStringLiteral("x-office-document-symbolic") },
        // A meeting's transcript: what was said, unlike a note's page or the chat's two bubbles.
        { QStringLiteral("text.bubble"), QStringLiteral("user-available-symbolic") },
        { QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic") },
        { QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic") },
        { QStringLiteral("sidebar.left"), QStringLiteral("sidebar-show-symbolic") },
    };
    return names;
}

// The drawn stand-in: a filled circle with a tick, a filled triangle with a bar, else a filled circle.
void drawFallback(QPainter& painter, const QString& symbolName, const QColor& color, qreal size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The shapes are laid out on a 16 by 16 grid and scaled: at 32 pixels a unit is 2, so the
    // circle, one unit in from each side, runs from 2 to 30.
    const qreal unit = size / 16.0;
    // A prefix match, so the plain and the ".fill" names get the same triangle.
    if (symbolName.startsWith(u"exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(8 * unit, 1 * unit);
        triangle.lineTo(15 * unit, 15 * unit);
        triangle.lineTo(1 * unit, 15 * unit);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        // Clear mode erases instead of painting, so the bar and the dot become holes that show
        // whatever lies behind the icon. It needs a target with an alpha channel, and it would
        // also erase anything painted there earlier.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawRect(QRectF(7.2 * unit, 5.5 * unit, 1.6 * unit, 5 * unit));
        painter.drawRect(QRectF(7.2 * unit, 11.8 * unit, 1.6 * unit, 1.6 * unit));
        return;
    }
    painter.drawEllipse(QRectF(1 * unit, 1 * unit, 14 * unit, 14 * unit));
    if (symbolName.startsWith(u"checkmark")) {
        // The tick is cut out of the circle in the same way. The pen's black never shows; only its
        // width and round ends matter.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen tick(Qt::black, 1.8 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(4.5 * unit, 8.2 * unit);
        path.lineTo(7 * unit, 10.8 * unit);
        path.lineTo(11.5 * unit, 5.5 * unit);
        painter.drawPath(path);
    }
}

// Symbolic icons come from Adwaita when the desktop's theme lacks them. A platform with no theme at all (a bare
// X server's sessions still have hicolor; the offscreen platform has nothing) gets the system's icon folders and
// Adwaita as its theme.
void useAdwaitaAfterTheDesktopsTheme()
{
    // The initialiser of a function-local static runs once, so the search paths are not appended
    // again on later calls. A change of theme after that does not run this choice again.
    static const bool set = [] {
        const QString adwaita = QStringLiteral("Adwaita");
        if (QIcon::themeName().isEmpty()) {
            QStringList paths = QIcon::themeSearchPaths();
            // The data folders are appended, so the search paths Qt already had are still looked
            // at first.
            for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
                paths.append(folder + u"/icons");
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(adwaita);
        } else if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == u"hicolor") {
            // The desktop's own theme stays in front, and a fallback other than hicolor is left
            // alone; only an empty or hicolor fallback gives way to Adwaita.
            QIcon::setFallbackThemeName(adwaita);
        }
        return true;
    }();
    (void)set;
}

} // namespace

QString SymbolIcon::themeIconName(const QString& symbolName)
{
    // An unknown name gives an empty string, which the callers below take as "no theme icon".
    return iconNames().value(symbolName);
}

bool SymbolIcon::hasThemeIcon(const QString& symbolName)
{
    // Comes before the lookup, so the answer takes the Adwaita fallback into account and agrees
    // with what pixmap() would find.
    useAdwaitaAfterTheDesktopsTheme();
    const QString name = themeIconName(symbolName);
    return !name.isEmpty() && QIcon::hasThemeIcon(name);
}

QPixmap SymbolIcon::pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio)
{
    // The pixmap is made in device pixels: size 16 at a ratio of 1.5 gives 24 by 24.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    // A new pixmap's contents are undefined, so it is filled first. The transparent fill also
    // gives it the alpha channel that SourceIn and Clear mode depend on.
    result.fill(Qt::transparent);
    useAdwaitaAfterTheDesktopsTheme();
    const QString name = themeIconName(symbolName);
    const QIcon themed = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    QPainter painter(&result);
    if (!themed.isNull()) {
        // Symbolic icons are one-colour shapes: their alpha is the shape, the colour is ours.
        painter.drawPixmap(0, 0, themed.pixmap(QSize(pixels, pixels)));
        // SourceIn keeps the fill only where the icon has already left alpha, and in proportion to
        // it: a half-covered edge pixel ends up with half the colour's opacity. The icon must
        // therefore be drawn first, and its own colours are lost.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    } else {
        drawFallback(painter, symbolName, color, pixels);
    }
    painter.end();
    // Set after the painting, so that the coordinates above stay in device pixels. The 24-pixel
    // result at a ratio of 1.5 then takes up 16 units in a layout.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

SymbolIcon::SymbolIcon(const QString& symbolName, const QColor& color, int size, QWidget* parent)
    : QLabel(parent)
    , m_size(size)
{
    // The size is stored by the initialiser list, since setSymbol() renders at that size.
    setFixedSize(size, size);
    setSymbol(symbolName, color);
}

void SymbolIcon::setSymbol(const QString& symbolName, const QColor& color)
{
    m_symbolName = symbolName;
    // Rendered for the device pixel ratio the widget has at this call. The name is kept even when
    // no theme icon matches and the shape is drawn.
    setPixmap(pixmap(symbolName, color, m_size, devicePixelRatioF()));
}
