#pragma once

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QToolButton;

// The device pictures of the home screen's detail pane: one picture at a time in a 180 × 180
// frame with rounded corners, loaded from the network; the kind's icon while there is none or
// when loading fails. With two or more pictures, round buttons step back and forth (each shown
// only where there is somewhere to go) and a row of dots tells the position.
class ImageGallery : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 180;

    explicit ImageGallery(QWidget *parent = nullptr);
    ~ImageGallery() override;

    // Starts again at the first picture. `placeholderIcon` names the kind's icon.
    void setImages(const QStringList &urls, const QString &placeholderIcon);
    QStringList images() const { return urls; }
    int position() const { return current; }
    void showPrevious();
    void showNext();

    QToolButton *previousButton() const { return previous; }
    QToolButton *nextButton() const { return next; }
    // Whether the row of dots is drawn.
    bool showsDots() const { return urls.size() >= 2; }
    // The picture on show came from the network (false: the placeholder).
    bool showsPicture() const { return !picture.isNull(); }

    // The pictures of a device record: `model_images` when it is a JSON list of texts (empty ones
    // dropped), else `model_image` when there is one, else none.
    static QStringList imagesOf(const QVariant &modelImages, const QVariant &modelImage);

Q_SIGNALS:
    // The picture at the current position was loaded or failed to load.
    void settled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _show();
    void _dropLoading();
    void _placeButtons();

    QStringList urls;
    QString placeholder;
    int current = 0;
    QPixmap picture;
    QPointer<QNetworkReply> loading;
    QToolButton *previous;
    QToolButton *next;
};
