#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Where the local service keeps the EDI files bridges send: one folder per device, named by its
// serial id, under `root`. A file whose name matches one of the refusal patterns (wildcards,
// case-insensitive: "*.bad", "invoice-9*") is refused instead. A name that is taken already is
// kept by saving the new file as "name (2).xml", "name (3).xml", …; nothing is overwritten.
class EdiInbox
{
public:
    EdiInbox(QString root, QStringList refusePatterns);

    // What became of one "edi" request: taken (`error` empty, `data` for the acknowledgement)
    // or refused (the reason in `error`).
    struct Outcome
    {
        QString error;
        QJsonObject data;
        QString savedPath; // the file written, when taken
    };

    // The members of the request's data: serial, file_name, size, data (base64).
    Outcome receive(const QJsonObject &request) const;

    const QString &rootDir() const { return root; }
    const QStringList &patterns() const { return refusePatterns; }

private:
    QString root;
    QStringList refusePatterns;
};
