#pragma once

#include <QByteArray>

// A line held open by the prober for its attempts: bytes go out with write() and everything the
// far side sent since the last clear() collects in received(). close() ends it at once and may
// be called more than once; the line's owner closes it before letting it go.
class ProbeLine
{
public:
    virtual ~ProbeLine() = default;

    // False when the bytes could not be written.
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QByteArray received() const = 0;
    virtual void clear() = 0;
    virtual void close() = 0;
};
