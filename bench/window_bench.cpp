// The window under load: the main window on SOURCE (the large bench volume, or any volume),
// with a 5 ms timer on the window thread that records the longest time the thread was busy
// between two of its ticks. Reports the build, and for a few keystrokes in the find box the
// time to the first paint of the grid with hit rows, to the final count in the status bar,
// and the longest stall meanwhile: once while the build's thread still writes the cache file,
// once after.
//
//   QT_QPA_PLATFORM=offscreen window_bench SOURCE
//
// The cache folder is $XDG_CACHE_HOME; the first run scans the volume, later ones read the
// cache file.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "ui/main_window.h"
#include "ui/result_grid.h"
#include "ui/user_prompts.h"

namespace {

// Answers nothing and shows nothing: a benchmark has no one to ask.
class SilentPrompts final : public bf::ui::UserPrompts {
public:
    void message(QWidget*, const QString& caption, const QString& text, Icon) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
    bool confirm(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> saveFileName(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<bf::ui::SavedFile> saveFileOfType(QWidget*, const QString&, const QString&,
                                                    const QStringList&) override {
        return std::nullopt;
    }
    std::optional<QString> folder(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> editText(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
};

// Calls back whenever the watched widget is painted.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(std::function<void()> painted) : m_painted(std::move(painted)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) m_painted();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_painted;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_bench SOURCE\n");
        return 2;
    }
    QApplication app(argc, argv);
    SilentPrompts prompts;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestStall = 0;
    qint64 longestStallEnd = 0;  // when it ended
    QString status;              // of the status bar, as it is now
    QString stallStatus;         // as it was when the longest stall ended
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longestStall) {
            longestStall = now - last;
            longestStallEnd = now;
            stallStatus = status;
        }
        last = now;
    });
    tick.start();

    bf::ui::TForm1 form(prompts, {QString::fromLocal8Bit(argv[1])}, bf::platform::DriveTable{});
    QObject::connect(&form, &bf::ui::TForm1::statusTextShown,
                     [&](const QString& text) { status = text; });
    form.show();
    const qint64 created = clock.elapsed();
    last = created;
    longestStall = 0;
    while (!form.IndexReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf(
        "window made in %lld ms; build %lld ms for %.0f entries; longest stall %lld ms, "
        "ended %lld ms into the build (status then: %s)\n",
        created, clock.elapsed() - created, form.FileCount(), longestStall,
        longestStallEnd - created, qPrintable(stallStatus));

    // The grid's rows are painted when its viewport gets a paint event while the model holds
    // hit rows (more than the empty row, or a first hit in it).
    const auto rowsShown = [&] {
        const bf::ui::ResultModel* model = form.grd->resultModel();
        return model->rowCount() > 1 || !model->cellText(0, 0).isEmpty();
    };
    qint64 keystroke = 0;
    qint64 firstPainted = -1;
    PaintWatch watch([&] {
        if (firstPainted < 0 && rowsShown()) firstPainted = clock.elapsed() - keystroke;
    });
    form.grd->viewport()->installEventFilter(&watch);

    const auto keystrokes = [&](const char* when) {
        std::printf("keystrokes %s\n", when);
        std::printf("%-6s %10s %14s %14s %12s\n", "find", "handler ms", "first paint ms",
                    "final count ms", "stall ms");
        for (const char* text : {"a", "ab", "abc", "re", "*", "txt", "zzzq"}) {
            // Back to the empty state first, so that the rows painted next are this search's.
            form.edt_Find->clear();
            while (form.SearchRunning())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QApplication::processEvents();
            last = clock.elapsed();
            longestStall = 0;
            firstPainted = -1;
            keystroke = clock.elapsed();
            form.edt_Find->setText(QString::fromLatin1(text));
            const qint64 handler = clock.elapsed() - keystroke;
            while (form.SearchRunning())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            const qint64 done = clock.elapsed() - keystroke;
            // The final rows are painted on the next round of the event loop.
            for (int round = 0; round < 20 && firstPainted < 0 && rowsShown(); ++round) {
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            std::printf("%-6s %10lld %14lld %14lld %12lld   %s\n", text, handler, firstPainted,
                        done, longestStall, qPrintable(form.statusText()));
        }
    };
    // First while the cache file of a new scan is still being written (both cores busy), then
    // once the build's thread is idle.
    keystrokes(form.buildWorkerBusy() ? "while the cache file is written" : "(nothing written)");
    const qint64 waitFrom = clock.elapsed();
    while (form.buildWorkerBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    std::printf("the build's thread idle %lld ms later\n", clock.elapsed() - waitFrom);
    keystrokes("after the build's thread is idle");

    // Typing: "windows" one key every 60 ms through the keyboard, each key superseding the
    // search of the one before; timed from the last key to the final count.
    form.edt_Find->clear();
    while (form.SearchRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    form.edt_Find->setFocus();
    QApplication::processEvents();
    last = clock.elapsed();
    longestStall = 0;
    const QString typed = QStringLiteral("windows");
    for (qsizetype k = 0; k < typed.size(); ++k) {
        if (k > 0) {
            while (clock.elapsed() - keystroke < 60) {
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
        }
        keystroke = clock.elapsed();
        QTest::keyClick(form.edt_Find, typed[k].toLatin1());
    }
    while (form.SearchRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf(
        "typing \"%s\", a key every 60 ms: final count %lld ms after the last key, "
        "longest stall %lld ms   %s\n",
        qPrintable(typed), clock.elapsed() - keystroke, longestStall,
        qPrintable(form.statusText()));
    return 0;
}
