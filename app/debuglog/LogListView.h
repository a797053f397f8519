#pragma once

#include <QListView>

// The debug log's list. An item view has no text selection: Ctrl+C (and the Edit menu's "Copy", which calls
// copy() on the focused widget) copies the message of the selected row. The rows wrap to the view's width, so a
// change of that width lays them out again.
//
// Thread rule: GUI thread only.
class LogListView : public QListView
{
    Q_OBJECT

public:
    explicit LogListView(QWidget* parent = nullptr);

public slots:
    /// Puts the selected row's message on the clipboard; nothing without a selection.
    void copy();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_laidOutWidth = -1;
};
