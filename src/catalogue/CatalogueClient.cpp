#include "catalogue/CatalogueClient.h"

#include "common/PendingResult.h"
#include "common/TlsTrust.h"
#include "logging/DebugPrint.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

#ifndef QUILLMARSH_DEFAULT_CATALOGUE_URL
#define QUILLMARSH_DEFAULT_CATALOGUE_URL ""
#endif

QString CatalogueClient::baseUrl()
{
    QString base = qEnvironmentVariable("QUILLMARSH_CATALOGUE_URL").trimmed();
    if (base.isEmpty())
        base = QString::fromUtf8(QUILLMARSH_DEFAULT_CATALOGUE_URL).trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QUrl CatalogueClient::urlFor(const QString &path)
{
    const QString base = baseUrl();
    if (base.isEmpty())
        throw CatalogueError(u"no catalogue server is configured"_s);
    const QUrl url(base + path);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        throw CatalogueError(u"the catalogue server address %1 is not an https address"_s.arg(base));
    return url;
}

QCoro::Task<QByteArray> CatalogueClient::fetch(QString path, std::chrono::milliseconds openTimeout)
{
    const QUrl url = urlFor(path);
    // The time-out aborts the reply from inside its timer's signal, and abort() finishes the reply
    // there and then. So the wait is woken from the event loop once that signal has returned
    // (PendingResult), and the client with its reply (and the timer, the reply's child) is deleted
    // later still: none of them is destroyed while one of its own signals runs.
    auto *network = new QNetworkAccessManager;
    const auto release = qScopeGuard([network] { network->deleteLater(); });
    QNetworkRequest request(url);
    request.setSslConfiguration(TlsTrust::configuration());
    // Redirects may only go to https addresses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network->get(request);

    auto timedOut = std::make_shared<bool>(false);
    auto *openTimer = new QTimer(reply);
    openTimer->setSingleShot(true);
    QObject::connect(openTimer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The answer has begun once its headers are in; the body may take as long as it takes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, openTimer, &QTimer::stop);
    const PendingResult<bool> finished;
    QObject::connect(reply, &QNetworkReply::finished, openTimer, [finished] { finished.settle(true); });
    openTimer->start(openTimeout);

    co_await finished;
    delete openTimer;
    if (*timedOut)
        throw CatalogueError(u"no answer within %1 s"_s.arg(openTimeout.count() / 1000.0));
    if (reply->error() != QNetworkReply::NoError)
        throw CatalogueError(reply->errorString());
    co_return reply->readAll();
}

QCoro::Task<std::optional<EditorCatalogue>> CatalogueClient::fetchEditorCatalogue(QString deviceType,
                                                                                  std::chrono::milliseconds openTimeout)
{
    const QString path = ModelCatalogue::filePathFor(deviceType);
    QByteArray body;
    try {
        body = co_await fetch(path, openTimeout);
    } catch (const CatalogueError &error) {
        debugPrint(u"[App] Model catalogue %1 not loaded: %2"_s.arg(path, error.text()));
        co_return std::nullopt;
    }
    QString why;
    std::optional<EditorCatalogue> catalogue = ModelCatalogue::parseEditorCatalogue(body, deviceType, &why);
    if (!catalogue)
        debugPrint(u"[App] Model catalogue %1 not usable: %2"_s.arg(path, why));
    co_return catalogue;
}
