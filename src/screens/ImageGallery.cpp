#include "screens/ImageGallery.h"

#include "ui/MaterialIcons.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int kButton = 32;
constexpr int kPlaceholder = 48;

// One for all galleries, ending with the application.
QNetworkAccessManager &network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Pictures already fetched in this run, so a redraw does not fetch them again.
QHash<QString, QPixmap> &pictureCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QToolButton *roundButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(MaterialIcons::icon(icon, Qt::white));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kButton, kButton);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,110); border-radius: %1px; }"
                                         "QToolButton:hover { background: rgba(0,0,0,160); }")
                              .arg(kButton / 2));
    return button;
}

} // namespace

ImageGallery::ImageGallery(QWidget *parent)
    : QWidget(parent),
      previous(roundButton(QStringLiteral("chevron_left"), QStringLiteral("Previous picture"), this)),
      next(roundButton(QStringLiteral("chevron_right"), QStringLiteral("Next picture"), this))
{
    setFixedSize(side, side);
    previous->setObjectName(QStringLiteral("galleryPrevious"));
    next->setObjectName(QStringLiteral("galleryNext"));
    connect(previous, &QToolButton::clicked, this, &ImageGallery::showPrevious);
    connect(next, &QToolButton::clicked, this, &ImageGallery::showNext);
    _show();
}

QStringList ImageGallery::imagesOf(const QVariant &modelImages, const QVariant &modelImage)
{
    const QString listText = modelImages.toString().trimmed();
    if (!listText.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(listText.toUtf8());
        if (document.isArray()) {
            QStringList found;
            bool allTexts = true;
            for (const QJsonValue &value : document.array()) {
                if (!value.isString()) {
                    allTexts = false;
                    break;
                }
                if (!value.toString().trimmed().isEmpty())
                    found.append(value.toString().trimmed());
            }
            if (allTexts)
                return found;
        }
    }
    const QString single = modelImage.toString().trimmed();
    return single.isEmpty() ? QStringList() : QStringList{single};
}

void ImageGallery::setImages(const QStringList &list, const QString &placeholderIcon)
{
    urls = list;
    placeholder = placeholderIcon;
    current = 0;
    _show();
}

void ImageGallery::showPrevious()
{
    if (current > 0) {
        --current;
        _show();
    }
}

void ImageGallery::showNext()
{
    if (current + 1 < urls.size()) {
        ++current;
        _show();
    }
}

ImageGallery::~ImageGallery() { _dropLoading(); }

void ImageGallery::_dropLoading()
{
    if (!loading)
        return;
    loading->disconnect(this);
    loading->abort();
    loading->deleteLater();
    loading = nullptr;
}

void ImageGallery::_show()
{
    _dropLoading();
    picture = QPixmap();
    previous->setVisible(urls.size() >= 2 && current > 0);
    next->setVisible(urls.size() >= 2 && current + 1 < urls.size());
    _placeButtons();
    update();
    if (urls.isEmpty())
        return;

    const QString url = urls.value(current);
    const auto cached = pictureCache().constFind(url);
    if (cached != pictureCache().cend()) {
        picture = *cached;
        QMetaObject::invokeMethod(this, &ImageGallery::settled, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(15000);
    loading = network().get(request);
    connect(loading, &QNetworkReply::finished, this, [this, reply = loading.data(), url] {
        reply->deleteLater();
        QPixmap loaded;
        if (reply->error() == QNetworkReply::NoError && loaded.loadFromData(reply->readAll())) {
            pictureCache().insert(url, loaded);
            if (urls.value(current) == url)
                picture = loaded;
        }
        update();
        Q_EMIT settled();
    });
}

void ImageGallery::_placeButtons()
{
    const int y = (height() - kButton) / 2;
    previous->move(6, y);
    next->move(width() - kButton - 6, y);
}

void ImageGallery::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeButtons();
}

void ImageGallery::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 12, 12);
    painter.setClipPath(frame);
    painter.fillRect(rect(), palette().color(QPalette::AlternateBase));

    if (!picture.isNull()) {
        const QPixmap scaled = picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    } else {
        const QRect iconRect((width() - kPlaceholder) / 2, (height() - kPlaceholder) / 2, kPlaceholder, kPlaceholder);
        MaterialIcons::icon(placeholder.isEmpty() ? QStringLiteral("device_unknown") : placeholder,
                            palette().color(QPalette::PlaceholderText))
            .paint(&painter, iconRect);
    }

    if (showsDots()) {
        constexpr int dot = 7;
        constexpr int gap = 6;
        const int total = int(urls.size()) * dot + int(urls.size() - 1) * gap;
        int x = (width() - total) / 2;
        const int y = height() - dot - 10;
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < urls.size(); ++i) {
            painter.setBrush(i == current ? QColor(Qt::white) : QColor(255, 255, 255, 110));
            painter.drawEllipse(QRect(x, y, dot, dot));
            x += dot + gap;
        }
    }
}
