#pragma once

#include <QAbstractListModel>

class LogViewState;

// The visible lines of a LogViewState as a list for the view. The state is changed by its owner,
// who then calls refresh().
class LogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // CutAtRole: where the text's cut mark begins, -1 for a whole line (LogLine::cutAt).
    enum Role { TimeTextRole = Qt::UserRole + 1, TextRole, TagRole, CutAtRole };

    explicit LogListModel(const LogViewState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display: the line as copied ("{time}  {text}"); the roles above give its parts.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The visible lines changed as a whole (new lines, filter, tags, clear).
    void refresh();

private:
    const LogViewState *state;
};
