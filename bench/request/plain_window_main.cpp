// baseline_plain_window READY-FILE: the memory baseline of the request
// benchmark, a Qt Widgets program that shows one text field and nothing
// else. Writes READY-FILE once the field is shown, then runs until ended.
#include <QApplication>
#include <QFile>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        return 2;
    }
    QLineEdit field;
    field.setText(QStringLiteral("12.500"));
    field.show();
    QApplication::processEvents();
    QFile ready(args.at(1));
    if (!ready.open(QIODevice::WriteOnly) || ready.write("1\n") != 2) {
        return 1;
    }
    ready.close();
    return QApplication::exec();
}
