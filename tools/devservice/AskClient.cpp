#include "AskClient.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cstdio>

namespace AskClient {

namespace {

int fail(int status, const QString &text)
{
    std::fprintf(stderr, "quillmarsh-devservice ask: %s\n", qPrintable(text));
    return status;
}

} // namespace

QString stateFile(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("service.json"));
}

int run(const QStringList &arguments, const QCommandLineOption &dataDir)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends an Ask to a device through the running service and prints the acknowledgement.\n"
        "Example: quillmarsh-devservice ask --serial ID --cmd 0x5a --data MQk="));
    parser.addHelpOption();
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("The device's serial id."), QStringLiteral("id"));
    const QCommandLineOption cmd(QStringLiteral("cmd"), QStringLiteral("Command code, decimal or 0x…."), QStringLiteral("code"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The command's data (or a file's content) in base64."),
                                  QStringLiteral("base64"));
    const QCommandLineOption command(QStringLiteral("command"),
                                     QStringLiteral("A file command: getFile, checkFile, findFiles, removeFile, copyToLocalPath, "
                                                    "copyToUsb, printToPrinter (default: a device frame)."),
                                     QStringLiteral("name"));
    const QCommandLineOption fileName(QStringLiteral("file-name"), QStringLiteral("file_name of copyToLocalPath."),
                                      QStringLiteral("name"));
    const QCommandLineOption rawData(QStringLiteral("raw-data"),
                                     QStringLiteral("raw_data of the share commands as JSON, e.g. {\"search_str\":\"a.xml\"}."),
                                     QStringLiteral("json"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("The Ask's timeout in seconds."),
                                     QStringLiteral("seconds"));
    const QCommandLineOption wait(QStringLiteral("wait"), QStringLiteral("How long to wait for the answer (default 60)."),
                                  QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption console(QStringLiteral("console"),
                                     QStringLiteral("The console's port (default: the one the service noted in its data folder)."),
                                     QStringLiteral("port"));
    parser.addOptions({serial, cmd, data, command, fileName, rawData, timeout, wait, console, dataDir});
    parser.process(arguments);

    if (!parser.isSet(serial))
        return fail(2, QStringLiteral("--serial is needed"));
    QJsonObject ask{{QStringLiteral("serial"), parser.value(serial)}};
    if (parser.isSet(command))
        ask.insert(QStringLiteral("command"), parser.value(command));
    if (parser.isSet(cmd))
        ask.insert(QStringLiteral("cmd"), parser.value(cmd));
    if (parser.isSet(data))
        ask.insert(QStringLiteral("data"), parser.value(data));
    if (parser.isSet(fileName))
        ask.insert(QStringLiteral("file_name"), parser.value(fileName));
    if (parser.isSet(rawData)) {
        const QJsonDocument raw = QJsonDocument::fromJson(parser.value(rawData).toUtf8());
        if (!raw.isObject())
            return fail(2, QStringLiteral("--raw-data is not a JSON object"));
        ask.insert(QStringLiteral("raw_data"), raw.object());
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int seconds = parser.value(timeout).toInt(&ok);
        if (!ok || seconds <= 0)
            return fail(2, QStringLiteral("--timeout is a number of seconds"));
        ask.insert(QStringLiteral("timeout"), seconds);
    }
    bool waitOk = false;
    const int waitSeconds = parser.value(wait).toInt(&waitOk);
    if (!waitOk || waitSeconds < 1 || waitSeconds > 3600)
        return fail(2, QStringLiteral("--wait is a number of seconds from 1 to 3600"));

    int port = 0;
    if (parser.isSet(console)) {
        port = parser.value(console).toInt();
    } else {
        QFile file(stateFile(parser.value(dataDir)));
        if (!file.open(QIODevice::ReadOnly))
            return fail(3, QStringLiteral("no service has noted its ports in %1 (is it running? --console PORT names one)")
                               .arg(file.fileName()));
        port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("console")).toInt();
    }
    if (port < 1 || port > 65535)
        return fail(2, QStringLiteral("no valid console port"));

    // The console lives on this computer; no proxy setting may send the Ask anywhere else.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/ask?wait=%2").arg(port).arg(waitSeconds)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout((waitSeconds + 10) * 1000);
    QNetworkReply *reply = network.post(request, QJsonDocument(ask).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    if (status == 0)
        return fail(3, QStringLiteral("no service answers at 127.0.0.1:%1: %2").arg(port).arg(reply->errorString()));
    const QJsonObject record = QJsonDocument::fromJson(body).object();
    if (status != 200 && status != 504)
        return fail(1, record.value(QStringLiteral("error")).toString(QString::fromUtf8(body)));

    std::fputs(QJsonDocument(record).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
    if (status == 504)
        return fail(1, QStringLiteral("no answer within %1 s").arg(waitSeconds));
    // For people: one line on standard error with the answer as readable text.
    const QJsonObject result = record.value(QStringLiteral("result")).toObject();
    QString answerText;
    if (result.value(QStringLiteral("answer")).isArray()) {
        for (const QJsonValue &value : result.value(QStringLiteral("answer")).toArray()) {
            const int byte = value.toInt(-1);
            answerText += byte == 9 ? QStringLiteral(" ⇥ ") : byte >= 0x20 && byte < 0x7F ? QString(QChar(byte)) : QStringLiteral("·");
        }
    } else {
        answerText = result.value(QStringLiteral("answer")).toVariant().toString();
    }
    std::fprintf(stderr, "%s %s in %lld ms after %d heartbeat(s): %s%s\n",
                 qPrintable(record.value(QStringLiteral("id")).toString()),
                 qPrintable(record.value(QStringLiteral("state")).toString()),
                 record.value(QStringLiteral("roundTripMs")).toInteger(), record.value(QStringLiteral("busy")).toInt(),
                 record.value(QStringLiteral("error")).isString()
                     ? qPrintable(QStringLiteral("error \"%1\"").arg(record.value(QStringLiteral("error")).toString()))
                     : qPrintable(result.value(QStringLiteral("status")).toString()),
                 answerText.isEmpty() ? "" : qPrintable(QStringLiteral(", answer \"%1\"").arg(answerText)));
    const bool answered = record.value(QStringLiteral("state")).toString() == u"answered";
    const bool clean = record.value(QStringLiteral("error")).isNull() && result.value(QStringLiteral("status")).toString() != u"ERROR";
    return answered && clean ? 0 : 1;
}

} // namespace AskClient
