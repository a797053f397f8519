#pragma once

#include <QColor>

class QFrame;
class QLabel;
class QString;
class QWidget;

// The look the parts of a meeting's screen share.
namespace MeetingDetailStyle
{

/// A 1 px line across `parent`, in its text colour at 15 %.
QFrame* faintDivider(QWidget* parent);
/// A label that shows `text` as plain text, never as markup.
QLabel* plainLabel(const QString& text, QWidget* parent);
QColor withAlpha(QColor colour, float alpha);

} // namespace MeetingDetailStyle
