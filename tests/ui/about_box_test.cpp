// "About Burrowfind", the last item of the Options menu: the box it opens names the program and
// tells the version, the description and the license that the build was configured with.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "burrowfind_version.h"
#include "platform/drive_table.h"
#include "ui/main_window.h"
#include "ui/support/answered_prompts.h"

using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

// What a message box showed: its title and its (rich) text.
struct ShownBox {
    QString title;
    QString text;
};

}  // namespace

class AboutBoxTest final : public QObject {
    Q_OBJECT

private slots:
    void lastItemOfOptionsShowsTheProgramsFacts() {
        AnsweredPrompts prompts;
        TForm1 form(prompts, {}, bf::platform::DriveTable{});
        QVERIFY(form.mnuAbout != nullptr);
        QCOMPARE(form.mnuOptions->actions().last(), form.mnuAbout);
        QCOMPARE(form.mnuAbout->text(), QStringLiteral("About Burrowfind"));
        // The menu's own items come first, the about item after a separator.
        const QList<QAction*> items = form.mnuOptions->actions();
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.at(0), form.mnuRegex);
        QCOMPARE(items.at(1), form.mnuShowDeleted);
        QCOMPARE(items.at(2), form.mnuShowStreams);
        QVERIFY(items.at(3)->isSeparator());

        // The box is modal: it is read and closed from the event loop it runs.
        ShownBox shown;
        bool found = false;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shown = {box->windowTitle(), box->text()};
            found = true;
            box->accept();
        });
        closer.start();
        form.mnuAbout->trigger();
        closer.stop();

        QVERIFY(found);
        QCOMPARE(shown.title, QStringLiteral("About Burrowfind"));
        const QString version = QString::fromUtf8(bf::kVersion);
        QVERIFY2(shown.text.contains(QStringLiteral("Burrowfind ") + version),
                 qPrintable(shown.text));
        QVERIFY2(shown.text.contains(QString::fromUtf8(bf::kDescription)), qPrintable(shown.text));
        QVERIFY2(shown.text.contains(QString::fromUtf8(bf::kLicense) + QStringLiteral(" license")),
                 qPrintable(shown.text));
        QVERIFY(prompts.unexpected.isEmpty());
    }
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
