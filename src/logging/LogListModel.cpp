#include "logging/LogListModel.h"

#include "logging/LogViewState.h"

LogListModel::LogListModel(const LogViewState *state, QObject *parent) : QAbstractListModel(parent), state(state) {}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(state->visibleCount());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= state->visibleCount())
        return {};
    const LogLine &line = state->visibleLine(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return LogViewState::copyLine(line);
    case TimeTextRole:
        return line.timeText();
    case TextRole:
        return line.text;
    case TagRole:
        return line.tag;
    case CutAtRole:
        return qlonglong(line.cutAt);
    default:
        return {};
    }
}

void LogListModel::refresh()
{
    // Lines drop off the top and arrive at the bottom in large batches; a reset costs no more
    // than telling both apart, and the list lays out uniform rows without asking every one.
    beginResetModel();
    endResetModel();
}
