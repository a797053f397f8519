// Another program for the selection tests: a Qt text field with the text given, in a window with the title given,
// which the tests select in and clear with the keyboard and the mouse, as users do.
//
//   selection-editor TITLE TEXT
#include <QApplication>
#include <QPlainTextEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QPlainTextEdit editor;
    editor.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    editor.setPlainText(QString::fromLocal8Bit(argv[2]));
    editor.setGeometry(0, 0, 400, 200);
    editor.show();
    return app.exec();
}
