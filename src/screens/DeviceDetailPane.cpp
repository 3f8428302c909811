#include "screens/DeviceDetailPane.h"

#include "screens/DeviceRowDelegate.h"
#include "screens/ImageGallery.h"
#include "account/DeviceStatus.h"
#include "account/HomeController.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "store/TcpTarget.h"
#include "ui/ActionButton.h"
#include "ui/Divider.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

bool present(const DeviceRecord &record, const QString &key)
{
    return !DeviceFields::text(record, key).trimmed().isEmpty();
}

QLabel *dotLabel(const QColor &colour, QWidget *parent)
{
    constexpr int size = DeviceRowDelegate::dotSize;
    QPixmap dot(size * 2, size * 2);
    dot.setDevicePixelRatio(2);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.end();
    auto *label = new QLabel(parent);
    label->setPixmap(dot);
    label->setFixedSize(size, size);
    return label;
}

} // namespace

DeviceDetailPane::DeviceDetailPane(HomeController &home, const std::optional<DeviceRecord> &record, Options options,
                                   QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"deviceDetail"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Metrics::pageMargin, Metrics::pageMargin - 4, Metrics::pageMargin, Metrics::pageMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    if (record)
        _buildDevice(home, *record, options);
    else
        _buildEmpty(home.deviceList.value().isEmpty(), options);
}

void DeviceDetailPane::_buildEmpty(bool accountEmpty, Options options)
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    layout->addStretch(1);
    auto *hint = new QLabel(u"Select a device from the list."_s, this);
    hint->setObjectName(u"selectHint"_s);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    // An account without devices has nothing to select: the way forward is adding one.
    if (accountEmpty) {
        auto *add = actionButton(u"Add Device"_s, u"add_circle_outline"_s, palette().color(QPalette::Highlight), this);
        add->setObjectName(u"emptyAddDevice"_s);
        add->setEnabled(options.canEdit);
        connect(add, &QPushButton::clicked, this, [this, add] { Q_EMIT addDeviceRequested(add); });
        layout->addWidget(add, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

void DeviceDetailPane::_buildDevice(HomeController &home, const DeviceRecord &record, Options options)
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    const QString kind = DeviceKinds::keyOf(record);
    const QString serialId = DeviceFields::serialId(record);

    auto *title = new QLabel(DeviceFields::displayName(record), this);
    title->setObjectName(u"deviceTitle"_s);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // Why the dot is red, so that the user need not read the log to find out.
    const DeviceStatus status = deviceStatus(home, record);
    if (status.dot == DeviceDot::red) {
        QStringList why;
        if (!status.reason.isEmpty())
            why.append(status.reason);
        if (!options.lastFailure.isEmpty())
            why.append(u"Last command: %1"_s.arg(options.lastFailure));
        if (!why.isEmpty()) {
            auto *reason = new QLabel(why.join(u'\n'), this);
            reason->setObjectName(u"deviceReason"_s);
            reason->setTextFormat(Qt::PlainText);
            reason->setWordWrap(true);
            reason->setAlignment(Qt::AlignCenter);
            reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QPalette colours = reason->palette();
            colours.setColor(QPalette::WindowText, statusDanger());
            reason->setPalette(colours);
            layout->addWidget(reason);
        }
    }
    layout->addWidget(divider(this));

    auto *row = new QHBoxLayout;
    row->setSpacing(Metrics::pageMargin);
    auto *pictureColumn = new QVBoxLayout;
    auto *gallery = new ImageGallery(this);
    gallery->setObjectName(u"gallery"_s);
    gallery->setImages(ImageGallery::imagesOf(record.value(u"model_images"_s), record.value(u"model_image"_s)),
                       DeviceKinds::icon(kind));
    pictureColumn->addWidget(gallery);
    if (present(record, u"model_name"_s)) {
        auto *model = new QLabel(record.value(u"model_name"_s).toString(), this);
        model->setTextFormat(Qt::PlainText);
        QFont small = model->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        model->setFont(small);
        model->setAlignment(Qt::AlignCenter);
        pictureColumn->addWidget(model);
    }
    pictureColumn->addStretch(1);
    row->addLayout(pictureColumn);
    row->addWidget(_buildInfoBox(home, record), 1, Qt::AlignTop);
    layout->addLayout(row);
    layout->addWidget(divider(this));

    auto *actions = new QHBoxLayout;
    actions->setSpacing(Metrics::buttonGap);
    actions->addStretch(1);
    if (DeviceKinds::isFiscal(kind)) {
        const QString name = DeviceFields::displayName(record);
        auto *print = actionButton(options.printing ? u"Printing on %1…"_s.arg(name) : u"Test print"_s,
                                   u"receipt_long"_s, QColor(), this);
        print->setObjectName(u"testPrint"_s);
        print->setEnabled(!options.printing);
        // Disabled at once: the pane that shows it working is drawn a moment later.
        connect(print, &QPushButton::clicked, this, [this, print, record] {
            print->setEnabled(false);
            Q_EMIT testPrintRequested(record);
        });
        actions->addWidget(print);
        auto *info = actionButton(options.readingInfo ? u"Asking %1…"_s.arg(name) : u"Device info"_s, u"info"_s,
                                  QColor(), this);
        info->setObjectName(u"deviceInfo"_s);
        info->setEnabled(!options.readingInfo);
        connect(info, &QPushButton::clicked, this, [this, info, record] {
            info->setEnabled(false);
            Q_EMIT deviceInfoRequested(record);
        });
        actions->addWidget(info);
    }
    const int ediErrors = home.ediErrorCounts.value().value(serialId, 0);
    if (kind == u"edi" && ediErrors > 0) {
        auto *errors = actionButton(u"Errors (%1)"_s.arg(ediErrors), u"error"_s, QColor(), this);
        errors->setObjectName(u"ediErrors"_s);
        // Outlined in red while files of the folder are still failing.
        const bool failing = home.edi() && home.edi()->failingFiles(serialId) >= 1;
        errors->setProperty("failing", failing);
        if (failing)
            errors->setStyleSheet(u"QPushButton { border-color: %1; }"_s.arg(statusDanger().name()));
        connect(errors, &QPushButton::clicked, this, [this, record] { Q_EMIT ediErrorsRequested(record); });
        actions->addWidget(errors);
    }
    auto *edit = actionButton(u"Edit"_s, u"edit"_s, palette().color(QPalette::Highlight), this);
    edit->setObjectName(u"edit"_s);
    if (!options.canEdit) {
        edit->setEnabled(false);
        edit->setToolTip(u"Editing devices needs the device editor, which this build does not have yet"_s);
    }
    connect(edit, &QPushButton::clicked, this, [this, record] { Q_EMIT editRequested(record); });
    actions->addWidget(edit);
    auto *remove = actionButton(u"Delete"_s, u"delete"_s, statusDanger(), this);
    remove->setObjectName(u"delete"_s);
    connect(remove, &QPushButton::clicked, this, [this, record] { Q_EMIT deleteRequested(record); });
    actions->addWidget(remove);
    actions->addStretch(1);
    layout->addLayout(actions);
    layout->addStretch(1);
}

QWidget *DeviceDetailPane::_buildInfoBox(HomeController &home, const DeviceRecord &record)
{
    const QString kind = DeviceKinds::keyOf(record);
    auto *box = new QFrame(this);
    box->setObjectName(u"infoBox"_s);
    box->setStyleSheet(u"QFrame#infoBox { border: 1px solid %1; border-radius: %2px; background: %3; }"_s.arg(
        palette().color(QPalette::Mid).name(), QString::number(Metrics::cornerRadius + 2),
        palette().color(QPalette::Base).name()));
    // Labels in one column, values in the next, so that every value starts at the same place.
    auto *rows = new QGridLayout(box);
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    rows->setColumnStretch(1, 1);
    QList<InfoRow> entries;
    if (present(record, u"vendor"_s))
        entries.append(_infoRow(u"Manufacture:"_s, record.value(u"vendor"_s).toString().toUpper()));
    if (present(record, u"model_name"_s))
        entries.append(_infoRow(u"Model:"_s, record.value(u"model_name"_s).toString()));
    entries.append(_targetRows(record));
    if (kind == u"edi") {
        entries.append(_infoRow(u"EDI Folder:"_s, record.value(u"raw_path"_s).toString()));
        entries.append(_infoRow(u"Bak Folder:"_s, record.value(u"archive_path"_s).toString()));
    }
    entries.append(_infoRow(u"Printer Type:"_s, DeviceKinds::label(kind)));
    entries.append(_infoRowDot(u"Active:"_s, DeviceFields::flag(record, u"is_active"_s)));
    const DeviceStatus status = deviceStatus(home, record);
    if (status.connected)
        entries.append(_infoRowDot(u"Connected:"_s, *status.connected));
    if (status.target)
        entries.append(_infoRow(u"Target:"_s, status.targetText()));
    if (kind == u"edi" && home.edi()) {
        if (!status.lastEdi) {
            entries.append(_infoRow(u"Last file:"_s, u"none yet"_s));
        } else {
            const EdiLastResult &last = *status.lastEdi;
            entries.append(_infoRow(u"Last file:"_s, u"%1 at %2"_s.arg(last.file, last.at.toString(u"HH:mm:ss"_s))));
            entries.append(_infoRowDot(u"Sent:"_s, last.ok));
            if (!last.ok)
                entries.append(_infoRow(u"Reason:"_s, last.message));
        }
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            rows->addWidget(divider(box), 2 * i - 1, 0, 1, 2);
        entries.at(i).label->setParent(box);
        entries.at(i).value->setParent(box);
        rows->addWidget(entries.at(i).label, 2 * i, 0, Qt::AlignTop | Qt::AlignLeft);
        rows->addWidget(entries.at(i).value, 2 * i, 1, Qt::AlignTop);
    }
    return box;
}

QList<DeviceDetailPane::InfoRow> DeviceDetailPane::_targetRows(const DeviceRecord &record)
{
    const QString kind = DeviceKinds::keyOf(record);
    const QString path = DeviceFields::text(record, u"raw_path"_s).trimmed();
    QList<InfoRow> rows;
    if (DeviceKinds::isFiscal(kind)) {
        if (const std::optional<TcpTarget> target = TcpTarget::parse(path)) {
            rows.append(_infoRow(u"Address:"_s, u"%1:%2"_s.arg(target->host).arg(target->port)));
            return rows;
        }
        if (present(record, u"port"_s))
            rows.append(_infoRow(u"Port:"_s, record.value(u"port"_s).toString()));
        if (present(record, u"baud_rate"_s))
            rows.append(_infoRow(u"Speed:"_s, u"%1 baud"_s.arg(DeviceFields::text(record, u"baud_rate"_s))));
        return rows;
    }
    if (present(record, u"port"_s))
        rows.append(_infoRow(u"Port:"_s, record.value(u"port"_s).toString()));
    if (kind == u"parallel")
        rows.append(_infoRow(u"Printer Path:"_s, path));
    else if (kind == u"local")
        rows.append(_infoRow(u"OS Printer:"_s, path));
    else if (kind == u"path" || kind == u"share")
        rows.append(_infoRow(u"Path:"_s, path));
    return rows;
}

DeviceDetailPane::InfoRow DeviceDetailPane::_infoRow(const QString &label, const QString &value)
{
    auto *name = new QLabel(u"<b>%1</b>"_s.arg(label.toHtmlEscaped()));
    name->setObjectName(u"infoLabel"_s);
    name->setContentsMargins(Metrics::rowPaddingX, Metrics::rowPaddingY, Metrics::labelGap / 2, Metrics::rowPaddingY);
    auto *text = new QLabel(value);
    text->setObjectName(u"infoValue"_s);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(Metrics::labelGap / 2, Metrics::rowPaddingY, Metrics::rowPaddingX, Metrics::rowPaddingY);
    // Long paths wrap instead of widening the pane.
    text->setMinimumWidth(40);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return {name, text};
}

DeviceDetailPane::InfoRow DeviceDetailPane::_infoRowDot(const QString &label, bool yes)
{
    const InfoRow plain = _infoRow(label, yes ? u"Yes"_s : u"No"_s);
    auto *value = new QWidget;
    auto *layout = new QHBoxLayout(value);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *text = static_cast<QLabel *>(plain.value);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    text->setContentsMargins(Metrics::labelGap / 2, Metrics::rowPaddingY, 8, Metrics::rowPaddingY);
    text->setParent(value);
    layout->addWidget(text);
    QLabel *dot = dotLabel(yes ? statusOk() : statusDanger(), value);
    dot->setObjectName(u"infoDot"_s);
    dot->setProperty("yes", yes);
    layout->addWidget(dot);
    layout->addStretch(1);
    return {plain.label, value};
}
