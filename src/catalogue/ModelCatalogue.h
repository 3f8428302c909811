#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One model of the catalogue as the device editor offers it.
struct CatalogueEntry
{
    QString id;
    QString name;
    QString image;  // address of the main picture; empty when there is none
    QString images; // JSON array text of every picture address; "[]" when there is none

    bool operator==(const CatalogueEntry &) const = default;
};

// Vendor key -> its models, sorted by name.
using EditorCatalogue = QMap<QString, QList<CatalogueEntry>>;

// A vendor the editor offers for a device type: the key stored in `vendor`, and what is shown.
struct VendorChoice
{
    QString key;
    QString label;

    bool operator==(const VendorChoice &) const = default;
};

// The model catalogue the maker publishes: one JSON file for fiscal devices and one for pay
// terminals, each an object from vendor key to an array of models ({id, name, image, images}).
// This class reads them and holds the rules the editor and the home screen match models and
// suggest device names by; fetching is CatalogueClient's.
class ModelCatalogue
{
public:
    static constexpr const char *fiscalFile = "/Docs/cash_db.json";
    static constexpr const char *payTerminalFile = "/Docs/pos_device_db.json";

    // The file of a device type: the pay-terminal file for "pos", the fiscal one for any other.
    static QString filePathFor(const QString &deviceType);

    // What the editor offers when no file could be read: for "pos" the one built-in pay terminal,
    // for every other type nothing.
    static EditorCatalogue builtIn(const QString &deviceType);

    // The editor catalogue of a file: the built-in one, then each vendor's models that have an id
    // and a name, sorted by name in code-unit order (letter case counts). A vendor of the file
    // replaces a built-in list of the same key. Nothing (and the reason in `error`) when the file
    // is not a JSON object, a vendor's value is not an array, or an id or name is not text.
    static std::optional<EditorCatalogue> parseEditorCatalogue(const QByteArray &body, const QString &deviceType,
                                                               QString *error = nullptr);

    // The vendors of a device type, in the order they are offered.
    static QList<VendorChoice> vendorsFor(const QString &deviceType);
    // The label of a vendor key; nothing when the device type does not offer it.
    static std::optional<QString> vendorLabel(const QString &deviceType, const QString &key);

    // The entry a model name (as a device reports it) stands for. Names are compared in upper
    // case without white space, "-" and "_". The first entry whose name, or one of whose
    // " - "-separated parts, equals the model name wins; failing that, the entry with the longest
    // part that the model name begins with (the earlier one on a tie). Nothing for a name that is
    // empty after that clean-up.
    static std::optional<CatalogueEntry> matchCatalogueModel(const QString &modelName,
                                                             const QList<CatalogueEntry> &entries);

    // A device name for a model: "{label} {model}" unless the model name already holds the label
    // (ignoring case), then " (2)", " (3)", … added until no name in `names` equals it, ignoring
    // case and surrounding blanks.
    static QString suggestDeviceName(const QString &vendorLabel, const QString &modelName, const QStringList &names);

    // The picture-list text of a model: its `images` when there are any, else its one `image`
    // when that is not empty, else "[]".
    static QString pictureListText(const QStringList &images, const QString &image);
};
