#include "catalogue/ModelCatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString payTerminalType = u"pos"_s;

CatalogueEntry builtInPayTerminal()
{
    return {u"dsk-verifone-v200t"_s, u"Verifone V200T"_s, QString(), u"[]"_s};
}

QString normalised(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c == u'-' || c == u'_')
            continue;
        out.append(c);
    }
    return out.toUpper();
}

QStringList nameParts(const QString &name)
{
    return name.split(u" - "_s);
}

QString comparable(const QString &name)
{
    return name.trimmed().toLower();
}

} // namespace

QString ModelCatalogue::filePathFor(const QString &deviceType)
{
    return QString::fromLatin1(deviceType == payTerminalType ? payTerminalFile : fiscalFile);
}

EditorCatalogue ModelCatalogue::builtIn(const QString &deviceType)
{
    EditorCatalogue catalogue;
    if (deviceType == payTerminalType)
        catalogue.insert(u"dsk"_s, {builtInPayTerminal()});
    return catalogue;
}

QString ModelCatalogue::pictureListText(const QStringList &images, const QString &image)
{
    QStringList list = images;
    if (list.isEmpty() && !image.isEmpty())
        list.append(image);
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

std::optional<EditorCatalogue> ModelCatalogue::parseEditorCatalogue(const QByteArray &body, const QString &deviceType,
                                                                    QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<EditorCatalogue> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(u"not a JSON object"_s);

    EditorCatalogue catalogue = builtIn(deviceType);
    const QJsonObject vendors = document.object();
    for (auto vendor = vendors.begin(); vendor != vendors.end(); ++vendor) {
        if (!vendor.value().isArray())
            return fail(u"the models of \"%1\" are not a list"_s.arg(vendor.key()));
        QList<CatalogueEntry> entries;
        for (const QJsonValue &value : vendor.value().toArray()) {
            const QJsonObject model = value.toObject();
            const QJsonValue id = model.value(u"id"_s);
            const QJsonValue name = model.value(u"name"_s);
            if ((!id.isUndefined() && !id.isString()) || (!name.isUndefined() && !name.isString()))
                return fail(u"a model of \"%1\" has an id or name that is not text"_s.arg(vendor.key()));
            if (id.isUndefined() || name.isUndefined())
                continue;
            const QString image = model.value(u"image"_s).toString();
            QStringList images;
            for (const QJsonValue &picture : model.value(u"images"_s).toArray()) {
                if (picture.isString())
                    images.append(picture.toString());
            }
            entries.append({id.toString(), name.toString(), image, pictureListText(images, image)});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const CatalogueEntry &a, const CatalogueEntry &b) { return a.name < b.name; });
        catalogue.insert(vendor.key(), entries);
    }
    return catalogue;
}

QList<VendorChoice> ModelCatalogue::vendorsFor(const QString &deviceType)
{
    if (deviceType == payTerminalType)
        return {{u"datecs"_s, u"Datecs"_s}, {u"dsk"_s, u"ДСК (Verifone)"_s}};
    return {{u"datecs"_s, u"Datecs"_s}, {u"eltrade"_s, u"Eltrade"_s}, {u"tremol"_s, u"Tremol"_s},
            {u"daisy"_s, u"Daisy"_s},   {u"mypos"_s, u"MyPos"_s},     {u"direct"_s, u"Direct"_s}};
}

std::optional<QString> ModelCatalogue::vendorLabel(const QString &deviceType, const QString &key)
{
    for (const VendorChoice &vendor : vendorsFor(deviceType)) {
        if (vendor.key == key)
            return vendor.label;
    }
    return std::nullopt;
}

std::optional<CatalogueEntry> ModelCatalogue::matchCatalogueModel(const QString &modelName,
                                                                  const QList<CatalogueEntry> &entries)
{
    const QString key = normalised(modelName);
    if (key.isEmpty())
        return std::nullopt;

    for (const CatalogueEntry &entry : entries) {
        if (normalised(entry.name) == key)
            return entry;
        for (const QString &part : nameParts(entry.name)) {
            if (normalised(part) == key)
                return entry;
        }
    }

    // A model name with a suffix of its own ("FP-700MXR") takes the most specific entry it
    // begins with.
    const CatalogueEntry *best = nullptr;
    qsizetype bestLength = 0;
    for (const CatalogueEntry &entry : entries) {
        for (const QString &part : nameParts(entry.name)) {
            const QString p = normalised(part);
            if (!p.isEmpty() && p.size() > bestLength && key.startsWith(p)) {
                best = &entry;
                bestLength = p.size();
            }
        }
    }
    if (best)
        return *best;
    return std::nullopt;
}

QString ModelCatalogue::suggestDeviceName(const QString &vendorLabel, const QString &modelName,
                                          const QStringList &names)
{
    const QString label = vendorLabel.trimmed();
    QString name = modelName.trimmed();
    if (!label.isEmpty() && !name.toLower().contains(label.toLower()))
        name = u"%1 %2"_s.arg(label, name);

    QSet<QString> taken;
    for (const QString &existing : names)
        taken.insert(comparable(existing));
    if (!taken.contains(comparable(name)))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = u"%1 (%2)"_s.arg(name).arg(n);
        if (!taken.contains(comparable(candidate)))
            return candidate;
    }
}
