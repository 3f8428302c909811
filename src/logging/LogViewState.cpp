#include "logging/LogViewState.h"

#include <algorithm>

void LogViewState::addLines(const QList<LogLine> &lines)
{
    if (holdsBack()) {
        for (const LogLine &line : lines)
            held.push_back(line);
        while (qsizetype(held.size()) > maxHeldLines)
            held.pop_front();
        return;
    }
    for (const LogLine &line : lines)
        _keep(line);
    _dropOldest();
}

void LogViewState::drain()
{
    for (const LogLine &line : held)
        _keep(line);
    held.clear();
    _dropOldest();
}

void LogViewState::clear()
{
    firstSeq += qint64(kept.size());
    kept.clear();
    visible.clear();
    held.clear();
    tagCounts.clear();
}

void LogViewState::_keep(const LogLine &line)
{
    const qint64 seq = firstSeq + qint64(kept.size());
    kept.push_back(line);
    if (!line.tag.isEmpty())
        ++tagCounts[line.tag];
    if (_isVisible(line))
        visible.push_back(seq);
}

void LogViewState::_dropOldest()
{
    while (qsizetype(kept.size()) > maxKeptLines) {
        const QString &tag = kept.front().tag;
        if (!tag.isEmpty()) {
            auto count = tagCounts.find(tag);
            if (count != tagCounts.end() && --count.value() == 0)
                tagCounts.erase(count);
        }
        kept.pop_front();
        ++firstSeq;
    }
    while (!visible.empty() && visible.front() < firstSeq)
        visible.pop_front();
}

bool LogViewState::_isVisible(const LogLine &line) const
{
    if (!line.tag.isEmpty() && hiddenTags.contains(line.tag))
        return false;
    return filterLower.isEmpty() || line.text.toLower().contains(filterLower);
}

void LogViewState::_rebuildVisible()
{
    visible.clear();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (_isVisible(kept[i]))
            visible.push_back(firstSeq + qint64(i));
    }
}

void LogViewState::setFilter(const QString &text)
{
    if (text == filterText)
        return;
    filterText = text;
    filterLower = text.toLower();
    _rebuildVisible();
}

void LogViewState::setTagHidden(const QString &tag, bool hidden)
{
    if (hidden == hiddenTags.contains(tag))
        return;
    if (hidden)
        hiddenTags.insert(tag);
    else
        hiddenTags.remove(tag);
    _rebuildVisible();
}

qsizetype LogViewState::rowOfLine(qint64 number) const
{
    return qsizetype(std::lower_bound(visible.begin(), visible.end(), number) - visible.begin());
}

QStringList LogViewState::tags() const
{
    QStringList names = tagCounts.keys();
    std::sort(names.begin(), names.end());
    return names;
}

QString LogViewState::statusText() const
{
    QString status = QStringLiteral("%1 shown · %2 held").arg(visibleCount()).arg(keptCount());
    if (paused)
        status += QStringLiteral(" · PAUSED");
    if (selecting)
        status += QStringLiteral(" · SELECTING — new lines wait");
    if (!held.empty())
        status += QStringLiteral(" (%1 waiting)").arg(heldCount());
    return status;
}

QString LogViewState::pauseToolTip() const
{
    return paused ? QStringLiteral("Resume (%1 waiting)").arg(heldCount()) : QStringLiteral("Pause — nothing is lost");
}

QString LogViewState::followToolTip() const
{
    return following ? QStringLiteral("Following the tail") : QStringLiteral("Not following");
}

QString LogViewState::emptyText() const
{
    return kept.empty() ? QStringLiteral("Waiting for the first line…") : QStringLiteral("Nothing matches the filter.");
}

QString LogViewState::copyLine(const LogLine &line)
{
    return line.timeText() + QStringLiteral("  ") + line.text;
}

QString LogViewState::copyText() const
{
    QStringList lines;
    lines.reserve(visibleCount());
    for (qint64 seq : visible)
        lines.append(copyLine(kept[size_t(seq - firstSeq)]));
    return lines.join(QLatin1Char('\n'));
}
