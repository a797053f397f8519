#pragma once

#include <QAbstractButton>
#include <QColor>

// One colour of the enrol sheet's palette: a 24 px circle, at 30 % and inert when another voice has taken it,
// with a 2 px ring inside its edge while it is the chosen one.
//
// Thread rule: GUI thread only.
class SpeakerSwatch : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 24;
    static constexpr float kTakenOpacity = 0.3F;

    SpeakerSwatch(QColor colour, bool taken, QWidget* parent = nullptr);

    bool isTaken() const { return m_taken; }
    QSize sizeHint() const override { return { 28, kDiameter }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    bool m_taken;
};
