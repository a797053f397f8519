/*
 * Makes Qt show text literally, by setting labels to plain text, escaping HTML or doubling
 * ampersands.
 */
#include "widgets/PlainText.h"

#include <QInputDialog>
#include <QLabel>

QMessageBox* PlainText::messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    const QString& informativeText, QMessageBox::StandardButtons buttons)
{
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    box->setInformativeText(informativeText);
    // The label exists only after a non-empty informative text was set, so the lookup comes after
    // that call and may find nothing.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setStandardButtons(buttons);
    return box;
}

void PlainText::setLabelText(QInputDialog* dialog, const QString& text)
{
    // The dialog makes its label on the first call; it is made plain before it holds the text.
    if (!dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        dialog->setLabelText(QString());
    if (auto* label = dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setTextFormat(Qt::PlainText);
    dialog->setLabelText(literalAmpersands(text));
}

QString PlainText::toolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The paragraph tag makes Qt read the tooltip as rich text, which turns the escapes back into
    // the typed characters and keeps line breaks and runs of spaces.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString PlainText::literalAmpersands(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}
