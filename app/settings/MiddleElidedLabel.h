#pragma once

#include <QLabel>

// A one-line plain-text label that shortens its text in the middle to the width it is given; the whole text is
// its tooltip.
//
// Thread rule: GUI thread only.
class MiddleElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString& text);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
};
