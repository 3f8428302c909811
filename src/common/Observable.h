#pragma once

#include <QObject>

#include <utility>

// Signal carrier for Observable<T>: moc cannot process templates, so the signal lives here.
class ObservableBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// A value that is replaced as a whole and announces every replacement. Listeners read value()
// when changed() fires; they never see a half-updated table.
template <typename T>
class Observable : public ObservableBase
{
public:
    explicit Observable(T initial = T{}, QObject *parent = nullptr)
        : ObservableBase(parent), current(std::move(initial))
    {
    }

    const T &value() const { return current; }

    void set(T next)
    {
        current = std::move(next);
        Q_EMIT changed();
    }

private:
    T current;
};
