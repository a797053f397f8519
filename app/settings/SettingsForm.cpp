/*
 * Supplies the layouts, fonts, labels and colours for settings pages as static functions without
 * shared state. A page calls pageLayout once, passes the result to addSection for each panel, and
 * fills the stack it gets back. The objects created are owned through the parents passed in, so
 * the caller has nothing to delete.
 */
#include "settings/SettingsForm.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "voiceid/SpeakerColorPalette.h"

QFont SettingsForm::captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QVBoxLayout* SettingsForm::pageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    return layout;
}

QVBoxLayout* SettingsForm::addSection(QVBoxLayout* pageLayout, QWidget* page, int spacing)
{
    // The stack is the panel's own layout, so widgets the caller adds to it end up inside the
    // frame and not directly on the page.
    auto* panel = new QFrame(page);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(spacing);
    pageLayout->addWidget(panel);
    return stack;
}

QLabel* SettingsForm::headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* SettingsForm::caption(const QString& text, QWidget* parent)
{
    QLabel* label = captionIn(text, secondaryColor(parent), parent);
    label->setWordWrap(true);
    return label;
}

QLabel* SettingsForm::captionIn(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(captionFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QColor SettingsForm::noticeColor(const QWidget* widget)
{
    // QColor gives its channels as 0 to 255, so the casts to quint8 lose nothing.
    auto speakerColor = [](const QColor& c) {
        return SpeakerColor { static_cast<quint8>(c.red()), static_cast<quint8>(c.green()),
            static_cast<quint8>(c.blue()) };
    };
    const QColor window = widget->palette().color(QPalette::Window);
    const SpeakerColor background = speakerColor(window);
    const bool dark = SpeakerColorPalette::backdropOf(background) == SpeakerBackdrop::dark;
    const QColor toward = dark ? QColor(Qt::white) : QColor(Qt::black);
    // Mixed toward black (white) in small steps: the first that reads is the orange closest to the accent.
    for (int step = 0; step <= 100; ++step) {
        // Each channel moves linearly from the orange to the target. At step 20 toward black, t is
        // 0.2 and 255, 149, 0 becomes about 204, 119, 0; step 0 tries the plain orange.
        const double t = step / 100.0;
        const QColor mixed = QColor::fromRgbF(kOrange.redF() + (toward.redF() - kOrange.redF()) * t,
            kOrange.greenF() + (toward.greenF() - kOrange.greenF()) * t,
            kOrange.blueF() + (toward.blueF() - kOrange.blueF()) * t);
        if (SpeakerColorPalette::contrastRatio(speakerColor(mixed), background) >= kNoticeContrast)
            return mixed;
    }
    // Reached when even the pure target colour stays below kNoticeContrast, so the caller gets a
    // usable colour in that case too.
    return toward;
}

QColor SettingsForm::secondaryColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}
