#pragma once

#include "catalogue/ModelCatalogue.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

// A catalogue file could not be fetched: no server configured, the connection failed or timed
// out, the certificate was refused, or the server answered with an error.
class CatalogueError : public std::runtime_error
{
public:
    explicit CatalogueError(const QString &text) : std::runtime_error(text.toStdString()), message(text) {}
    const QString &text() const { return message; }

private:
    QString message;
};

// Fetches the model catalogue's files from the catalogue server over HTTPS. The server's address
// is a build setting (the CMake cache variable QUILLMARSH_CATALOGUE_URL); the environment
// variable of the same name, when set and not blank, takes its place. The server's certificate
// is verified against TlsTrust (the system's CAs plus QUILLMARSH_CA_FILE).
class CatalogueClient
{
public:
    static constexpr std::chrono::milliseconds editorOpenTimeout{10'000};

    // The server's base address, without a trailing "/"; empty when none is configured.
    static QString baseUrl();
    // The address of a file of the server ("/Docs/cash_db.json"); throws CatalogueError when no
    // https server is configured.
    static QUrl urlFor(const QString &path);

    // GETs the file and returns its body. The server has `openTimeout` to start answering (the
    // status line and headers); reading the body after that has no time limit. Throws
    // CatalogueError on any failure.
    static QCoro::Task<QByteArray> fetch(QString path, std::chrono::milliseconds openTimeout);

    // The editor's catalogue for a device type, or nothing when the file could not be fetched or
    // read (the failure is logged).
    static QCoro::Task<std::optional<EditorCatalogue>>
    fetchEditorCatalogue(QString deviceType, std::chrono::milliseconds openTimeout = editorOpenTimeout);
};
