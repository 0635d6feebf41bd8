#include "ui/shell_services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace bf::ui {
namespace {

// How long the file manager may take to answer before we give up on it.
constexpr int kFileManagerTimeoutMs = 5000;

// The system's words for why `localPath` cannot be reached, or empty when it can.
QString missingFileText(const QString& localPath) {
    if (localPath.isEmpty()) return QString::fromUtf8(std::strerror(ENOENT));
    struct stat st {};
    if (::stat(QFile::encodeName(localPath).constData(), &st) != 0) {
        return QString::fromUtf8(std::strerror(errno));
    }
    return {};
}

// Calls `method` of org.freedesktop.FileManager1 with the file's URI. Empty on success, else
// the reason in the bus's words.
QString callFileManager(const QString& method, const QString& localPath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return QStringLiteral("no desktop session bus is running");
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(localPath).toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    const QString reason = reply.errorMessage();
    return reason.isEmpty() ? QStringLiteral("the file manager did not answer") : reason;
}

}  // namespace

bool DesktopShell::open(const QString& localPath, QString& error) {
    error = missingFileText(localPath);
    if (!error.isEmpty()) return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(localPath))) return true;
    error = QStringLiteral("No program is set up to open this file");
    return false;
}

bool DesktopShell::showItem(const QString& localPath, QString& error) {
    error = missingFileText(localPath);
    if (!error.isEmpty()) return false;
    if (callFileManager(QStringLiteral("ShowItems"), localPath).isEmpty()) return true;
    // Without a file manager on the bus, the folder that holds the file is the next best view.
    const QString folder = QFileInfo(localPath).absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return true;
    error = QStringLiteral("No file manager could show the folder %1").arg(folder);
    return false;
}

bool DesktopShell::showProperties(const QString& localPath, QString& error) {
    error = missingFileText(localPath);
    if (!error.isEmpty()) return false;
    const QString reason = callFileManager(QStringLiteral("ShowItemProperties"), localPath);
    if (reason.isEmpty()) return true;
    error =
        QStringLiteral("The file manager cannot show the properties of this file (%1)").arg(reason);
    return false;
}

void ExecuteShellVerb(ShellServices& shell, UserPrompts& prompts, const QString& localPath,
                      const QString& verb, QWidget* owner) {
    QString error;
    bool done = false;
    if (verb == QLatin1String("open")) {
        done = shell.open(localPath, error);
    } else if (verb == QLatin1String("properties")) {
        done = shell.showProperties(localPath, error);
    } else {
        error = QStringLiteral("No program is set up for the action \"%1\"").arg(verb);
    }
    if (done) return;
    // The text ends without a full stop, like the system's messages in this box.
    while (error.endsWith(QLatin1Char('.')) || (!error.isEmpty() && error.back().isSpace())) {
        error.chop(1);
    }
    prompts.message(owner, QStringLiteral("Error on ShellExecuteEx"), error,
                    UserPrompts::Icon::Error);
}

}  // namespace bf::ui
