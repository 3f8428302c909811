#include "catalogue/ModelDataSync.h"

#include "catalogue/CatalogueClient.h"
#include "catalogue/ModelCatalogue.h"
#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> optionalText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

QVariant toVariant(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

std::optional<QString> ModelDataSync::indexFile(const QByteArray &body, QHash<QString, QJsonObject> &index)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return parseError.errorString();
    if (!document.isObject())
        return u"not a JSON object"_s;
    const QJsonObject vendors = document.object();
    for (auto vendor = vendors.begin(); vendor != vendors.end(); ++vendor) {
        if (!vendor.value().isArray())
            return u"the models of \"%1\" are not a list"_s.arg(vendor.key());
        for (const QJsonValue &value : vendor.value().toArray()) {
            if (!value.isObject())
                return u"a model of \"%1\" is not an object"_s.arg(vendor.key());
            const QJsonObject model = value.toObject();
            const QJsonValue id = model.value(u"id"_s);
            const QJsonValue name = model.value(u"name"_s);
            if ((!id.isUndefined() && !id.isString()) || (!name.isUndefined() && !name.isString()))
                return u"a model of \"%1\" has an id or name that is not text"_s.arg(vendor.key());
            // Without a name there is nothing to show; the stored name is kept.
            if (id.isUndefined() || name.isUndefined())
                continue;
            index.insert(id.toString(), model);
        }
    }
    return std::nullopt;
}

ModelDataSync::ModelData ModelDataSync::modelDataOf(const QJsonObject &model)
{
    ModelData data;
    data.name = model.value(u"name"_s).toString();
    const QString image = model.value(u"image"_s).toString();
    if (!image.isEmpty())
        data.image = image;
    QStringList images;
    for (const QJsonValue &picture : model.value(u"images"_s).toArray()) {
        if (picture.isString())
            images.append(picture.toString());
    }
    if (images.isEmpty() && data.image)
        images.append(*data.image);
    if (!images.isEmpty())
        data.images = ModelCatalogue::pictureListText(images, QString());
    return data;
}

ModelDataSync::ModelData ModelDataSync::storedModelData(const DeviceRecord &device)
{
    return {optionalText(device.value(u"model_name"_s)), optionalText(device.value(u"model_image"_s)),
            optionalText(device.value(u"model_images"_s))};
}

QCoro::Task<bool> ModelDataSync::run(DatabaseService store, std::chrono::milliseconds timeout)
{
    try {
        QHash<QString, QJsonObject> index;
        for (const char *file : {ModelCatalogue::fiscalFile, ModelCatalogue::payTerminalFile}) {
            const QString path = QString::fromLatin1(file);
            QString address = path;
            QByteArray body;
            try {
                address = CatalogueClient::urlFor(path).toString();
                body = co_await CatalogueClient::fetch(path, timeout);
            } catch (const CatalogueError &error) {
                debugPrint(u"[Sync] Failed to fetch %1: %2"_s.arg(address, error.text()));
                continue;
            }
            if (const std::optional<QString> broken = indexFile(body, index))
                debugPrint(u"[Sync] Read %1 up to a broken value: %2"_s.arg(address, *broken));
        }

        bool updated = false;
        for (const DeviceRecord &device : store.loadAllDevices()) {
            const std::optional<qint64> rowId = DeviceFields::rowId(device);
            const auto model = index.constFind(DeviceFields::text(device, u"model_id"_s));
            if (!rowId || model == index.cend())
                continue;
            const ModelData fresh = modelDataOf(*model);
            if (fresh == storedModelData(device))
                continue;
            store.updateDeviceModelData(*rowId, toVariant(fresh.image), toVariant(fresh.images),
                                        toVariant(fresh.name));
            debugPrint(u"[Sync] Updated model data for %1"_s.arg(DeviceFields::serialId(device)));
            updated = true;
        }
        co_return updated;
    } catch (const StoreError &error) {
        debugPrint(u"[Sync] Model data sync failed: %1"_s.arg(error.message()));
    } catch (const std::exception &error) {
        debugPrint(u"[Sync] Model data sync failed: %1"_s.arg(QString::fromUtf8(error.what())));
    }
    co_return false;
}
