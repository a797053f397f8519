#pragma once

#include <QMessageBox>
#include <QString>

class QInputDialog;
class QWidget;

// Texts that come from users, files and servers (speaker, note, folder and meeting names, paths, error texts),
// shown as they are. Qt reads a label's, a message box's or a tooltip's text as markup when it looks like markup
// (an `<img src=...>` in a note's name is loaded from disk), and takes "&" in a menu or action text as the mark of
// a mnemonic. Labels of our own take `setTextFormat(Qt::PlainText)`; these are the forms that need more.
//
// Thread rule: GUI thread only.
namespace PlainText
{

/// A message box whose text and informative text both show as plain text. Qt 6.4's box applies its text format to
/// its first line only; the informative label it makes on first use stays Qt::AutoText, so it is set here before
/// the box is ever laid out.
QMessageBox* messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    const QString& informativeText = {}, QMessageBox::StandardButtons buttons = QMessageBox::NoButton);

/// Sets the prompt line of `dialog`, shown as typed: QInputDialog's label guesses markup, and as the field's buddy
/// it takes "&" as a mnemonic.
void setLabelText(QInputDialog* dialog, const QString& text);

/// `text` as a tooltip that shows it literally, line breaks and runs of spaces kept; empty for no tooltip.
QString toolTip(const QString& text);

/// `text` for a QMenu or QAction title or a label with a buddy: each "&" doubled, so it shows instead of marking a
/// mnemonic.
QString literalAmpersands(QString text);

} // namespace PlainText
