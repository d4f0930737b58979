#include "app/error_report.h"

#include "app/text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <exception>
#include <utility>

namespace kestrova {

namespace {

ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

void ShowMessageBox(const QString& caption, const QString& text) {
    // No parent: the main window is often hidden in the tray.
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

QString ApplicationTitle(const QString& executable_path) {
    QString name = QFileInfo(executable_path).fileName();
    const qsizetype stop = name.indexOf(u'.');
    if (stop >= 0) name.truncate(stop);
    // The first character stays as it is; the rest is lower-cased.
    return name.left(1) + QString::fromStdString(LowerAscii(name.mid(1).toStdString()));
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

QString ErrorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

ErrorSink SetErrorSink(ErrorSink sink) { return std::exchange(Sink(), std::move(sink)); }

void ReportError(const QString& message) {
    const QString text = ErrorReportText(message);
    if (Sink()) {
        Sink()(ApplicationTitle(), text);
    } else {
        ShowMessageBox(ApplicationTitle(), text);
    }
}

void ReportCurrentException() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("Unexpected error"));
    }
}

}  // namespace kestrova
