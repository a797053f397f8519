#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

// The pieces the settings pages are built from, so that the three pages look alike: a page as a column of
// sections, each a panel with a vertical stack that starts with a headline; captions in a smaller font and the
// secondary colour. Every label holds plain text.
//
// Thread rule: GUI thread only.
class SettingsForm
{
public:
    static inline const QColor kGreen { 52, 199, 89 };
    static inline const QColor kRed { 255, 59, 48 };
    static inline const QColor kOrange { 255, 149, 0 };
    /// The least contrast a notice's text keeps on its background.
    static constexpr double kNoticeContrast = 4.5;

    /// The page's column of sections, on `page`.
    static QVBoxLayout* pageLayout(QWidget* page);
    /// A new section panel at the end of `pageLayout`, holding a stack with `spacing` that is returned.
    static QVBoxLayout* addSection(QVBoxLayout* pageLayout, QWidget* page, int spacing = 12);
    static QLabel* headline(const QString& text, QWidget* parent);
    /// A caption in the secondary colour, wrapping.
    static QLabel* caption(const QString& text, QWidget* parent);
    /// A plain-text label in `color` in the caption font.
    static QLabel* captionIn(const QString& text, const QColor& color, QWidget* parent);
    /// `base` scaled down to the caption size.
    static QFont captionFont(const QFont& base);
    /// kOrange, darkened on a light window colour of `widget`'s palette (lightened on a dark one) just enough to
    /// keep kNoticeContrast: the orange of a notice that must be read.
    static QColor noticeColor(const QWidget* widget);
    /// The secondary colour of `widget`'s palette.
    static QColor secondaryColor(const QWidget* widget);
};
