#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>

// A symbol by the system's symbol name ("checkmark.circle.fill", "exclamationmark.triangle.fill", "waveform",
// ...), shown as the matching freedesktop symbolic icon of the icon theme (Adwaita when the desktop sets none),
// tinted to one colour. A symbol the theme lacks is drawn. A label that shows nothing else.
//
// Thread rule: GUI thread only.
class SymbolIcon : public QLabel
{
    Q_OBJECT

public:
    SymbolIcon(const QString& symbolName, const QColor& color, int size, QWidget* parent = nullptr);

    void setSymbol(const QString& symbolName, const QColor& color);
    const QString& symbolName() const { return m_symbolName; }

    /// The freedesktop icon name standing for `symbolName`; empty for a symbol without one.
    static QString themeIconName(const QString& symbolName);
    /// Whether the icon theme has the icon standing for `symbolName`.
    static bool hasThemeIcon(const QString& symbolName);
    /// `symbolName` at `size` pixels (device-independent) in `color`: the theme's icon when it has one, else drawn.
    static QPixmap pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio = 1.0);

private:
    QString m_symbolName;
    int m_size;
};
