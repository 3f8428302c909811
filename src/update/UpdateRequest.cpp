#include "update/UpdateRequest.h"

#include "common/PendingResult.h"
#include "common/TlsTrust.h"
#include "update/UpdateTypes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maxTextBody = 1024 * 1024;

QString seconds(std::chrono::milliseconds span)
{
    return QString::number(span.count() / 1000.0);
}

enum class Stage { connecting, waiting, reading };

} // namespace

QCoro::Task<UpdateRequest::Answer> UpdateRequest::run(QByteArray verb, QUrl target, Limits limits,
                                                      std::function<bool(const QByteArray &)> sink)
{
    const std::chrono::milliseconds open = limits.open;
    const std::chrono::milliseconds rest = limits.rest;
    // The client, its reply (a child) and the limit's timer (the reply's child) are let go from
    // the event loop only: a time-out or a refused chunk aborts the reply from inside the timer's
    // or the reply's own signal, and abort() finishes the reply there and then. Whoever waits is
    // woken from the event loop after that signal has returned (PendingResult), and the objects
    // are deleted later still, so none of them is destroyed while one of its signals runs.
    auto *network = new QNetworkAccessManager;
    const auto release = qScopeGuard([network] { network->deleteLater(); });
    QNetworkRequest request(target);
    request.setSslConfiguration(TlsTrust::configuration());
    // A redirect may not lead from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("cache-control", "no-cache");
    QNetworkReply *reply = verb == "HEAD" ? network->head(request) : network->get(request);

    // What the signal handlers found; they outlive this frame only until the reply is deleted.
    struct Progress
    {
        Stage stage = Stage::connecting;
        QString timedOut;
        bool aborted = false;
        bool tooLarge = false;
        QByteArray body;
    };
    auto progress = std::make_shared<Progress>();
    const std::chrono::milliseconds connectLimit = std::min(limits.connect, open);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [progress, reply, connectLimit, open, rest, hasSink = bool(sink)] {
        switch (progress->stage) {
        case Stage::connecting:
            progress->timedOut = u"no connection within %1 s"_s.arg(seconds(connectLimit));
            break;
        case Stage::waiting:
            progress->timedOut = u"no answer within %1 s"_s.arg(seconds(open));
            break;
        case Stage::reading:
            progress->timedOut = hasSink ? u"no data for %1 s"_s.arg(seconds(rest))
                                         : u"the answer did not complete within %1 s"_s.arg(seconds(rest));
            break;
        }
        reply->abort();
    });
    // A fresh client has no connection to reuse: the TLS handshake's end is the connection's.
    QObject::connect(reply, &QNetworkReply::encrypted, timer, [progress, timer, open] {
        if (progress->stage != Stage::connecting)
            return;
        progress->stage = Stage::waiting;
        timer->start(open);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [progress, timer, rest] {
        progress->stage = Stage::reading;
        timer->start(rest);
    });
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    QObject::connect(reply, &QNetworkReply::readyRead, timer, [progress, reply, timer, status, sink, rest] {
        const QByteArray chunk = reply->readAll();
        if (progress->aborted)
            return;
        if (!sink || status() != 200) {
            // A manifest or an error page is small; anything larger is not one.
            progress->body += chunk;
            if (progress->body.size() > maxTextBody) {
                progress->aborted = true;
                progress->tooLarge = true;
                reply->abort();
            }
            return;
        }
        if (!sink(chunk)) {
            progress->aborted = true;
            reply->abort();
            return;
        }
        timer->start(rest);
    });
    const PendingResult<bool> finished;
    QObject::connect(reply, &QNetworkReply::finished, timer, [finished] { finished.settle(true); });
    timer->start(connectLimit);

    co_await finished;
    // From here on no handler runs again: the reply's signals are cut before anything else.
    delete timer;
    if (progress->tooLarge)
        throw UpdateError(u"the answer is larger than %1 bytes"_s.arg(maxTextBody));
    if (progress->aborted)
        throw UpdateError(u"stopped"_s);
    if (!progress->timedOut.isEmpty())
        throw UpdateError(progress->timedOut);
    const int code = int(reply->error());
    if (reply->error() == QNetworkReply::InsecureRedirectError)
        throw UpdateError(u"a redirect to a plain http address was refused"_s);
    // Errors 201-299 and 401-499 only stand for the HTTP status of a complete answer.
    const bool statusOnly = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
    if (reply->error() != QNetworkReply::NoError && !statusOnly)
        throw UpdateError(reply->errorString());
    Answer answer;
    answer.status = status();
    if (answer.status >= 300 && answer.status < 400)
        throw UpdateError(u"a redirect that was not followed (HTTP %1)"_s.arg(answer.status));
    answer.body = std::move(progress->body);
    answer.body += reply->readAll();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        answer.length = length.toLongLong();
    co_return answer;
}
