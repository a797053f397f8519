#pragma once

#include <QWidget>

// The enrolment sheet's colour choice: the 14 speaker palette colours as 22 px circles in 7 columns of 24 px with
// 6 px between columns and rows; the chosen one carries a 2 px ring in the text colour inside its edge. Each
// circle's tooltip is the colour's name; a click chooses it.
//
// Thread rule: GUI thread only.
class SpeakerColorGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kColumns = 7;
    static constexpr int kCell = 24;
    static constexpr int kSpacing = 6;
    static constexpr int kCircle = 22;
    static constexpr double kRingWidth = 2.0;

    explicit SpeakerColorGrid(QWidget* parent = nullptr);

    int selectedIndex() const { return m_selected; }
    /// The circle of palette entry `index`, in the grid's coordinates.
    QRect cellRect(int index) const;
    /// The entry whose circle holds `point`; -1 for none.
    int indexAt(const QPoint& point) const;
    /// The tooltip of entry `index`: the colour's name, verbatim.
    static QString toolTip(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void selectedIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    int m_selected = 0;
};
