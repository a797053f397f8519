#pragma once

#include <QLineEdit>

// A frameless one-line field that takes the keyboard focus each time it is shown. The request is deferred to the
// event loop (a zero timer), never made inside the show itself, and does nothing when the field is gone or hidden
// by then.
//
// Thread rule: GUI thread only.
class AutoFocusTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit AutoFocusTextField(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};
