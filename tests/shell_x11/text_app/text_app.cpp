// Usage: lumetra_x11_text_app edit TEXT [SELECT_FROM SELECT_TO]
//          a focused line edit holding TEXT (with the given selection, else all selected); prints
//          "WINDOW <id>" once shown and "TEXT <text>" after every change.
//        lumetra_x11_text_app edit-lazy MS TEXT
//          the same, but a paste (Control+V) first asks the clipboard for its formats and only MS later for
//          the text, as some applications do.
//        lumetra_x11_text_app own FORMAT=VALUE...
//          owns the clipboard with one item in these formats; prints "OWNED" then serves until killed.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <cstdio>

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class LazyPasteEdit : public QLineEdit {
public:
    LazyPasteEdit(const QString& text, int delayMs) : QLineEdit(text), delayMs_(delayMs) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Paste))
            return QLineEdit::keyPressEvent(event);
        // The formats now (TARGETS), the text later.
        (void)QApplication::clipboard()->mimeData()->formats();
        QTimer::singleShot(delayMs_, this, [this] { insert(QApplication::clipboard()->text()); });
    }

private:
    int delayMs_;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool lazy = args.size() >= 4 && args[1] == QLatin1String("edit-lazy");
    if (lazy || (args.size() >= 3 && args[1] == QLatin1String("edit"))) {
        auto* edit = lazy ? new LazyPasteEdit(args[3], args[2].toInt()) : new QLineEdit(args[2]);
        edit->setWindowTitle(QStringLiteral("lumetra-text-app"));
        edit->resize(400, 40);
        if (!lazy && args.size() >= 5)
            edit->setSelection(args[3].toInt(), args[4].toInt() - args[3].toInt());
        else
            edit->selectAll();
        QObject::connect(edit, &QLineEdit::textChanged,
                         [](const QString& t) { say(QStringLiteral("TEXT ") + t); });
        edit->show();
        edit->activateWindow();
        QTimer::singleShot(0, edit, [edit] { say(QStringLiteral("WINDOW %1").arg(edit->winId())); });
        return app.exec();
    }
    if (args.size() >= 3 && args[1] == QLatin1String("own")) {
        auto* data = new QMimeData;
        for (int i = 2; i < args.size(); ++i) {
            const int eq = args[i].indexOf('=');
            data->setData(args[i].left(eq), args[i].mid(eq + 1).toUtf8());
        }
        QApplication::clipboard()->setMimeData(data);
        QTimer::singleShot(0, [] { say(QStringLiteral("OWNED")); });
        return app.exec();
    }
    std::fprintf(
        stderr,
        "usage: lumetra_x11_text_app edit TEXT [FROM TO] | edit-lazy MS TEXT | own FORMAT=VALUE...\n");
    return 2;
}
