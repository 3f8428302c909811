#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// The TLS trust every outgoing connection of the bridge uses (server link, catalogue, update):
// the system's trust store plus the CA certificates of the PEM file named by the environment
// variable QUILLMARSH_CA_FILE, when set. Peers are always verified; nothing here relaxes a check.
class TlsTrust
{
public:
    // A client configuration that verifies the peer against the trusted certificates above.
    static QSslConfiguration configuration();

    // The certificates of QUILLMARSH_CA_FILE. Empty when the variable is unset; an unreadable file
    // or one without certificates is logged and adds nothing.
    static QList<QSslCertificate> extraCaCertificates();
};
