// The model catalogue files from the maker's file server, and the rules that match a model name
// a device reports against them. Input: one byte (bit 0: the pay-terminal file), a model name up
// to the first newline, then the file.
//
// What must hold: a file that is no JSON object is refused; every vendor's models are sorted by
// name and each one's picture list is a JSON array of texts; a vendor of the file keeps exactly
// its models that have an id and a name; a matched model is one of the vendor's; a suggested name
// is never one that is taken.
#include "FuzzSupport.h"

#include "catalogue/ModelCatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString deviceType = (data[0] & 1) ? QStringLiteral("pos") : QStringLiteral("serial");
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype newline = rest.indexOf('\n');
    const QString modelName = QString::fromUtf8(newline < 0 ? QByteArray() : rest.left(newline));
    const QByteArray body = newline < 0 ? rest : rest.mid(newline + 1);

    const std::optional<EditorCatalogue> catalogue = ModelCatalogue::parseEditorCatalogue(body, deviceType);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        fuzz::check(!catalogue, "a file that is no JSON object was read");
        return 0;
    }
    if (!catalogue)
        return 0;

    const QJsonObject vendors = document.object();
    QStringList names;
    for (auto it = catalogue->cbegin(); it != catalogue->cend(); ++it) {
        const QList<CatalogueEntry> &entries = it.value();
        if (vendors.contains(it.key())) {
            qsizetype complete = 0;
            for (const QJsonValue &model : vendors.value(it.key()).toArray())
                complete += model.toObject().contains(QStringLiteral("id")) && model.toObject().contains(QStringLiteral("name"));
            fuzz::check(entries.size() == complete, "a vendor's models were lost or made up", it.key().toUtf8());
        }
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i > 0)
                fuzz::check(!(entries.at(i).name < entries.at(i - 1).name), "models not sorted by name");
            QJsonParseError pictureError;
            const QJsonDocument pictures = QJsonDocument::fromJson(entries.at(i).images.toUtf8(), &pictureError);
            fuzz::check(pictureError.error == QJsonParseError::NoError && pictures.isArray(),
                        "a picture list is not a JSON array", entries.at(i).images.toUtf8());
            for (const QJsonValue &picture : pictures.array())
                fuzz::check(picture.isString(), "a picture address is not text");
            names.append(entries.at(i).name);
        }
        const std::optional<CatalogueEntry> match = ModelCatalogue::matchCatalogueModel(modelName, entries);
        if (match)
            fuzz::check(entries.contains(*match), "matched a model the vendor does not have");
    }

    const QString suggested = ModelCatalogue::suggestDeviceName(QStringLiteral("Datecs"), modelName, names);
    for (const QString &name : names)
        fuzz::check(name.trimmed().toLower() != suggested.trimmed().toLower(), "suggested a name that is taken",
                    suggested.toUtf8());
    return 0;
}
