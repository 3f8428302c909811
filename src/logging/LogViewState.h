#pragma once

#include "logging/LogLine.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

// What the log viewer holds and shows, without widgets: the kept lines (the newest 5,000), the
// lines held back while the view is paused or a selection is open, the hidden tags and the filter
// text, and the subset of kept lines that is visible. The window asks it what to show and tells it
// what the user did; it decides nothing about scrolling.
class LogViewState
{
public:
    static constexpr qsizetype maxKeptLines = 5000;
    // A long pause must not grow without limit: beyond this the oldest held-back lines go.
    static constexpr qsizetype maxHeldLines = 5000;

    // New lines from the file: held back while paused or selecting, else kept.
    void addLines(const QList<LogLine> &lines);
    // Held-back lines join the kept ones.
    void drain();
    // Empties the kept and the held-back lines (the file is not touched).
    void clear();

    void setPaused(bool on) { paused = on; }
    void setSelecting(bool on) { selecting = on; }
    void setFollowing(bool on) { following = on; }
    bool isPaused() const { return paused; }
    bool isSelecting() const { return selecting; }
    bool isFollowing() const { return following; }
    // Lines arriving now are held back instead of shown.
    bool holdsBack() const { return paused || selecting; }

    // Typing and the tag chips change what is visible at once.
    void setFilter(const QString &text);
    QString filter() const { return filterText; }
    void setTagHidden(const QString &tag, bool hidden);
    bool isTagHidden(const QString &tag) const { return hiddenTags.contains(tag); }

    qsizetype keptCount() const { return qsizetype(kept.size()); }
    qsizetype heldCount() const { return qsizetype(held.size()); }
    qsizetype visibleCount() const { return qsizetype(visible.size()); }
    const LogLine &visibleLine(qsizetype row) const { return kept[size_t(visible[size_t(row)] - firstSeq)]; }
    const LogLine &keptLine(qsizetype index) const { return kept[size_t(index)]; }
    // Every kept line has a number that stays while lines come and go around it; a visible row's
    // line number, and the row of a line number (or of the first visible line after it).
    qint64 lineNumber(qsizetype row) const { return visible[size_t(row)]; }
    qsizetype rowOfLine(qint64 number) const;

    // The distinct non-empty tags of the kept lines, sorted by name.
    QStringList tags() const;

    // "{shown} shown · {held} held", then " · PAUSED", " · SELECTING — new lines wait" and
    // " ({n} waiting)" as they apply.
    QString statusText() const;
    QString pauseToolTip() const;
    QString followToolTip() const;
    // With no visible line: what the list area says instead.
    QString emptyText() const;

    // "{time}  {text}"
    static QString copyLine(const LogLine &line);
    // The visible lines, one copyLine each, joined by "\n".
    QString copyText() const;

private:
    bool _isVisible(const LogLine &line) const;
    void _keep(const LogLine &line);
    void _dropOldest();
    void _rebuildVisible();

    // Kept lines are numbered as they come; the visible list holds the numbers of the visible
    // ones, so dropping the oldest kept lines costs nothing per remaining line.
    std::deque<LogLine> kept;
    qint64 firstSeq = 0;
    std::deque<qint64> visible;
    std::deque<LogLine> held;
    QHash<QString, int> tagCounts;

    QSet<QString> hiddenTags;
    QString filterText;
    QString filterLower;
    bool following = true;
    bool paused = false;
    bool selecting = false;
};
