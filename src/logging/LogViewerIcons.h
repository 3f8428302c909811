#pragma once

#include <QColor>
#include <QIcon>

// The viewer's few icons, drawn as simple line art in one colour so they need no image files
// and stay sharp at any scale.
namespace LogViewerIcons {
enum class Kind { Pause, Play, FollowTail, NotFollowing, Copy, Clear, Search };

QIcon icon(Kind kind, const QColor &colour);
} // namespace LogViewerIcons
