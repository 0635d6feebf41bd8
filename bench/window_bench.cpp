// The window under load: the main window on SOURCE (the large bench volume, or any volume),
// with a 5 ms timer on the window thread that records the longest time the thread was busy
// between two of its ticks. Reports the build, and for a few keystrokes in the find box the
// time to the first hit rows in the grid, to the final count in the status bar, and the
// longest stall meanwhile.
//
//   QT_QPA_PLATFORM=offscreen window_bench SOURCE
//
// The cache folder is $XDG_CACHE_HOME; the first run scans the volume, later ones read the
// cache file.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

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
    std::optional<QString> folder(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> editText(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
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
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - last);
        last = now;
    });
    tick.start();

    bf::ui::TForm1 form(prompts, {QString::fromLocal8Bit(argv[1])}, bf::platform::DriveTable{});
    form.show();
    const qint64 created = clock.elapsed();
    last = created;
    longestStall = 0;
    while (!form.IndexReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("window made in %lld ms; build %lld ms for %.0f entries; longest stall %lld ms\n",
                created, clock.elapsed() - created, form.FileCount(), longestStall);

    std::printf("%-6s %10s %14s %14s %12s\n", "find", "handler ms", "first rows ms",
                "final count ms", "stall ms");
    for (const char* text : {"a", "ab", "abc", "re", "*", "txt", "zzzq"}) {
        QApplication::processEvents();
        last = clock.elapsed();
        longestStall = 0;
        const qint64 start = clock.elapsed();
        form.edt_Find->setText(QString::fromLatin1(text));
        const qint64 handler = clock.elapsed() - start;
        qint64 firstRows = -1;
        // Rows of hits show once the model has more than the empty row or a first hit in it.
        const auto rowsShown = [&] {
            const bf::ui::ResultModel* model = form.grd->resultModel();
            return model->rowCount() > 1 || !model->cellText(0, 0).isEmpty();
        };
        while (form.SearchRunning()) {
            if (firstRows < 0 && rowsShown()) firstRows = clock.elapsed() - start;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const qint64 done = clock.elapsed() - start;
        if (firstRows < 0 && rowsShown()) firstRows = done;
        std::printf("%-6s %10lld %14lld %14lld %12lld   %s\n", text, handler, firstRows, done,
                    longestStall, qPrintable(form.statusText()));
    }
    return 0;
}
